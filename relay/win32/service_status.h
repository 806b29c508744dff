#pragma once
// The relay's side of the service control manager while it runs as the service: its status
// reported as it starts (a first fetch may take its whole minute), serves and stops, and its
// exit status once stopped. Run by hand, the relay tells no one (makeNoServiceManager).

#include <windows.h>

#include <memory>
#include <mutex>

#include "relay/service_manager.h"

namespace quillon::relay::win32 {

class ServiceStatus final : public ServiceManager {
 public:
  explicit ServiceStatus(SERVICE_STATUS_HANDLE handle);
  void starting();
  void ready(std::string_view status) override;
  void status(std::string_view) override {}
  void stopping() override;
  // The relay ended with `exitStatus`: 0 is a stop, anything else a failure the service control
  // manager answers with the recovery `install` set.
  void stopped(int exitStatus);

 private:
  void report(DWORD state, DWORD waitHintMs, DWORD accepted);
  SERVICE_STATUS_HANDLE handle_;
  std::mutex mutex_;  // the control handler's thread reports too
  SERVICE_STATUS status_{};
};

std::unique_ptr<ServiceManager> makeNoServiceManager();

}  // namespace quillon::relay::win32
