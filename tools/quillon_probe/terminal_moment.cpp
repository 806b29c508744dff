/*
 * Parses a typed moment of the terminal's clock into wall minutes, then finds the UTC minutes that
 * show this time and what the event query answers for each. The number parseTerminalTime returns
 * is in the unit readTerminalMoment takes as wallMinute. Each reading hands its own time text to
 * isNearEvent, so the two readings of a repeated hour are answered separately.
 */
#include "tools/quillon_probe/terminal_moment.h"

#include <cctype>

#include "calendar/civil_time.h"
#include "newsfilter/news_query.h"

namespace quillon::probe {

namespace {

// The caller must make sure that from + count lies within text, as the 16-byte length test in
// parseTerminalTime does.
std::optional<std::int32_t> digitsAt(std::string_view text, std::size_t from, std::size_t count) {
  std::int32_t value = 0;
  for (std::size_t at = from; at < from + count; ++at) {
    if (!std::isdigit(static_cast<unsigned char>(text[at]))) return std::nullopt;
    value = value * 10 + (text[at] - '0');
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parseTerminalTime(std::string_view text) {
  if (text.size() != 16) return std::nullopt;
  for (const std::size_t separator : {4, 7, 10, 13}) {
    if (std::isdigit(static_cast<unsigned char>(text[separator]))) return std::nullopt;
  }
  const auto year = digitsAt(text, 0, 4);
  const auto month = digitsAt(text, 5, 2);
  const auto day = digitsAt(text, 8, 2);
  const auto hour = digitsAt(text, 11, 2);
  const auto minute = digitsAt(text, 14, 2);
  if (!year || !month || !day || !hour || !minute) return std::nullopt;
  if (!calendar::isCalendarDate(*year, *month, *day) || *hour > 23 || *minute > 59)
    return std::nullopt;
  // With 1440 minutes to a day, 1970.01.02 01:30 gives 1 * 1440 + 1 * 60 + 30 = 1530.
  return calendar::daysFromCivil({*year, *month, *day}) * calendar::minutesPerDay + *hour * 60 +
         *minute;
}

TerminalMoment readTerminalMoment(const EventList& events, const WeekQuery& query,
                                  const ClockPair& clocks, std::int64_t wallMinute) {
  TerminalMoment moment;
  moment.wallMinute = wallMinute;
  for (const std::int64_t utc : ClockPair::utcMinutesOf(clocks.terminal(), wallMinute)) {
    MomentReading reading;
    reading.utcMinute = utc;
    reading.terminal = clocks.terminal().at(utc * 60);
    reading.calendar = clocks.calendar().at(utc * 60);
    reading.timeText = scriptTimeText(clocks, utc);
    reading.answer = isNearEvent(events, reading.timeText.c_str(), query.currencies.c_str(),
                                 query.importance.c_str(), query.minutesBefore, query.minutesAfter);
    moment.readings.push_back(std::move(reading));
  }
  // No UTC minute shows this time, so the jump over it is looked up, in seconds as the zone code
  // counts.
  if (moment.readings.empty()) moment.skippedBy = clocks.terminal().changeSkipping(wallMinute * 60);
  return moment;
}

}  // namespace quillon::probe
