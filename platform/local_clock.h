#pragma once
// The clocks of the calendar refresh: the local calendar date, which drives the daily refresh,
// and a monotonic count, which times the retries after a failed refresh and each attempt's
// deadline without being moved by clock changes.
#include <cstdint>

namespace platform {

// A local calendar date. All zeros when the local time is unknown.
struct LocalDate {
  std::int32_t year = 0;
  std::int32_t month = 0;  // 1 to 12
  std::int32_t day = 0;    // 1 to 31
  bool known() const { return day != 0; }
  friend bool operator==(const LocalDate&, const LocalDate&) = default;
};

struct LocalClockMethods {
  // Today's local date, year, month and day, or all zeros when the local time is unknown.
  LocalDate (*localDate)();
  // Milliseconds since some fixed moment (the machine's start, say); never goes back.
  std::uint64_t (*monotonicMilliseconds)();
};

const LocalClockMethods* defaultLocalClock();

}  // namespace platform
