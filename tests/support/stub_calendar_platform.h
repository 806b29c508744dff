#pragma once
// An internet table that serves one prepared body to the next download, and a message box that
// only counts, for running CalendarStore without a network. Neither allocates, so an
// allocation counted while they run is the library's own.

#include <string>

#include "newsfilter/calendar_store.h"

namespace stubs {

// The next download reads `body` (which must outlive it); every later one reads 0 bytes.
void serveOnce(const std::string* body);

// Downloads started (internet handles opened) and messages shown since the process began.
int downloadsStarted();
int messagesShown();

// The given clock (the real one by default), the stub internet table and message box, server
// "localhost".
quillon::CalendarPlatform stubCalendarPlatform(
    const platform::LocalClockMethods* (*clock)() = platform::defaultLocalClock);

}  // namespace stubs
