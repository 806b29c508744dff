/*
 * Streams the week as JSON straight to the output, with no document built in memory, so the pieces
 * must be written in order and each writer must leave exactly one complete value. The top-level
 * function writes the summary members, then hands days, clock changes and the --at moment to their
 * own writers, which nest further lists through writeList. Moments are held as UTC minutes, and
 * the terminal's clock times are derived from them through the view's clocks.
 */
#include "tools/quillon_probe/week_json.h"

#include <string>

#include "calendar/civil_time.h"
#include "tools/quillon_probe/json_writer.h"
#include "tools/quillon_probe/library_verdict.h"

namespace quillon::probe {

namespace {

// The quotes are part of the result, so callers insert it as it is. Minute 1500, for example,
// splits into day 1 and minute 60 of that day.
std::string utcText(std::int64_t utcMinute) {
  const calendar::WallMinute wall = calendar::wallMinuteOf(utcMinute);
  return "\"" + calendar::isoDate(calendar::civilFromDays(wall.days)) + "T" +
         calendar::clockText(wall.minute) + "Z\"";
}

// Gives the time of day without its date or offset, which is ambiguous in an hour the clock shows
// twice; callers therefore write the UTC time beside it.
std::string terminalClockJson(const ClockPair& clocks, std::int64_t utcMinute) {
  return jsonString(
      calendar::clockText(calendar::wallMinuteOf(clocks.terminalWall(utcMinute)).minute));
}

// Offsets are held in seconds and written in minutes: 10800 becomes 180.
void writeLocalType(std::ostream& out, const calendar::LocalType& type) {
  out << "{\"abbreviation\": " << jsonString(type.abbreviation)
      << ", \"utcOffset\": " << type.utcOffset / 60
      << ", \"daylight\": " << (type.daylight ? "true" : "false") << '}';
}

// The separator is empty before the first item and a comma after it, so no comma trails. `write`
// must put out one JSON value per call; an empty list becomes [].
template <typename Items, typename Write>
void writeList(std::ostream& out, const Items& items, const char* indent, Write write) {
  out << '[';
  const char* separator = "";
  for (const auto& item : items) {
    out << separator << '\n' << indent;
    write(item);
    separator = ",";
  }
  // The closing bracket stands two columns left of the items. `indent` needs at least two
  // characters, or substr throws.
  if (!items.empty()) out << '\n' << std::string(indent).substr(2);
  out << ']';
}

// A day runs from `from` up to but not including `to`, so its length is the plain difference: 1440
// minutes as a rule, 1380 when the terminal's clock skips an hour, 1500 when it repeats one.
void writeDay(std::ostream& out, const WeekView& view, const WeekDay& day) {
  const ClockPair& clocks = view.clocks;
  out << "{\"date\": \"" << calendar::isoDate(calendar::civilFromDays(day.date))
      << "\", \"weekday\": \"" << calendar::weekdayName(day.date)
      << "\", \"fromUtc\": " << utcText(day.from) << ", \"toUtc\": " << utcText(day.to)
      << ", \"minutes\": " << day.to - day.from << ",\n     \"offsets\": ";
  writeList(out, day.offsets, "       ", [&](const OffsetSpan& span) {
    out << "{\"from\": " << terminalClockJson(clocks, span.from)
        << ", \"fromUtc\": " << utcText(span.from)
        << ", \"calendarMinusTerminal\": " << span.difference() << ", \"terminal\": ";
    writeLocalType(out, span.terminal);
    out << ", \"calendar\": ";
    writeLocalType(out, span.calendar);
    out << '}';
  });
  out << ",\n     \"windows\": ";
  writeList(out, day.windows, "       ", [&](const BlockedWindow& window) {
    // Unlike a day, a window includes its last minute, so the length adds one: first 600 and last
    // 629 make 30 minutes.
    out << "{\"first\": " << terminalClockJson(clocks, window.first)
        << ", \"last\": " << terminalClockJson(clocks, window.last)
        << ", \"firstUtc\": " << utcText(window.first) << ", \"lastUtc\": " << utcText(window.last)
        << ", \"minutes\": " << window.last - window.first + 1
        << ", \"firstText\": " << jsonString(scriptTimeText(clocks, window.first))
        << ", \"lastText\": " << jsonString(scriptTimeText(clocks, window.last))
        << ",\n        \"events\": ";
    writeList(out, window.events, "         ", [&](const WindowEvent& entry) {
      out << "{\"number\": " << entry.number << ", \"event\": ";
      writeEventJson(out, *entry.event);
      out << '}';
    });
    out << '}';
  });
  out << '}';
}

void writeChange(std::ostream& out, const WeekView& view, const ClockChange& change) {
  const bool calendar = change.role == ClockRole::calendar;
  // Rounded up to the first whole minute at or after the change: second 90 gives minute 2.
  // Rounding down would read the terminal's clock at minute 1, still before the change.
  const std::int64_t utcMinute = calendar::ceilDiv(change.change.at, 60);
  const calendar::WallMinute terminal = calendar::wallMinuteOf(view.clocks.terminalWall(utcMinute));
  out << "{\"zone\": \"" << (calendar ? "calendar" : "terminal") << "\", \"name\": "
      << jsonString(calendar ? view.clocks.calendar().name() : view.clocks.terminal().name())
      << ", \"utc\": " << utcText(utcMinute) << ", \"terminalDate\": \""
      << calendar::isoDate(calendar::civilFromDays(terminal.days)) << "\", \"terminalTime\": \""
      << calendar::clockText(terminal.minute) << "\", \"before\": ";
  writeLocalType(out, change.change.before);
  out << ", \"after\": ";
  writeLocalType(out, change.change.after);
  out << ", \"calendarMinusTerminalBefore\": " << change.differenceBefore
      << ", \"calendarMinusTerminalAfter\": " << change.differenceAfter
      << ",\n   \"warning\": " << jsonString(clockChangeText(change, view.clocks)) << '}';
}

void writeMoment(std::ostream& out, const WeekView& view, const TerminalMoment& moment) {
  out << "{\"terminalTime\": " << jsonString(calendar::queryTimeText(moment.wallMinute))
      << ", \"skipped\": " << (moment.readings.empty() ? "true" : "false") << ", \"readings\": ";
  // writeList passes only the item, yet momentReadingText wants its position, so this counts
  // along. It stays right because the lambda runs once per reading, in order.
  std::size_t index = 0;
  writeList(out, moment.readings, "   ", [&](const MomentReading& reading) {
    out << "{\"utc\": " << utcText(reading.utcMinute) << ", \"terminal\": ";
    writeLocalType(out, reading.terminal);
    out << ", \"calendar\": ";
    writeLocalType(out, reading.calendar);
    out << ", \"timeText\": " << jsonString(reading.timeText)
        << ", \"answer\": " << (reading.answer ? 1 : 0)
        << ", \"text\": " << jsonString(momentReadingText(moment, index++)) << '}';
  });
  // A skipped time has no reading to carry a text, so the explanation goes on the moment itself.
  if (moment.readings.empty()) {
    out << ", \"text\": " << jsonString(skippedMomentText(moment, view.clocks));
  }
  out << '}';
}

}  // namespace

void writeWeekJson(std::ostream& out, const WeekView& view) {
  const BlockedWeek& week = view.week;
  out << '{' << verdictJsonMembers(verdictOn(view.events))
      << ",\n\"calendarZone\": " << jsonString(view.clocks.calendar().name())
      << ", \"terminalZone\": " << jsonString(view.clocks.terminal().name())
      << ",\n\"query\": {\"currencies\": " << jsonString(view.query.currencies)
      << ", \"importance\": " << jsonString(view.query.importance)
      << ", \"before\": " << view.query.minutesBefore << ", \"after\": " << view.query.minutesAfter
      << "},\n\"events\": " << view.events.size() << ", \"datedEvents\": " << week.datedEvents
      << ", \"undatedEvents\": " << week.undatedEvents
      << ", \"eventsLeftOut\": " << week.eventsLeftOut << ", \"eventsInGaps\": [";
  const char* separator = "";
  for (const std::size_t number : week.eventsInGaps) {
    out << separator << number;
    separator = ", ";
  }
  out << "],\n\"days\": ";
  writeList(out, week.days, "  ", [&](const WeekDay& day) { writeDay(out, view, day); });
  out << ",\n\"clockChanges\": ";
  writeList(out, week.changes, "  ",
            [&](const ClockChange& change) { writeChange(out, view, change); });
  out << ",\n\"at\": ";
  // The key is written either way, as null without --at, so readers can rely on finding it.
  if (view.at != nullptr) {
    writeMoment(out, view, *view.at);
  } else {
    out << "null";
  }
  out << "}\n";
}

}  // namespace quillon::probe
