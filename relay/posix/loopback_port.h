#pragma once
// Loopback port 80, where nginx serves: which loopback addresses this machine has, and whether
// something answers HTTP there.

#include <chrono>
#include <string>
#include <vector>

namespace quillon::relay {

inline constexpr int servedPort = 80;

struct LoopbackAddress {
  int family;         // AF_INET or AF_INET6
  std::string host;   // "127.0.0.1", "::1"
  std::string shown;  // "127.0.0.1", "[::1]": as a URL or nginx's listen writes it
};

// 127.0.0.1, and [::1] where the system has IPv6 on loopback.
std::vector<LoopbackAddress> loopbackAddresses();

// Whether an HTTP server answers a request on 127.0.0.1:80 within `limit`.
bool answersOnLoopback(std::chrono::milliseconds limit);

}  // namespace quillon::relay
