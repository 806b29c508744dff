/*
 * Answers the news query by visiting the records in order and stopping at the first that passes
 * the window, currency and importance tests. The time text is read once into a moment, and each
 * event is then compared with it in minutes. When both dates are valid the minutes count from a
 * common day number, otherwise only from midnight.
 */
#include "tests/support/reference_query.h"

#include <string_view>

#include "tests/support/plain_rules.h"

namespace quillon::reference {

namespace {

using plain::plainContains;
using plain::plainDecimal;

// Integer division in C++ rounds towards zero, so a negative value with a remainder needs one
// less: -1 / 4 is 0, but the floor is -1.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return quotient;
}

bool leapYear(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int64_t monthLength(std::int64_t year, std::int64_t month) {
  switch (month) {
    case 2:
      return leapYear(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
      return 30;
    default:
      return 31;
  }
}

// An unknown importance passes nothing, while Medium lets through any impact other than Low, even
// an unrecognised one.
bool importancePasses(std::string_view importance, std::string_view impact) {
  if (importance == "Low") return true;
  if (importance == "Medium") return impact != "Low";
  if (importance == "High") return impact == "High";
  return false;
}

}  // namespace

PlainMoment plainMoment(const char* timeText) {
  if (timeText == nullptr) return {};
  const std::string_view text(timeText);
  // The last field takes bytes 14 and 15, hence 16 bytes at least. In "2024.03.05 14:30" the
  // slices give 2024, 3, 5, 14 and 30; the separators are not checked.
  if (text.size() < 16) return {};
  return {plainDecimal(text.substr(0, 4)), plainDecimal(text.substr(5, 2)),
          plainDecimal(text.substr(8, 2)), plainDecimal(text.substr(11, 2)),
          plainDecimal(text.substr(14, 2))};
}

bool plainValidDate(std::int64_t year, std::int64_t month, std::int64_t day) {
  return month >= 1 && month <= 12 && day >= 1 && day <= monthLength(year, month);
}

// January 1 of year 0 is day 0, and January 1 of year 1 is 365 + 1 - 1 + 1 = 366, as year 0 is
// leap.
std::int64_t plainDayNumber(std::int64_t year, std::int64_t month, std::int64_t day) {
  // 365 days a year from year 0, one more for each leap year before this one (0 is leap, so
  // years before 0 count their leap years negatively), then the months of this year.
  std::int64_t days = 365 * year + floorDivide(year + 3, 4) - floorDivide(year + 99, 100) +
                      floorDivide(year + 399, 400);
  for (std::int64_t earlier = 1; earlier < month; ++earlier) days += monthLength(year, earlier);
  return days + day - 1;
}

bool plainInWindow(const CalendarEvent& event, const PlainMoment& moment,
                   std::int32_t minutesBefore, std::int32_t minutesAfter) {
  // Widened to 64 bits before multiplying, so that extreme hours cannot overflow.
  std::int64_t query = std::int64_t{moment.hour} * 60 + moment.minute;
  std::int64_t at = std::int64_t{event.hour} * 60 + event.minute;
  const bool bothValid = plainValidDate(event.year, event.month, event.day) &&
                         plainValidDate(moment.year, moment.month, moment.day);
  if (bothValid) {
    query += 1440 * plainDayNumber(moment.year, moment.month, moment.day);
    at += 1440 * plainDayNumber(event.year, event.month, event.day);
  } else if (event.year != moment.year || event.month != moment.month || event.day != moment.day) {
    return false;
  }
  // The limit before an event is inclusive and the one after it exclusive. For an event at 10:00
  // with 30 minutes each way, 09:30 and 10:29 are inside and 10:30 is outside.
  if (at >= query && at - query <= minutesBefore) return true;
  return query >= at && query - at < minutesAfter;
}

bool plainIsNear(const CalendarEvent* begin, const CalendarEvent* end, const char* timeText,
                 const char* currencies, const char* importance, std::int32_t minutesBefore,
                 std::int32_t minutesAfter) {
  if (timeText == nullptr || currencies == nullptr || importance == nullptr) return false;
  const PlainMoment moment = plainMoment(timeText);
  for (const CalendarEvent* event = begin; event != end; ++event) {
    if (!plainInWindow(*event, moment, minutesBefore, minutesAfter)) continue;
    // An event with an empty country passes for any currency list, because an empty needle is
    // always contained.
    if (!plainContains(currencies, event->country)) continue;
    if (importancePasses(importance, event->impact)) return true;
  }
  return false;
}

}  // namespace quillon::reference
