#pragma once
// The clocks of the calendar refresh: the local calendar day, which drives the daily refresh,
// and a monotonic count, which times the retries after a failed refresh and each attempt's
// deadline without being moved by clock changes.
#include <cstdint>

namespace platform {

struct LocalClockMethods {
  // The local day of the month, 1 to 31, or 0 when the local time is unknown.
  int (*dayOfMonth)();
  // Milliseconds since some fixed moment (the machine's start, say); never goes back.
  std::uint64_t (*monotonicMilliseconds)();
};

const LocalClockMethods* defaultLocalClock();

}  // namespace platform
