#pragma once
// How long a failed refresh waits before the next attempt on the same day: 1 minute after the
// first failure, then 2, 4, 8 and 16, then every 30 minutes, each from the start of the attempt
// that failed. A network that comes up late is found within minutes; a feed that stays down is
// asked twice an hour.
#include <cstdint>

namespace quillon {

inline constexpr std::uint64_t retryMinuteMs = 60'000;
inline constexpr std::uint64_t longestRetryMs = 30 * retryMinuteMs;

// The wait after `failures` failed attempts in a row (1 or more).
constexpr std::uint64_t retryDelayMs(int failures) {
  if (failures <= 1) return retryMinuteMs;
  if (failures > 5) return longestRetryMs;
  return retryMinuteMs << (failures - 1);
}

static_assert(retryDelayMs(1) == 60'000 && retryDelayMs(5) == 16 * 60'000 &&
              retryDelayMs(6) == 30 * 60'000 && retryDelayMs(100) == 30 * 60'000);

}  // namespace quillon
