/*
 * Runs the week command from computation to exit status. The week is computed first and refused if
 * it reaches past the changes listed for either zone, so no output is written for a week whose
 * clock is unknown. The optional --at moment is then read, and one WeekView carries everything to
 * the picture, JSON and text writers. The picture goes first: if it fails, or is itself standard
 * output, neither JSON nor text follows.
 */
#include "tools/quillon_probe/week_command.h"

#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "calendar/civil_time.h"
#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/command_line.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/library_verdict.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/week_json.h"
#include "tools/quillon_probe/week_report.h"
#include "tools/quillon_probe/week_svg.h"

namespace quillon::probe {

namespace {

// The week's readings are known only up to the last change the database lists for a zone that
// keeps changing; past it the date library would show the last offset for ever. The reason,
// when the week reaches there.
std::optional<std::string> weekPastTheList(const BlockedWeek& week, const ClockPair& clocks) {
  if (week.days.empty()) return std::nullopt;
  // A day's `to` is a UTC minute just past its end, while the zone's limit is in seconds, hence
  // the factor 60.
  const std::int64_t end = week.days.back().to * 60;
  for (const calendar::TimeZone* zone : {&clocks.calendar(), &clocks.terminal()}) {
    // A zone without a limit passes. An end equal to the limit passes too, since the end itself is
    // not part of the week.
    if (zone->listedUntil() && end > *zone->listedUntil()) {
      return "the week reaches past " +
             calendar::isoDate(calendar::civilFromDays(
                 calendar::floorDiv(*zone->listedUntil(), calendar::secondsPerDay))) +
             ", the last change the system's zone database lists for " +
             calendar::escapeBytes(zone->name()) + ", so its clock there is not known";
    }
  }
  return std::nullopt;
}

}  // namespace

int runWeekCommand(const WeekCommand& command, const calendar::TimeZone& calendarZone,
                   const calendar::TimeZone& terminalZone, const EventList& events) {
  const ClockPair clocks(calendarZone, terminalZone);
  BlockedWeek week;
  try {
    week = computeBlockedWeek(events, command.query, clocks,
                              static_cast<std::int64_t>(std::time(nullptr)));
  } catch (const std::logic_error& error) {
    std::cerr << "quillon-probe: " << error.what() << " (a fault in the probe; please report it)\n";
    return exitDisagreement;
  }
  if (const std::optional<std::string> past = weekPastTheList(week, clocks)) {
    std::cerr << "quillon-probe: " << *past << '\n';
    return exitFailed;
  }
  std::optional<TerminalMoment> moment;
  // Without --at the view gets a null pointer, which the writers test. With it, the view points
  // into this optional, which must therefore outlive the view.
  if (command.at) moment = readTerminalMoment(events, command.query, clocks, *command.at);
  const WeekView view{events, command.query, clocks, week, moment ? &*moment : nullptr};
  if (command.picture) {
    std::ostringstream picture;
    writeWeekSvg(picture, view);
    std::string error;
    if (!writeOutput(*command.picture, picture.str(), error)) {
      std::cerr << "quillon-probe: cannot write the picture to " << error << '\n';
      return exitFailed;
    }
    // On standard output the picture is the whole output.
    if (command.picture->kind == OutputTarget::Kind::standardOutput) return exitDone;
  }
  // The JSON carries the verdict as members of its object, so the verdict is printed separately
  // only for text; otherwise standard output would not be one JSON value.
  if (command.json) {
    writeWeekJson(std::cout, view);
  } else {
    printVerdict(std::cout, verdictOn(events));
    printWeekReport(std::cout, view);
    if (command.picture)
      std::cout << "\npicture: " << calendar::escapeBytes(command.picture->path) << '\n';
  }
  return finishOutput();
}

}  // namespace quillon::probe
