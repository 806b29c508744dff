// The relay as the Windows service: what the service control manager runs
// (`calendar-relay.exe --service`). Its options are those `install` kept in the state; its
// status goes to the service control manager, its log lines to relay.log and the Event Log,
// and a stop control ends it within seconds.
#include <windows.h>

#include <iostream>

#include "relay/relay_errors.h"
#include "relay/relay_requests.h"
#include "relay/start_handover.h"
#include "relay/win32/event_log.h"
#include "relay/win32/service_setup.h"
#include "relay/win32/service_status.h"
#include "relay/win32/windows_relay.h"

namespace quillon::relay::win32 {

namespace {

ServiceStatus* reporter = nullptr;

// The relay's edge to the service control manager: the status that serviceMain reports.
class ServiceForward final : public ServiceManager {
 public:
  void ready(std::string_view line) override {
    if (reporter) reporter->ready(line);
  }
  void status(std::string_view) override {}
  void stopping() override {
    if (reporter) reporter->stopping();
  }
};

DWORD WINAPI onControl(DWORD control, DWORD, void*, void*) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      if (reporter) reporter->stopping();
      askRelay(RelayRequest::stop);
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

// The service's start and end, said where `install` and `start` read them and in the Event Log.
void sayStart(int status, const std::string& message) {
  try {
    existingState(defaultStatePath()).write(serviceStartName, readyLine(status, message));
  } catch (const std::exception&) {
  }
  if (status != exitDone) eventLogCopy()("the service could not start: " + message);
}

int serveAsService() {
  std::vector<std::string> options;
  try {
    std::optional<std::vector<std::string>> stored = storedServiceOptions(defaultStatePath());
    if (!stored) {
      sayStart(exitRefused, "no options were kept for the service: run calendar-relay install");
      return exitRefused;
    }
    options = std::move(*stored);
    CommandLine line;
    line.command = CommandName::run;
    line.hasCommand = true;
    const CommandLine effective = withServeOptions(line, options);
    const RelaySettings settings = settingsOf(effective);
    return runRelay(settings, windowsEdges(std::make_unique<ServiceForward>(), true), std::nullopt,
                    sayStart);
  } catch (const Refusal& refusal) {
    sayStart(exitRefused, refusal.what());
    return exitRefused;
  } catch (const std::exception& failure) {
    sayStart(exitFailed, failure.what());
    return exitFailed;
  }
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
  SERVICE_STATUS_HANDLE handle = RegisterServiceCtrlHandlerExW(serviceName, onControl, nullptr);
  if (handle == nullptr) return;
  ServiceStatus status(handle);
  reporter = &status;
  status.starting();
  const int ended = serveAsService();
  status.stopped(ended);
  reporter = nullptr;
}

}  // namespace

int runAsService() {
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(serviceName), serviceMain},
                                  {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
      std::cerr << "calendar-relay: --service is for the service control manager: run "
                   "calendar-relay run, or calendar-relay install"
                << std::endl;
      return exitRefused;
    }
    return exitFailed;
  }
  return exitDone;
}

}  // namespace quillon::relay::win32
