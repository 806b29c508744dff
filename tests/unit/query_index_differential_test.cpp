// The query through its index against the plain reference walk (tests/support/reference_query),
// and against the library's own walk of an unindexed list: over the query grid of the fixture
// weeks, and over random lists of up to 65,536 events with odd dates and hours.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"
#include "newsfilter/time_point.h"
#include "tests/support/fixtures.h"
#include "tests/support/reference_query.h"

namespace quillon {
namespace {

constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

struct Query {
  std::string timeText, currencies, importance;
  std::int32_t before = 0, after = 0;
};

std::string describe(const Query& q) {
  return "\"" + q.timeText + "\" \"" + q.currencies + "\" " + q.importance + " " +
         std::to_string(q.before) + "/" + std::to_string(q.after);
}

// The same list twice, one with its index and one without, and what each and the reference
// answer to every query.
class Answers {
 public:
  explicit Answers(const std::vector<CalendarEvent>& events) {
    for (const CalendarEvent& event : events) {
      indexed_.append(event);
      walked_.append(event);
    }
    EXPECT_TRUE(indexed_.buildIndex());
    EXPECT_NE(indexed_.index(), nullptr);
    EXPECT_EQ(walked_.index(), nullptr);
  }

  // Mismatches described, at most a few; counts the answers of 1.
  void check(const Query& q, std::ostringstream& mismatches, std::size_t& ones) {
    const char* t = q.timeText.c_str();
    const char* c = q.currencies.c_str();
    const char* i = q.importance.c_str();
    const bool expected = reference::plainIsNear(walked_, t, c, i, q.before, q.after);
    const bool indexed = isNearEvent(indexed_, t, c, i, q.before, q.after);
    const bool walked = isNearEvent(walked_, t, c, i, q.before, q.after);
    ones += expected ? 1 : 0;
    if ((indexed != expected || walked != expected) && reported_++ < 10) {
      mismatches << describe(q) << ": reference " << expected << ", index " << indexed << ", walk "
                 << walked << "\n";
    }
  }

 private:
  EventList indexed_, walked_;
  int reported_ = 0;
};

TEST(TimePointTest, DaysAndValidDatesAgreeWithThePlainCalendar) {
  EXPECT_EQ(daysSinceEpoch(1970, 1, 1), 0);
  EXPECT_EQ(daysSinceEpoch(1969, 12, 31), -1);
  EXPECT_EQ(daysSinceEpoch(2000, 3, 1), 11017);
  EXPECT_EQ(daysSinceEpoch(2026, 12, 15), 20802);
  EXPECT_EQ(daysSinceEpoch(1, 1, 1), -719162);
  // Four hundred-year cycles on each side of year 0: every valid date one day after the last,
  // and exactly the dates the plain calendar has.
  const std::int64_t offset = reference::plainDayNumber(1970, 1, 1);
  std::int64_t previous = daysSinceEpoch(-1201, 12, 31);
  std::size_t mismatches = 0;
  for (std::int32_t year = -1200; year <= 2800; ++year) {
    for (std::int32_t month = 0; month <= 13; ++month) {
      for (std::int32_t day = 0; day <= 32; ++day) {
        const bool valid = isValidDate(year, month, day);
        if (valid != reference::plainValidDate(year, month, day)) ++mismatches;
        if (!valid) continue;
        const std::int64_t days = daysSinceEpoch(year, month, day);
        if (days != previous + 1) ++mismatches;
        if (days != reference::plainDayNumber(year, month, day) - offset) ++mismatches;
        previous = days;
      }
    }
  }
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(previous, daysSinceEpoch(2801, 1, 1) - 1);
  // At the ends of the 32-bit years the count stays far inside 64 bits.
  EXPECT_LT(daysSinceEpoch(int32Max, 12, 31), std::int64_t{1} << 40);
  EXPECT_GT(daysSinceEpoch(int32Min, 1, 1), -(std::int64_t{1} << 40));
}

// The grid of the probe's explanation tests, with moments around the week's midnights, over
// both fixture weeks.
TEST(QueryIndexDifferentialTest, FixtureWeeksOverTheQueryGrid) {
  const std::vector<std::string> moments = {
      "2026.12.14 12:45", "2026.12.15 00:00", "2026.12.14 23:50", "2026.12.15 00:05",
      "2026.12.16 08:30", "2026.12.17 13:00", "2026.12.18 23:59", "2026.12.19 00:01",
      "2026.12.20 21:30", "2026.12.21 12:00", "2026.12.13 23:30", "2026.12.14 1:00",
      "2026.12.32 00:00", "2026.13.14 12:45", "2026.12.15 24:10", "2026.12.16 -1:50"};
  const std::vector<std::string> currencyTexts = {"", "EUR", "EURUSD", "GBPJPY,AUDCAD", "usd"};
  const std::vector<std::string> levels = {"Low", "Medium", "High", "high"};
  const std::vector<std::pair<std::int32_t, std::int32_t>> windows = {
      {15, 5},      {0, 0},    {-1, 1},    {30, 15},   {1440, 1440},
      {0, -5},      {-30, 30}, {600, 600}, {0, 10000}, {int32Max, int32Max},
      {int32Min, 1}};
  for (const char* fixture : {"calendar_week.xml", "calendar_week_cdata.xml"}) {
    EventList parsed;
    ASSERT_TRUE(parseCalendar(fixtures::readFixture(fixture), parsed));
    ASSERT_EQ(parsed.size(), 150u) << fixture;
    Answers answers({parsed.begin(), parsed.end()});
    std::ostringstream mismatches;
    std::size_t queries = 0;
    std::size_t ones = 0;
    for (const std::string& at : moments) {
      for (const std::string& currencies : currencyTexts) {
        for (const std::string& level : levels) {
          for (const auto& [before, after] : windows) {
            answers.check({at, currencies, level, before, after}, mismatches, ones);
            ++queries;
          }
        }
      }
    }
    EXPECT_EQ(mismatches.str(), "") << fixture;
    EXPECT_GT(ones, 0u) << fixture;
    EXPECT_LT(ones, queries) << fixture;
  }
}

// Random calendars over two years: mostly real dates and times, some of every odd kind the
// extraction can give (impossible dates, date zero, hours past the day or at the 32-bit limits).
class RandomCalendar {
 public:
  explicit RandomCalendar(std::uint32_t seed) : random_(seed) {}

