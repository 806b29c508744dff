#pragma once
// One calendar entry and the byte-level extraction that cuts entries out of the calendar text.
// The text is scanned for fixed tag strings only; it is never parsed as XML.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "newsfilter/calendar_text.h"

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

// A calendar holding more events than this keeps its first ones: the records of a real week
// number a few hundred, and the cap bounds the memory any body can make us use.
inline constexpr std::size_t maxCalendarEvents = 65536;

// A field's text as the record keeps it: when the text found between the tags is exactly one
// CDATA section ("<![CDATA[" ... "]]>"), with at most blanks, tabs and line breaks around it,
// the section's content; any other text as it stands.
std::string_view unwrapCdata(std::string_view text);

// The text between "<name>" and "</name>", both searched from `from`. Empty when either tag is
// missing; when the closing tag comes first the text runs to the end of the document.
std::string_view extractTagText(std::string_view document, std::string_view name, std::size_t from);

// The record for the "<event>" that begins at `position`; every field is searched from there,
// then unwrapped.
CalendarEvent parseEvent(std::string_view document, std::size_t position);

// Month in bytes 0-1, day in 3-4, year in 6-9; all zero below 10 bytes.
EventDate parseEventDate(std::string_view text);

// Hour before the first colon, up to two minute bytes after it, then "pm" or "am" directly
// after the minutes moves the hour into the 24-hour clock.
EventTime parseEventTime(std::string_view text);

// Keeps the text up to its first NUL in `list` and appends one record per "<event>", in
// document order, up to maxCalendarEvents of them. Runs in time linear in the document. False
// when memory ran short; `list` is then as it was.
bool parseCalendar(CalendarText text, EventList& list) noexcept;
bool parseCalendar(std::string_view text, EventList& list) noexcept;

}  // namespace quillon
