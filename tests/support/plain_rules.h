#pragma once
// The byte-string rules of the calendar and the query written out the plain way, without the
// library's helpers, so that the reference extraction and the fuzzers check the library
// against something independent.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

namespace quillon::plain {

// Leading white space, an optional sign, digits up to the first non-digit; 0 without digits;
// clamped to the 32-bit limits. Reads only `slice`.
inline std::int32_t plainDecimal(std::string_view slice) {
  std::size_t at = 0;
  while (at < slice.size() && (slice[at] == ' ' || slice[at] == '\t' || slice[at] == '\n' ||
                               slice[at] == '\v' || slice[at] == '\f' || slice[at] == '\r')) {
    ++at;
  }
  bool negative = false;
  if (at < slice.size() && (slice[at] == '+' || slice[at] == '-')) {
    negative = slice[at] == '-';
    ++at;
  }
  constexpr std::int64_t cap = std::int64_t{1} << 32;  // past both limits, far from overflow
  std::int64_t value = 0;
  for (; at < slice.size() && slice[at] >= '0' && slice[at] <= '9'; ++at) {
    value = value * 10 + (slice[at] - '0');
    if (value > cap) value = cap;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value < std::numeric_limits<std::int32_t>::min()) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// The bytes from `from`, at most `count` of them, cut at the end of the text.
inline std::string_view plainSlice(std::string_view text, std::size_t from, std::size_t count) {
  if (from >= text.size()) return {};
  return {text.data() + from, count < text.size() - from ? count : text.size() - from};
}

// Whether `needle` occurs in `text` as a run of consecutive bytes; an empty needle always does.
inline bool plainContains(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    std::size_t same = 0;
    while (same < needle.size() && text[at + same] == needle[same]) ++same;
    if (same == needle.size()) return true;
  }
  return false;
}

}  // namespace quillon::plain