  CalendarEvent event() {
    static constexpr std::array<std::string_view, 6> countries = {"USD", "EUR", "GBP",
                                                                  "JPY", "",    "AUD"};
    static constexpr std::array<std::string_view, 6> impacts = {"High", "Medium",  "Low",
                                                                "",     "Holiday", "low"};
    CalendarEvent event;
    event.country = countries[below(countries.size())];
    event.impact = impacts[below(impacts.size())];
    const CivilDay date = below(100) < 85 ? realDate() : oddDate();
    event.year = date.year;
    event.month = date.month;
    event.day = date.day;
    event.hour = below(100) < 90 ? static_cast<std::int32_t>(below(24)) : oddHour();
    event.minute = below(100) < 95 ? static_cast<std::int32_t>(below(60)) : 75;
    return event;
  }

  Query query(const std::vector<CalendarEvent>& events) {
    static constexpr std::array<const char*, 6> currencyTexts = {
        "USD", "EURUSD", "GBPJPY,AUDCAD", "", "usd", "EUR,USD,JPY,GBP,CAD,AUD,NZD,CHF"};
    static constexpr std::array<const char*, 4> levels = {"Low", "Medium", "High", "high"};
    Query q;
    q.currencies = currencyTexts[below(currencyTexts.size())];
    q.importance = levels[below(levels.size())];
    q.before = minutes();
    q.after = minutes();
    const std::uint32_t kind = below(100);
    if (kind < 60 && !events.empty()) {
      // Near an event, often across its midnight.
      const CalendarEvent& near = events[below(events.size())];
      const std::int32_t shift = static_cast<std::int32_t>(below(121)) - 60;
      q.timeText = text(near.year, near.month, near.day, near.hour % 100, near.minute + shift);
    } else if (kind < 85) {
      const CivilDay date = realDate();
      q.timeText = text(date.year, date.month, date.day, static_cast<std::int32_t>(below(24)),
                        static_cast<std::int32_t>(below(60)));
    } else if (kind < 95) {
      const CivilDay date = oddDate();
      q.timeText = text(date.year, date.month, date.day, oddHour() % 100, 5);
    } else {
      q.timeText = "2026.1.5 8:30";  // short: all zeros
    }
    return q;
  }

 private:
  struct CivilDay {
    std::int32_t year, month, day;
  };

  std::uint32_t below(std::size_t bound) { return static_cast<std::uint32_t>(random_() % bound); }

