#pragma once
// The two clocks of a week: the calendar's, in which the library compares times, and the
// terminal's, in which the script runs. Instants are counted in UTC minutes since 1970.

#include <cstdint>
#include <vector>

#include "calendar/civil_time.h"
#include "calendar/time_zone.h"

namespace quillon::probe {

// Calendar clock minus terminal clock, in minutes, where they keep these local types.
inline std::int64_t clockDifference(const calendar::LocalType& calendar,
                                    const calendar::LocalType& terminal) {
  return (std::int64_t{calendar.utcOffset} - terminal.utcOffset) / 60;
}

class ClockPair {
 public:
  ClockPair(const calendar::TimeZone& calendar, const calendar::TimeZone& terminal)
      : calendar_(calendar), terminal_(terminal) {}

  const calendar::TimeZone& calendar() const { return calendar_; }
  const calendar::TimeZone& terminal() const { return terminal_; }

  // What each clock shows at a UTC minute, in minutes since 1970-01-01 00:00 of that clock.
  std::int64_t calendarWall(std::int64_t utcMinute) const { return wall(calendar_, utcMinute); }
  std::int64_t terminalWall(std::int64_t utcMinute) const { return wall(terminal_, utcMinute); }

  // Calendar clock minus terminal clock at an instant (seconds since 1970), in minutes.
  std::int64_t differenceAt(std::int64_t instant) const {
    return clockDifference(calendar_.at(instant), terminal_.at(instant));
  }

  // The UTC minutes at which a clock shows a wall minute: none in a gap, two in a repeated hour.
  static std::vector<std::int64_t> utcMinutesOf(const calendar::TimeZone& zone,
                                                std::int64_t wallMinute);
  // The first UTC minute at which a clock shows `wallMinute` or later.
  static std::int64_t firstUtcMinuteFrom(const calendar::TimeZone& zone, std::int64_t wallMinute);

  static std::int64_t wall(const calendar::TimeZone& zone, std::int64_t utcMinute) {
    return calendar::floorDiv(utcMinute * 60 + zone.at(utcMinute * 60).utcOffset, 60);
  }

 private:
  const calendar::TimeZone& calendar_;
  const calendar::TimeZone& terminal_;
};

inline std::vector<std::int64_t> ClockPair::utcMinutesOf(const calendar::TimeZone& zone,
                                                         std::int64_t wallMinute) {
  std::vector<std::int64_t> minutes;
  for (const std::int64_t instant : zone.instantsOfWallTime(wallMinute * 60)) {
    minutes.push_back(calendar::floorDiv(instant, 60));
  }
  return minutes;
}

inline std::int64_t ClockPair::firstUtcMinuteFrom(const calendar::TimeZone& zone,
                                                  std::int64_t wallMinute) {
  // Rounded up, for the odd offset with seconds.
  return calendar::ceilDiv(zone.firstInstantAtOrAfterWallTime(wallMinute * 60), 60);
}

}  // namespace quillon::probe
