// The zone rules on Windows, which has no database the date library reads: the IANA text files
// in a folder of their own, "tzdata" beside the program unless the program names another.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <date/tz.h>
#include <windows.h>

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "calendar/time_zone.h"
#include "calendar/zone_data.h"

namespace quillon::calendar {

namespace {

std::mutex zoneDataLock;
// The folder given to the date library (which does not tell it), empty until one is; guarded by
// zoneDataLock.
std::string zoneDataFolder;
bool zoneDataChosen = false;

// The folder of the running program in the narrow code page the date library opens files with;
// empty when the system does not tell it.
std::string programFolder() {
  std::vector<wchar_t> path(MAX_PATH);
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t slash = std::wstring_view(path.data(), path.size()).find_last_of(L"\\/");
  const int wide = static_cast<int>(slash == std::wstring_view::npos ? 0 : slash);
  const int narrow =
      WideCharToMultiByte(CP_ACP, 0, path.data(), wide, nullptr, 0, nullptr, nullptr);
  std::string folder(static_cast<std::size_t>(narrow), '\0');
  WideCharToMultiByte(CP_ACP, 0, path.data(), wide, folder.data(), narrow, nullptr, nullptr);
  return folder;
}

// A year as the rules write one ("2086"); nothing for "min", "max", "only" or a time.
std::optional<int> yearOf(const std::string& word) {
  int year = 0;
  const auto [end, failure] = std::from_chars(word.data(), word.data() + word.size(), year);
  if (failure != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return year;
}

// What zic takes a zone's last listed year from: the years its rule sets name and the years
// its lines end in.
struct ZoneYears {
  std::vector<std::string> ruleSets;
  int lastYear = 0;
};

struct RuleYears {
  std::map<std::string, int> ruleSets;  // the greatest year each rule set names
  std::map<std::string, ZoneYears> zones;
};

// One line of a zone (the first one's name and offset taken off): RULES FORMAT [UNTIL...].
void addZoneLine(ZoneYears& zone, const std::vector<std::string>& fields) {
  if (!fields.empty() && fields[0] != "-" && fields[0].find(':') == std::string::npos) {
    zone.ruleSets.push_back(fields[0]);
  }
  if (fields.size() > 2) zone.lastYear = std::max(zone.lastYear, yearOf(fields[2]).value_or(0));
}

// The years of every zone's rules in the text files the date library reads.
RuleYears readRuleYears(const std::string& folder) {
  RuleYears years;
  for (const char* name : {"africa", "antarctica", "asia", "australasia", "backward", "etcetera",
                           "europe", "northamerica", "southamerica"}) {
    std::ifstream file(folder + "\\" + name);
    std::string line;
    ZoneYears* zone = nullptr;  // the zone whose lines follow
    while (std::getline(file, line)) {
      const bool continued = !line.empty() && (line[0] == ' ' || line[0] == '\t');
      std::istringstream words(line.substr(0, line.find('#')));
      std::vector<std::string> fields;
      for (std::string word; words >> word;) fields.push_back(word);
      if (fields.empty()) continue;
      if (continued && zone != nullptr) {
        addZoneLine(*zone, {fields.begin() + 1, fields.end()});
      } else if (fields[0] == "Zone" && fields.size() > 3) {
        zone = &years.zones[fields[1]];
        addZoneLine(*zone, {fields.begin() + 3, fields.end()});
      } else {
        zone = nullptr;
        if (fields[0] == "Rule" && fields.size() > 3) {
          int& year = years.ruleSets[fields[1]];
          year = std::max({year, yearOf(fields[2]).value_or(0), yearOf(fields[3]).value_or(0)});
        }
      }
    }
  }
  return years;
}

}  // namespace

void useZoneData(const std::string& folder) {
  try {
    const std::lock_guard<std::mutex> hold(zoneDataLock);
    zoneDataFolder = folder;
    date::set_install(zoneDataFolder);
    zoneDataChosen = true;
  } catch (const std::exception&) {
    // Out of memory for the folder's name: the data is looked for where it was.
  }
}

void prepareZoneData() {
  try {
    const std::lock_guard<std::mutex> hold(zoneDataLock);
    if (zoneDataChosen) return;
    zoneDataFolder = programFolder() + "\\tzdata";
    date::set_install(zoneDataFolder);
    zoneDataChosen = true;
  } catch (const std::exception&) {
  }
}

int lastListedYear(const std::string& zone) {
  // zic lists the changes of going rules up to 2037 at least.
  constexpr int listedAtLeastUntil = 2037;
  try {
    const std::lock_guard<std::mutex> hold(zoneDataLock);
    static const RuleYears years = readRuleYears(zoneDataFolder);
    const auto found = years.zones.find(zone);
    if (found == years.zones.end()) return listedAtLeastUntil;
    int last = std::max(listedAtLeastUntil, found->second.lastYear);
    for (const std::string& ruleSet : found->second.ruleSets) {
      const auto rules = years.ruleSets.find(ruleSet);
      if (rules != years.ruleSets.end()) last = std::max(last, rules->second);
    }
    return last;
  } catch (const std::exception&) {
    return listedAtLeastUntil;
  }
}

std::string zoneDataVersion() {
  prepareZoneData();
  try {
    std::string folder;
    {
      const std::lock_guard<std::mutex> hold(zoneDataLock);
      folder = zoneDataFolder;
    }
    std::ifstream file(folder + "\\version");
    std::string version;
    if (file >> version) return version;
  } catch (const std::exception&) {
  }
  return "missing";
}

}  // namespace quillon::calendar
