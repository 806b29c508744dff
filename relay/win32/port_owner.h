#pragma once
// Which program listens on a loopback TCP port, as far as Windows tells (best effort): for the
// refusal when port 80 is taken.

#include <optional>
#include <string>

namespace quillon::relay {

// "httpd.exe, process 4242" for the program listening on `port` of loopback (or of every
// address) in `family` (AF_INET or AF_INET6); nothing when Windows names none.
std::optional<std::string> loopbackPortOwner(int family, int port);

}  // namespace quillon::relay
