#pragma once
// The local calendar day, which drives the daily calendar refresh.

namespace platform {

struct LocalClockMethods {
  // The local day of the month, 1 to 31, or 0 when the local time is unknown.
  int (*dayOfMonth)();
};

const LocalClockMethods* defaultLocalClock();

}  // namespace platform
