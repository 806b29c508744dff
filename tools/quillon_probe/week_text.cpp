/*
 * Builds the English sentences for the two clocks of a week: the terminal's and the calendar's.
 * Offsets and instants are in seconds and wall times in minutes, so each sentence first converts
 * to wall minutes, then splits these into a day and a minute of the day for the label and clock
 * text. The local type and difference texts are the building blocks that the longer sentences join
 * together. Nothing here keeps state; each result depends on the arguments alone.
 */
#include "tools/quillon_probe/week_text.h"

#include "calendar/civil_time.h"

namespace quillon::probe {

namespace {

// Seconds in, minutes out. Flooring keeps times before the epoch in the right minute: -30 with
// offset 0 gives -1, not 0.
std::int64_t wallMinuteAt(std::int64_t instant, const calendar::LocalType& type) {
  return calendar::floorDiv(instant + type.utcOffset, 60);
}

}  // namespace

// Rejecting "UTC" keeps localTypeText from naming the offset twice, and an empty abbreviation also
// falls back to the offset alone.
bool hasOwnName(const calendar::LocalType& type) {
  return !type.abbreviation.empty() && type.abbreviation[0] != '+' && type.abbreviation[0] != '-' &&
         type.abbreviation != "UTC";
}

std::string localTypeText(const calendar::LocalType& type) {
  const std::string offset = "UTC" + calendar::utcOffsetText(type.utcOffset);
  return hasOwnName(type) ? type.abbreviation + " (" + offset + ")" : offset;
}

std::string differenceText(std::int64_t calendarMinusTerminal) {
  if (calendarMinusTerminal == 0) return "calendar = terminal";
  const std::string text = calendar::clockDifferenceText(calendarMinusTerminal);
  // Splits off the leading sign to set it apart: "-7:00" becomes "- 7:00". Zero has returned
  // above.
  return "calendar = terminal " + text.substr(0, 1) + " " + text.substr(1);
}

std::string clockChangeText(const ClockChange& change, const ClockPair& clocks) {
  const bool calendar = change.role == ClockRole::calendar;
  const calendar::TimeZone& zone = calendar ? clocks.calendar() : clocks.terminal();
  const std::int64_t at = change.change.at;
  // Rounds up so that a change within a minute is looked up at the first whole minute not before
  // it; rounding down would land ahead of the change.
  const std::int64_t utcMinute = calendar::ceilDiv(at, 60);
  const calendar::WallMinute terminal = calendar::wallMinuteOf(clocks.terminalWall(utcMinute));
  // Both readings use the same instant with different offsets: at 3600, offsets 7200 and 10800
  // give minutes 180 and 240, so 03:00 to 04:00.
  const calendar::WallMinute before =
      calendar::wallMinuteOf(wallMinuteAt(at, change.change.before));
  const calendar::WallMinute after = calendar::wallMinuteOf(wallMinuteAt(at, change.change.after));
  const bool forward = change.change.after.utcOffset > change.change.before.utcOffset;
  std::string text =
      "clock change on " + calendar::dayLabel(terminal.days) + " at " +
      calendar::clockText(terminal.minute) + " terminal time: " + zone.name() + " (the " +
      (calendar ? "calendar's" : "terminal's") + " zone) goes from " +
      localTypeText(change.change.before) + " to " + localTypeText(change.change.after) +
      ", its clock " + (forward ? "jumping forward" : "going back") + " from " +
      calendar::clockText(before.minute) + " to " + calendar::clockText(after.minute);
  // The calendar's clock can be on another date than the terminal day named at the start.
  if (calendar) text += " on " + calendar::dayLabel(before.days);
  text += "; " + differenceText(change.differenceBefore) + " before, " +
          differenceText(change.differenceAfter) + " after";
  if (change.differenceBefore == change.differenceAfter) text += " (both clocks change together)";
  return text;
}

std::string terminalMomentText(const ClockPair& clocks, std::int64_t utcMinute) {
  const calendar::WallMinute wall = calendar::wallMinuteOf(clocks.terminalWall(utcMinute));
  // The zone lookup takes seconds, hence the factor 60. The local type tells apart the two passes
  // of a repeated hour.
  return calendar::dayLabel(wall.days) + " " + calendar::clockText(wall.minute) + " " +
         localTypeText(clocks.terminal().at(utcMinute * 60));
}

// The index must be below the number of readings; it isn't checked here.
std::string momentReadingText(const TerminalMoment& moment, std::size_t index) {
  const MomentReading& reading = moment.readings[index];
  const calendar::WallMinute wall = calendar::wallMinuteOf(moment.wallMinute);
  std::string text = "at " + calendar::dayLabel(wall.days) + " " +
                     calendar::clockText(wall.minute) + " " + localTypeText(reading.terminal);
  if (moment.readings.size() > 1) {
    text += index == 0 ? " (the first of the two times the terminal's clock shows it)"
                       : " (the second time the terminal's clock shows it)";
  }
  return text + ": calendar clock " + localTypeText(reading.calendar) + ", the script passes \"" +
         reading.timeText + "\"; IsNearEvent answers " + (reading.answer ? "1" : "0");
}

std::string skippedMomentText(const TerminalMoment& moment, const ClockPair& clocks) {
  const calendar::WallMinute wall = calendar::wallMinuteOf(moment.wallMinute);
  std::string text = "at " + calendar::dayLabel(wall.days) + " " +
                     calendar::clockText(wall.minute) + ": " + clocks.terminal().name() +
                     " skips this time";
  // Without a known change the sentence leaves out the jump and still reads whole.
  if (moment.skippedBy) {
    const calendar::ZoneChange& change = *moment.skippedBy;
    text +=
        ", its clock jumping from " +
        calendar::clockText(calendar::wallMinuteOf(wallMinuteAt(change.at, change.before)).minute) +
        " to " +
        calendar::clockText(calendar::wallMinuteOf(wallMinuteAt(change.at, change.after)).minute);
  }
  return text + ", so the terminal never shows it and the script passes nothing for it";
}

}  // namespace quillon::probe
