/*
 * Reports the relay's state to systemd as datagrams on the socket that NOTIFY_SOCKET names. The
 * constructor turns the name into an address once, and ready, status and stopping send their
 * fields through it. Without a usable name the notifier stays silent, so callers need not ask
 * whether systemd is there.
 */
#include "relay/posix/systemd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace quillon::relay {

namespace {

// systemd shows the status on one line: line breaks would end the field early.
std::string statusLine(std::string_view status) {
  // Runs of breaks and tabs become one space, and none is left at either end of them: "a\n\nb\n"
  // gives "a b".
  std::string line;
  for (const char c : status) {
    const bool blank = c == '\n' || c == '\r' || c == '\t';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

class SystemdNotifier final : public ServiceManager {
 public:
  explicit SystemdNotifier(std::optional<std::string> socketName) {
    if (!socketName || socketName->size() < 2) return;
    const std::string& name = *socketName;
    if (name[0] != '/' && name[0] != '@') return;
    // An equal size is refused too, leaving room for a path's terminator, which the zeroed
    // address_ supplies.
    if (name.size() >= sizeof address_.sun_path) return;
    address_.sun_family = AF_UNIX;
    std::memcpy(address_.sun_path, name.data(), name.size());
    if (name[0] == '@') address_.sun_path[0] = '\0';  // an abstract name holds no terminator
    // A path counts its terminator, an abstract name must not: "/run/x" adds 7 bytes to the
    // offset, "@abc" adds 4.
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                     (name[0] == '@' ? 0 : 1));
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  SystemdNotifier(const SystemdNotifier&) = delete;
  SystemdNotifier& operator=(const SystemdNotifier&) = delete;
  ~SystemdNotifier() override {
    if (socket_ >= 0) ::close(socket_);
  }

  void ready(std::string_view status) override { send("READY=1\nSTATUS=" + statusLine(status)); }
  void status(std::string_view status) override { send("STATUS=" + statusLine(status)); }
  void stopping() override { send("STOPPING=1"); }

 private:
  void send(const std::string& message) const {
    // Covers both an unusable name and a failed socket call.
    if (socket_ < 0) return;
    // A manager that does not listen costs the relay nothing: the datagram is lost.
    ::sendto(socket_, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
             reinterpret_cast<const sockaddr*>(&address_), length_);
  }

  int socket_ = -1;
  sockaddr_un address_{};
  socklen_t length_ = 0;
};

}  // namespace

// Never returns null.
std::unique_ptr<ServiceManager> makeSystemdNotifier() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return std::make_unique<SystemdNotifier>(name != nullptr ? std::optional<std::string>(name)
                                                           : std::nullopt);
}

}  // namespace quillon::relay
