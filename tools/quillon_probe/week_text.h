#pragma once
// The words shared by the week's text, JSON and picture: a local type, the difference of the
// two clocks, and the warning for a clock change.

#include <cstdint>
#include <string>

#include "tools/quillon_probe/blocked_week.h"
#include "tools/quillon_probe/clock_pair.h"
#include "tools/quillon_probe/terminal_moment.h"

namespace quillon::probe {

// Everything the three outputs of the week show.
struct WeekView {
  const EventList& events;
  const WeekQuery& query;
  const ClockPair& clocks;
  const BlockedWeek& week;
  const TerminalMoment* at = nullptr;  // --at, when given
};

// Whether a local type's abbreviation is a name ("EEST"), not its offset again ("+0530", "UTC").
bool hasOwnName(const calendar::LocalType& type);

// "EEST (UTC+03:00)"; "UTC+05:30" for a zone whose abbreviation is its offset.
std::string localTypeText(const calendar::LocalType& type);

// "calendar = terminal - 7:00", "calendar = terminal + 5:30", "calendar = terminal".
std::string differenceText(std::int64_t calendarMinusTerminal);

// One line naming the day and time (terminal clock) of a change, the zone, its clock's jump,
// and how the difference of the two clocks changes.
std::string clockChangeText(const ClockChange& change, const ClockPair& clocks);

// "Sun 2026-03-29 03:30 EET (UTC+02:00)": a UTC minute in the terminal's clock.
std::string terminalMomentText(const ClockPair& clocks, std::int64_t utcMinute);

// The line --at gives for one reading, or for a moment the terminal's clock skips.
std::string momentReadingText(const TerminalMoment& moment, std::size_t reading);
std::string skippedMomentText(const TerminalMoment& moment, const ClockPair& clocks);

}  // namespace quillon::probe
