// The local date from the C library's clock and time-zone rules, and the
// monotonic clock for retries and deadlines.
#include <ctime>

#include "platform/local_clock.h"

namespace {

platform::LocalDate localDate() noexcept {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return {};
  std::tm local{};
  // localtime_r fills our own struct, so concurrent callers do not share one.
  if (localtime_r(&now, &local) == nullptr) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::uint64_t monotonicMilliseconds() noexcept {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
}

constexpr platform::LocalClockMethods methods = {
    .localDate = localDate,
    .monotonicMilliseconds = monotonicMilliseconds,
};

}  // namespace

const platform::LocalClockMethods* platform::defaultLocalClock() { return &methods; }
