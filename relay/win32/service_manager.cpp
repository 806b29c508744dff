/*
 * Reports the relay's state to the service control manager. Each step from starting to stopped
 * goes through report, which sets the state, wait hint and accepted controls under one mutex, so
 * the control handler's thread cannot mix its values with those of another. A second manager,
 * whose methods do nothing, stands in when there is no one to tell.
 */
#include "relay/win32/service_status.h"

namespace quillon::relay::win32 {

namespace {

class NoServiceManager final : public ServiceManager {
 public:
  void ready(std::string_view) override {}
  void status(std::string_view) override {}
  void stopping() override {}
};

}  // namespace

ServiceStatus::ServiceStatus(SERVICE_STATUS_HANDLE handle) : handle_(handle) {
  status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

void ServiceStatus::report(DWORD state, DWORD waitHintMs, DWORD accepted) {
  const std::lock_guard<std::mutex> hold(mutex_);
  status_.dwCurrentState = state;
  status_.dwWaitHint = waitHintMs;
  status_.dwControlsAccepted = accepted;
  // Counts up across pending reports to show progress and returns to 0 at rest: starting gives 1,
  // ready 0, stopping 1, stopped 0.
  status_.dwCheckPoint =
      state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : status_.dwCheckPoint + 1;
  SetServiceStatus(handle_, &status_);
}

// The first fetch may take a minute and the readers their checks: what `start` waits for too.
void ServiceStatus::starting() { report(SERVICE_START_PENDING, 150'000, SERVICE_ACCEPT_STOP); }

void ServiceStatus::ready(std::string_view) {
  report(SERVICE_RUNNING, 0, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
}

void ServiceStatus::stopping() { report(SERVICE_STOP_PENDING, 5'000, 0); }

void ServiceStatus::stopped(int exitStatus) {
  {
    // Released before report takes the same mutex, which is not recursive.
    const std::lock_guard<std::mutex> hold(mutex_);
    status_.dwWin32ExitCode = exitStatus == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status_.dwServiceSpecificExitCode = static_cast<DWORD>(exitStatus);
  }
  report(SERVICE_STOPPED, 0, 0);
}

std::unique_ptr<ServiceManager> makeNoServiceManager() {
  return std::make_unique<NoServiceManager>();
}

}  // namespace quillon::relay::win32
