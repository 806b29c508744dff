#pragma once
// A calendar document judged as the relay judges one before keeping it: read by the library's
// own parseCalendar, whole (whole_document.h), within the library's limits, and holding an
// event with a real date. Each event is kept with its element and with the places in the
// document from which the library read its date and time, so they can be rewritten in place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calendar/calendar_failure.h"
#include "calendar/civil_time.h"
#include "calendar/document_shape.h"
#include "calendar/feed_clock.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"

namespace quillon::calendar {

// Where in the document a text the library read lies.
struct TextPlace {
  std::size_t begin = 0, end = 0;
};

struct CheckedEvent {
  const CalendarEvent* record = nullptr;
  std::optional<EventElement> element;  // when the document is whole
  std::optional<TextPlace> date, time;  // where a non-empty text was read
  bool dated = false;                   // its date is a real calendar date
  std::optional<ClockTime> clockTime;   // dated, and its time is in the feed's format
};

struct CheckedCalendar {
  bool keep = false;
  std::optional<CalendarFailure> failure;  // exactly when not kept
  std::string text;                        // the document
  EventList events;                        // the library's reading of it
  std::vector<CheckedEvent> checked;
  std::optional<DocumentShape> shape;
  std::size_t dated = 0;
  std::optional<CivilDate> firstDate, lastDate;

  // The failure's one line; empty when kept.
  std::string reason() const { return failure ? failure->message() : std::string(); }
};

// Judges a document read whole (at most quillon::maxCalendarBytes).
CheckedCalendar checkCalendar(std::string text);

// A document that was larger than the library takes: not kept, nothing read.
CheckedCalendar tooLargeCalendar();

}  // namespace quillon::calendar
