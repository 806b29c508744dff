#pragma once
// Telling the system's service manager how the relay is: systemd's notification socket
// (Type=notify) on Linux (posix/systemd_notify.cpp), the service control manager on Windows.
// Where no manager started the relay, each call does nothing.

#include <string_view>

namespace quillon::relay {

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // The relay serves: "READY=1" with its status line.
  virtual void ready(std::string_view status) = 0;
  // A new status line while it runs.
  virtual void status(std::string_view status) = 0;
  // The relay is stopping.
  virtual void stopping() = 0;
};

}  // namespace quillon::relay
