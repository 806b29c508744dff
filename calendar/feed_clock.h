#pragma once
// The feed's own ways of writing a date and a time of day: "03-29-2026" and "8:30am",
// "12:05pm" (a twelve-hour clock, no leading zero; 12:05am is five past midnight).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/civil_time.h"

namespace quillon::calendar {

struct ClockTime {
  std::int32_t hour = 0;  // 0 to 23
  std::int32_t minute = 0;
};

// The time of day of a text written exactly as the feed writes one: hour 1 to 12 without a
// leading zero, ':', two minute digits 00 to 59, then "am" or "pm", nothing around it.
std::optional<ClockTime> readFeedClockTime(std::string_view text);

// Whether the library reads an hour and a minute from a time text at all: it has at least four
// bytes and a colon ("All Day", "Tentative" and empty texts have none).
bool readsAsTimeOfDay(std::string_view text);

// "8:30am", "12:05am", "12:30pm": a time of day as the feed writes it.
std::string feedClockTimeText(const ClockTime& time);

// How many bytes of a date text the library reads: "MM-DD-YYYY".
inline constexpr std::size_t dateTextLength = 10;

// "03-29-2026": a date as the feed writes it.
std::string feedDateText(const CivilDate& date);

// "2026-03-29 08:30": a date and time of day for people and the relay's status.
std::string isoMinuteText(const CivilDate& date, const ClockTime& time);

}  // namespace quillon::calendar
