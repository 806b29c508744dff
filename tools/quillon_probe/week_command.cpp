#include "tools/quillon_probe/week_command.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
#include "tools/quillon_probe/civil_time.h"
#include "tools/quillon_probe/exit_status.h"
#include "tools/quillon_probe/text_table.h"
#include "tools/quillon_probe/week_json.h"
#include "tools/quillon_probe/week_report.h"
#include "tools/quillon_probe/week_svg.h"

namespace quillon::probe {

namespace {

// Written beside the target and renamed over it, so a failed write leaves no half picture.
bool writeSvgFile(const std::string& path, const WeekView& view) {
  const std::string partial = path + ".partial";
  {
    std::ofstream file(partial, std::ios::binary | std::ios::trunc);
    if (!file) return false;
    writeWeekSvg(file, view);
    file.flush();
    if (!file) {
      std::remove(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

// The week's readings are known only up to the last change the database lists for a zone that
// keeps changing; past it the date library would show the last offset for ever. The reason,
// when the week reaches there.
std::optional<std::string> weekPastTheList(const BlockedWeek& week, const ClockPair& clocks) {
  if (week.days.empty()) return std::nullopt;
  const std::int64_t end = week.days.back().to * 60;
  for (const TimeZone* zone : {&clocks.calendar(), &clocks.terminal()}) {
    if (zone->listedUntil() && end > *zone->listedUntil()) {
      return "the week reaches past " +
             isoDate(civilFromDays(floorDiv(*zone->listedUntil(), secondsPerDay))) +
             ", the last change the system's zone database lists for " + escapeBytes(zone->name()) +
             ", so its clock there is not known";
    }
  }
  return std::nullopt;
}

}  // namespace

int runWeekCommand(const WeekCommand& command, const TimeZone& calendarZone,
                   const TimeZone& terminalZone, std::string text) {
  EventList events;
  parseCalendar(std::move(text), events);
  events.buildIndex();  // queried as the library queries it; without the index it walks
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
  if (command.at) moment = readTerminalMoment(events, command.query, clocks, *command.at);
  const WeekView view{events, command.query, clocks, week, moment ? &*moment : nullptr};
  if (command.svgPath && !writeSvgFile(*command.svgPath, view)) {
    std::cerr << "quillon-probe: cannot write the picture to '" << escapeBytes(*command.svgPath)
              << "'\n";
    return exitFailed;
  }
  if (command.json) {
    writeWeekJson(std::cout, view);
  } else {
    printWeekReport(std::cout, view);
    if (command.svgPath) std::cout << "\npicture: " << escapeBytes(*command.svgPath) << '\n';
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quillon-probe: cannot write the output\n";
    return exitFailed;
  }
  return exitDone;
}

}  // namespace quillon::probe
