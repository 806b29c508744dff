/*
 * Turns dates and clock times into counts of days or minutes and back, and writes them as text.
 * Calendar arithmetic is left to std::chrono, while splitting a count into day and minute goes
 * through floorDiv and floorMod, so counts before 1970 work too. The functions keep no state.
 */
#include "calendar/civil_time.h"

#include <chrono>
#include <cstdio>

namespace quillon::calendar {

namespace {

std::string twoDigits(std::int64_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
  return text;
}

std::string hoursAndMinutes(std::int64_t minutes) {
  return std::to_string(minutes / 60) + ":" + twoDigits(minutes % 60);
}

}  // namespace

bool isCalendarDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  // The range check comes first because chrono's month and day hold only small unsigned values, so
  // a negative or large number would not survive the cast. What is left for ok() is the month's
  // length: 2026-02-30 passes here and fails there.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  using namespace std::chrono;
  return year_month_day{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                        std::chrono::day{static_cast<unsigned>(day)}}
      .ok();
}

std::int64_t daysFromCivil(const CivilDate& date) {
  using namespace std::chrono;
  const year_month_day ymd{std::chrono::year{date.year},
                           std::chrono::month{static_cast<unsigned>(date.month)},
                           std::chrono::day{static_cast<unsigned>(date.day)}};
  return sys_days{ymd}.time_since_epoch().count();
}

CivilDate civilFromDays(std::int64_t days) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<std::int32_t>(unsigned{ymd.month()}),
          static_cast<std::int32_t>(unsigned{ymd.day()})};
}

// Day -5 gives floorMod(-1, 7) = 6, a Saturday; a plain % would give -1 and index outside the
// names.
int weekdayOf(std::int64_t days) {
  // 1970-01-01 was a Thursday.
  return static_cast<int>(floorMod(days + 4, 7));
}

std::string_view weekdayName(std::int64_t days) {
  static constexpr std::string_view names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return names[weekdayOf(days)];
}

WallMinute wallMinuteOf(std::int64_t wallMinutes) {
  // Minute -1 becomes day -1, minute 1439.
  return {floorDiv(wallMinutes, minutesPerDay),
          static_cast<std::int32_t>(floorMod(wallMinutes, minutesPerDay))};
}

std::string isoDate(const CivilDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

std::string dayLabel(std::int64_t days) {
  return std::string(weekdayName(days)) + " " + isoDate(civilFromDays(days));
}

std::string clockText(std::int64_t minuteOfDay) {
  // Wraps either way: 1445 gives "00:05" and -30 gives "23:30".
  const std::int64_t minute = floorMod(minuteOfDay, minutesPerDay);
  return twoDigits(minute / 60) + ":" + twoDigits(minute % 60);
}

std::string queryTimeText(std::int64_t wallMinutes) {
  const WallMinute wall = wallMinuteOf(wallMinutes);
  const CivilDate date = civilFromDays(wall.days);
  char text[40];
  std::snprintf(text, sizeof text, "%04d.%02d.%02d ", date.year, date.month, date.day);
  return text + clockText(wall.minute);
}

std::string utcOffsetText(std::int64_t seconds) {
  // The sign is taken off before dividing, so that both parts stay non-negative: -12600 gives 210
  // minutes, hence "-03:30".
  const std::int64_t minutes = (seconds < 0 ? -seconds : seconds) / 60;
  return (seconds < 0 ? "-" : "+") + twoDigits(minutes / 60) + ":" + twoDigits(minutes % 60);
}

std::string clockDifferenceText(std::int64_t minutes) {
  if (minutes == 0) return "0:00";
  return (minutes < 0 ? "-" : "+") + hoursAndMinutes(minutes < 0 ? -minutes : minutes);
}

}  // namespace quillon::calendar
