#pragma once
// Dates and wall-clock times as counts: days since 1970-01-01 and seconds or minutes since its
// midnight, in whatever clock they belong to. The zone code turns them into instants and back.

#include <cstdint>
#include <string>
#include <string_view>

namespace quillon::calendar {

struct CivilDate {
  std::int32_t year = 1970, month = 1, day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Only a date a clock can show: year 1 to 9999 (four digits), a month of the year and a day of
// that month.
bool isCalendarDate(std::int32_t year, std::int32_t month, std::int32_t day);

// Days since 1970-01-01 of a date (the proleptic Gregorian calendar), and back.
std::int64_t daysFromCivil(const CivilDate& date);
CivilDate civilFromDays(std::int64_t days);

// 0 for Sunday to 6 for Saturday, and the three-letter English name.
int weekdayOf(std::int64_t days);
std::string_view weekdayName(std::int64_t days);

// Division that rounds towards minus infinity, for times before 1970 and negative offsets.
constexpr std::int64_t floorDiv(std::int64_t value, std::int64_t divisor) {
  const std::int64_t quotient = value / divisor;
  return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}
constexpr std::int64_t floorMod(std::int64_t value, std::int64_t divisor) {
  return value - floorDiv(value, divisor) * divisor;
}
// Division that rounds towards plus infinity: the first minute at or after an instant.
constexpr std::int64_t ceilDiv(std::int64_t value, std::int64_t divisor) {
  return -floorDiv(-value, divisor);
}

inline constexpr std::int64_t secondsPerDay = 86400;
inline constexpr std::int64_t minutesPerDay = 1440;

// A wall-clock minute counted from 1970-01-01 00:00 of its own clock.
struct WallMinute {
  std::int64_t days = 0;    // since 1970-01-01
  std::int32_t minute = 0;  // of the day, 0 to 1439
};
WallMinute wallMinuteOf(std::int64_t wallMinutes);

// "2026-03-29"
std::string isoDate(const CivilDate& date);
// "Sun 2026-03-29"
std::string dayLabel(std::int64_t days);
// "03:05"; the minute of the day taken modulo a day.
std::string clockText(std::int64_t minuteOfDay);
// "2026.03.29 03:05": the time text the library reads, for a wall minute.
std::string queryTimeText(std::int64_t wallMinutes);
// "+05:30", "-03:30", "+00:00" for an offset in seconds east of UTC (seconds dropped).
std::string utcOffsetText(std::int64_t seconds);
// "+7:00", "-5:30", "0:00": a difference of two clocks in minutes.
std::string clockDifferenceText(std::int64_t minutes);

}  // namespace quillon::calendar
