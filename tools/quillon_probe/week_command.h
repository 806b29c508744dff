#pragma once
// quillon-probe week: the calendar's blocked minutes in the terminal's clock, as text or JSON,
// and optionally as an SVG picture.

#include <cstdint>
#include <optional>
#include <string>

#include "calendar/time_zone.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/blocked_week.h"
#include "tools/quillon_probe/output_file.h"

namespace quillon::probe {

struct WeekCommand {
  WeekQuery query;
  std::optional<std::int64_t> at;       // --at, in wall minutes of the terminal's clock
  std::optional<OutputTarget> picture;  // --svg
  bool json = false;
};

// Writes the week of the events the library read (and kept); an exit status.
int runWeekCommand(const WeekCommand& command, const calendar::TimeZone& calendarZone,
                   const calendar::TimeZone& terminalZone, const EventList& events);

}  // namespace quillon::probe
