#include "tools/quillon_probe/week_command.h"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <utility>

#include "newsfilter/calendar_event.h"
#include "newsfilter/event_list.h"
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
