// The zone rules of a system with a database of its own (Linux): the date library reads its
// compiled files where they are, so there is nothing to point it at.
#include <exception>
#include <fstream>
#include <string>

#include "calendar/time_zone.h"
#include "calendar/zone_data.h"

namespace quillon::calendar {

void useZoneData(const std::string&) {}

void prepareZoneData() {}

int lastListedYear(const std::string&) { return 2037; }

std::string zoneDataVersion() {
  try {
    // The text form of the compiled files, installed beside them, starts "# version 2025b".
    std::ifstream file("/usr/share/zoneinfo/tzdata.zi");
    std::string hash, word, version;
    if (file >> hash >> word >> version && hash == "#" && word == "version") return version;
  } catch (const std::exception&) {
  }
  return "system";
}

}  // namespace quillon::calendar
