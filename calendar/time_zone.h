#pragma once
// A clock: a zone of the system's zone database (read through the date library's tz.h), or
// UTC, optionally shifted by a fixed amount. "America/New_York+07:00" is New York's clock plus
// seven hours, the clock most trading servers keep; "UTC+02:00" a plain fixed offset.
//
// Windows has no zone database of the date library's kind: there the library reads the IANA
// text files of the same tzdata release from a folder, by default "tzdata" beside the program,
// and a zone reads as the compiled files on Linux read it, past the end of their list too (see
// listedUntil).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace date {
class time_zone;
}

namespace quillon::calendar {

// The folder the zone rules are read from where the system has no database of its own
// (Windows: the IANA text files, "version" and "windowsZones.xml"); nothing on Linux, which
// reads the system's. Takes effect only when called before the first zone is loaded; the
// folder is named in the system's narrow code page. Never throws.
void useZoneData(const std::string& folder);

// The tzdata release the zones are read from, "2025b": on Windows the zone data's "version"
// file ("missing" when it cannot be read), on Linux the system's (its tzdata.zi), or "system"
// when the system does not say. Never throws.
std::string zoneDataVersion();

// One kind of local time: its offset from UTC, whether it is daylight-saving time, and its
// abbreviation ("EEST", "+0530").
struct LocalType {
  std::int32_t utcOffset = 0;  // seconds east of UTC
  bool daylight = false;
  std::string abbreviation;
  friend bool operator==(const LocalType&, const LocalType&) = default;
};

// A change of a clock's offset from UTC.
struct ZoneChange {
  std::int64_t at = 0;  // seconds since 1970-01-01 00:00 UTC
  LocalType before, after;
};

class TimeZone {
 public:
  // A clock written NAME or NAME+HH:MM or NAME-HH:MM, NAME being an IANA zone name such as
  // "Europe/Athens" or "UTC" (known even without the database), the shift at most 23:59.
  // Nothing, with `error` set to one line, for anything else.
  static std::optional<TimeZone> load(std::string_view zone, std::string& error);

  // The clock as it was given.
  const std::string& name() const { return name_; }

  // The local type in force at an instant (seconds since 1970-01-01 00:00 UTC).
  LocalType at(std::int64_t instant) const;

  // Every change of the UTC offset with from <= at < to, in order.
  std::vector<ZoneChange> changesBetween(std::int64_t from, std::int64_t to) const;

  // The instants whose local time is `wall` (seconds since 1970-01-01 00:00 of the local
  // clock), earliest first: none in a gap, two in a repeated hour.
  std::vector<std::int64_t> instantsOfWallTime(std::int64_t wall) const;

  // The one instant a wall time stands for when it is read with the offset in force before any
  // change around it: a time in a gap lands as far after the change as it lies after the jump's
  // start, a time in a repeated hour is its first occurrence (Python's zoneinfo with fold=0).
  std::int64_t instantOfWallTime(std::int64_t wall) const;

  // The first instant whose local time is `wall` or later: the change itself when `wall`
  // falls in a gap.
  std::int64_t firstInstantAtOrAfterWallTime(std::int64_t wall) const;

  // The change whose jump forward skips the local time `wall`; nothing when the clock shows it.
  std::optional<ZoneChange> changeSkipping(std::int64_t wall) const;

  // The database lists the changes of a zone that keeps changing only up to a horizon (2037)
  // and the date library reads nothing past its list: the zone's last listed change, after
  // which its readings are not known. Nothing when the zone's offset holds for ever. The text
  // rules the Windows builds read go on past 2037; they stop at the same change, and read the
  // type that change brings from then on, as the compiled files do.
  std::optional<std::int64_t> listedUntil() const { return listedUntil_; }

 private:
  std::string name_;
  const date::time_zone* zone_ = nullptr;  // null: UTC
  std::int32_t shift_ = 0;                 // seconds added to the zone's own clock
  std::optional<std::int64_t> listedUntil_;
};

}  // namespace quillon::calendar
