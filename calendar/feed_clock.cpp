/*
 * Reads and writes the feed's twelve-hour times and month-first dates byte by byte, and writes a
 * year-first form for people. Reader and writer agree: a time that readFeedClockTime accepts comes
 * back unchanged from feedClockTimeText.
 */
#include "calendar/feed_clock.h"

#include <cstdio>

namespace quillon::calendar {

namespace {

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

std::optional<ClockTime> readFeedClockTime(std::string_view text) {
  // "h:mmam" or "hh:mmam"
  const std::size_t colon = text.size() == 6 ? 1 : text.size() == 7 ? 2 : 0;
  // The length decides where the colon must stand, 1 for six bytes and 2 for seven, which keeps
  // every index below inside the text; any other length leaves 0 and is refused.
  if (colon == 0 || text[colon] != ':') return std::nullopt;
  if (!isDigit(text[0]) || text[0] == '0' || (colon == 2 && !isDigit(text[1]))) {
    return std::nullopt;
  }
  const std::int32_t hour = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  const char tens = text[colon + 1], ones = text[colon + 2];
  if (hour > 12 || !isDigit(tens) || !isDigit(ones) || tens > '5') return std::nullopt;
  const std::string_view half = text.substr(colon + 3);
  if (half != "am" && half != "pm") return std::nullopt;
  const bool afternoon = half == "pm";
  // 12 wraps to 0 before the afternoon's 12 hours are added: 12:05am gives 0:05, 12:30pm gives
  // 12:30 and 8:30pm gives 20:30.
  return ClockTime{hour % 12 + (afternoon ? 12 : 0), (tens - '0') * 10 + (ones - '0')};
}

bool readsAsTimeOfDay(std::string_view text) {
  return text.size() >= 4 && text.find(':') != std::string_view::npos;
}

std::string feedClockTimeText(const ClockTime& time) {
  const std::int32_t twelve = time.hour % 12 == 0 ? 12 : time.hour % 12;
  char text[16];
  std::snprintf(text, sizeof text, "%d:%02d%s", twelve, time.minute, time.hour < 12 ? "am" : "pm");
  return text;
}

std::string feedDateText(const CivilDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", date.month, date.day, date.year);
  return text;
}

std::string isoMinuteText(const CivilDate& date, const ClockTime& time) {
  char text[16];
  std::snprintf(text, sizeof text, " %02d:%02d", time.hour, time.minute);
  return isoDate(date) + text;
}

}  // namespace quillon::calendar
