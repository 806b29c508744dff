/*
 * Checks how a query moment is read from fixed text positions and whether a calendar event counts
 * as near it. Most tests run tables whose rows each become a one-event list; nearSingle asks about
 * that list by walking it, through its index and through a plain reference, and all three must
 * agree. An event has to pass the time window, the currency text and the importance together, so a
 * table for one filter keeps the other two open. The later tests query whole or parsed lists
 * directly, for several events, null texts, oversized hours and missing clock times.
 */
#include "newsfilter/news_query.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tests/support/reference_query.h"

namespace quillon {
namespace {

// Both limits serve as window widths and as event hours and minutes, so sums such as hour * 60 +
// minute are exercised where 32 bits cannot hold them.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// An expected value of {} means all five fields read as zero, which is what a text shorter than 16
// bytes gives.
struct QueryTimeCase {
  const char* text;
  QueryTime expected;
};

// Each field is read from its own columns as a small number: a leading blank is skipped, a sign is
// accepted, and reading stops at the first other character. In "2026.3x.x3  7:5 " the month
// columns "3x" give 3, the day columns "x3" give 0, and " 7" and "5 " give 7 and 5.
TEST(ParseQueryTimeTest, ReadsFixedPositions) {
  const QueryTimeCase cases[] = {
      {"2026.12.15 08:30", {2026, 12, 15, 8, 30}},
      {"2026.12.15 08:30:59 and more", {2026, 12, 15, 8, 30}},  // bytes from 16 on ignored
      {"2026-12-15T08:30", {2026, 12, 15, 8, 30}},              // separators not examined
      {"2026/12/15x08.30", {2026, 12, 15, 8, 30}},
      {"2026.3x.x3  7:5 ", {2026, 3, 0, 7, 5}},  // leading digits or 0
      {"2026.12.15 08:3", {}},                   // 15 bytes
      {"2026.1.5 8:30", {}},                     // no leading zeros: too short
      {"", {}},
      {"+999.-1.-9 -1:+1", {999, -1, -9, -1, 1}},
      {"abcd.ef.gh ij:kl", {}},
  };
  for (const QueryTimeCase& c : cases) {
    const QueryTime time = parseQueryTime(c.text);
    EXPECT_EQ(time.year, c.expected.year) << c.text;
    EXPECT_EQ(time.month, c.expected.month) << c.text;
    EXPECT_EQ(time.day, c.expected.day) << c.text;
    EXPECT_EQ(time.hour, c.expected.hour) << c.text;
    EXPECT_EQ(time.minute, c.expected.minute) << c.text;
  }
}

TEST(ParseQueryTimeTest, ReadsNoFurtherThanSixteenBytes) {
  // Exactly 16 bytes and no terminating zero: anything past them would be an overread.
  const std::string buffer = "2026.12.15 08:30";
  // A heap block of exactly 16 bytes puts the 17th outside the allocation, where a memory checker
  // can report a read of it. The string's own buffer would hide that, as a zero follows its text.
  const auto bytes = std::make_unique<char[]>(16);
  buffer.copy(bytes.get(), 16);
  const QueryTime time = parseQueryTime(bytes.get());
  EXPECT_EQ(time.minute, 30);
  // A null text has to read like one that is too short, without being dereferenced.
  const QueryTime none = parseQueryTime(nullptr);
  // The OR of the fields is zero only when each of them is zero, so one check covers all five.
  EXPECT_EQ(none.year | none.month | none.day | none.hour | none.minute, 0);
}

// The defaults pass a query for "USD" at any of the three levels, so callers name only what their
// case is about. The date is fixed at 15 December 2026, which the moments in the tables rely on.
CalendarEvent eventAt(std::int32_t hour, std::int32_t minute, std::string_view country = "USD",
                      std::string_view impact = "High") {
  CalendarEvent event;
  event.country = country;
  event.impact = impact;
  event.year = 2026;
  event.month = 12;
  event.day = 15;
  event.hour = hour;
  event.minute = minute;
  return event;
}

// The answer for a list of one event, through its index; the walk of the same list without an
// index and the plain reference must give the same.
bool nearSingle(const CalendarEvent& event, const char* timeText, const char* currencies,
                const char* importance, std::int32_t before, std::int32_t after) {
  EventList list;
  list.append(event);
  // This query must come before buildIndex(), since afterwards the same list would answer through
  // its index and the walk would go untested.
  const bool walked = isNearEvent(list, timeText, currencies, importance, before, after);
  EXPECT_TRUE(list.buildIndex());
  const bool indexed = isNearEvent(list, timeText, currencies, importance, before, after);
  const bool reference =
      reference::plainIsNear(list, timeText, currencies, importance, before, after);
  // These checks do not stop the test, so a disagreement is reported together with the caller's
  // own comparison against the expected value.
  EXPECT_EQ(walked, indexed) << timeText << " before " << before << " after " << after;
  EXPECT_EQ(reference, indexed) << timeText << " before " << before << " after " << after;
  return indexed;
}

// The moment varies while the event stays at 10:00. `before` is how many minutes ahead of the
// moment the event may lie, `after` how many behind it; a negative value closes that side.
struct WindowCase {
  const char* moment;
  std::int32_t before, after;
  bool expected;
};

// With d as event minus moment in minutes, the event is near when 0 <= d <= before, or when it is
// not ahead and -d < after. At 09:30 d is 30, which a before of 30 admits; at 10:15 -d is 15,
// which an after of 15 does not.
TEST(IsNearEventTest, WindowBoundsOnBothSides) {
  const CalendarEvent event = eventAt(10, 0);
  const WindowCase cases[] = {
      {"2026.12.15 09:30", 30, 15, true},  // exactly minutesBefore ahead: included
      {"2026.12.15 09:29", 30, 15, false},
      {"2026.12.15 10:14", 30, 15, true},
      {"2026.12.15 10:15", 30, 15, false},  // exactly minutesAfter behind: excluded
      {"2026.12.15 10:00", 0, 0, true},     // the very minute, window of zero
      {"2026.12.15 10:00", -1, 1, true},    // negative before: the after side decides
      {"2026.12.15 10:00", -1, 0, false},
      {"2026.12.15 09:59", -1, 100, false},  // negative before shuts out later events
      {"2026.12.15 10:01", 100, 0, false},   // after of 0 shuts out earlier events
      {"2026.12.15 10:01", 100, -5, false},
      {"2026.12.15 10:01", 100, 2, true},
      {"2026.12.15 00:00", int32Max, 0, true},
      {"2026.12.15 23:59", 0, int32Max, true},
      {"2026.12.15 23:59", int32Min, int32Min, false},
      {"2026.12.16 09:59", 30, 15, false},  // a day later is far outside the window
      {"2026.11.15 10:00", 30, 15, false},
      {"2025.12.15 10:00", 30, 15, false},
      {"2026.12.15 10:0", 30, 15, false},  // 15 bytes: moment is minute 0 of date zero
  };
  for (const WindowCase& c : cases) {
    // Importance "Low" and a matching currency let the event through, so the window alone decides
    // the answer.
    EXPECT_EQ(nearSingle(event, c.moment, "USD", "Low", c.before, c.after), c.expected)
        << c.moment << " before " << c.before << " after " << c.after;
  }
}

// Country and impact keep the defaults of eventAt, so again only the time can turn the answer.
CalendarEvent eventOn(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour,
                      std::int32_t minute) {
  CalendarEvent event = eventAt(hour, minute);
  event.year = year;
  event.month = month;
  event.day = day;
  return event;
}

struct MidnightCase {
  const char* name;
  CalendarEvent event;
  const char* moment;
  std::int32_t before, after;
  bool expected;
};

// Both dates valid: the moment and the event lie on one line of minutes, across day, month and
// year ends. Either date invalid: only the same date compares, by minute of the day.
TEST(IsNearEventTest, WindowsRunAcrossMidnightBetweenValidDates) {
  // The after side excludes its bound, which is why the year-long case needs 365 * 1440 + 1. From
  // 28 February 2028 23:50 to 1 March 00:05 is 1455 minutes because of the leap day, far beyond
  // 15; without a leap day it is exactly 15.
  const MidnightCase cases[] = {
      {"23:50 before 00:05", eventOn(2026, 12, 16, 0, 5), "2026.12.15 23:50", 15, 0, true},
      {"23:50 is 15 minutes before", eventOn(2026, 12, 16, 0, 5), "2026.12.15 23:50", 14, 0, false},
      {"00:02 after 23:55", eventOn(2026, 12, 15, 23, 55), "2026.12.16 00:02", 0, 8, true},
      {"00:02 is 7 minutes after", eventOn(2026, 12, 15, 23, 55), "2026.12.16 00:02", 0, 7, false},
      {"end of January", eventOn(2026, 2, 1, 0, 5), "2026.01.31 23:50", 15, 0, true},
      {"end of April has 30 days", eventOn(2026, 5, 1, 0, 5), "2026.04.30 23:50", 15, 0, true},
      {"end of the year", eventOn(2027, 1, 1, 0, 10), "2026.12.31 23:55", 15, 0, true},
      {"into the old year", eventOn(2026, 12, 31, 23, 55), "2027.01.01 00:02", 0, 8, true},
      {"29 February of a leap year", eventOn(2028, 2, 29, 0, 5), "2028.02.28 23:50", 15, 0, true},
      {"from 29 February into March", eventOn(2028, 3, 1, 0, 1), "2028.02.29 23:58", 3, 0, true},
      {"28 February to 1 March without a leap day", eventOn(2027, 3, 1, 0, 5), "2027.02.28 23:50",
       15, 0, true},
      {"a leap year skips no day: 28 February is two days from 1 March", eventOn(2028, 3, 1, 0, 5),
       "2028.02.28 23:50", 15, 0, false},
      {"2100 has no 29 February", eventOn(2100, 3, 1, 0, 5), "2100.02.28 23:50", 15, 0, true},
      {"2000 has one", eventOn(2000, 3, 1, 0, 5), "2000.02.28 23:50", 15, 0, false},
      {"a whole day ahead, before 1440", eventOn(2026, 12, 16, 10, 0), "2026.12.15 10:00", 1440, 0,
       true},
      {"a day and a minute ahead", eventOn(2026, 12, 16, 10, 1), "2026.12.15 10:00", 1440, 0,
       false},
      {"a year behind with a year's window", eventOn(2025, 12, 15, 10, 0), "2026.12.15 10:00", 0,
       365 * 1440 + 1, true},
      // An hour out of range counts as it stands, so it lies on another day.
      {"an event at 24:30 is 00:30 the next day", eventOn(2026, 12, 14, 24, 30), "2026.12.15 00:20",
       10, 0, true},
      {"an event at hour -1 is 23:00 the day before", eventOn(2026, 12, 15, -1, 0),
       "2026.12.14 23:10", 0, 11, true},
      {"a moment at 25:00 is 01:00 the next day", eventOn(2026, 12, 16, 1, 0), "2026.12.15 25:00",
       0, 1, true},
      // Invalid dates keep the rule of equal dates.
      {"the event on 29 February of a common year", eventOn(2027, 2, 29, 0, 5), "2027.02.28 23:50",
       1440, 1440, false},
      {"the moment on 29 February of a common year", eventOn(2027, 3, 1, 0, 5), "2027.02.29 23:50",
       1440, 1440, false},
      {"an invalid date meets the same date", eventOn(2027, 2, 29, 0, 5), "2027.02.29 00:00", 5, 0,
       true},
      {"the same invalid date compares the minute of the day", eventOn(2027, 2, 29, 0, 5),
       "2027.02.29 23:50", 1440, 1440, true},
      {"month 13", eventOn(2026, 13, 1, 0, 5), "2026.12.31 23:50", 1440, 1440, false},
      {"a moment in month 13", eventOn(2027, 1, 1, 0, 5), "2026.13.01 00:00", 1440, 1440, false},
      {"month 13 meets month 13", eventOn(2026, 13, 1, 0, 5), "2026.13.01 00:00", 5, 0, true},
      {"day 0", eventOn(2026, 12, 1, 0, 5), "2026.12.00 23:50", 1440, 1440, false},
      {"31 April", eventOn(2026, 5, 1, 0, 5), "2026.04.31 23:50", 1440, 1440, false},
      {"a short text reads as date zero", eventOn(2026, 12, 15, 0, 5), "2026.12.15 0:05", 1440,
       1440, false},
      {"date zero meets date zero, by minute of the day", eventOn(0, 0, 0, 25, 0), "2026.12.1 0:00",
       1500, 0, true},
      {"date zero never runs into another date", eventOn(0, 0, 0, 23, 55), "0000.01.01 00:02", 0,
       1440 * 400, false},
      // Year 0 and years before it are valid years of the same calendar.
      {"into year 1", eventOn(1, 1, 1, 0, 5), "0000.12.31 23:50", 15, 0, true},
  };
  for (const MidnightCase& c : cases) {
    EXPECT_EQ(nearSingle(c.event, c.moment, "USD", "Low", c.before, c.after), c.expected) << c.name;
  }
}

TEST(IsNearEventTest, ShortMomentMatchesOnlyEventsOfDateZero) {
  CalendarEvent undated = eventAt(0, 0);
  undated.year = undated.month = undated.day = 0;
  // The 13-byte text reads as minute 0 of date zero, the very minute of this event, so a before of
  // 0 is enough.
  EXPECT_TRUE(nearSingle(undated, "2026.1.5 8:30", "USD", "Low", 0, 1));
  // Even a day's width on both sides does not help: date zero is not a valid date, so only an
  // event carrying that same date is compared.
  EXPECT_FALSE(nearSingle(eventAt(0, 0), "2026.1.5 8:30", "USD", "Low", 1440, 1440));
  undated.minute = 10;
  // The event is now 10 minutes ahead, one more than the before of 9.
  EXPECT_FALSE(nearSingle(undated, "2026.1.5 8:30", "USD", "Low", 9, 1));
}

struct CurrencyCase {
  std::string_view country;
  const char* currencies;
  bool expected;
};

// The test is a plain substring search, not a match of whole codes. "DEU" is found in "USDEUR"
// from its third letter, while "SDE" is not found in "USD,EUR" because the comma breaks the run.
TEST(IsNearEventTest, CountryIsSoughtInsideTheCurrencyText) {
  const CurrencyCase cases[] = {
      {"USD", "USD", true},
      {"USD", "EURUSD", true},  // a pair written as six letters
      {"USD", "EUR,GBP,USD", true},
      {"USD", "AUSD", true},
      {"SDE", "USD,EUR", false},
      {"DEU", "USDEUR", true},  // spans the join of two codes
      {"USD", "usd", false},    // case counts
      {"USD", "", false},
      {"USD", "US", false},
      {"", "", true},  // an empty country always occurs
      {"", "JPY", true},
      {"ALL", "USD,EUR", false},
  };
  for (const CurrencyCase& c : cases) {
    // The event lies on the moment itself and "Low" admits its impact, leaving the currency text
    // to decide.
    EXPECT_EQ(nearSingle(eventAt(10, 0, c.country), "2026.12.15 10:00", c.currencies, "Low", 5, 5),
              c.expected)
        << "'" << c.country << "' in '" << c.currencies << "'";
  }
}

// `importance` is the level the query asks for, `impact` the text the event carries; the two
// follow different rules and cannot be swapped.
struct ImportanceCase {
  const char* importance;
  std::string_view impact;
  bool expected;
};

// "Low" admits every impact, "Medium" refuses only the exact text "Low", and "High" demands the
// exact text "High". So an empty or unknown impact such as "Holiday" passes "Medium" but not
// "High".
TEST(IsNearEventTest, ImportanceTable) {
  // clang-format off
  const ImportanceCase cases[] = {
      {"Low", "Low", true}, {"Low", "Medium", true}, {"Low", "High", true}, {"Low", "", true},
      {"Low", "Holiday", true},
      {"Medium", "Low", false}, {"Medium", "Low ", true}, {"Medium", "low", true},
      {"Medium", "Medium", true}, {"Medium", "High", true}, {"Medium", "", true},
      {"Medium", "Holiday", true},
      {"High", "High", true}, {"High", "high", false}, {"High", "Medium", false},
      {"High", "Low", false}, {"High", "", false},
      // anything but the three exact levels lets nothing through
      {"low", "Low", false}, {"LOW", "High", false}, {"High ", "High", false},
      {"Critical", "High", false}, {"", "High", false}, {"", "", false},
  };
  // clang-format on
  for (const ImportanceCase& c : cases) {
    EXPECT_EQ(
        nearSingle(eventAt(10, 0, "USD", c.impact), "2026.12.15 10:00", "USD", c.importance, 5, 5),
        c.expected)
        << "importance '" << c.importance << "' impact '" << c.impact << "'";
  }
}

TEST(IsNearEventTest, AnyMatchingEventInTheListAnswers) {
  EventList list;
  list.append(eventAt(10, 0, "EUR"));
  list.append(eventAt(10, 0, "USD", "Low"));
  list.append(eventAt(18, 0, "USD"));
  list.append(eventAt(10, 3, "USD"));
  // Only the last event passes all filters: it is 3 minutes ahead, within 5. The first fails on
  // currency, the second on importance, and the third is 480 minutes away.
  EXPECT_TRUE(isNearEvent(list, "2026.12.15 10:00", "USD", "High", 5, 0));
  // Narrowing before to 2 shuts out that one event, and no other may step in for it.
  EXPECT_FALSE(isNearEvent(list, "2026.12.15 10:00", "USD", "High", 2, 0));
  EXPECT_FALSE(isNearEvent(EventList{}, "2026.12.15 10:00", "USD", "Low", int32Max, int32Max));
}

TEST(IsNearEventTest, NullTextsAnswerFalse) {
  EventList list;
  list.append(eventAt(10, 0, ""));
  const char* const moment = "2026.12.15 10:00";
  // This establishes that the query succeeds with all texts present, the empty currency text
  // matching the empty country. The false answers below can then come only from the null argument.
  ASSERT_TRUE(isNearEvent(list, moment, "", "Low", 5, 5));
  EXPECT_FALSE(isNearEvent(list, nullptr, "", "Low", 5, 5));
  EXPECT_FALSE(isNearEvent(list, moment, nullptr, "Low", 5, 5));
  EXPECT_FALSE(isNearEvent(list, moment, "", nullptr, 5, 5));
}

TEST(IsNearEventTest, HugeCalendarHoursStayDefined) {
  // Such hours only come from malformed calendar times; hour * 60 leaves 32 bits.
  EventList parsed;
  parseCalendar(
      "<event><country>USD</country><date>12-15-2026</date><time>99999999:00</time>"
      "<impact>High</impact>",
      parsed);
  // Stops the test if the parser no longer keeps the hour as written, since the next check would
  // then pass or fail for another reason.
  ASSERT_EQ(parsed.begin()->hour, 99999999);
  // 99999999 * 60 is 5,999,999,940 minutes, beyond even the widest window of 2,147,483,647. A
  // product cut to 32 bits could land inside it and answer true.
  EXPECT_FALSE(isNearEvent(parsed, "2026.12.15 10:00", "USD", "High", int32Max, int32Max));

  for (const std::int32_t hour : {int32Max, int32Min}) {
    for (const std::int32_t minute : {int32Max, int32Min, 0}) {
      // At either extreme the hour alone is about 128.8 billion minutes, so no 32-bit minute can
      // bring the event back within reach. Going through nearSingle makes the walk, the index and
      // the reference all face these values.
      EXPECT_FALSE(
          nearSingle(eventAt(hour, minute), "2026.12.15 10:00", "USD", "High", int32Max, int32Max))
          << hour << ":" << minute;
    }
  }
  // Hours outside the day still count as minutes: hour -1 lies an hour before midnight.
  EXPECT_TRUE(nearSingle(eventAt(-1, 0), "2026.12.15 00:00", "USD", "High", 0, 61));
}

TEST(IsNearEventTest, EventWithoutClockTimeSitsAtMinuteZero) {
  EventList parsed;
  parseCalendar(
      "<event><country>JPY</country><date>12-15-2026</date><time>All Day</time>"
      "<impact>Holiday</impact>",
      parsed);
  // "All Day" yields 00:00, so the event is 9 minutes behind, inside an after of 10; one minute
  // later it is out. "Medium" lets the impact "Holiday" through.
  EXPECT_TRUE(isNearEvent(parsed, "2026.12.15 00:09", "JPY", "Medium", 0, 10));
  EXPECT_FALSE(isNearEvent(parsed, "2026.12.15 00:10", "JPY", "Medium", 0, 10));
  // Same moment and window as the first query, so the refusal comes from "High" alone.
  EXPECT_FALSE(isNearEvent(parsed, "2026.12.15 00:09", "JPY", "High", 0, 10));
}

}  // namespace
}  // namespace quillon
