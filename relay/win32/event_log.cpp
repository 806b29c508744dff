/*
 * Copies log lines into the Windows Event Log and keeps the registry key that describes their
 * source. The function from eventLogCopy holds the source open and reports each line as the one
 * string of a fixed message. The key's last part must equal eventSourceName, or the log will not
 * find the message file for these events.
 */
#include "relay/win32/event_log.h"

#include <windows.h>

#include <memory>

#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

constexpr DWORD relayLogLineId = 1;  // event_messages.mc
constexpr wchar_t sourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\calendar-relay";

// Matches anywhere in the line and by exact case: "could not bind" makes a warning, "Failed" alone
// does not.
bool tellsOfFailure(std::string_view line) {
  for (const std::string_view word :
       {"failed", "refused", "could not", "cannot", "crashed", "did not"}) {
    if (line.find(word) != std::string_view::npos) return true;
  }
  return false;
}

struct EventSource {
  HANDLE handle = RegisterEventSourceW(nullptr, eventSourceName);
  ~EventSource() {
    if (handle) DeregisterEventSource(handle);
  }
};

}  // namespace

std::function<void(std::string_view)> eventLogCopy() {
  // Shared because std::function copies its target: the copies use one handle, closed when the
  // last of them goes.
  auto source = std::make_shared<EventSource>();
  return [source](std::string_view line) {
    if (!source->handle) return;
    try {
      const std::wstring text = wide(line);
      LPCWSTR strings[] = {text.c_str()};
      ReportEventW(source->handle,
                   tellsOfFailure(line) ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                   relayLogLineId, nullptr, 1, 0, strings, nullptr);
    } catch (...) {
    }
  };
}

std::string registerEventSource(const std::wstring& programPath) {
  HKEY key = nullptr;
  // Opens the key if it exists already, so registering again overwrites its values.
  LSTATUS made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, sourceKey, 0, nullptr, 0, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
  if (made != ERROR_SUCCESS) return systemWords(static_cast<DWORD>(made));
  const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
  LSTATUS set = RegSetValueExW(key, L"EventMessageFile", 0, REG_SZ,
                               reinterpret_cast<const BYTE*>(programPath.c_str()),
                               static_cast<DWORD>((programPath.size() + 1) * sizeof(wchar_t)));
  if (set == ERROR_SUCCESS) {
    set = RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                         reinterpret_cast<const BYTE*>(&types), sizeof types);
  }
  RegCloseKey(key);
  return set == ERROR_SUCCESS ? std::string() : systemWords(static_cast<DWORD>(set));
}

// The result is dropped, so a source that was never registered is no error.
void unregisterEventSource() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, sourceKey); }

}  // namespace quillon::relay::win32
