#pragma once
// How the probe writes a record's numbers: the date as year-month-day and the clock as
// hour:minute. The minute of the day is the query's own (quillon::minuteOfDay).

#include <cstdint>
#include <string>

namespace quillon::probe {

// "2026-12-14"; month and day get a leading zero below 10, other values are written as they are.
std::string formatDate(std::int32_t year, std::int32_t month, std::int32_t day);

// "13:05"; the minute gets a leading zero below 10.
std::string formatClock(std::int32_t hour, std::int32_t minute);

}  // namespace quillon::probe
