#pragma once
// The C library's own reading of a zone (TZ, tzset, localtime_r), the yardstick the probe's zone
// reader and its week are measured against. Switching TZ reloads the zone, so each call reads
// a whole stretch of instants under one zone.

#include <cstdint>
#include <string>
#include <vector>

namespace quillon::probe::testing {

struct SystemReading {
  std::int64_t wallSeconds = 0;  // local time, seconds since 1970-01-01 00:00 of the local clock
  std::int32_t utcOffset = 0;    // seconds east of UTC
  bool daylight = false;
  std::string abbreviation;
};

// `tz` is what TZ is set to: a zone name or a POSIX rule. The readings of the given instants.
std::vector<SystemReading> systemReadings(const std::string& tz,
                                          const std::vector<std::int64_t>& instants);

// One reading per minute from `fromMinute` (UTC minutes since 1970), `count` of them.
std::vector<SystemReading> systemMinutes(const std::string& tz, std::int64_t fromMinute,
                                         std::int64_t count);

}  // namespace quillon::probe::testing
