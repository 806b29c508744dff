#pragma once
// Whether a moment lies within a window of minutes around a stored calendar event of chosen
// currencies and importance.

#include <cstdint>
#include <string_view>

#include "newsfilter/event_list.h"
#include "newsfilter/text_rules.h"
#include "newsfilter/time_point.h"

namespace quillon {

struct QueryTime {
  std::int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
};

// Reads "yyyy.mm.dd hh:mm" by byte position; separators are not looked at. A text shorter
// than 16 bytes, or a null pointer, gives all zeros.
QueryTime parseQueryTime(const char* timeText);

// The query's four tests of one event, in the order the query names them. isNearEvent, its
// index and anything that explains its answers use these, so they cannot drift apart.

inline TimePoint timePointOf(const QueryTime& moment) {
  return timePoint(moment.year, moment.month, moment.day, moment.hour, moment.minute);
}
inline TimePoint timePointOf(const CalendarEvent& event) {
  return timePoint(event.year, event.month, event.day, event.hour, event.minute);
}

// What an importance text lets through: "Low" everything, "Medium" every impact but exactly
// "Low", "High" only "High", any other text nothing.
enum class ImportanceRule { anything, notLow, onlyHigh, nothing };
ImportanceRule importanceRuleFor(std::string_view importance);

// All the importance test needs of an impact text: exactly "Low", exactly "High", or another.
inline ImpactClass impactClassOf(std::string_view impact) {
  if (textEquals(impact, "Low")) return ImpactClass::low;
  if (textEquals(impact, "High")) return ImpactClass::high;
  return ImpactClass::other;
}

// Defined here, so the walk of every query inlines them.

// Both on valid dates (the window then decides), or both on the same date.
inline bool passesDate(const TimePoint& event, const TimePoint& moment) {
  if (event.validDate && moment.validDate) return true;
  return event.year == moment.year && event.month == moment.month && event.day == moment.day;
}

// The country occurs in the currencies text as a run of bytes; an empty country always does.
// A query asks it of every record in its window, so a short text (a pair, a few codes) is
// searched inline, a longer one by findText, which skips ahead a block at a time.
inline bool passesCurrency(const CalendarEvent& event, std::string_view currencies) {
  constexpr std::size_t searchedInline = 16;
  const std::string_view country = event.country;
  if (currencies.size() > searchedInline) return findText(currencies, country, 0) != notFound;
  if (country.size() > currencies.size()) return false;
  const std::size_t lastStart = currencies.size() - country.size();
  for (std::size_t at = 0; at <= lastStart; ++at) {
    std::size_t same = 0;
    while (same < country.size() && currencies[at + same] == country[same]) ++same;
    if (same == country.size()) return true;
  }
  return false;
}

inline bool passesImportance(ImpactClass impact, ImportanceRule rule) {
  switch (rule) {
    case ImportanceRule::anything:
      return true;
    case ImportanceRule::notLow:
      return impact != ImpactClass::low;
    case ImportanceRule::onlyHigh:
      return impact == ImpactClass::high;
    case ImportanceRule::nothing:
      break;
  }
  return false;
}
inline bool passesImportance(const CalendarEvent& event, ImportanceRule rule) {
  return passesImportance(impactClassOf(event.impact), rule);
}

// The moment at most `minutesBefore` minutes before the event, or less than `minutesAfter`
// minutes after it. Meaningful for two points that pass the date test.
inline bool passesWindow(std::int64_t eventMinute, std::int64_t momentMinute,
                         std::int32_t minutesBefore, std::int32_t minutesAfter) {
  if (eventMinute >= momentMinute && eventMinute - momentMinute <= minutesBefore) return true;
  return momentMinute >= eventMinute && momentMinute - eventMinute < minutesAfter;
}
inline bool passesWindow(const TimePoint& event, const TimePoint& moment,
                         std::int32_t minutesBefore, std::int32_t minutesAfter) {
  return passesWindow(event.minute, moment.minute, minutesBefore, minutesAfter);
}

// The event minutes that pass the window test for a moment: from `first` to `last`, both
// included; none when first > last. The window's two sides both hold the moment's own minute
// whenever they hold anything, so together they are one run.
inline MinuteRange windowMinutes(std::int64_t momentMinute, std::int32_t minutesBefore,
                                 std::int32_t minutesAfter) {
  if (minutesBefore < 0 && minutesAfter < 1) return {};
  return {minutesAfter >= 1 ? momentMinute - (minutesAfter - 1) : momentMinute,
          minutesBefore >= 0 ? momentMinute + minutesBefore : momentMinute};
}

// True when an event whose country occurs in `currencies` and whose impact passes
// `importance` ("Low", "Medium" or "High") lies at most `minutesBefore` minutes after the
// moment or less than `minutesAfter` minutes before it: across midnight when both dates are
// valid, else on the same date only. A null text gives false. Reads the list's index
// when it has one, and walks every record otherwise; the answer is the same.
bool isNearEvent(const EventList& events, const char* timeText, const char* currencies,
                 const char* importance, std::int32_t minutesBefore,
                 std::int32_t minutesAfter) noexcept;

}  // namespace quillon
