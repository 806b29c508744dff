/*
 * Talks to the service control manager on behalf of the commands. Each function opens the manager,
 * then the service with just the rights it needs, and lets ServiceHandle close both on every way
 * out. A service that is not registered is an empty handle, which each caller treats in its own
 * way, while other errors become a Failure with the system's words. Starting and stopping merely
 * send the request, and the waits poll the state until it settles or a limit passes.
 */
#include "relay/win32/service_setup.h"

#include <windows.h>

#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include "relay/relay_errors.h"
#include "relay/win32/state_access.h"
#include "relay/win32/windows_text.h"

namespace quillon::relay::win32 {

namespace {

// Owns one handle and can be moved but not copied, so it is closed once.
class ServiceHandle {
 public:
  explicit ServiceHandle(SC_HANDLE handle = nullptr) : handle_(handle) {}
  ServiceHandle(ServiceHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  ServiceHandle& operator=(ServiceHandle&& other) noexcept {
    // The swap hands the old handle to the other object, whose destructor closes it.
    std::swap(handle_, other.handle_);
    return *this;
  }
  ~ServiceHandle() {
    if (handle_) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

// Reads the last error here, so it must be called right after the call that failed, before another
// Windows call can change it.
[[noreturn]] void fail(const std::string& what) {
  throw Failure(what + ": " + systemWords(GetLastError()));
}

ServiceHandle manager(DWORD access) {
  ServiceHandle handle(OpenSCManagerW(nullptr, nullptr, access));
  if (!handle) fail("the service control manager could not be opened");
  return handle;
}

// Nothing when the service is not registered.
ServiceHandle service(const ServiceHandle& from, DWORD access) {
  ServiceHandle handle(OpenServiceW(from.get(), serviceName, access));
  // A missing service is an expected answer and yields an empty handle. Other errors, such as
  // denied access, throw, so they are not mistaken for a service that is not installed.
  if (!handle && GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
    fail("the service calendar-relay could not be opened");
  }
  return handle;
}

// The quotes keep a path with spaces, as under Program Files, in one piece. Unquoted, Windows
// could try C:\Program as the program.
std::wstring commandLineOf(const std::wstring& program) {
  return L"\"" + program + L"\" " + wide(serviceArgument);
}

}  // namespace

bool runsAsAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  if (!AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                0, 0, 0, 0, 0, 0, &administrators)) {
    return false;
  }
  BOOL member = FALSE;
  // A null token means the caller's own. Membership has to be enabled, so an administrator in a
  // prompt that is not elevated gets false.
  if (!CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
  FreeSid(administrators);
  return member != FALSE;
}

ServiceState queryService() {
  ServiceState found;
  const ServiceHandle scm = manager(SC_MANAGER_CONNECT);
  const ServiceHandle relay = service(scm, SERVICE_QUERY_STATUS | SERVICE_QUERY_CONFIG);
  // The defaults stand: not installed, state 0.
  if (!relay) return found;
  found.installed = true;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (QueryServiceStatusEx(relay.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                           sizeof status, &needed)) {
    found.state = status.dwCurrentState;
    found.processId = status.dwProcessId;
    // ERROR_SERVICE_SPECIFIC_ERROR says that the real status is in the second field, where
    // ServiceStatus::stopped puts it. A relay that ended with 3 is thus reported as 3.
    found.exitCode = status.dwWin32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR
                         ? status.dwServiceSpecificExitCode
                         : status.dwWin32ExitCode;
  }
  // Called without a buffer to learn the size: it fails and sets needed.
  QueryServiceConfigW(relay.get(), nullptr, 0, &needed);
  if (needed > 0) {
    std::vector<unsigned char> bytes(needed);
    // The strings of the configuration lie in the same buffer behind the structure, so they are
    // copied out before it is freed.
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(bytes.data());
    if (QueryServiceConfigW(relay.get(), config, needed, &needed)) {
      if (config->lpBinaryPathName) found.program = config->lpBinaryPathName;
      if (config->lpServiceStartName) found.account = utf8(config->lpServiceStartName);
    }
  }
  return found;
}

void registerService(const std::wstring& program, const std::string& account) {
  const ServiceHandle scm = manager(SC_MANAGER_CONNECT | SC_MANAGER_CREATE_SERVICE);
  const std::wstring command = commandLineOf(program);
  const std::wstring runAs = wide(account);
  ServiceHandle relay = service(scm, SERVICE_ALL_ACCESS);
  if (relay) {
    // An existing service is changed in place, not deleted and made anew. A null pointer leaves
    // that setting as it is, and the empty password suits an account that has none.
    if (!ChangeServiceConfigW(relay.get(), SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                              SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr, nullptr,
                              runAs.c_str(), L"", L"Calendar relay")) {
      fail("the service calendar-relay could not be changed");
    }
  } else {
    relay = ServiceHandle(CreateServiceW(scm.get(), serviceName, L"Calendar relay",
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, runAs.c_str(), L""));
    if (!relay) fail("the service calendar-relay could not be registered");
  }
  // Kept in a writable string because the structure takes a non-const pointer, and it has to live
  // until the call below.
  std::wstring about =
      L"Serves the week's economic calendar on http://localhost/ for the Quillon news filter.";
  SERVICE_DESCRIPTIONW description{about.data()};
  ChangeServiceConfig2W(relay.get(), SERVICE_CONFIG_DESCRIPTION, &description);
  // Its own SID, which a virtual account needs and which the state's access list names.
  SERVICE_SID_INFO sid{SERVICE_SID_TYPE_UNRESTRICTED};
  ChangeServiceConfig2W(relay.get(), SERVICE_CONFIG_SERVICE_SID_INFO, &sid);
  // The delays are in milliseconds, while the reset period below is in seconds: 24 * 60 * 60 is
  // 86,400. From the fourth failure within the period on, the last action repeats, so the wait
  // stays at 60 s.
  SC_ACTION actions[3] = {
      {SC_ACTION_RESTART, 5'000}, {SC_ACTION_RESTART, 30'000}, {SC_ACTION_RESTART, 60'000}};
  SERVICE_FAILURE_ACTIONSW failure{};
  failure.dwResetPeriod = 24 * 60 * 60;
  failure.cActions = 3;
  failure.lpsaActions = actions;
  if (!ChangeServiceConfig2W(relay.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
    fail("the service's recovery could not be set");
  }
  // A relay that ends with a failure's exit status is restarted too, not only one that crashed.
  SERVICE_FAILURE_ACTIONS_FLAG always{TRUE};
  ChangeServiceConfig2W(relay.get(), SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, &always);
}

void startService() {
  const ServiceHandle scm = manager(SC_MANAGER_CONNECT);
  const ServiceHandle relay = service(scm, SERVICE_START | SERVICE_QUERY_STATUS);
  if (!relay) throw Refusal("the service calendar-relay is not installed: calendar-relay install");
  // A service that is already running counts as started. The call returns before the relay serves,
  // which is why startAndReport goes on to waitWhileStarting.
  if (!StartServiceW(relay.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    fail("the service calendar-relay could not be started");
  }
}

bool stopService(unsigned limitMs) {
  const ServiceHandle scm = manager(SC_MANAGER_CONNECT);
  const ServiceHandle relay = service(scm, SERVICE_STOP | SERVICE_QUERY_STATUS);
  // A service that is not registered counts as stopped.
  if (!relay) return true;
  SERVICE_STATUS status{};
  if (!ControlService(relay.get(), SERVICE_CONTROL_STOP, &status)) {
    const DWORD code = GetLastError();
    // Neither code ends the call: an inactive service is found stopped by the loop, and one that
    // takes no controls at the moment, such as one already stopping, is waited for.
    if (code != ERROR_SERVICE_NOT_ACTIVE && code != ERROR_SERVICE_CANNOT_ACCEPT_CTRL) {
      fail("the service calendar-relay could not be stopped");
    }
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    if (!QueryServiceStatus(relay.get(), &status)) fail("the service calendar-relay");
    if (status.dwCurrentState == SERVICE_STOPPED) return true;
    // Tested after the state, so even a limit of 0 looks once, and a service that stops at the
    // last moment still counts.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

ServiceState waitWhileStarting(unsigned limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    const ServiceState state = queryService();
    // On a timeout the returned state is still SERVICE_START_PENDING, which is how startAndReport
    // tells slowness from failure. Any other state ends the wait, stopped as well as running.
    if (state.state != SERVICE_START_PENDING || std::chrono::steady_clock::now() >= until) {
      return state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

void removeService() {
  const ServiceHandle scm = manager(SC_MANAGER_CONNECT);
  const ServiceHandle relay = service(scm, DELETE);
  // A missing service needs no removal, and one already marked for deletion goes once its last
  // handle is closed.
  if (relay && !DeleteService(relay.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) {
    fail("the service calendar-relay could not be removed");
  }
}

}  // namespace quillon::relay::win32
