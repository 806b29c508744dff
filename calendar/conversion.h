#pragma once
// The events of a kept calendar as the relay serves them: their elements copied byte for byte,
// or, given two clocks, with each clock time moved from the calendar's clock to the terminal's
// by rewriting its date and time texts in place, in the feed's own formats.

#include <cstddef>
#include <optional>
#include <string>

#include "calendar/calendar_failure.h"
#include "calendar/checked_document.h"
#include "calendar/feed_clock.h"
#include "calendar/time_zone.h"

namespace quillon::calendar {

struct ConversionZones {
  const TimeZone& calendar;
  const TimeZone& terminal;
};

// One event moved, as the relay's status shows it.
struct ConvertedExample {
  std::string calendar, terminal;  // "YYYY-MM-DD HH:MM" in each clock
  std::string title;               // as the library read it
};

struct ConvertedEvents {
  // The document from its first "<event>" to the end of its last "</event>", the bytes between
  // the elements included, so that one calendar without zones comes back as it was.
  std::string bytes;
  std::size_t events = 0;
  std::optional<ConvertedExample> example;  // the first event moved
};

// The events of a kept calendar, moved when `zones` are given. Nothing, with `failure` set,
// when an event the library reads at a time of day cannot be moved: its time is not written as
// the feed writes one, its date or time is read from outside its own element, or its moment
// lies where the zone database lists no changes or outside the years 1 to 9999.
std::optional<ConvertedEvents> convertEvents(const CheckedCalendar& calendar,
                                             const std::optional<ConversionZones>& zones,
                                             std::optional<CalendarFailure>& failure);

}  // namespace quillon::calendar
