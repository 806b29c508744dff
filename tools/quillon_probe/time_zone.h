#pragma once
// A time zone of the system's database (the TZif files under /usr/share/zoneinfo, or $TZDIR),
// read by the probe itself: the library's toolchain has no time-zone database, and glibc takes
// an unknown TZ name silently for UTC, which would hide a misspelt zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/quillon_probe/posix_zone_rule.h"

namespace quillon::probe {

// A change of a zone's offset from UTC.
struct ZoneChange {
  std::int64_t at = 0;  // seconds since 1970-01-01 00:00 UTC
  LocalType before, after;
};

class TimeZone {
 public:
  // The zone named by an IANA name such as "Europe/Athens"; "UTC" is known even without the
  // database. Nothing, with `error` set to one line, for a name that is no zone.
  static std::optional<TimeZone> load(std::string_view name, std::string& error);

  // From the bytes of a TZif file; nothing when they are not one.
  static std::optional<TimeZone> fromTzif(std::string name, std::string_view bytes);

  const std::string& name() const { return name_; }

  // The local type in force at an instant (seconds since 1970-01-01 00:00 UTC).
  LocalType at(std::int64_t instant) const;

  // Every change of the UTC offset with from <= at < to, in order.
  std::vector<ZoneChange> changesBetween(std::int64_t from, std::int64_t to) const;

  // The instants whose local time is `wall` (seconds since 1970-01-01 00:00 of the local
  // clock), earliest first: none in a gap, two in a repeated hour.
  std::vector<std::int64_t> instantsOfWallTime(std::int64_t wall) const;

  // The first instant whose local time is `wall` or later: the change itself when `wall`
  // falls in a gap.
  std::int64_t firstInstantAtOrAfterWallTime(std::int64_t wall) const;

  // The change whose jump forward skips the local time `wall`; nothing when the clock shows it.
  std::optional<ZoneChange> changeSkipping(std::int64_t wall) const;

 private:
  std::string name_;
  std::vector<std::int64_t> times_;      // transition instants, ascending
  std::vector<std::uint8_t> typeIndex_;  // the type each transition starts
  std::vector<LocalType> types_;
  std::optional<PosixZoneRule> rule_;  // for instants after the last transition
};

}  // namespace quillon::probe
