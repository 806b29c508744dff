#pragma once
// What the probe's commands share on their command line and at the end of their output: an
// option given at most once, a zone named by the user, and standard output written whole.

#include <optional>
#include <string>
#include <string_view>

#include "calendar/time_zone.h"

namespace quillon::probe {

// Sets `slot` to `value`; a UsageError when the option `name` was given before.
void setOnce(std::optional<std::string>& slot, std::string value, std::string_view name);

// The zone `text` names ("America/New_York+07:00", "UTC"); a UsageError that says why when it
// names none.
calendar::TimeZone zoneNamed(const std::string& text);

// Flushes standard output: exitDone, or exitFailed after one line on standard error when the
// output could not be written.
int finishOutput();

}  // namespace quillon::probe
