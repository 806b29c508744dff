/*
 * Prints the week as text for a person to read: a heading with the query, notes and warnings, then
 * each day with its clock difference and blocked windows, and last the --at answer. Moments arrive
 * as UTC minutes and are turned into the terminal's clock only when printed. Where a day's
 * terminal offset changes, its window times also carry their UTC offset, so that a repeated hour
 * can be told apart.
 */
#include "tools/quillon_probe/week_report.h"

#include <string>

#include "calendar/civil_time.h"
#include "tools/quillon_probe/shown_text.h"
#include "tools/quillon_probe/text_table.h"

namespace quillon::probe {

namespace {

std::string quoted(std::string_view text) { return "\"" + calendar::escapeBytes(text) + "\""; }

// The forms are whole phrases, so the verb can agree as well: "1 dated event lies", "2 dated
// events lie".
std::string plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// In a day whose terminal offset changes, the same clock time can mean two moments.
bool terminalOffsetChanges(const WeekDay& day) {
  // Only the terminal's offset counts. A span may also begin because the calendar's clock changed,
  // which leaves the terminal's times unambiguous.
  for (const OffsetSpan& span : day.offsets) {
    if (span.terminal.utcOffset != day.offsets.front().terminal.utcOffset) return true;
  }
  return false;
}

std::string terminalClock(const ClockPair& clocks, std::int64_t utcMinute, bool withOffset) {
  std::string text =
      calendar::clockText(calendar::wallMinuteOf(clocks.terminalWall(utcMinute)).minute);
  // The offset is looked up at this very moment, in seconds, so two equal clock times on either
  // side of a change get different offsets.
  if (withOffset)
    text += " (UTC" + calendar::utcOffsetText(clocks.terminal().at(utcMinute * 60).utcOffset) + ")";
  return text;
}

void printHeading(std::ostream& out, const WeekView& view) {
  const BlockedWeek& week = view.week;
  // Reads the first and last day without a check, so the week must have at least one day.
  out << "week: " << calendar::dayLabel(week.days.front().date) << " to "
      << calendar::dayLabel(week.days.back().date) << ", both included: " << week.days.size()
      << " days of the terminal's clock\n";
  out << "terminal clock: " << view.clocks.terminal().name()
      << "; calendar clock: " << view.clocks.calendar().name() << '\n';
  out << "query: --currencies " << quoted(view.query.currencies) << " --importance "
      << quoted(view.query.importance) << " --before " << view.query.minutesBefore << " --after "
      << view.query.minutesAfter << '\n';
  out << plural(view.events.size(), "event", "events") << ": " << week.datedEvents << " dated";
  if (week.undatedEvents > 0) {
    out << ", " << week.undatedEvents << " without a date a clock can show (they block nothing)";
  }
  out << '\n';
  if (week.datedEvents == 0)
    out << "no dated events: this is the current week, with nothing blocked\n";
  if (week.eventsLeftOut > 0) {
    out << "note: the events spread over more than " << mostCalendarDays << " days; "
        << plural(week.eventsLeftOut, "dated event lies", "dated events lie")
        << " outside the days shown\n";
  }
  for (const std::size_t number : week.eventsInGaps) {
    out << "note: event #" << number
        << " lies in an hour the calendar's clock skips, so no moment ever reaches its time\n";
  }
  for (const ClockChange& change : week.changes) {
    out << "warning: " << clockChangeText(change, view.clocks) << '\n';
  }
  out << "blocked FIRST-LAST: terminal minutes at which IsNearEvent answers 1, both included\n";
}

// "EEST UTC+03:00", for inside brackets.
std::string typeInBrackets(const calendar::LocalType& type) {
  const std::string offset = "UTC" + calendar::utcOffsetText(type.utcOffset);
  // A type without a name of its own is shown by its offset alone, such as "UTC+03:00".
  return hasOwnName(type) ? type.abbreviation + " " + offset : offset;
}

// The day, then one line per stretch over which the difference of the clocks holds.
void printOffsets(std::ostream& out, const WeekView& view, const WeekDay& day) {
  out << calendar::dayLabel(day.date) << '\n';
  for (const OffsetSpan& span : day.offsets) {
    out << "  clocks";
    // A span that opens with the day needs no start time. A later one begins at a change, so its
    // start is always shown with the offset that holds from then on.
    if (span.from != day.from) out << " from " << terminalClock(view.clocks, span.from, true);
    out << ": " << differenceText(span.difference()) << " (terminal "
        << typeInBrackets(span.terminal) << ", calendar " << typeInBrackets(span.calendar) << ")\n";
  }
}

void printWindow(std::ostream& out, const WeekView& view, const BlockedWindow& window,
                 bool withOffset) {
  // Both ends are blocked, hence the added one: a window whose first and last minute are the same
  // lasts 1 minute, not 0.
  const std::int64_t minutes = window.last - window.first + 1;
  // One line shows two clocks: the blocked range is in the terminal's time, while the quoted texts
  // are what the script passes for those same minutes.
  out << "  blocked " << terminalClock(view.clocks, window.first, withOffset) << "-"
      << terminalClock(view.clocks, window.last, withOffset) << "  " << minutes << " min"
      << "  the script passes \"" << scriptTimeText(view.clocks, window.first) << "\" to \""
      << scriptTimeText(view.clocks, window.last) << "\"\n";
  using Align = TextTable::Align;
  // Six columns, matching the six cells of each row below; a column added to one must be added to
  // the other.
  TextTable table({Align::right, Align::left, Align::left, Align::left, Align::left, Align::left});
  for (const WindowEvent& entry : window.events) {
    const CalendarEvent& event = *entry.event;
    table.addRow({"#" + std::to_string(entry.number), shownCell(event.country),
                  shownCell(event.impact), shownCell(event.date), shownCell(event.time),
                  shownCell(event.title)});
  }
  table.print(out, "      ");
}

}  // namespace

void printWeekReport(std::ostream& out, const WeekView& view) {
  printHeading(out, view);
  for (const WeekDay& day : view.week.days) {
    out << '\n';
    printOffsets(out, view, day);
    if (day.windows.empty()) out << "  nothing blocked\n";
    // Decided once for the day, so all its windows are labelled alike, even those far from the
    // change.
    const bool withOffset = terminalOffsetChanges(day);
    for (const BlockedWindow& window : day.windows) printWindow(out, view, window, withOffset);
  }
  if (view.at != nullptr) {
    out << '\n';
    // No readings means the terminal's clock skips that time: the explanation is printed and the
    // loop does nothing. Otherwise each reading gets its own line, so a time shown twice gives
    // two.
    if (view.at->readings.empty()) out << skippedMomentText(*view.at, view.clocks) << '\n';
    for (std::size_t i = 0; i < view.at->readings.size(); ++i) {
      out << momentReadingText(*view.at, i) << '\n';
    }
  }
}

}  // namespace quillon::probe
