#pragma once
// The news query written out the plain way, as the yardstick of isNearEvent and its index for
// the tests and the fuzzers: every record is visited in order and meets the four tests as the
// host guide states them, with a day count of its own. Nothing here comes from the library but
// the record type.

#include <cstdint>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"

namespace quillon::reference {

// The five numbers of a time text, read by byte position; all zeros for a null pointer or a
// text shorter than 16 bytes.
struct PlainMoment {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
PlainMoment plainMoment(const char* timeText);

// Month 1 to 12 and a day that month has in the Gregorian calendar.
bool plainValidDate(std::int64_t year, std::int64_t month, std::int64_t day);

// Days from some fixed day to a valid date, so that consecutive dates differ by 1.
std::int64_t plainDayNumber(std::int64_t year, std::int64_t month, std::int64_t day);

// Whether the moment lies within the window of one event, by the date and window tests alone:
// across midnight when both dates are valid, else only on the same date, by minute of day.
bool plainInWindow(const CalendarEvent& event, const PlainMoment& moment,
                   std::int32_t minutesBefore, std::int32_t minutesAfter);

// IsNearEvent's answer over every record of `events`, in order.
bool plainIsNear(const CalendarEvent* begin, const CalendarEvent* end, const char* timeText,
                 const char* currencies, const char* importance, std::int32_t minutesBefore,
                 std::int32_t minutesAfter);
inline bool plainIsNear(const EventList& events, const char* timeText, const char* currencies,
                        const char* importance, std::int32_t minutesBefore,
                        std::int32_t minutesAfter) {
  return plainIsNear(events.begin(), events.end(), timeText, currencies, importance, minutesBefore,
                     minutesAfter);
}

}  // namespace quillon::reference
