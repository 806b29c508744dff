#pragma once
// quillon-probe publish [--calendar-zone A --terminal-zone B] FILE...: the document the relay
// serves, from weekly documents given oldest first, the last being the current week.
//
// The document is the last FILE's bytes before its first "<event>", the events of every FILE
// in the order given (convertEvents, calendar_conversion.h), and the last FILE's bytes after
// its last "</event>". It stays within the library's limits: the oldest FILEs are left out,
// whole, until it fits. Standard error gets one line of JSON about it.

#include <string_view>
#include <vector>

namespace quillon::probe {

// The arguments after "publish"; an exit status: 0 written, 1 a FILE not kept or not
// convertible, or the current week alone over the limits, 2 unreadable input. Throws
// UsageError for bad arguments.
int runPublishCommand(const std::vector<std::string_view>& arguments);

}  // namespace quillon::probe
