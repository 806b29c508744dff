/*
 * Builds a week's document in memory and gives it out only after checkCalendar has read it back
 * and each text has been compared with the one given. eventElement makes the bytes of one event,
 * and writeWeekDocument joins them between a fixed head and tail while keeping to the limits on
 * events and bytes. A WrittenDocument holds either the document or the failure.
 */
#include "calendar/document_writer.h"

#include <string_view>
#include <utility>

#include "calendar/checked_document.h"
#include "calendar/limits.h"
#include "calendar/week.h"
#include "newsfilter/calendar_fields.h"

namespace quillon::calendar {

namespace {

constexpr std::string_view cdataOpen = "<![CDATA[";
constexpr std::string_view cdataClose = "]]>";
constexpr std::string_view eventOpen = "<event>";
constexpr std::string_view eventClose = "</event>";

void appendText(std::string& out, std::string_view text) {
  // A text holding "]]>" cannot be one section; the library then reads it as it stands.
  if (text.find(cdataClose) != std::string_view::npos) {
    out.append(text);
    return;
  }
  out.append(cdataOpen).append(text).append(cdataClose);
}

// The first field whose text the library read back otherwise; nothing when all are as given.
std::optional<std::size_t> changedField(const CalendarEvent& record, const ImportEvent& event) {
  for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
    // `member` points to a member of CalendarEvent, so one loop covers the whole table. It relies
    // on event.texts being indexed in the table's order.
    if (record.*calendarTexts[field].member != event.texts[field]) return field;
  }
  return std::nullopt;
}

// Failures name the week by its Sunday and the file's line of the event passed in.
FailureDetails weekOf(const ImportEvent& event) {
  return FailureDetails().onDate(dayName(sundayOf(event.day))).onLine(event.line);
}

}  // namespace

std::string eventElement(const ImportEvent& event) {
  std::string element(eventOpen);
  element += '\n';
  for (std::size_t field = 0; field < calendarTexts.size(); ++field) {
    const std::string_view name = calendarTexts[field].name;
    element.append("<").append(name).append(">");
    appendText(element, event.texts[field]);
    element.append("</").append(name).append(">\n");
  }
  // No line break follows the closing tag; writeWeekDocument puts one between events, and the tail
  // begins with its own.
  element.append(eventClose);
  return element;
}

WrittenDocument writeWeekDocument(const std::vector<ImportEvent>& events) {
  WrittenDocument written;
  // Head and tail alone, returned without the reading back. Past this point events.front() exists.
  if (events.empty()) {
    written.document = std::string(writtenHead) + std::string(writtenTail);
    return written;
  }
  if (events.size() > maxCalendarEvents) {
    written.failure = failure(CalendarFailureKind::tooManyWeekEvents, weekOf(events.front()));
    return written;
  }
  std::string document(writtenHead);
  for (std::size_t index = 0; index < events.size(); ++index) {
    if (index > 0) document += '\n';
    document += eventElement(events[index]);
    // The tail is counted before it is added, so the finished document cannot pass the limit.
    // Checking after each event lets the failure name the one that went over.
    if (document.size() + writtenTail.size() > maxCalendarBytes) {
      written.failure = failure(CalendarFailureKind::weekTooLarge, weekOf(events[index]));
      return written;
    }
  }
  document += writtenTail;

  // Read back by the library itself: every event, every text as given.
  CheckedCalendar check = checkCalendar(std::move(document));
  for (std::size_t index = 0; index < events.size(); ++index) {
    const ImportEvent& event = events[index];
    // When the check fails as a whole or the counts differ, events cannot be paired by position,
    // so checked[index] is not touched and the first event's title is named instead.
    const std::optional<std::size_t> changed =
        !check.keep || check.events.size() != events.size()
            ? std::optional<std::size_t>(textFieldIndex("title"))
            : changedField(*check.checked[index].record, event);
    if (changed) {
      written.failure = failure(CalendarFailureKind::textNotWritable,
                                FailureDetails()
                                    .ofEvent(event.line, event.texts[textFieldIndex("title")])
                                    .withText(calendarTexts[*changed].name)
                                    .onLine(event.line));
      return written;
    }
  }
  // `document` was moved into the check, so its text is taken back from there.
  written.document = std::move(check.text);
  return written;
}

}  // namespace quillon::calendar
