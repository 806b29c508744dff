#pragma once
// An internet table that serves one prepared body to the next download, and a message box that
// only counts, for measuring CalendarStore without a network. The clock is the real one.

#include <string>

#include "newsfilter/calendar_store.h"

namespace bench {

// The next download reads `body` (which must outlive it); every later one reads 0 bytes.
void serveOnce(const std::string* body);

// Downloads started (internet handles opened) and messages shown since the process began.
int downloadsStarted();
int messagesShown();

// The real local clock, the stub internet table and message box, server "localhost".
quillon::CalendarPlatform stubCalendarPlatform();

}  // namespace bench
