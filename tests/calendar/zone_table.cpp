// Prints what the engine's clocks read, for the same program built natively and for Windows to
// be compared line by line (compare_zone_tables.py): the two read the same tzdata release, one
// from the compiled files, the other from the text rules. Reads its questions from the standard
// input, one a line:
//   zone NAME        the zone's last listed change, every change from 1970 on, and its
//                    readings for five years past the list
//   pair CAL TERM    every half hour of 2026 to 2028 on the clock CAL moved to the clock TERM,
//                    as the conversion moves an event's time, and every six hours around the
//                    end of the list
// and prints the zone data's release first.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "calendar/civil_time.h"
#include "calendar/time_zone.h"

namespace {

using quillon::calendar::civilFromDays;
using quillon::calendar::daysFromCivil;
using quillon::calendar::floorDiv;
using quillon::calendar::floorMod;
using quillon::calendar::isoDate;
using quillon::calendar::LocalType;
using quillon::calendar::secondsPerDay;
using quillon::calendar::TimeZone;

std::int64_t startOf(std::int32_t year, std::int32_t month = 1, std::int32_t day = 1) {
  return daysFromCivil({year, month, day}) * secondsPerDay;
}

// "2026-03-08T07:00:00": seconds since 1970 on any clock.
std::string timeText(std::int64_t seconds) {
  const std::int64_t second = floorMod(seconds, secondsPerDay);
  char clock[16];
  std::snprintf(clock, sizeof clock, "T%02d:%02d:%02d", static_cast<int>(second / 3600),
                static_cast<int>(second / 60 % 60), static_cast<int>(second % 60));
  return isoDate(civilFromDays(floorDiv(seconds, secondsPerDay))) + clock;
}

std::string typeText(const LocalType& type) {
  return std::to_string(type.utcOffset) + (type.daylight ? " dst " : " std ") + type.abbreviation;
}

std::string untilText(const TimeZone& zone) {
  return zone.listedUntil() ? timeText(*zone.listedUntil()) : "none";
}

std::optional<TimeZone> loaded(const std::string& name, std::ostream& out) {
  std::string error;
  std::optional<TimeZone> zone = TimeZone::load(name, error);
  if (!zone) out << "unknown " << name << ": " << error << "\n";
  return zone;
}

void printZone(const std::string& name, std::ostream& out) {
  const std::optional<TimeZone> zone = loaded(name, out);
  if (!zone) return;
  out << "zone " << name << " until " << untilText(*zone) << "\n";
  const std::int64_t end = zone->listedUntil() ? *zone->listedUntil() + 1 : startOf(2038);
  out << "at " << timeText(startOf(1970)) << " " << typeText(zone->at(startOf(1970))) << "\n";
  for (const auto& change : zone->changesBetween(startOf(1970), end)) {
    out << "change " << timeText(change.at) << " " << typeText(change.before) << " -> "
        << typeText(change.after) << "\n";
  }
  // Past the list, the compiled files and the text rules read alike: as at the last change.
  for (std::int64_t day = 0; day < 5 * 366; day += 61) {
    const std::int64_t instant = end + day * secondsPerDay;
    out << "at " << timeText(instant) << " " << typeText(zone->at(instant)) << "\n";
  }
  out << "changes past the list " << zone->changesBetween(end, startOf(2045)).size() << "\n";
}

// One wall time of the calendar's clock, as the conversion reads it: the instants it stands for,
// the one it is taken as, refused past either clock's list, else the terminal clock's reading.
void printConversion(const TimeZone& calendar, const TimeZone& terminal, std::int64_t wall,
                     std::ostream& out) {
  const std::vector<std::int64_t> instants = calendar.instantsOfWallTime(wall);
  const std::int64_t instant = calendar.instantOfWallTime(wall);
  out << timeText(wall) << " " << instants.size();
  if (instants.empty()) out << " gap to " << timeText(calendar.firstInstantAtOrAfterWallTime(wall));
  for (const TimeZone* zone : {&calendar, &terminal}) {
    if (zone->listedUntil() && instant >= *zone->listedUntil()) {
      out << " refused by " << zone->name() << "\n";
      return;
    }
  }
  const LocalType type = terminal.at(instant);
  out << " " << timeText(instant) << "Z " << timeText(instant + type.utcOffset) << " "
      << typeText(type) << "\n";
}

void printPair(const std::string& calendarName, const std::string& terminalName,
               std::ostream& out) {
  const std::optional<TimeZone> calendar = loaded(calendarName, out);
  const std::optional<TimeZone> terminal = loaded(terminalName, out);
  if (!calendar || !terminal) return;
  out << "pair " << calendarName << " " << terminalName << "\n";
  for (std::int64_t wall = startOf(2026); wall < startOf(2029); wall += 1800) {
    printConversion(*calendar, *terminal, wall, out);
  }
  for (std::int64_t wall = startOf(2037, 9); wall < startOf(2038, 7); wall += 6 * 3600) {
    printConversion(*calendar, *terminal, wall, out);
  }
}

}  // namespace

int main() {
  std::ostringstream out;
  out << "version " << quillon::calendar::zoneDataVersion() << "\n";
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream words(line);
    std::string kind, first, second;
    words >> kind >> first >> second;
    if (kind == "zone" && !first.empty()) {
      printZone(first, out);
    } else if (kind == "pair" && !second.empty()) {
      printPair(first, second, out);
    } else if (!kind.empty()) {
      std::cerr << "zone_table: not a question: " << line << "\n";
      return 2;
    }
  }
  const std::string text = out.str();
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0
             ? 0
             : 1;
}
