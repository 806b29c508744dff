/*
 * Turns dates into day counts and back, so that week arithmetic is plain addition even across a
 * month's or year's end.
 */
#include "calendar/week.h"

#include "calendar/feed_clock.h"

namespace quillon::calendar {

namespace {

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

std::int32_t digitsValue(std::string_view text) {
  std::int32_t value = 0;
  for (const char byte : text) value = value * 10 + (byte - '0');
  return value;
}

}  // namespace

Day dayOf(const CivilDate& date) { return daysFromCivil(date); }

CivilDate dateOf(Day day) { return civilFromDays(day); }

// Relies on weekdayOf counting from Sunday as 0: day 0, a Thursday, gives 0 - 4 = -4, which is
// Sunday 1969-12-28.
Day sundayOf(Day day) { return day - weekdayOf(day); }

Day todayOn(const TimeZone& clock, std::int64_t nowUtcSeconds) {
  // The offset is added before dividing, so the day turns at local midnight; rounding down puts
  // local second -1 on day -1, not day 0.
  return floorDiv(nowUtcSeconds + clock.at(nowUtcSeconds).utcOffset, secondsPerDay);
}

DaySpan answerSpan(Day currentSunday) {
  return {currentSunday - 1, currentSunday + 2 * daysPerWeek};
}

bool weekWithinYears(Day sunday) {
  // Both ends are tested because the year limits fall inside weeks: 0001-01-01 is a Monday, so the
  // first Sunday accepted is 0001-01-07.
  return sunday >= dayOf({1, 1, 1}) && sunday + daysPerWeek - 1 <= dayOf({9999, 12, 31});
}

std::string dayName(Day day) { return isoDate(dateOf(day)); }

std::optional<Day> dayFromName(std::string_view text) {
  // The length is checked first, which keeps each fixed index below within the text.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  for (const std::size_t at : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (!isDigit(text[at])) return std::nullopt;
  }
  const CivilDate date{digitsValue(text.substr(0, 4)), digitsValue(text.substr(5, 2)),
                       digitsValue(text.substr(8, 2))};
  if (!isCalendarDate(date.year, date.month, date.day)) return std::nullopt;
  return dayOf(date);
}

std::string feedDayText(Day day) { return feedDateText(dateOf(day)); }

}  // namespace quillon::calendar
