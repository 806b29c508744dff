#pragma once
// How a clock is written on the command line: an IANA zone name, optionally followed by a fixed
// shift, "America/New_York+07:00" or "UTC-03:30".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillon::calendar {

struct ZoneSetting {
  std::string_view name;   // the zone's IANA name, "UTC" included
  std::int32_t shift = 0;  // seconds added to the zone's clock
};

// The name and shift of `text`; nothing, with `error` set to one line, for a bad shift or a
// name that cannot be a zone's (empty, ".." or empty parts, bytes other than letters, digits
// and "/_-+."). Whether the name is a known zone is not decided here.
std::optional<ZoneSetting> parseZoneSetting(std::string_view text, std::string& error);

// The words that tell why `text` names no known zone, hinting at the shift's form where the
// text looks like a shift written another way ("UTC+2", "America/New_York+7:00").
std::string unknownZoneText(std::string_view text, std::string_view why);

}  // namespace quillon::calendar
