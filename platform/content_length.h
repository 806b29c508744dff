#pragma once
// The body length that a response's Content-Length headers announce, read the same way by
// every backend. A response may carry the header more than once, and clients disagree on which
// copy counts (WinINet takes the first, curl the last), so copies that differ, or one that is
// not a plain number, make the length unreadable instead of picking one: where the body ends,
// and so whether it arrived whole, cannot be known.
#include <cstddef>
#include <cstdint>
#include <limits>

#include "platform/internet_client.h"

namespace platform {

class ContentLengthHeaders {
 public:
  // One header's value as it came (narrow or wide text): blanks around digits, nothing else. A
  // number too large for 64 bits counts as the largest one, which no body reaches.
  template <class Char>
  void add(const Char* value, std::size_t units) noexcept {
    std::size_t at = 0;
    while (at < units && isBlank(value[at])) ++at;
    const std::size_t digitsFrom = at;
    std::int64_t length = 0;
    for (; at < units && value[at] >= Char('0') && value[at] <= Char('9'); ++at) {
      const int digit = static_cast<int>(value[at] - Char('0'));
      length = length > (largest - digit) / 10 ? largest : length * 10 + digit;
    }
    const bool digits = at > digitsFrom;
    while (at < units && isBlank(value[at])) ++at;
    if (!digits || at != units || (seen_ && length != length_)) unreadable_ = true;
    length_ = length;
    seen_ = true;
  }

  // What announcedLength answers: the length, noAnnouncedLength, or unreadableLength.
  std::int64_t announced() const noexcept {
    if (unreadable_) return unreadableLength;
    return seen_ ? length_ : noAnnouncedLength;
  }

 private:
  static constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();

  template <class Char>
  static bool isBlank(Char c) {
    return c == Char(' ') || c == Char('\t');
  }

  bool seen_ = false;
  bool unreadable_ = false;
  std::int64_t length_ = 0;
};

}  // namespace platform