  // A day of 2025 or 2026, the span of a two-year history.
  CivilDay realDate() {
    static constexpr std::int32_t monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const std::int32_t month = static_cast<std::int32_t>(below(12)) + 1;
    return {2025 + static_cast<std::int32_t>(below(2)), month,
            static_cast<std::int32_t>(below(monthDays[month - 1])) + 1};
  }

  CivilDay oddDate() {
    static constexpr std::array<CivilDay, 7> odd = {{{2026, 2, 29},
                                                     {2026, 13, 1},
                                                     {2026, 0, 5},
                                                     {2026, 4, 31},
                                                     {2026, 12, 0},
                                                     {0, 0, 0},
                                                     {2024, 2, 29}}};  // valid: a leap day
    return odd[below(odd.size())];
  }

  std::int32_t oddHour() {
    static constexpr std::array<std::int32_t, 6> hours = {24, 25, -1, 99, int32Max, int32Min};
    return hours[below(hours.size())];
  }

  std::int32_t minutes() {
    static constexpr std::array<std::int32_t, 14> picks = {
        -5, -1, 0, 1, 5, 15, 30, 60, 1439, 1440, 1441, 10000, int32Max, int32Min};
    if (below(3) == 0) return static_cast<std::int32_t>(below(3000));
    return picks[below(picks.size())];
  }

  // The time text by position; fields out of their usual range are written as they are (an
  // hour -1 as "-1"), and a minute past 59 carries into the hour so that the text stays in
  // shape.
  static std::string text(std::int32_t year, std::int32_t month, std::int32_t day,
                          std::int32_t hour, std::int32_t minute) {
    while (minute < 0) {
      minute += 60;
      --hour;
    }
    hour += minute / 60;
    minute %= 60;
    if (hour < -9 || hour > 99) hour = 0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d.%02d.%02d %02d:%02d", year % 10000, month % 100,
                  day % 100, hour, minute);
    return buffer;
  }

  std::mt19937 random_;
};

TEST(QueryIndexDifferentialTest, RandomListsUpTo65536Events) {
  struct Size {
    std::size_t events, queries;
  };
  const Size sizes[] = {{0, 50},    {1, 300},    {2, 300},     {7, 300},
                        {150, 400}, {1000, 300}, {10000, 200}, {65536, 120}};
  std::uint32_t seed = 1;
  for (const Size& size : sizes) {
    RandomCalendar random(seed++);
    std::vector<CalendarEvent> events;
    for (std::size_t i = 0; i < size.events; ++i) events.push_back(random.event());
    Answers answers(events);
    std::ostringstream mismatches;
    std::size_t ones = 0;
    for (std::size_t i = 0; i < size.queries; ++i) {
      answers.check(random.query(events), mismatches, ones);
    }
    EXPECT_EQ(mismatches.str(), "") << size.events << " events";
    if (size.events >= 150) {
      EXPECT_GT(ones, 0u) << size.events << " events";
      EXPECT_LT(ones, size.queries) << size.events << " events";
    }
  }
}

TEST(QueryIndexDifferentialTest, AnIndexServesOnlyTheRecordsItWasBuiltFor) {
  CalendarEvent event;
  event.country = "USD";
  event.impact = "High";
  event.year = 2026;
  event.month = 12;
  event.day = 15;
  event.hour = 10;
  EventList list;
  list.append(event);
  ASSERT_TRUE(list.buildIndex());
  ASSERT_NE(list.index(), nullptr);
  event.day = 16;
  list.append(event);  // not in the index: the list is walked until indexed again
  EXPECT_EQ(list.index(), nullptr);
  EXPECT_TRUE(isNearEvent(list, "2026.12.16 10:00", "USD", "High", 0, 1));
  ASSERT_TRUE(list.buildIndex());
  EXPECT_TRUE(isNearEvent(list, "2026.12.16 10:00", "USD", "High", 0, 1));
  list.truncate(1);
  EXPECT_EQ(list.index(), nullptr);
  EXPECT_FALSE(isNearEvent(list, "2026.12.16 10:00", "USD", "High", 0, 1));
  EventList moved = std::move(list);
  EXPECT_EQ(list.index(), nullptr);  // NOLINT: the moved-from list holds nothing
  EXPECT_TRUE(moved.buildIndex());
  EventList target = std::move(moved);
  ASSERT_NE(target.index(), nullptr);
  EXPECT_TRUE(isNearEvent(target, "2026.12.15 10:00", "USD", "High", 0, 1));
}

}  // namespace
}  // namespace quillon
