#include "newsfilter/news_query.h"

#include <cstddef>
#include <string_view>

#include "newsfilter/text_rules.h"

namespace quillon {

namespace {

constexpr std::size_t queryTimeLength = 16;

// Only "at least 16 bytes" matters, so the host's text is never read past byte 16.
bool hasQueryTimeLength(const char* text) {
  for (std::size_t at = 0; at < queryTimeLength; ++at) {
    if (text[at] == '\0') return false;
  }
  return true;
}

enum class ImpactRule { anything, notLow, onlyHigh, nothing };

ImpactRule impactRuleFor(std::string_view importance) {
  if (textEquals(importance, "Low")) return ImpactRule::anything;
  if (textEquals(importance, "Medium")) return ImpactRule::notLow;
  if (textEquals(importance, "High")) return ImpactRule::onlyHigh;
  return ImpactRule::nothing;
}

bool impactPasses(ImpactRule rule, std::string_view impact) {
  switch (rule) {
    case ImpactRule::anything:
      return true;
    case ImpactRule::notLow:
      return !textEquals(impact, "Low");
    case ImpactRule::onlyHigh:
      return textEquals(impact, "High");
    case ImpactRule::nothing:
      break;
  }
  return false;
}

// 64 bits so that a calendar hour of any 32-bit size stays defined.
std::int64_t minuteOfDay(std::int32_t hour, std::int32_t minute) {
  return std::int64_t{hour} * 60 + minute;
}

bool inWindow(std::int64_t query, std::int64_t event, std::int32_t minutesBefore,
              std::int32_t minutesAfter) {
  if (event >= query && event - query <= minutesBefore) return true;
  return query >= event && query - event < minutesAfter;
}

}  // namespace

QueryTime parseQueryTime(const char* timeText) {
  if (timeText == nullptr || !hasQueryTimeLength(timeText)) return {};
  const std::string_view text(timeText, queryTimeLength);
  return {decimalValue(text.substr(0, 4)), decimalValue(text.substr(5, 2)),
          decimalValue(text.substr(8, 2)), decimalValue(text.substr(11, 2)),
          decimalValue(text.substr(14, 2))};
}

bool isNearEvent(const EventList& events, const char* timeText, const char* currencies,
                 const char* importance, std::int32_t minutesBefore, std::int32_t minutesAfter) {
  if (timeText == nullptr || currencies == nullptr || importance == nullptr) return false;
  const ImpactRule rule = impactRuleFor(importance);
  // No event can pass the importance test, so the walk cannot find a match.
  if (rule == ImpactRule::nothing) return false;
  const QueryTime moment = parseQueryTime(timeText);
  const std::int64_t queryMinute = minuteOfDay(moment.hour, moment.minute);
  const std::string_view currencyText(currencies);
  // The four tests have no side effects and only whether some event passes them
  // all counts, so the cheap window test runs before the two text tests.
  for (const CalendarEvent& event : events) {
    if (event.year != moment.year || event.month != moment.month || event.day != moment.day) {
      continue;
    }
    if (!inWindow(queryMinute, minuteOfDay(event.hour, event.minute), minutesBefore,
                  minutesAfter)) {
      continue;
    }
    if (findText(currencyText, event.country, 0) == notFound) continue;
    if (impactPasses(rule, event.impact)) return true;
  }
  return false;
}

}  // namespace quillon
