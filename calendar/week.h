#pragma once
// Weeks as the relay keeps and serves them: Sunday to Saturday, judged on the feed's own dates
// (the calendar's clock), before any conversion. A week is named by its Sunday.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/civil_time.h"
#include "calendar/time_zone.h"

namespace quillon::calendar {

// A date as a count of days since 1970-01-01.
using Day = std::int64_t;

inline constexpr Day daysPerWeek = 7;

Day dayOf(const CivilDate& date);
CivilDate dateOf(Day day);

// The Sunday that begins the week of `day`.
Day sundayOf(Day day);

// Today's date on a clock at an instant (seconds since 1970-01-01 00:00 UTC).
Day todayOn(const TimeZone& clock, std::int64_t nowUtcSeconds);

// The dates a feed's answer may hold while `currentSunday`'s week is the current one: from the
// Saturday before it to the Sunday after next week, so that weeks written Monday to Sunday and
// rolling ones fit, and an answer of another week never does.
struct DaySpan {
  Day first = 0, last = 0;  // both included
  bool holds(Day day) const { return day >= first && day <= last; }
};
DaySpan answerSpan(Day currentSunday);

// Whether a week begins and ends within the years 1 to 9999, so that it can be named, kept and
// read back.
bool weekWithinYears(Day sunday);

// "2027-03-14", and back: a week's name in the archive. Nothing for a text that is no date
// written so, or a date outside the years 1 to 9999.
std::string dayName(Day day);
std::optional<Day> dayFromName(std::string_view text);

// "03-14-2027": a date as the feed writes it, for the reasons users compare with their feed.
std::string feedDayText(Day day);

}  // namespace quillon::calendar
