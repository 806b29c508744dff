#include "tools/quillon_probe/query_explanation.h"

#include "tools/quillon_probe/record_text.h"

namespace quillon::probe {

namespace {

// The query's arguments in the form the tests compare them.
struct PreparedQuery {
  explicit PreparedQuery(const QueryArguments& arguments)
      : query(arguments),
        moment(parseQueryTime(arguments.timeText.c_str())),
        minute(minuteOfDay(moment.hour, moment.minute)),
        rule(importanceRuleFor(arguments.importance)) {}

  const QueryArguments& query;
  QueryTime moment;
  std::int64_t minute;
  ImportanceRule rule;
};

// The library's own tests, taken in the order the query names them.
FailedTest failedTest(const CalendarEvent& event, const PreparedQuery& prepared) {
  const QueryArguments& query = prepared.query;
  if (!passesDate(event, prepared.moment)) return FailedTest::date;
  if (!passesCurrency(event, query.currencies)) return FailedTest::currency;
  if (!passesImportance(event, prepared.rule)) return FailedTest::importance;
  if (!passesWindow(event, prepared.minute, query.minutesBefore, query.minutesAfter)) {
    return FailedTest::window;
  }
  return FailedTest::none;
}

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string whereInWindow(std::int64_t eventMinute, std::int64_t queryMinute) {
  if (eventMinute == queryMinute) return "event at the moment";
  if (eventMinute > queryMinute) {
    return "event " + std::to_string(eventMinute - queryMinute) + " min after the moment";
  }
  return "event " + std::to_string(queryMinute - eventMinute) + " min before the moment";
}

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
  const std::string where = whereInWindow(eventMinute, prepared.minute);
  if (eventMinute > prepared.minute) {
    return where + ", --before " + std::to_string(query.minutesBefore);
  }
  if (eventMinute < prepared.minute) {
    return where + ", --after " + std::to_string(query.minutesAfter);
  }
  return where + ", --before " + std::to_string(query.minutesBefore) + " and --after " +
         std::to_string(query.minutesAfter);
}

std::string detailFor(const CalendarEvent& event, FailedTest failed,
                      const PreparedQuery& prepared) {
  const std::int64_t eventMinute = minuteOfDay(event.hour, event.minute);
  switch (failed) {
    case FailedTest::none:
      return whereInWindow(eventMinute, prepared.minute);
    case FailedTest::date:
      return "event on " + formatDate(event.year, event.month, event.day) + ", moment on " +
             formatDate(prepared.moment.year, prepared.moment.month, prepared.moment.day);
    case FailedTest::currency:
      return quoted(event.country) + " not in " + quoted(prepared.query.currencies);
    case FailedTest::importance:
      return importanceDetail(event, prepared);
    case FailedTest::window:
      return windowDetail(eventMinute, prepared);
  }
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
  explanation.nearMeansSameDate = events.size() > smallCalendarEvents;
  std::size_t number = 0;
  for (const CalendarEvent& event : events) {
    ++number;
    const FailedTest failed = failedTest(event, prepared);
    ++explanation.counts[static_cast<std::size_t>(failed)];
    if (failed == FailedTest::none) {
      if (!explanation.match) {
        explanation.match =
            EventVerdict{number, &event, failed, detailFor(event, failed, prepared)};
      }
      continue;
    }
    // Events on the moment's date never fail the date test, and only they are near.
    if (explanation.match || (explanation.nearMeansSameDate && failed == FailedTest::date))
      continue;
    explanation.passedOver.push_back({number, &event, failed, detailFor(event, failed, prepared)});
  }
  if (explanation.match) explanation.passedOver.clear();
  return explanation;
}

}  // namespace quillon::probe
