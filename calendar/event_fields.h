#pragma once
// Every event read from inside its own element. The library looks for each field from the
// event's "<event>" on, past its "</event>" when the event lacks one, so an event without a
// <forecast> reads the next event's, and one without a <date> the next event's date. Joined
// with other weeks, or cut from its neighbours, such an event would read something else again.
// So a field an event lacks is written empty, as its opening and closing tag before the
// event's "</event>", and an event whose field runs over its element's end is refused.

#include <optional>
#include <string>

#include "calendar/calendar_failure.h"
#include "calendar/checked_document.h"

namespace quillon::calendar {

struct SelfContainedFields {
  // The document with the lacking fields written empty; nothing when no event lacks one.
  std::optional<std::string> rewritten;
  // The first event a field of which the library reads from outside its element otherwise.
  std::optional<CalendarFailure> failure;
};

// Judges a kept document.
SelfContainedFields selfContainedFields(const CheckedCalendar& calendar);

// The document with every event's fields its own: the document itself when no event lacks a
// field, checked anew when some did; a document that cannot be made so is not kept.
CheckedCalendar withOwnFields(CheckedCalendar calendar);

}  // namespace quillon::calendar
