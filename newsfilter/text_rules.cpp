#include "newsfilter/text_rules.h"

#include <limits>

namespace quillon {

namespace {

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

std::size_t findText(std::string_view text, std::string_view needle, std::size_t from) {
  // string_view::find already has exactly these rules, including an empty needle found at
  // `from` up to and including the end, and notFound for a start at or past the end otherwise.
  return text.find(needle, from);
}

bool textEquals(std::string_view left, std::string_view right) { return left == right; }

std::int32_t decimalValue(std::string_view slice) {
  std::size_t at = 0;
  while (at < slice.size() && isWhiteSpace(slice[at])) ++at;
  bool negative = false;
  if (at < slice.size() && (slice[at] == '+' || slice[at] == '-')) {
    negative = slice[at] == '-';
    ++at;
  }
  // Past the largest magnitude more digits cannot change the clamped result, so
  // reading stops there: a long run of digits costs no more than a short one.
  constexpr std::int64_t saturated = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; at < slice.size() && isDigit(slice[at]) && magnitude < saturated; ++at) {
    magnitude = magnitude * 10 + (slice[at] - '0');
  }
  if (magnitude > saturated) magnitude = saturated;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<std::int32_t>::max()) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace quillon
