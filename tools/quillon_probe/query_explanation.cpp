/*
 * Runs each calendar event through four tests, stopping at the first one it fails, and turns that
 * outcome into a verdict with a readable reason. The query text is parsed once into a
 * PreparedQuery, which the tests and the detail texts then share. explainQuery takes its yes or no
 * from isNearEvent and builds the counts and verdicts separately, so agrees() can compare the two.
 * Verdicts point into the event list, so that list must outlive the explanation and stay
 * unchanged.
 */
#include "tools/quillon_probe/query_explanation.h"

#include "tools/quillon_probe/record_text.h"

namespace quillon::probe {

namespace {

// The query's arguments in the form the tests compare them.
struct PreparedQuery {
  // Members are initialised in the order they are declared, and point is computed from moment, so
  // moment has to stay declared before point.
  explicit PreparedQuery(const QueryArguments& arguments)
      : query(arguments),
        moment(parseQueryTime(arguments.timeText.c_str())),
        point(timePointOf(moment)),
        rule(importanceRuleFor(arguments.importance)) {}

  // Borrowed, not copied: the arguments must live as long as the prepared query.
  const QueryArguments& query;
  QueryTime moment;
  TimePoint point;
  ImportanceRule rule;
};

// The library's own tests, taken in the order the query names them.
FailedTest failedTest(const CalendarEvent& event, const PreparedQuery& prepared) {
  const QueryArguments& query = prepared.query;
  const TimePoint at = timePointOf(event);
  // The order of these returns decides which failure is reported and counted. An event that fails
  // both date and window counts under date alone.
  if (!passesDate(at, prepared.point)) return FailedTest::date;
  if (!passesCurrency(event, query.currencies)) return FailedTest::currency;
  if (!passesImportance(event, prepared.rule)) return FailedTest::importance;
  if (!passesWindow(at, prepared.point, query.minutesBefore, query.minutesAfter)) {
    return FailedTest::window;
  }
  return FailedTest::none;
}

// Near the moment in a large calendar: an event that passes the date test and whose date is the
// moment's, the day before or the day after it.
bool nearTheMoment(const TimePoint& event, const TimePoint& moment) {
  if (!passesDate(event, moment)) return false;
  if (!moment.validDate) return true;  // then only the same date passes
  // Subtracting day numbers makes neighbours across a month or year end come out right: an event
  // on 2026-02-28 and a moment on 2026-03-01 give -1, which is near.
  const std::int64_t days = daysSinceEpoch(event.year, event.month, event.day) -
                            daysSinceEpoch(moment.year, moment.month, moment.day);
  return days >= -1 && days <= 1;
}

std::string dateText(const TimePoint& point) {
  return formatDate(point.year, point.month, point.day) +
         (point.validDate ? "" : " (no such date)");
}

// Adds the quotes only. The bytes inside stay raw, and the report escapes the whole detail when it
// prints it.
std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The larger minute is picked first, so the printed distance is positive: event 815 and moment 800
// give "event 15 min after the moment".
std::string whereInWindow(std::int64_t eventMinute, std::int64_t queryMinute) {
  if (eventMinute == queryMinute) return "event at the moment";
  if (eventMinute > queryMinute) {
    return "event " + std::to_string(eventMinute - queryMinute) + " min after the moment";
  }
  return "event " + std::to_string(queryMinute - eventMinute) + " min before the moment";
}

// Meant for an event that has already failed the importance test; it does not test again. The last
// return serves every rule other than nothing and onlyHigh, and its text is fixed, not read from
// the event.
std::string importanceDetail(const CalendarEvent& event, const PreparedQuery& prepared) {
  const std::string& importance = prepared.query.importance;
  if (prepared.rule == ImportanceRule::nothing) {
    return quoted(importance) + " is not a level (Low, Medium, High): no event passes";
  }
  if (prepared.rule == ImportanceRule::onlyHigh)
    return "impact " + quoted(event.impact) + " is not \"High\"";
  return "impact \"Low\" is below \"Medium\"";
}

std::string windowDetail(std::int64_t eventMinute, const PreparedQuery& prepared) {
  const QueryArguments& query = prepared.query;
  const std::int64_t momentMinute = prepared.point.minute;
  const std::string where = whereInWindow(eventMinute, momentMinute);
  // An event later than the moment is measured against --before, because the moment then lies
  // before the event. With event 815, moment 800 and 10 minutes before, the text is "event 15 min
  // after the moment, --before 10".
  if (eventMinute > momentMinute) {
    return where + ", --before " + std::to_string(query.minutesBefore);
  }
  if (eventMinute < momentMinute) {
    return where + ", --after " + std::to_string(query.minutesAfter);
  }
  // At the very moment neither side applies alone, so both limits are shown.
  return where + ", --before " + std::to_string(query.minutesBefore) + " and --after " +
         std::to_string(query.minutesAfter);
}

std::string detailFor(const CalendarEvent& event, FailedTest failed,
                      const PreparedQuery& prepared) {
  const TimePoint at = timePointOf(event);
  const std::int64_t eventMinute = at.minute;
  switch (failed) {
    case FailedTest::none:
      return whereInWindow(eventMinute, prepared.point.minute);
    case FailedTest::date:
      return "event on " + dateText(at) + ", moment on " + dateText(prepared.point);
    case FailedTest::currency:
      return quoted(event.country) + " not in " + quoted(prepared.query.currencies);
    case FailedTest::importance:
      return importanceDetail(event, prepared);
    case FailedTest::window:
      return windowDetail(eventMinute, prepared);
  }
  // Reached only by a value outside the enumerators, since each of them returns above.
  return {};
}

}  // namespace

std::string_view testName(FailedTest test) {
  switch (test) {
    case FailedTest::none:
      return "match";
    case FailedTest::date:
      return "date";
    case FailedTest::currency:
      return "currency";
    case FailedTest::importance:
      return "importance";
    case FailedTest::window:
      return "window";
  }
  return "?";
}

// Parses the query anew on each call; explainQuery prepares it once and calls failedTest directly
// for the whole list.
FailedTest firstFailedTest(const CalendarEvent& event, const QueryArguments& query) {
  return failedTest(event, PreparedQuery(query));
}

QueryExplanation explainQuery(const EventList& events, const QueryArguments& query) {
  const PreparedQuery prepared(query);
  QueryExplanation explanation;
  explanation.moment = prepared.moment;
  explanation.answer =
      isNearEvent(events, query.timeText.c_str(), query.currencies.c_str(),
                  query.importance.c_str(), query.minutesBefore, query.minutesAfter);
  // Exactly 20 events are still listed whole; the 21st switches to the adjacent dates.
  explanation.nearMeansAdjacentDates = events.size() > smallCalendarEvents;
  std::size_t number = 0;
  for (const CalendarEvent& event : events) {
    // Counted before any event is skipped, so a verdict's number is its place in the whole
    // calendar, not in the shortened list.
    ++number;
    const FailedTest failed = failedTest(event, prepared);
    // The enumerator is the array index, so a new FailedTest value also needs failedTestKinds
    // raised. Each event lands in one slot, which makes the counts add up to the number of events.
    ++explanation.counts[static_cast<std::size_t>(failed)];
    if (failed == FailedTest::none) {
      if (!explanation.match) {
        explanation.match =
            EventVerdict{number, &event, failed, detailFor(event, failed, prepared)};
      }
      continue;
    }
    // Once a match is known, further failures are not worth describing, but they have already been
    // counted above.
    if (explanation.match ||
        (explanation.nearMeansAdjacentDates && !nearTheMoment(timePointOf(event), prepared.point)))
      continue;
    explanation.passedOver.push_back({number, &event, failed, detailFor(event, failed, prepared)});
  }
  // Failures that came before the first match were collected while no match was known. If events 1
  // and 2 fail and 3 matches, their two verdicts are dropped here.
  if (explanation.match) explanation.passedOver.clear();
  return explanation;
}

}  // namespace quillon::probe
