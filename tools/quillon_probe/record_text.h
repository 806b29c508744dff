#pragma once
// How the probe writes a record's numbers: the date as year-month-day, the clock as hour:minute,
// and the minute of the day that the news query compares.

#include <cstdint>
#include <string>

namespace quillon::probe {

// hour * 60 + minute in 64 bits, as the query forms it, so no calendar hour can overflow it.
std::int64_t minuteOfDay(std::int32_t hour, std::int32_t minute);

// "2026-12-14"; month and day get a leading zero below 10, other values are written as they are.
std::string formatDate(std::int32_t year, std::int32_t month, std::int32_t day);

// "13:05"; the minute gets a leading zero below 10.
std::string formatClock(std::int32_t hour, std::int32_t minute);

}  // namespace quillon::probe
