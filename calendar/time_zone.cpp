#include "calendar/time_zone.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "calendar/civil_time.h"
#include "calendar/zone_setting.h"

namespace quillon::calendar {

namespace {

date::sys_seconds systemTime(std::int64_t instant) {
  return date::sys_seconds{std::chrono::seconds{instant}};
}

date::local_seconds localTime(std::int64_t wall) {
  return date::local_seconds{std::chrono::seconds{wall}};
}

std::int64_t secondsOf(date::sys_seconds time) { return time.time_since_epoch().count(); }

// The last second of year 9999: the zone's final period is the one in force then.
constexpr std::int64_t lastInstant = 253402300799;

// Zone files list the changes of a zone whose rule goes on up to 2037; a zone whose last listed
// change is older keeps its offset from then on.
std::int64_t listingHorizon() { return daysFromCivil({2037, 1, 1}) * secondsPerDay; }

bool hasOwnAbbreviation(const std::string& abbreviation) {
  return !abbreviation.empty() && abbreviation[0] != '+' && abbreviation[0] != '-' &&
         abbreviation != "UTC";
}

// "+03", "+0530", "-0330": how the database names a type that has only an offset.
std::string offsetAbbreviation(std::int32_t offset) {
  const std::int32_t minutes = (offset < 0 ? -offset : offset) / 60;
  char text[16];
  if (minutes % 60 == 0) {
    std::snprintf(text, sizeof text, "%c%02d", offset < 0 ? '-' : '+', minutes / 60);
  } else {
    std::snprintf(text, sizeof text, "%c%02d%02d", offset < 0 ? '-' : '+', minutes / 60,
                  minutes % 60);
  }
  return text;
}

// "+07:00", the shift as the clock's name writes it.
std::string shiftText(std::int32_t shift) {
  const std::int32_t minutes = (shift < 0 ? -shift : shift) / 60;
  char text[16];
  std::snprintf(text, sizeof text, "%c%02d:%02d", shift < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

// A shifted clock keeps its zone's daylight flag; its abbreviation is the zone's with the shift
// ("EDT+07:00"), or only the offset where the zone's own is only an offset too.
LocalType shiftedType(std::int32_t offset, bool daylight, std::string abbreviation,
                      std::int32_t shift) {
  if (shift == 0) return {offset, daylight, std::move(abbreviation)};
  const std::int32_t shifted = offset + shift;
  if (hasOwnAbbreviation(abbreviation)) return {shifted, daylight, abbreviation + shiftText(shift)};
  return {shifted, daylight, offsetAbbreviation(shifted)};
}

}  // namespace

std::optional<TimeZone> TimeZone::load(std::string_view text, std::string& error) {
  const std::optional<ZoneSetting> setting = parseZoneSetting(text, error);
  if (!setting) return std::nullopt;
  TimeZone zone;
  zone.name_ = std::string(text);
  zone.shift_ = setting->shift;
  if (setting->name == "UTC") return zone;
  try {
    zone.zone_ = date::locate_zone(setting->name);
    // A zone's file is read on first use: read it here, so that a broken one is refused now
    // rather than failing a reading later.
    const date::sys_info last = zone.zone_->get_info(systemTime(lastInstant));
    if (secondsOf(last.begin) >= listingHorizon()) zone.listedUntil_ = secondsOf(last.begin);
  } catch (const std::exception&) {
    error = unknownZoneText(text, "not a zone of the system's zone database");
    return std::nullopt;
  }
  return zone;
}

LocalType TimeZone::at(std::int64_t instant) const {
  if (zone_ == nullptr) return shiftedType(0, false, "UTC", shift_);
  const date::sys_info info = zone_->get_info(systemTime(instant));
  return shiftedType(static_cast<std::int32_t>(info.offset.count()), info.save.count() != 0,
                     info.abbrev, shift_);
}

std::vector<ZoneChange> TimeZone::changesBetween(std::int64_t from, std::int64_t to) const {
  std::vector<ZoneChange> changes;
  if (zone_ == nullptr || from >= to) return changes;
  date::sys_info info = zone_->get_info(systemTime(from));
  LocalType current = at(from);
  if (secondsOf(info.begin) == from) {
    const LocalType before = at(from - 1);
    if (before.utcOffset != current.utcOffset) changes.push_back({from, before, current});
  }
  // The library's periods also end where only the abbreviation or the daylight flag changes;
  // only a new offset moves the clock.
  while (secondsOf(info.end) < to) {
    const std::int64_t change = secondsOf(info.end);
    info = zone_->get_info(info.end);
    LocalType next = at(change);
    if (next.utcOffset != current.utcOffset) changes.push_back({change, current, next});
    current = std::move(next);
  }
  return changes;
}

std::vector<std::int64_t> TimeZone::instantsOfWallTime(std::int64_t wall) const {
  const std::int64_t zoneWall = wall - shift_;
  if (zone_ == nullptr) return {zoneWall};
  const date::local_info info = zone_->get_info(localTime(zoneWall));
  switch (info.result) {
    case date::local_info::unique:
      return {zoneWall - info.first.offset.count()};
    case date::local_info::ambiguous: {
      std::vector<std::int64_t> instants = {zoneWall - info.first.offset.count(),
                                            zoneWall - info.second.offset.count()};
      std::sort(instants.begin(), instants.end());
      return instants;
    }
    default:
      return {};
  }
}

std::int64_t TimeZone::instantOfWallTime(std::int64_t wall) const {
  const std::int64_t zoneWall = wall - shift_;
  if (zone_ == nullptr) return zoneWall;
  // In a gap and in a repeated hour alike, `first` is the period before the change.
  return zoneWall - zone_->get_info(localTime(zoneWall)).first.offset.count();
}

std::int64_t TimeZone::firstInstantAtOrAfterWallTime(std::int64_t wall) const {
  const std::vector<std::int64_t> instants = instantsOfWallTime(wall);
  if (!instants.empty()) return instants.front();
  const date::local_info info = zone_->get_info(localTime(wall - shift_));
  return secondsOf(info.second.begin);
}

std::optional<ZoneChange> TimeZone::changeSkipping(std::int64_t wall) const {
  if (zone_ == nullptr) return std::nullopt;
  const date::local_info info = zone_->get_info(localTime(wall - shift_));
  if (info.result != date::local_info::nonexistent) return std::nullopt;
  const std::int64_t change = secondsOf(info.second.begin);
  return ZoneChange{change, at(change - 1), at(change)};
}

}  // namespace quillon::calendar
