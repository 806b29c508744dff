/*
 * Merges an import's events into one week with a set of keys. The held entries fill the set first,
 * so an event of the import whose key is already there is counted and passed over. New events join
 * the held imported ones, are sorted by day and minute and are built into one document. Fetched
 * events serve for comparison alone and are not written out.
 */
#include "calendar/imported_week.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

#include "calendar/limits.h"
#include "calendar/week_documents.h"

namespace quillon::calendar {

namespace {

// The date, the time of day in minutes (or -1 and the time's text), the currency and the title.
using EventKey = std::tuple<Day, std::int32_t, std::string, std::string, std::string>;

// A text of blanks alone becomes empty, and only ASCII letters are lowered.
std::string timeText(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  std::string out(first == std::string_view::npos ? std::string_view()
                                                  : text.substr(first, last - first + 1));
  for (char& byte : out) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte - 'A' + 'a');
  }
  return out;
}

// 8:30am gives 510; -1 sorts before midnight's 0, which puts a day's events without a clock time
// first.
std::int32_t minuteOf(const CheckedEvent& event) {
  return event.clockTime ? event.clockTime->hour * 60 + event.clockTime->minute : -1;
}

// The time's text enters the key only without a clock time, where the minute is -1 for all: "All
// Day" and " all day" then match, while "Tentative" stays apart.
EventKey keyOf(const CheckedEvent& event) {
  const CalendarEvent& record = *event.record;
  return {eventDay(event), minuteOf(event), event.clockTime ? std::string() : timeText(record.time),
          std::string(record.country), std::string(record.title)};
}

// `element` is a view and owns no bytes, so the calendars passed in must stay unchanged until the
// document is built.
struct Placed {
  Day day = 0;
  std::int32_t minute = -1;
  std::string_view element;
};

}  // namespace

ImportedWeek mergeImportedWeek(const CheckedCalendar* heldImported,
                               const CheckedCalendar* heldFetched, const CheckedCalendar& part,
                               Day sunday) {
  ImportedWeek week;
  std::set<EventKey> kept;
  std::vector<Placed> events;
  for (const CheckedCalendar* held : {heldImported, heldFetched}) {
    if (held == nullptr) continue;
    for (std::size_t index = 0; index < held->checked.size(); ++index) {
      const CheckedEvent& event = held->checked[index];
      // The insert's result is ignored here, unlike for the import's events below: held imported
      // events are carried over even when two share a key.
      kept.insert(keyOf(event));
      if (held == heldImported) {
        events.push_back({eventDay(event), minuteOf(event), elementOf(*held, index)});
      }
    }
  }
  for (std::size_t index = 0; index < part.checked.size(); ++index) {
    const CheckedEvent& event = part.checked[index];
    if (!kept.insert(keyOf(event)).second) {
      ++week.alreadyKept;
      continue;
    }
    events.push_back({eventDay(event), minuteOf(event), elementOf(part, index)});
    ++week.added;
  }
  if (week.added == 0) return week;
  const FailureDetails details = FailureDetails().onDate(dayName(sunday));
  if (events.size() > maxCalendarEvents) {
    week.failure = failure(CalendarFailureKind::tooManyWeekEvents, details);
    return week;
  }
  std::stable_sort(events.begin(), events.end(), [](const Placed& a, const Placed& b) {
    return a.day != b.day ? a.day < b.day : a.minute < b.minute;
  });
  const CheckedCalendar& framing = heldImported != nullptr ? *heldImported : part;
  DocumentBuilder builder(headOf(framing));
  for (const Placed& event : events) {
    builder.addEvent(eventSeparator, event.element);
    // Past the limit the remaining events need not be joined, as the size check after finish
    // refuses the document.
    if (builder.size() > maxCalendarBytes) break;
  }
  std::string document = std::move(builder).finish(tailOf(framing));
  if (document.size() > maxCalendarBytes) {
    week.failure = failure(CalendarFailureKind::weekTooLarge, details);
    return week;
  }
  week.document = std::move(document);
  return week;
}

}  // namespace quillon::calendar
