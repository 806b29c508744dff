#pragma once
// A moment of the terminal's clock turned into the time text the script must pass: none when
// the terminal's clock skips it, two when its clock shows it twice.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/event_list.h"
#include "tools/quillon_probe/blocked_week.h"
#include "tools/quillon_probe/clock_pair.h"

namespace quillon::probe {

// "YYYY.MM.DD HH:MM", a real date and a time of day from 00:00 to 23:59, as wall minutes since
// 1970-01-01 00:00; the four separators may be any non-digits. Nothing for anything else.
std::optional<std::int64_t> parseTerminalTime(std::string_view text);

struct MomentReading {
  std::int64_t utcMinute = 0;
  calendar::LocalType terminal, calendar;
  std::string timeText;  // what the script passes
  bool answer = false;   // what quillon::isNearEvent answers to it
};

struct TerminalMoment {
  std::int64_t wallMinute = 0;
  std::vector<MomentReading> readings;  // earliest first
  // When the terminal's clock skips the moment: its clock before and after the jump.
  std::optional<calendar::ZoneChange> skippedBy;
};

TerminalMoment readTerminalMoment(const EventList& events, const WeekQuery& query,
                                  const ClockPair& clocks, std::int64_t wallMinute);

}  // namespace quillon::probe
