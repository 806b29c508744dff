#pragma once
// Whether a moment lies within a window of minutes around a stored calendar event of chosen
// currencies and importance.

#include <cstdint>
#include <string_view>

#include "newsfilter/event_list.h"
#include "newsfilter/text_rules.h"

namespace quillon {

struct QueryTime {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Reads "yyyy.mm.dd hh:mm" by byte position; separators are not looked at. A text shorter
// than 16 bytes, or a null pointer, gives all zeros.
QueryTime parseQueryTime(const char* timeText);

// The query's four tests of one event, in the order the query names them. isNearEvent and
// anything that explains its answers use these, so the two cannot drift apart.

// hour * 60 + minute in 64 bits, so that a calendar hour of any 32-bit size stays defined.
inline std::int64_t minuteOfDay(std::int32_t hour, std::int32_t minute) {
  return std::int64_t{hour} * 60 + minute;
}

// What an importance text lets through: "Low" everything, "Medium" every impact but exactly
// "Low", "High" only "High", any other text nothing.
enum class ImportanceRule { anything, notLow, onlyHigh, nothing };
ImportanceRule importanceRuleFor(std::string_view importance);

// Defined here, so the walk of every query inlines them.
inline bool passesDate(const CalendarEvent& event, const QueryTime& moment) {
  return event.year == moment.year && event.month == moment.month && event.day == moment.day;
}

inline bool passesCurrency(const CalendarEvent& event, std::string_view currencies) {
  return findText(currencies, event.country, 0) != notFound;
}

inline bool passesImportance(const CalendarEvent& event, ImportanceRule rule) {
  switch (rule) {
    case ImportanceRule::anything:
      return true;
    case ImportanceRule::notLow:
      return !textEquals(event.impact, "Low");
    case ImportanceRule::onlyHigh:
      return textEquals(event.impact, "High");
    case ImportanceRule::nothing:
      break;
  }
  return false;
}

inline bool passesWindow(const CalendarEvent& event, std::int64_t momentMinute,
                         std::int32_t minutesBefore, std::int32_t minutesAfter) {
  const std::int64_t eventMinute = minuteOfDay(event.hour, event.minute);
  if (eventMinute >= momentMinute && eventMinute - momentMinute <= minutesBefore) return true;
  return momentMinute >= eventMinute && momentMinute - eventMinute < minutesAfter;
}

// True when an event on the moment's date, whose country occurs in `currencies` and whose
// impact passes `importance` ("Low", "Medium" or "High"), lies at most `minutesBefore` minutes
// after the moment or less than `minutesAfter` minutes before it. A null text gives false.
bool isNearEvent(const EventList& events, const char* timeText, const char* currencies,
                 const char* importance, std::int32_t minutesBefore, std::int32_t minutesAfter);

}  // namespace quillon
