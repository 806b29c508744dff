#pragma once
// Whether a moment lies within a window of minutes around a stored calendar event of chosen
// currencies and importance.

#include <cstdint>

#include "newsfilter/event_list.h"

namespace quillon {

struct QueryTime {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Reads "yyyy.mm.dd hh:mm" by byte position; separators are not looked at. A text shorter
// than 16 bytes, or a null pointer, gives all zeros.
QueryTime parseQueryTime(const char* timeText);

// True when an event on the moment's date, whose country occurs in `currencies` and whose
// impact passes `importance` ("Low", "Medium" or "High"), lies at most `minutesBefore` minutes
// after the moment or less than `minutesAfter` minutes before it. A null text gives false.
bool isNearEvent(const EventList& events, const char* timeText, const char* currencies,
                 const char* importance, std::int32_t minutesBefore, std::int32_t minutesAfter);

}  // namespace quillon
