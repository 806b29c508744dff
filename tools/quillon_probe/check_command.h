#pragma once
// quillon-probe check [--json] FILE|-: whether the relay may keep a calendar document, by the
// rules of checked_calendar.h, as one line or as one JSON object.

#include <string_view>
#include <vector>

namespace quillon::probe {

// The arguments after "check"; an exit status: 0 kept, 1 rejected, 2 unreadable input. Throws
// UsageError for bad arguments.
int runCheckCommand(const std::vector<std::string_view>& arguments);

}  // namespace quillon::probe
