#pragma once
// systemd's notification socket (Type=notify): the datagram socket NOTIFY_SOCKET names, a path
// or, with a leading '@', an abstract name. Without NOTIFY_SOCKET (no systemd started the
// relay), or when the socket cannot be reached, each call does nothing.

#include <memory>

#include "relay/service_manager.h"

namespace quillon::relay {

std::unique_ptr<ServiceManager> makeSystemdNotifier();

}  // namespace quillon::relay
