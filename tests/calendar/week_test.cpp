// Weeks as the relay keeps them: Sunday to Saturday on the calendar's own clock, named by their
// Sunday, and the dates a feed's answer may hold while a week is the current one.
#include "calendar/week.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/calendar/calendar_documents.h"

namespace quillon::calendar {
namespace {

using testing::day;
using testing::zone;

struct SundayCase {
  Day of;
  Day sunday;
};

TEST(WeekTest, AWeekRunsFromSundayToSaturday) {
  const SundayCase cases[] = {
      {day("2027-03-14"), day("2027-03-14")},  // a Sunday is its own week's
      {day("2027-03-17"), day("2027-03-14")},
      {day("2027-03-20"), day("2027-03-14")},  // Saturday ends it
      {day("2027-03-13"), day("2027-03-07")},  // the Saturday before belongs to the week before
      {day("2027-03-21"), day("2027-03-21")},
      {day("1970-01-01"), day("1969-12-28")},  // before the count's zero
      {day("1969-12-27"), day("1969-12-21")},
      {day("0001-01-07"), day("0001-01-07")},
      {day("0001-01-06"), day("0001-01-07") - 7},  // a Sunday of year 0, which no name has
      {day("9999-12-31"), day("9999-12-26")},
  };
  for (const SundayCase& c : cases) {
    EXPECT_EQ(sundayOf(c.of), c.sunday) << dayName(c.of);
    EXPECT_EQ(weekdayOf(sundayOf(c.of)), 0) << dayName(c.of);
  }
}

struct TodayCase {
  const char* clock;
  Day utcDay;
  std::int64_t utcSeconds;  // into that day
  const char* today;
};

// Today on a clock: the date its wall time shows, shifts and daylight-saving time included.
TEST(WeekTest, TodayIsTheDateTheClockShows) {
  const TodayCase cases[] = {
      {"UTC", day("2027-03-14"), 0, "2027-03-14"},
      {"UTC", day("2027-03-14"), -1, "2027-03-13"},
      {"America/New_York", day("2027-03-14"), 5 * 3600 - 1, "2027-03-13"},  // 23:59:59 EST
      {"America/New_York", day("2027-03-14"), 5 * 3600, "2027-03-14"},
      {"America/New_York", day("2027-07-04"), 4 * 3600 - 1, "2027-07-03"},  // 23:59:59 EDT
      {"America/New_York", day("2027-07-04"), 4 * 3600, "2027-07-04"},
      {"America/New_York+07:00", day("2027-03-14"), -2 * 3600 - 1, "2027-03-13"},
      {"America/New_York+07:00", day("2027-03-14"), -2 * 3600, "2027-03-14"},
      {"UTC-03:30", day("1970-01-01"), 3 * 3600 + 1800 - 1, "1969-12-31"},
      {"UTC-03:30", day("1970-01-01"), 3 * 3600 + 1800, "1970-01-01"},
      {"Pacific/Kiritimati", day("2027-03-13"), 10 * 3600, "2027-03-14"},
  };
  for (const TodayCase& c : cases) {
    const std::int64_t instant = c.utcDay * secondsPerDay + c.utcSeconds;
    EXPECT_EQ(dayName(todayOn(zone(c.clock), instant)), c.today)
        << c.clock << " at " << dayName(c.utcDay) << " + " << c.utcSeconds << " s";
  }
}

// From the Saturday before the current week to the Sunday after next week, whatever day of
// the week today is.
TEST(WeekTest, AnAnswerMayHoldTheSaturdayBeforeToTheSundayAfterNextWeek) {
  for (Day today = day("2027-03-14"); today <= day("2027-03-20"); ++today) {
    const DaySpan span = answerSpan(sundayOf(today));
    EXPECT_EQ(dayName(span.first), "2027-03-13") << dayName(today);
    EXPECT_EQ(dayName(span.last), "2027-03-28") << dayName(today);
    EXPECT_FALSE(span.holds(day("2027-03-12")));
    EXPECT_TRUE(span.holds(day("2027-03-13")));
    EXPECT_TRUE(span.holds(day("2027-03-20")));
    EXPECT_TRUE(span.holds(day("2027-03-27")));
    EXPECT_TRUE(span.holds(day("2027-03-28")));
    EXPECT_FALSE(span.holds(day("2027-03-29")));
  }
}

struct WithinYearsCase {
  Day sunday;
  bool within;
};

TEST(WeekTest, AWeekIsKeptOnlyWithinTheYearsItCanBeNamedIn) {
  const WithinYearsCase cases[] = {
      {day("0001-01-07") - 7, false},  // 0000-12-31 to 0001-01-06
      {day("0001-01-07"), true},      {day("2027-03-14"), true},
      {day("9999-12-19"), true},   // to 9999-12-25
      {day("9999-12-26"), false},  // to 10000-01-01
  };
  for (const WithinYearsCase& c : cases) {
    EXPECT_EQ(weekWithinYears(c.sunday), c.within) << dayName(c.sunday);
  }
}

struct NameCase {
  const char* text;
  bool date;
};

TEST(WeekTest, AWeeksNameIsAnIsoDateOfARealDay) {
  const NameCase cases[] = {
      {"2027-03-14", true},   {"0001-01-01", true},   {"9999-12-31", true},   {"2028-02-29", true},
      {"2000-02-29", true},   {"2027-02-29", false},  {"1900-02-29", false},  {"0000-00-00", false},
      {"0000-12-31", false},  {"2027-13-01", false},  {"2027-04-31", false},  {"2027-00-10", false},
      {"2027-3-14", false},   {"2027/03/14", false},  {"+027-03-14", false},  {"2027-03-1a", false},
      {" 2027-03-14", false}, {"2027-03-14 ", false}, {"10000-01-01", false}, {"", false},
      {"03-14-2027", false},
  };
  for (const NameCase& c : cases) {
    const std::optional<Day> read = dayFromName(c.text);
    ASSERT_EQ(read.has_value(), c.date) << c.text;
    if (read) {
      EXPECT_EQ(dayName(*read), c.text);
    }
  }
}

TEST(WeekTest, TheFeedWritesMonthDayYear) {
  EXPECT_EQ(feedDayText(day("2027-03-14")), "03-14-2027");
  EXPECT_EQ(feedDayText(day("0001-01-01")), "01-01-0001");
  EXPECT_EQ(feedDayText(day("9999-12-31")), "12-31-9999");
}

}  // namespace
}  // namespace quillon::calendar
