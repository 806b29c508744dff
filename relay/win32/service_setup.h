#pragma once
// The relay's Windows service in the service control manager: registered by `install`, with
// its own virtual account (or LocalService where the system has no virtual accounts), started
// automatically at boot and again after a failure; started, stopped and removed by the
// commands. The options are never on the service's command line (every user can read it): the
// service reads them from its state directory.

#include <optional>
#include <string>

namespace quillon::relay::win32 {

inline constexpr wchar_t serviceName[] = L"calendar-relay";
// What the service control manager runs: the program and this word, nothing more.
inline constexpr char serviceArgument[] = "--service";

// Whether this process runs with an administrator's rights (an elevated prompt).
bool runsAsAdministrator();

struct ServiceState {
  bool installed = false;
  unsigned long state = 0;      // SERVICE_RUNNING, SERVICE_STOPPED, ...
  unsigned long exitCode = 0;   // the relay's exit status, once stopped after a failure
  unsigned long processId = 0;  // while it runs
  std::wstring program;         // the program the service runs
  std::string account;          // the account it runs as
};

// What the service control manager knows of the service; Failure when it cannot be asked.
ServiceState queryService();

// Registers the service to run `program` as `account`, or changes an existing one to do so;
// sets its description, recovery (restart after 5 s, 30 s and 60 s, a day without failure
// resetting the count, for failures as well as crashes) and its service SID. Failure.
void registerService(const std::wstring& program, const std::string& account);

// Starts it; Failure with the system's words when it cannot be.
void startService();
// Asks it to stop and waits up to `limitMs` for it to stop; whether it stopped.
bool stopService(unsigned limitMs);
// Waits while it is starting (at most `limitMs`); the state it reached.
ServiceState waitWhileStarting(unsigned limitMs);
void removeService();

}  // namespace quillon::relay::win32
