#pragma once
// The numbers of a record, read from its date and time texts by fixed byte positions.
#include <cstdint>
#include <string_view>

#include "newsfilter/text_rules.h"

namespace quillon {

struct EventDate {
  std::int32_t year = 0, month = 0, day = 0;
};

struct EventTime {
  std::int32_t hour = 0, minute = 0;
};

// decimalValue, with the common case of a short slice of plain digits done in place (nine
// digits cannot overflow).
inline std::int32_t sliceValue(std::string_view slice) {
  if (slice.size() > 9) return decimalValue(slice);
  std::int32_t value = 0;
  for (const char byte : slice) {
    if (byte < '0' || byte > '9') return decimalValue(slice);
    value = value * 10 + (byte - '0');
  }
  return value;
}

// Month in bytes 0-1, day in 3-4, year in 6-9; all zero below 10 bytes.
inline EventDate parseEventDate(std::string_view text) {
  if (text.size() < 10) return {};
  return {sliceValue(text.substr(6, 4)), sliceValue(text.substr(0, 2)),
          sliceValue(text.substr(3, 2))};
}

// The clock time of a time text whose first colon is at `colon`, given the value of the hour
// text before it: up to two minute bytes after the colon, then "pm" directly after them moves
// an hour below 12 into the afternoon, and "am" the midnight hour 12 to 0.
inline EventTime clockTime(std::string_view text, std::size_t colon, std::int32_t hour) {
  EventTime time{hour, sliceValue(text.substr(colon + 1, 2))};
  if (text.size() >= colon + 5) {
    const char first = text[colon + 3];
    if (text[colon + 4] == 'm') {
      if (first == 'p' && time.hour < 12) {
        time.hour += 12;
      } else if (first == 'a' && time.hour == 12) {
        time.hour = 0;  // "12:15am" is a quarter past midnight
      }
    }
  }
  return time;
}

// Hour before the first colon, then clockTime; 0 and 0 below 4 bytes or without a colon.
inline EventTime parseEventTime(std::string_view text) {
  if (text.size() < 4) return {};
  std::size_t colon = 0;
  while (colon < text.size() && text[colon] != ':') ++colon;  // short texts: no call needed
  if (colon == text.size()) return {};
  return clockTime(text, colon, sliceValue(text.substr(0, colon)));
}

}  // namespace quillon
