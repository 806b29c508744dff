// The local date from the C runtime's clock and time-zone rules, and the
// system's tick count for retries and deadlines.
#include <windows.h>

#include <ctime>

#include "platform/local_clock.h"

namespace {

platform::LocalDate localDate() noexcept {
  const std::time_t now = std::time(nullptr);
  if (now == static_cast<std::time_t>(-1)) return {};
  std::tm local{};
  // localtime_s fills our own struct, so concurrent callers do not share one.
  if (localtime_s(&local, &now) != 0) return {};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

std::uint64_t monotonicMilliseconds() noexcept { return GetTickCount64(); }

constexpr platform::LocalClockMethods methods = {
    .localDate = localDate,
    .monotonicMilliseconds = monotonicMilliseconds,
};

}  // namespace

const platform::LocalClockMethods* platform::defaultLocalClock() { return &methods; }
