#include "calendar/time_zone.h"

#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include "calendar/civil_time.h"
#include "calendar/zone_data.h"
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

// A rule that goes on for ever changes in the last year too; the compiled files' last change
// is older (2037, or a later one, as Morocco's rules list changes by date up to 2087).
std::int64_t lastYear() { return daysFromCivil({9999, 1, 1}) * secondsPerDay; }

// The zone's last listed change, or nothing when it is older than the horizon: read from the
// compiled files it is the start of the last period; read from the text rules, whose going
// rules never stop, that of the period in force at the end of the last year zic lists.
std::optional<std::int64_t> lastListedChange(const date::time_zone& zone) {
  std::int64_t last = secondsOf(zone.get_info(systemTime(lastInstant)).begin);
  if (last >= lastYear()) {
    const std::int32_t year = lastListedYear(zone.name());
    const std::int64_t endOfYear = daysFromCivil({year + 1, 1, 1}) * secondsPerDay - 1;
    last = secondsOf(zone.get_info(systemTime(endOfYear)).begin);
  }
  if (last < listingHorizon()) return std::nullopt;
  return last;
}

// The period in force at an instant, none starting after the last listed change: the one that
// change starts lasts for ever, as it does in the compiled files.
date::sys_info periodAt(const date::time_zone& zone, const std::optional<std::int64_t>& until,
                        std::int64_t instant) {
  if (!until || instant < *until) return zone.get_info(systemTime(instant));
  date::sys_info last = zone.get_info(systemTime(*until));
  last.end = date::sys_seconds::max();
  return last;
}

// The periods a wall time of the zone's own clock falls in, read the same way.
date::local_info periodsAt(const date::time_zone& zone, const std::optional<std::int64_t>& until,
                           std::int64_t zoneWall) {
  date::local_info info = zone.get_info(localTime(zoneWall));
  if (!until) return info;
  const auto clamp = [&](date::sys_info& period) {
    if (secondsOf(period.begin) >= *until) period = periodAt(zone, until, *until);
  };
  clamp(info.first);
  if (info.result == date::local_info::unique) return info;
  clamp(info.second);
  // A change after the last listed one does not happen: the wall time is read once.
  if (info.first.begin == info.second.begin) {
    info.result = date::local_info::unique;
    info.second = date::sys_info{};
  }
  return info;
}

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
  prepareZoneData();
  try {
    date::get_tzdb();
  } catch (const std::exception&) {
    error = unknownZoneText(text, "the zone data cannot be read");
    return std::nullopt;
  }
  try {
    zone.zone_ = date::locate_zone(setting->name);
    // A zone's file is read on first use: read it here, so that a broken one is refused now
    // rather than failing a reading later.
    zone.listedUntil_ = lastListedChange(*zone.zone_);
  } catch (const std::exception&) {
    error = unknownZoneText(text, "not a zone of the system's zone database");
    return std::nullopt;
  }
  return zone;
}

LocalType TimeZone::at(std::int64_t instant) const {
  if (zone_ == nullptr) return shiftedType(0, false, "UTC", shift_);
  const date::sys_info info = periodAt(*zone_, listedUntil_, instant);
  return shiftedType(static_cast<std::int32_t>(info.offset.count()), info.save.count() != 0,
                     info.abbrev, shift_);
}

std::vector<ZoneChange> TimeZone::changesBetween(std::int64_t from, std::int64_t to) const {
  std::vector<ZoneChange> changes;
  if (zone_ == nullptr || from >= to) return changes;
  date::sys_info info = periodAt(*zone_, listedUntil_, from);
  LocalType current = at(from);
  if (secondsOf(info.begin) == from) {
    const LocalType before = at(from - 1);
    if (before.utcOffset != current.utcOffset) changes.push_back({from, before, current});
  }
  // The library's periods also end where only the abbreviation or the daylight flag changes;
  // only a new offset moves the clock.
  while (secondsOf(info.end) < to) {
    const std::int64_t change = secondsOf(info.end);
    info = periodAt(*zone_, listedUntil_, change);
    LocalType next = at(change);
    if (next.utcOffset != current.utcOffset) changes.push_back({change, current, next});
    current = std::move(next);
  }
  return changes;
}

std::vector<std::int64_t> TimeZone::instantsOfWallTime(std::int64_t wall) const {
  const std::int64_t zoneWall = wall - shift_;
  if (zone_ == nullptr) return {zoneWall};
  const date::local_info info = periodsAt(*zone_, listedUntil_, zoneWall);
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
  return zoneWall - periodsAt(*zone_, listedUntil_, zoneWall).first.offset.count();
}

std::int64_t TimeZone::firstInstantAtOrAfterWallTime(std::int64_t wall) const {
  const std::vector<std::int64_t> instants = instantsOfWallTime(wall);
  if (!instants.empty()) return instants.front();
  const date::local_info info = periodsAt(*zone_, listedUntil_, wall - shift_);
  return secondsOf(info.second.begin);
}

std::optional<ZoneChange> TimeZone::changeSkipping(std::int64_t wall) const {
  if (zone_ == nullptr) return std::nullopt;
  const date::local_info info = periodsAt(*zone_, listedUntil_, wall - shift_);
  if (info.result != date::local_info::nonexistent) return std::nullopt;
  const std::int64_t change = secondsOf(info.second.begin);
  return ZoneChange{change, at(change - 1), at(change)};
}

}  // namespace quillon::calendar
