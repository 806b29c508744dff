#include "newsfilter/news_query.h"

#include <cstddef>
#include <string_view>

#include "newsfilter/event_numbers.h"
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

// The byte positions of the five fields' digits in the usual text.
constexpr std::size_t digitPositions[] = {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15};

// The value of `count` digits from `from`.
std::int32_t digitsAt(const char* text, std::size_t from, std::size_t count) {
  std::int32_t value = 0;
  for (std::size_t at = from; at < from + count; ++at) value = value * 10 + (text[at] - '0');
  return value;
}

}  // namespace

ImportanceRule importanceRuleFor(std::string_view importance) {
  if (textEquals(importance, "Low")) return ImportanceRule::anything;
  if (textEquals(importance, "Medium")) return ImportanceRule::notLow;
  if (textEquals(importance, "High")) return ImportanceRule::onlyHigh;
  return ImportanceRule::nothing;
}

QueryTime parseQueryTime(const char* timeText) {
  if (timeText == nullptr || !hasQueryTimeLength(timeText)) return {};
  // The text a host usually writes, every field in digits, read straight: the general
  // conversion gives the same values for digits alone, and the tester asks on every tick.
  unsigned values = 0;
  for (const std::size_t at : digitPositions) values |= digitValue(timeText[at]);
  if (values < notAllDigits) {
    return {digitsAt(timeText, 0, 4), digitsAt(timeText, 5, 2), digitsAt(timeText, 8, 2),
            digitsAt(timeText, 11, 2), digitsAt(timeText, 14, 2)};
  }
  const std::string_view text(timeText, queryTimeLength);
  return {decimalValue(text.substr(0, 4)), decimalValue(text.substr(5, 2)),
          decimalValue(text.substr(8, 2)), decimalValue(text.substr(11, 2)),
          decimalValue(text.substr(14, 2))};
}

namespace {

// Every record, in order: the answer for a list without an index.
bool anyRecordNear(const EventList& events, const TimePoint& moment, std::string_view currencies,
                   ImportanceRule rule, std::int32_t minutesBefore, std::int32_t minutesAfter) {
  // The four tests have no side effects and only whether some event passes them all counts,
  // so the cheap date and window tests run before the two text tests.
  for (const CalendarEvent& event : events) {
    const TimePoint at = timePointOf(event);
    if (passesDate(at, moment) && passesWindow(at, moment, minutesBefore, minutesAfter) &&
        passesCurrency(event, currencies) && passesImportance(event, rule)) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool isNearEvent(const EventList& events, const char* timeText, const char* currencies,
                 const char* importance, std::int32_t minutesBefore,
                 std::int32_t minutesAfter) noexcept {
  if (timeText == nullptr || currencies == nullptr || importance == nullptr) return false;
  const ImportanceRule rule = importanceRuleFor(importance);
  // No event can pass the importance test, so no search can find a match.
  if (rule == ImportanceRule::nothing) return false;
  const TimePoint moment = timePointOf(parseQueryTime(timeText));
  const std::string_view currencyText(currencies);
  const EventIndex* index = events.index();
  if (index == nullptr) {
    return anyRecordNear(events, moment, currencyText, rule, minutesBefore, minutesAfter);
  }
  // The index yields exactly the records that pass the date and window tests, each with its
  // impact's class, so the importance test reads no record.
  const CalendarEvent* const records = events.begin();
  return index->anyInRange(moment, windowMinutes(moment.minute, minutesBefore, minutesAfter),
                           [&](std::uint32_t record, ImpactClass impact) {
                             return passesImportance(impact, rule) &&
                                    passesCurrency(records[record], currencyText);
                           });
}

}  // namespace quillon
