#pragma once
// The library's limits, which no document the relay keeps or serves passes: its download limit
// in bytes and the events it keeps. Written once, in the library; named here for the engine.

#include "newsfilter/calendar_download.h"
#include "newsfilter/calendar_event.h"

namespace quillon::calendar {

using quillon::maxCalendarBytes;
using quillon::maxCalendarEvents;

}  // namespace quillon::calendar
