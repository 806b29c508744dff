// The probe's explanation of a query against the library's own answer: the first failed test of
// each event must say "match" exactly when quillon::isNearEvent finds that event alone near.
#include "tools/quillon_probe/query_explanation.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"
#include "tests/support/fixtures.h"

namespace quillon::probe {
namespace {

// As an hour this overflows 32-bit arithmetic once multiplied by 60, which the last verdict cases
// rely on.
constexpr std::int32_t int32Max = std::numeric_limits<std::int32_t>::max();

// Stores the numbers unchecked, so a test can build an event on a date that does not exist, such
// as 2026-02-29 or month 13.
CalendarEvent event(std::string_view country, std::string_view impact, std::int32_t year,
                    std::int32_t month, std::int32_t day, std::int32_t hour, std::int32_t minute) {
  CalendarEvent e;
  e.title = "Event";
  e.country = country;
  e.impact = impact;
  e.year = year;
  e.month = month;
  e.day = day;
  e.hour = hour;
  e.minute = minute;
  return e;
}

// On the moment's date, 2026-12-14.
CalendarEvent today(std::string_view country, std::string_view impact, std::int32_t hour,
                    std::int32_t minute) {
  return event(country, impact, 2026, 12, 14, hour, minute);
}

// The level and the window come first because nearly every case sets them; the currencies and the
// moment have defaults. The order therefore differs from that of QueryArguments, which is filled
// by position below.
QueryArguments ask(std::string importance, std::int32_t before, std::int32_t after,
                   std::string currencies = "EURUSD", std::string at = "2026.12.14 12:45") {
  return {std::move(at), std::move(currencies), std::move(importance), before, after};
}

// The reference answer: the same five values go straight to the library, without passing through
// the explanation code under test.
bool libraryFinds(const EventList& events, const QueryArguments& q) {
  return isNearEvent(events, q.timeText.c_str(), q.currencies.c_str(), q.importance.c_str(),
                     q.minutesBefore, q.minutesAfter);
}

struct VerdictCase {
  const char* name;
  CalendarEvent event;
  QueryArguments query;
  // The first test that fails in the order date, currency, importance, window, or none when the
  // event passes them all.
  FailedTest expected;
};

// Each case is a claim about two implementations at once: the probe must name the expected test,
// and the library must find the event exactly when that name is none. Cases with several faults,
// such as a GBP event of Low impact against EURUSD and High, pin down the order of the tests.
TEST(QueryExplanationTest, FirstFailedTestAgreesWithTheLibrary) {
  // An event at or after the moment passes up to and including the before bound; one at or before
  // it passes only while its distance is less than the after bound. From 12:45 with 15 and 5,
  // 13:00 is in (15 minutes), 13:01 is out, 12:41 is in (4 minutes) and 12:40 is out (5 minutes).
  // An event in the same minute may pass by either side, so before -1 with after 1 still finds it.
  const VerdictCase cases[] = {
      {"inside, at the before bound", today("EUR", "High", 13, 0), ask("High", 15, 5),
       FailedTest::none},
      {"one past the before bound", today("EUR", "High", 13, 1), ask("High", 15, 5),
       FailedTest::window},
      {"inside the after bound", today("EUR", "High", 12, 41), ask("High", 15, 5),
       FailedTest::none},
      {"at the after bound, which is excluded", today("EUR", "High", 12, 40), ask("High", 15, 5),
       FailedTest::window},
      {"same minute, before 0", today("EUR", "High", 12, 45), ask("High", 0, 0), FailedTest::none},
      {"same minute, before -1, after 0", today("EUR", "High", 12, 45), ask("High", -1, 0),
       FailedTest::window},
      {"same minute, before -1, after 1", today("EUR", "High", 12, 45), ask("High", -1, 1),
       FailedTest::none},
      {"later event, negative before", today("EUR", "High", 12, 46), ask("High", -1, 100),
       FailedTest::window},
      {"earlier event, after 0", today("EUR", "High", 12, 44), ask("High", 100, 0),
       FailedTest::window},
      {"next day, a day away", event("EUR", "High", 2026, 12, 15, 12, 45), ask("High", 15, 5),
       FailedTest::window},
      {"other month", event("EUR", "High", 2026, 11, 14, 12, 45), ask("High", 15, 5),
       FailedTest::window},
      {"other year", event("EUR", "High", 2025, 12, 14, 12, 45), ask("High", 15, 5),
       FailedTest::window},
      {"just after the moment's midnight", event("EUR", "High", 2026, 12, 15, 0, 5),
       ask("High", 15, 5, "EUR", "2026.12.14 23:50"), FailedTest::none},
      {"just before the moment's midnight", event("EUR", "High", 2026, 12, 13, 23, 55),
       ask("High", 15, 8, "EUR", "2026.12.14 00:02"), FailedTest::none},
      {"an event on no valid date", event("EUR", "High", 2026, 2, 29, 12, 45),
       ask("High", 15, 5, "EUR", "2026.02.28 12:45"), FailedTest::date},
      {"a moment on no valid date", today("EUR", "High", 12, 45),
       ask("High", 15, 5, "EUR", "2026.13.14 12:45"), FailedTest::date},
      {"the same invalid date", event("EUR", "High", 2026, 13, 14, 12, 45),
       ask("High", 15, 5, "EUR", "2026.13.14 12:45"), FailedTest::none},
      {"date comes before currency", event("GBP", "Low", 2026, 4, 31, 0, 0), ask("High", 0, 0),
       FailedTest::date},
      {"country not in the currencies", today("GBP", "High", 12, 45), ask("High", 15, 5),
       FailedTest::currency},
      {"currency comes before importance", today("GBP", "Low", 12, 45), ask("High", 15, 5),
       FailedTest::currency},
      {"lower-case currencies", today("EUR", "High", 12, 45), ask("High", 15, 5, "eurusd"),
       FailedTest::currency},
      {"country across the join of two codes", today("RUS", "High", 12, 45), ask("High", 15, 5),
       FailedTest::none},
      {"empty country, empty currencies", today("", "High", 12, 45), ask("High", 15, 5, ""),
       FailedTest::none},
      {"country, empty currencies", today("EUR", "High", 12, 45), ask("High", 15, 5, ""),
       FailedTest::currency},
      {"High needs High", today("EUR", "Medium", 12, 45), ask("High", 15, 5),
       FailedTest::importance},
      {"Medium shuts out Low", today("EUR", "Low", 12, 45), ask("Medium", 15, 5),
       FailedTest::importance},
      {"Medium lets an empty impact through", today("EUR", "", 12, 45), ask("Medium", 15, 5),
       FailedTest::none},
      {"Medium lets Holiday through", today("EUR", "Holiday", 12, 45), ask("Medium", 15, 5),
       FailedTest::none},
      {"Medium lets lower-case low through", today("EUR", "low", 12, 45), ask("Medium", 15, 5),
       FailedTest::none},
      {"Low lets anything through", today("EUR", "Low", 12, 45), ask("Low", 15, 5),
       FailedTest::none},
      {"lower-case level", today("EUR", "High", 12, 45), ask("low", 15, 5), FailedTest::importance},
      {"empty level", today("EUR", "High", 12, 45), ask("", 15, 5), FailedTest::importance},
      {"importance comes before window", today("EUR", "Low", 3, 0), ask("High", 15, 5),
       FailedTest::importance},
      {"separators are not examined", today("EUR", "High", 12, 45),
       ask("High", 0, 1, "EUR", "2026-12-14T12:45"), FailedTest::none},
      {"short time text reads as zeros", today("EUR", "High", 12, 45),
       ask("High", 1000, 1000, "EUR", "2026.12.14 1:45"), FailedTest::date},
      {"zero date at minute 0", event("EUR", "High", 0, 0, 0, 0, 0),
       ask("High", 0, 0, "EUR", "2026.1.14 12:45"), FailedTest::none},
      {"hour beyond 32-bit minutes", today("EUR", "High", int32Max, 59),
       ask("High", int32Max, int32Max), FailedTest::window},
      {"hour far below zero", today("EUR", "High", -int32Max, 0), ask("High", int32Max, int32Max),
       FailedTest::window},
  };
  for (const VerdictCase& c : cases) {
    // A list of one event turns the library's yes or no for a whole calendar into a verdict on
    // that event.
    EventList alone;
    alone.append(c.event);
    // Compared by name, so that a failure prints the two tests as words rather than as enum
    // values.
    EXPECT_EQ(testName(firstFailedTest(c.event, c.query)), testName(c.expected)) << c.name;
    EXPECT_EQ(libraryFinds(alone, c.query), c.expected == FailedTest::none) << c.name;
    // The explanation of the whole query must come to the same answer as the library too, not just
    // the test of the single event.
    const QueryExplanation explanation = explainQuery(alone, c.query);
    EXPECT_TRUE(explanation.agrees()) << c.name;
  }
}

// Every query of a grid over the fixture week, every event on its own and the week as a whole.
TEST(QueryExplanationTest, AgreesWithTheLibraryOverTheFixtureWeek) {
  // A change to the fixture that alters the number of events stops the test here, before the grid
  // gives results for another week than the one meant.
  EventList week;
  parseCalendar(fixtures::readFixture("calendar_week.xml"), week);
  ASSERT_EQ(week.size(), 150u);
  std::vector<EventList> singles;
  // singles[i] holds event number i + 1 of the week; the inner loop below depends on this order.
  for (const CalendarEvent& e : week) singles.emplace_back().append(e);

  // Includes midnight and the last minute of a day, where a window reaches into the next or
  // previous date. The last text is one character short, so it reads as a moment of all zeros.
  const std::vector<std::string> moments = {
      "2026.12.14 12:45", "2026.12.15 00:00", "2026.12.16 08:30", "2026.12.17 13:00",
      "2026.12.18 23:59", "2026.12.20 21:30", "2026.12.21 12:00", "2026.12.14 1:00"};
  // The empty text contains only an empty country, and the lower-case one tests that case matters.
  // The comma in the fourth is just another character of the text searched.
  const std::vector<std::string> currencyTexts = {"", "EUR", "EURUSD", "GBPJPY,AUDCAD", "usd"};
  const std::vector<std::string> levels = {"Low", "Medium", "High", "high"};
  // Windows that let only the same minute through ({0, 0}, {-1, 1}, {0, -5}) stand beside one of a
  // full day each way. With {-30, 30} no later event can pass, while earlier ones pass up to 29
  // minutes away.
  const std::vector<std::pair<std::int32_t, std::int32_t>> windows = {
      {15, 5}, {0, 0}, {-1, 1}, {30, 15}, {1440, 1440}, {0, -5}, {-30, 30}};

  std::size_t queries = 0;
  std::size_t answeredOne = 0;
  // Differences are gathered and checked once at the end. The grid makes 8 * 5 * 4 * 7 = 1120
  // queries over 150 events each, and one run then shows every disagreement instead of a single
  // one.
  std::ostringstream mismatches;
  for (const std::string& at : moments) {
    for (const std::string& currencies : currencyTexts) {
      for (const std::string& level : levels) {
        for (const auto& [before, after] : windows) {
          const QueryArguments q{at, currencies, level, before, after};
          const QueryExplanation explanation = explainQuery(week, q);
          ++queries;
          if (explanation.answer) ++answeredOne;
          // The library is asked again here, because agrees() alone would compare only what the
          // explanation itself recorded.
          if (explanation.answer != libraryFinds(week, q) || !explanation.agrees()) {
            mismatches << at << " " << currencies << " " << level << " " << before << " " << after
                       << ": whole week\n";
          }
          std::size_t number = 0;
          std::size_t firstMatch = 0;
          for (const CalendarEvent& e : week) {
            const bool matches = firstFailedTest(e, q) == FailedTest::none;
            // number is still the zero-based index at this point; it is raised just below, so that
            // the messages and firstMatch count from 1.
            if (matches != libraryFinds(singles[number], q)) {
              mismatches << at << " " << currencies << " " << level << " " << before << " " << after
                         << ": event " << number + 1 << "\n";
            }
            ++number;
            if (matches && firstMatch == 0) firstMatch = number;
          }
          // Zero stands for "no match" on both sides, which is possible because event numbers
          // start at 1.
          const std::size_t reported = explanation.match ? explanation.match->number : 0;
          if (reported != firstMatch) {
            mismatches << at << " " << currencies << " " << level << ": match #" << reported
                       << ", first passing #" << firstMatch << "\n";
          }
        }
      }
    }
  }
  EXPECT_EQ(mismatches.str(), "");
  // The grid must reach both answers, or it checks little.
  EXPECT_GT(answeredOne, 0u);
  // If every query were answered with one, the refusing side would go untested.
  EXPECT_LT(answeredOne, queries);
}

// Each of the four events fails a different test, so each counter must be exactly 1. The last one
// lies 31 minutes after the moment, one more than the 30 allowed.
TEST(QueryExplanationTest, ASmallCalendarListsEveryEventPassedOver) {
  EventList events;
  events.append(event("EUR", "High", 2026, 11, 31, 13, 0));  // date: 31 November
  events.append(today("GBP", "High", 13, 0));                // currency
  events.append(today("USD", "Low", 13, 0));                 // importance
  events.append(today("EUR", "High", 13, 16));               // window
  const QueryExplanation explanation = explainQuery(events, ask("Medium", 30, 15));
  EXPECT_FALSE(explanation.answer);
  EXPECT_FALSE(explanation.match);
  // With so few events the list is not narrowed to dates near the moment.
  EXPECT_FALSE(explanation.nearMeansAdjacentDates);
  ASSERT_EQ(explanation.passedOver.size(), 4u);
  const FailedTest expected[] = {FailedTest::date, FailedTest::currency, FailedTest::importance,
                                 FailedTest::window};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(explanation.passedOver[i].number, i + 1);
    EXPECT_EQ(testName(explanation.passedOver[i].failed), testName(expected[i]));
    // The counters are indexed by the value of the enum.
    EXPECT_EQ(explanation.counts[static_cast<std::size_t>(expected[i])], 1u);
  }
}

// Listing and counting are separate. The thirty events of 11 December are three days off and the
// last one has no valid date, so none of these is listed, but all are counted: 30 + 2 events fail
// the window and one fails the date.
TEST(QueryExplanationTest, ALargeCalendarListsTheEventsWithinADayOfTheMomentsDate) {
  EventList events;
  for (int i = 0; i < 30; ++i) events.append(event("EUR", "High", 2026, 12, 11, 12, 45));
  events.append(today("GBP", "High", 12, 45));
  events.append(event("EUR", "High", 2026, 12, 15, 12, 45));  // the next date: near
  events.append(event("EUR", "High", 2026, 12, 13, 0, 0));    // the date before: near
  events.append(today("EUR", "Low", 12, 45));
  events.append(event("EUR", "High", 2026, 12, 0, 12, 45));  // no valid date: fails the date
  const QueryExplanation explanation = explainQuery(events, ask("High", 15, 5));
  EXPECT_TRUE(explanation.nearMeansAdjacentDates);
  ASSERT_EQ(explanation.passedOver.size(), 4u);
  const std::pair<std::size_t, const char*> expected[] = {
      {31, "currency"}, {32, "window"}, {33, "window"}, {34, "importance"}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(explanation.passedOver[i].number, expected[i].first);
    EXPECT_EQ(testName(explanation.passedOver[i].failed), expected[i].second);
  }
  EXPECT_EQ(explanation.counts[static_cast<std::size_t>(FailedTest::date)], 1u);
  EXPECT_EQ(explanation.counts[static_cast<std::size_t>(FailedTest::window)], 32u);

  // A moment on no valid date: only the events of its own date are near.
  EventList odd = std::move(events);
  // Event 36 shares the impossible date of event 35, which gives the query below two events on its
  // own date.
  odd.append(event("EUR", "Low", 2026, 12, 0, 9, 0));
  // Equal dates pass the date test even when no such day exists. Event 35, at 12:45, is then 285
  // minutes after 08:00 and fails the window; event 36 fails on importance first, although its 60
  // minutes would be too far as well.
  const QueryExplanation onDayZero =
      explainQuery(odd, ask("High", 15, 5, "EURUSD", "2026.12.00 08:00"));
  ASSERT_EQ(onDayZero.passedOver.size(), 2u);
  EXPECT_EQ(onDayZero.passedOver[0].number, odd.size() - 1);
  EXPECT_EQ(testName(onDayZero.passedOver[0].failed), "window");
  EXPECT_EQ(onDayZero.passedOver[1].number, odd.size());
  EXPECT_EQ(testName(onDayZero.passedOver[1].failed), "importance");
}

// The second event is 5 minutes after the moment and is the match; the third passes too, which the
// count of 2 shows, so counting goes on after the match. The first event fails on currency but is
// not listed, since there is a match to report.
TEST(QueryExplanationTest, TheMatchIsTheFirstPassingEventAndEndsTheList) {
  EventList events;
  events.append(today("GBP", "High", 12, 45));
  events.append(today("EUR", "High", 12, 50));
  events.append(today("USD", "High", 12, 45));
  const QueryExplanation explanation = explainQuery(events, ask("High", 15, 5));
  ASSERT_TRUE(explanation.match);
  EXPECT_TRUE(explanation.answer);
  EXPECT_EQ(explanation.match->number, 2u);
  // The match points at the element inside the list rather than at a copy, so the list has to
  // outlive the explanation.
  EXPECT_EQ(explanation.match->event, &*std::next(events.begin()));
  EXPECT_TRUE(explanation.passedOver.empty());
  EXPECT_EQ(explanation.counts[static_cast<std::size_t>(FailedTest::none)], 2u);
}

// With no events there is nothing to pass over, and agrees() must still hold although no event was
// tested.
TEST(QueryExplanationTest, EmptyCalendarAnswersZero) {
  const EventList events;
  const QueryExplanation explanation = explainQuery(events, ask("Low", 1000, 1000));
  EXPECT_FALSE(explanation.answer);
  EXPECT_TRUE(explanation.agrees());
  EXPECT_TRUE(explanation.passedOver.empty());
}

struct DetailCase {
  CalendarEvent event;
  QueryArguments query;
  const char* detail;
};

// The texts give the distance and the bound that was missed. An event 15 minutes before the moment
// fails --after 15, because that bound is excluded. One at the moment itself names both bounds, as
// either could have let it in. A moment text that is one character short shows up as 0-00-00.
TEST(QueryExplanationTest, DetailsNameWhatFailed) {
  const DetailCase cases[] = {
      {event("EUR", "High", 2026, 2, 29, 0, 0), ask("High", 15, 5),
       "event on 2026-02-29 (no such date), moment on 2026-12-14"},
      {today("EUR", "High", 12, 45), ask("High", 15, 5, "EUR", "2026.12.1 12:45"),
       "event on 2026-12-14, moment on 0-00-00 (no such date)"},
      {event("EUR", "High", 2026, 12, 15, 0, 5), ask("High", 5, 5, "EUR", "2026.12.14 23:50"),
       "event 15 min after the moment, --before 5"},
      {event("EUR", "High", 2026, 12, 15, 12, 45), ask("High", 15, 5),
       "event 1440 min after the moment, --before 15"},
      {today("GBP", "High", 12, 45), ask("High", 15, 5), "\"GBP\" not in \"EURUSD\""},
      {today("EUR", "Medium", 12, 45), ask("High", 15, 5), "impact \"Medium\" is not \"High\""},
      {today("EUR", "Low", 12, 45), ask("Medium", 15, 5), "impact \"Low\" is below \"Medium\""},
      {today("EUR", "High", 12, 45), ask("high", 15, 5),
       "\"high\" is not a level (Low, Medium, High): no event passes"},
      {today("EUR", "High", 13, 16), ask("High", 30, 15),
       "event 31 min after the moment, --before 30"},
      {today("EUR", "High", 12, 30), ask("High", 30, 15),
       "event 15 min before the moment, --after 15"},
      {today("EUR", "High", 12, 45), ask("High", -1, 0),
       "event at the moment, --before -1 and --after 0"},
  };
  for (const DetailCase& c : cases) {
    EventList alone;
    alone.append(c.event);
    const QueryExplanation explanation = explainQuery(alone, c.query);
    // Stops before the element is read if the event was not passed over.
    ASSERT_EQ(explanation.passedOver.size(), 1u) << c.detail;
    EXPECT_EQ(explanation.passedOver[0].detail, c.detail);
  }
  EventList alone;
  alone.append(today("EUR", "High", 13, 0));
  const QueryExplanation explanation = explainQuery(alone, ask("High", 15, 5));
  ASSERT_TRUE(explanation.match);
  // A match states its distance alone, with no bound, since none was missed.
  EXPECT_EQ(explanation.match->detail, "event 15 min after the moment");
}

}  // namespace
}  // namespace quillon::probe
