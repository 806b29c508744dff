#pragma once
// Why quillon::isNearEvent answers as it does: the first event that passes its four tests, or,
// when none does, the first test that each event near the moment failed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/news_query.h"

namespace quillon::probe {

struct QueryArguments {
  std::string timeText;
  std::string currencies;
  std::string importance;
  std::int32_t minutesBefore = 0;
  std::int32_t minutesAfter = 0;
};

// The query's four tests, in the order it names them (date, currency, importance, window),
// which is the order the explanation reports the first one failed. isNearEvent itself tests
// the window right after the date, as the cheaper test; the tests have no side effects and the
// answer is whether one event passes all four, so the order changes no answer.
// `none` means the event matches.
enum class FailedTest { none, date, currency, importance, window };
inline constexpr std::size_t failedTestKinds = 5;

// "match", "date", "currency", "importance" or "window".
std::string_view testName(FailedTest test);

struct EventVerdict {
  std::size_t number = 0;  // place in the calendar, counted from 1
  const CalendarEvent* event = nullptr;
  FailedTest failed = FailedTest::none;
  std::string detail;  // raw bytes of the event may occur in it; printers escape it
};

// Up to this many events, every event counts as near the moment; in a larger calendar only
// those that pass the date test and lie on the moment's date or a day next to it do (on the
// moment's date alone when that is no valid date).
inline constexpr std::size_t smallCalendarEvents = 20;

struct QueryExplanation {
  QueryTime moment;                   // the time text as the query reads it
  bool answer = false;                // what quillon::isNearEvent answered
  std::optional<EventVerdict> match;  // the first event that passes all four tests
  // Only when nothing matches: the verdicts on the events near the moment, in calendar order.
  std::vector<EventVerdict> passedOver;
  bool nearMeansAdjacentDates = false;  // false when the calendar is small enough to list whole
  // Over all events, indexed by FailedTest: how many matched and how many failed each test first.
  std::array<std::size_t, failedTestKinds> counts{};

  bool agrees() const { return answer == match.has_value(); }
};

// The first of the four tests that `event` fails, or FailedTest::none.
FailedTest firstFailedTest(const CalendarEvent& event, const QueryArguments& query);

// The answer comes from quillon::isNearEvent itself; everything else from firstFailedTest.
QueryExplanation explainQuery(const EventList& events, const QueryArguments& query);

}  // namespace quillon::probe
