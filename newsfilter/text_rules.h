#pragma once
// Byte-string rules shared by the calendar extraction and the news query: substring search,
// exact equality and a clamped decimal conversion. All text is raw 8-bit bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

inline constexpr std::size_t notFound = std::string_view::npos;

// The smallest position at or after `from` where `needle` occurs, or notFound. An empty needle
// is found at `from` whenever `from` is not beyond the end of `text`.
std::size_t findText(std::string_view text, std::string_view needle, std::size_t from);

// Same length and same bytes; case-sensitive.
bool textEquals(std::string_view left, std::string_view right);

// Blank, tab, line feed, vertical tab, form feed or carriage return.
inline bool isWhiteSpace(char byte) {
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' ||
         byte == '\r';
}

// Leading white space, an optional sign, then digits up to the first non-digit; 0 without
// digits, clamped to the 32-bit limits. Reads nothing outside `slice`.
std::int32_t decimalValue(std::string_view slice);

}  // namespace quillon
