#include "tools/quillon_probe/query_explanation.h"

#include "newsfilter/text_rules.h"
#include "tools/quillon_probe/record_text.h"

namespace quillon::probe {

namespace {

enum class Level { low, medium, high, unknown };

Level levelOf(std::string_view importance) {
  if (textEquals(importance, "Low")) return Level::low;
  if (textEquals(importance, "Medium")) return Level::medium;
  if (textEquals(importance, "High")) return Level::high;
  return Level::unknown;
}

bool impactPasses(Level level, std::string_view impact) {
  switch (level) {
    case Level::low:
      return true;
    case Level::medium:
      return !textEquals(impact, "Low");
    case Level::high:
      return textEquals(impact, "High");
    case Level::unknown:
      break;
  }
  return false;
}

// The query's arguments in the form the tests compare them.
struct PreparedQuery {
  explicit PreparedQuery(const QueryArguments& arguments)
      : query(arguments),
        moment(parseQueryTime(arguments.timeText.c_str())),
        minute(minuteOfDay(moment.hour, moment.minute)),
        level(levelOf(arguments.importance)) {}

  const QueryArguments& query;
  QueryTime moment;
  std::int64_t minute;
  Level level;
};

bool inWindow(const PreparedQuery& prepared, std::int64_t eventMinute) {
  const std::int64_t query = prepared.minute;
  if (eventMinute >= query && eventMinute - query <= prepared.query.minutesBefore) return true;
  return query >= eventMinute && query - eventMinute < prepared.query.minutesAfter;
}

FailedTest failedTest(const CalendarEvent& event, const PreparedQuery& prepared) {
  const QueryTime& moment = prepared.moment;
  if (event.year != moment.year || event.month != moment.month || event.day != moment.day) {
    return FailedTest::date;
  }
  if (findText(prepared.query.currencies, event.country, 0) == notFound) {
    return FailedTest::currency;
  }
  if (!impactPasses(prepared.level, event.impact)) return FailedTest::importance;
  if (!inWindow(prepared, minuteOfDay(event.hour, event.minute))) return FailedTest::window;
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
  if (prepared.level == Level::unknown) {
    return quoted(importance) + " is not a level (Low, Medium, High): no event passes";
  }
  if (prepared.level == Level::high) return "impact " + quoted(event.impact) + " is not \"High\"";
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
