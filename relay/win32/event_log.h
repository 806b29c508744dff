#pragma once
// The relay's log lines in the Windows Event Log (Application, source "calendar-relay"), beside
// relay.log: where an administrator looks first for a service. The source is registered by
// `install`, with the program as its message file (one message: the line itself).

#include <functional>
#include <string>
#include <string_view>

namespace quillon::relay::win32 {

inline constexpr wchar_t eventSourceName[] = L"calendar-relay";

// A copy for RelayLog::copyTo: each line an event, a warning when it tells of a failure. Lines
// that cannot be reported are dropped.
std::function<void(std::string_view)> eventLogCopy();

// Registers (removes) the source under the Application log; the system's words on failure.
std::string registerEventSource(const std::wstring& programPath);
void unregisterEventSource();

}  // namespace quillon::relay::win32
