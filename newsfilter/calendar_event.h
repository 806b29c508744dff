#pragma once
// One calendar entry and the byte-level extraction that cuts entries out of the calendar text.
// The text is scanned for fixed tag strings only; it is never parsed as XML.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "newsfilter/calendar_text.h"

namespace quillon {

class EventList;

// The texts view the document that the owning EventList keeps alive. The fields are listed,
// with their element names, in calendar_fields.h, which every list of them is made from.
struct CalendarEvent {
  std::string_view title, country, date, time, impact, forecast, previous;
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// A calendar holding more events than this keeps its first ones: the records of a real week
// number a few hundred, and the cap bounds the memory any body can make us use.
inline constexpr std::size_t maxCalendarEvents = 65536;

// Keeps the text in `list` and appends one record per "<event>", in document order, up to
// maxCalendarEvents of them. The text is the document up to its first NUL; a CalendarText,
// which the download cuts at the body's first zero byte, must hold none and is the document
// whole. Each field is the text between the first
// "<name>" and the first "</name>" at or after the event's "<event>" (to the end of the text
// when the closing tag comes first), unwrapped from its CDATA section when it is one
// (cdata.h); the numbers come from the date and time texts (event_numbers.h). Runs in time
// linear in the document. False when memory ran short; `list` is then as it was.
bool parseCalendar(CalendarText text, EventList& list) noexcept;
bool parseCalendar(std::string_view text, EventList& list) noexcept;

}  // namespace quillon
