/*
 * Builds long synthetic calendar texts by parsing the fixture week and writing its events out
 * again under new dates. Each event's date becomes a day number, is moved in whole days, and is
 * turned back into calendar form when the event is written. All the texts are built on the first
 * request and then kept, so later calls only index into them.
 */
#include "bench/history_calendars.h"

#include <cstdint>
#include <cstdio>
#include <string_view>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "newsfilter/time_point.h"
#include "tests/support/fixtures.h"

namespace bench {

namespace {

constexpr std::size_t maxEvents = 65536;
constexpr std::int64_t historyDays = 730;

struct CivilDay {
  std::int32_t year, month, day;
};

// The date `days` after 1970-01-01 (the inverse of quillon::daysSinceEpoch).
CivilDay civilFromDays(std::int64_t days) {
  // Day 0 becomes 0000-03-01, so a leap day falls at the end of its year; day 0 of 1970 gives
  // 719468, era 4, year 369 of it, day 306 of that year, hence January 1.
  days += 719468;
  // Division truncates toward zero, so negative days are biased first to round the era down.
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  return {static_cast<std::int32_t>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0)),
          static_cast<std::int32_t>(month), static_cast<std::int32_t>(day)};
}

void appendElement(std::string& text, std::string_view name, std::string_view value) {
  text.append("<").append(name).append(">").append(value);
  text.append("</").append(name).append(">");
}

// The compact form cuts the title to at most four bytes and leaves out forecast and previous,
// giving more events per byte.
void appendEvent(std::string& text, const quillon::CalendarEvent& event, std::int64_t days,
                 bool compact) {
  const CivilDay date = civilFromDays(days);
  char dateText[16];
  std::snprintf(dateText, sizeof dateText, "%02d-%02d-%04d", date.month, date.day, date.year);
  text.append("<event>");
  appendElement(text, "title", compact ? event.title.substr(0, 4) : event.title);
  appendElement(text, "country", event.country);
  appendElement(text, "date", dateText);
  appendElement(text, "time", event.time);
  appendElement(text, "impact", event.impact);
  if (!compact) {
    appendElement(text, "forecast", event.forecast);
    appendElement(text, "previous", event.previous);
  }
  text.append("</event>\n");
}

std::string buildHistory(History history) {
  quillon::EventList week;
  // An empty week stops here too, which keeps `at % count` below from dividing by zero.
  if (!quillon::parseCalendar(fixtures::readFixture("calendar_week.xml"), week) || week.empty()) {
    return {};
  }
  const quillon::CalendarEvent* events = week.begin();
  const std::size_t count = week.size();
  std::string text = "<weeklyevents>\n";
  if (history == History::weeks104) {
    // Oldest copy first: the shift runs from 721 days down to 0, so weekdays hold and the last
    // copy keeps the fixture's dates.
    for (std::int64_t copy = 103; copy >= 0; --copy) {
      for (std::size_t at = 0; at < count; ++at) {
        const quillon::CalendarEvent& event = events[at];
        appendEvent(text, event,
                    quillon::daysSinceEpoch(event.year, event.month, event.day) - 7 * copy, false);
      }
    }
  } else {
    const std::int64_t first = quillon::daysSinceEpoch(2025, 1, 1);
    for (std::size_t at = 0; at < maxEvents; ++at) {
      // Spreads events evenly in non-decreasing date order, about 90 a day; index 65535 lands on
      // day 729, 2026-12-31.
      const auto day =
          static_cast<std::int64_t>(at) * historyDays / static_cast<std::int64_t>(maxEvents);
      appendEvent(text, events[at % count], first + day, history == History::compact65536);
    }
  }
  text.append("</weeklyevents>\n");
  return text;
}

}  // namespace

const char* historyName(History history) {
  switch (history) {
    case History::weeks104:
      return "weeks104";
    case History::events65536:
      return "events65536";
    case History::compact65536:
      return "compact65536";
  }
  return "?";
}

const std::string& historyDocument(History history) {
  // The order must match the enumerator values, since the cast below indexes by them. A failed
  // fixture read is kept as empty text and not retried.
  static const std::string texts[] = {buildHistory(History::weeks104),
                                      buildHistory(History::events65536),
                                      buildHistory(History::compact65536)};
  return texts[static_cast<int>(history)];
}

}  // namespace bench
