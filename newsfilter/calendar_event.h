#pragma once
// One calendar entry and the byte-level extraction that cuts entries out of the calendar text.
// The text is scanned for fixed tag strings only; it is never parsed as XML.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillon {

class EventList;

// The seven texts view the document that the owning EventList keeps alive.
struct CalendarEvent {
  std::string_view title, country, date, time, impact, forecast, previous;
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

struct EventDate {
  std::int32_t year = 0, month = 0, day = 0;
};

struct EventTime {
  std::int32_t hour = 0, minute = 0;
};

// The text between "<name>" and "</name>", both searched from `from`. Empty when either tag is
// missing; when the closing tag comes first the text runs to the end of the document.
std::string_view extractTagText(std::string_view document, std::string_view name, std::size_t from);

// The record for the "<event>" that begins at `position`; every field is searched from there.
CalendarEvent parseEvent(std::string_view document, std::size_t position);

// Month in bytes 0-1, day in 3-4, year in 6-9; all zero below 10 bytes.
EventDate parseEventDate(std::string_view text);

// Hour before the first colon, up to two minute bytes after it, then "pm" or "am" directly
// after the minutes moves the hour into the 24-hour clock.
EventTime parseEventTime(std::string_view text);

// Keeps the text up to its first NUL in `list` and appends one record per "<event>", in
// document order. Runs in time linear in the document. On std::bad_alloc the records appended
// so far stay in `list`.
void parseCalendar(std::string text, EventList& list);

}  // namespace quillon
