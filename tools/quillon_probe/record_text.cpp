/*
 * Builds date and clock texts, padding only values from 0 to 9, so a negative value stays
 * recognisable.
 */
#include "tools/quillon_probe/record_text.h"

namespace quillon::probe {

namespace {

std::string twoDigits(std::int32_t value) {
  std::string text = std::to_string(value);
  if (value >= 0 && value < 10) text.insert(0, 1, '0');
  return text;
}

}  // namespace

std::string formatDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

// The hour is not padded: 9 and 5 give "9:05".
std::string formatClock(std::int32_t hour, std::int32_t minute) {
  return std::to_string(hour) + ":" + twoDigits(minute);
}

}  // namespace quillon::probe
