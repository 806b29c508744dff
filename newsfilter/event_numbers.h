#pragma once
// The numbers of a record, read from its date and time texts by fixed byte positions.
#include <array>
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

// The bytes from `from`, `count` of them, where the caller knows they are there.
inline std::string_view slice(std::string_view text, std::size_t from, std::size_t count) {
  return {text.data() + from, count};
}

// Each byte's value as a decimal digit, and 16 for any other byte: the values of several bytes
// ORed together stay below 16 exactly when all of them are digits, which one test then tells.
// (A digit's distance from '0' would not do: 8 | 2 is 10.)
inline constexpr std::array<std::uint8_t, 256> digitValues = [] {
  std::array<std::uint8_t, 256> values{};
  for (unsigned byte = 0; byte < values.size(); ++byte) {
    values[byte] = static_cast<std::uint8_t>(byte >= '0' && byte <= '9' ? byte - '0' : 16);
  }
  return values;
}();
inline constexpr unsigned notAllDigits = 16;

// The value of a decimal digit, or 16 for any other byte.
inline unsigned digitValue(char byte) { return digitValues[static_cast<unsigned char>(byte)]; }

// Month in bytes 0-1, day in 3-4, year in 6-9; all zero below 10 bytes.
inline EventDate parseEventDate(std::string_view text) {
  if (text.size() < 10) return {};
  const unsigned m1 = digitValue(text[0]), m2 = digitValue(text[1]);
  const unsigned d1 = digitValue(text[3]), d2 = digitValue(text[4]);
  const unsigned y1 = digitValue(text[6]), y2 = digitValue(text[7]);
  const unsigned y3 = digitValue(text[8]), y4 = digitValue(text[9]);
  if ((m1 | m2 | d1 | d2 | y1 | y2 | y3 | y4) < notAllDigits) {
    // Plain digits, the usual case: read in place.
    return {static_cast<std::int32_t>(((y1 * 10 + y2) * 10 + y3) * 10 + y4),
            static_cast<std::int32_t>(m1 * 10 + m2), static_cast<std::int32_t>(d1 * 10 + d2)};
  }
  return {sliceValue(slice(text, 6, 4)), sliceValue(slice(text, 0, 2)),
          sliceValue(slice(text, 3, 2))};
}

// The clock time of a time text whose first colon is at `colon`, given the value of the hour
// text before it: up to two minute bytes after the colon, then "pm" directly after them moves
// an hour below 12 into the afternoon, and "am" the midnight hour 12 to 0.
inline EventTime clockTime(std::string_view text, std::size_t colon, std::int32_t hour) {
  const std::size_t after = text.size() - colon - 1;
  EventTime time{hour, 0};
  if (after >= 2 && (digitValue(text[colon + 1]) | digitValue(text[colon + 2])) < notAllDigits) {
    time.minute =
        static_cast<std::int32_t>(digitValue(text[colon + 1]) * 10 + digitValue(text[colon + 2]));
  } else {
    time.minute = sliceValue(slice(text, colon + 1, after < 2 ? after : 2));
  }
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
  // The usual "8:30am" or "12:15pm": one or two hour digits, then the colon.
  const unsigned h1 = digitValue(text[0]), h2 = digitValue(text[1]);
  if (h1 < 10 && text[1] == ':') return clockTime(text, 1, static_cast<std::int32_t>(h1));
  if ((h1 | h2) < notAllDigits && text[2] == ':') {
    return clockTime(text, 2, static_cast<std::int32_t>(h1 * 10 + h2));
  }
  std::size_t colon = 0;
  while (colon < text.size() && text[colon] != ':') ++colon;  // short texts: no call needed
  if (colon == text.size()) return {};
  return clockTime(text, colon, sliceValue(slice(text, 0, colon)));
}

}  // namespace quillon
