#include "relay/posix/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "relay/posix/nginx_server.h"
#include "relay/relay_errors.h"

namespace quillon::relay {

namespace {

// A socket address of `address` and `port` for bind or connect.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  SocketAddress(const LoopbackAddress& address, int port) {
    if (address.family == AF_INET6) {
      sockaddr_in6 ip6{};
      ip6.sin6_family = AF_INET6;
      ip6.sin6_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET6, address.host.c_str(), &ip6.sin6_addr);
      std::memcpy(&storage, &ip6, sizeof ip6);
      length = sizeof ip6;
    } else {
      sockaddr_in ip4{};
      ip4.sin_family = AF_INET;
      ip4.sin_port = htons(static_cast<std::uint16_t>(port));
      ::inet_pton(AF_INET, address.host.c_str(), &ip4.sin_addr);
      std::memcpy(&storage, &ip4, sizeof ip4);
      length = sizeof ip4;
    }
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

class Socket {
 public:
  explicit Socket(int family) : fd_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// 0 when `address` binds (port 0: any port), else errno.
int bindError(const LoopbackAddress& address, int port) {
  Socket probe(address.family);
  if (probe.fd() < 0) return errno;
  const int on = 1;
  ::setsockopt(probe.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  const SocketAddress where(address, port);
  return ::bind(probe.fd(), where.get(), where.length) == 0 ? 0 : errno;
}

bool waitFor(int fd, short events, std::chrono::milliseconds left) {
  pollfd watched{fd, events, 0};
  return ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1 &&
         (watched.revents & events) != 0;
}

}  // namespace

std::vector<LoopbackAddress> loopbackAddresses() {
  std::vector<LoopbackAddress> found{{AF_INET, "127.0.0.1", "127.0.0.1"}};
  const LoopbackAddress ipv6{AF_INET6, "::1", "[::1]"};
  if (bindError(ipv6, 0) == 0) found.push_back(ipv6);
  return found;
}

// One try: connect, ask for the calendar, and read whether the answer begins as HTTP's does.
bool answersOnLoopback(std::chrono::milliseconds limit) {
  const LoopbackAddress ipv4{AF_INET, "127.0.0.1", "127.0.0.1"};
  Socket connection(AF_INET);
  if (connection.fd() < 0) return false;
  const SocketAddress where(ipv4, servedPort);
  if (::connect(connection.fd(), where.get(), where.length) != 0) return false;
  constexpr std::string_view request = "GET /ffcal_week_this.xml HTTP/1.0\r\n\r\n";
  if (::send(connection.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return false;
  }
  if (!waitFor(connection.fd(), POLLIN, limit)) return false;
  char start[8];
  const ssize_t got = ::recv(connection.fd(), start, sizeof start, MSG_WAITALL);
  return got == static_cast<ssize_t>(sizeof start) &&
         std::string_view(start, sizeof start).starts_with("HTTP/1.");
}

void checkPort80Free() {
  for (const LoopbackAddress& address : loopbackAddresses()) {
    const int error = bindError(address, servedPort);
    if (error == EACCES || error == EPERM) {
      throw Refusal("port 80 needs root (or CAP_NET_BIND_SERVICE)");
    }
    if (error != 0) {
      throw Refusal("port 80 on " + address.shown + " is already taken by another program");
    }
  }
}

}  // namespace quillon::relay
