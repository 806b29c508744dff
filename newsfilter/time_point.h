#pragma once
// Dates and times as the query compares them: the calendar's dates on one line of days, and the
// minutes of a moment and of an event on it.
#include <cstdint>

namespace quillon {

// hour * 60 + minute in 64 bits, so that a calendar hour of any 32-bit size stays defined.
constexpr std::int64_t minuteOfDay(std::int32_t hour, std::int32_t minute) {
  return std::int64_t{hour} * 60 + minute;
}

// A date the calendar has: month 1 to 12 and a day that month has, 29 February only in a leap
// year of the Gregorian calendar (taken back before its start too). Any year.
constexpr bool isValidDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  if (month < 1 || month > 12 || day < 1) return false;
  constexpr std::int32_t monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day <= monthDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Days from 1970-01-01 to a valid date (a negative count before it), in 64 bits.
constexpr std::int64_t daysSinceEpoch(std::int32_t year, std::int32_t month, std::int32_t day) {
  // Years counted from March, so that the leap day ends the year.
  const std::int64_t y = std::int64_t{year} - (month <= 2 ? 1 : 0);
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yearOfEra = y - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// A date and a time of day as the date and window tests compare them. On a valid date the
// minute is counted on one line of days across day, month and year ends (days since 1970-01-01
// times 1440, plus hour * 60 + minute, an hour or minute out of range counting as it stands),
// so a window runs on across midnight. On any other date (all zeros from a short time text, a
// month 13, 31 April) the minute is that of its day, and only the same date compares.
struct TimePoint {
  std::int32_t year = 0, month = 0, day = 0;
  bool validDate = false;
  std::int64_t minute = 0;
};

constexpr TimePoint timePoint(std::int32_t year, std::int32_t month, std::int32_t day,
                              std::int32_t hour, std::int32_t minute) {
  const bool valid = isValidDate(year, month, day);
  const std::int64_t dayStart = valid ? daysSinceEpoch(year, month, day) * 1440 : 0;
  return {year, month, day, valid, dayStart + minuteOfDay(hour, minute)};
}

// What the importance test reads of an event's impact text (news_query.h sorts it): exactly
// "Low", exactly "High", or another.
enum class ImpactClass : std::uint8_t { low, high, other };

// A run of minutes, `first` to `last`, both included; none when first > last.
struct MinuteRange {
  std::int64_t first = 0, last = -1;
  bool empty() const { return first > last; }
};

}  // namespace quillon
