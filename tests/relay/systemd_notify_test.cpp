/*
 * Checks what a service manager receives from the notifier, by binding a real Unix datagram socket
 * and naming it in NOTIFY_SOCKET. The Listener has to exist before tellEverything() makes its
 * notifier, so that the variable is set and the messages have somewhere to go; they wait in the
 * socket until received() takes them out. The variable belongs to the whole process, so each test
 * leaves it unset.
 */
#include "relay/posix/systemd_notify.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace quillon::relay {
namespace {

// A datagram socket where systemd would listen, named `name` ('@': abstract).
class Listener {
 public:
  explicit Listener(const std::string& name)
      : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    if (name[0] == '@') address.sun_path[0] = '\0';
    // For an abstract name every counted byte is part of the name, so a final zero would make it
    // another address. A path is counted with its closing zero, which the zeroed structure already
    // holds.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size() +
                                               (name[0] == '@' ? 0 : 1));
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), length), 0) << name;
    ::setenv("NOTIFY_SOCKET", name.c_str(), 1);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener() {
    ::close(fd_);
    ::unsetenv("NOTIFY_SOCKET");
  }
  // The datagrams that arrived, each whole.
  std::vector<std::string> received() const {
    std::vector<std::string> messages;
    char buffer[4096];
    // Without MSG_DONTWAIT the call would block once the queue is empty; here it returns -1 and
    // ends the loop.
    for (ssize_t got; (got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0;) {
      messages.emplace_back(buffer, static_cast<std::size_t>(got));
    }
    return messages;
  }

 private:
  int fd_;
};

void tellEverything() {
  const std::unique_ptr<ServiceManager> manager = makeSystemdNotifier();
  manager->ready("serving the calendar:\n11 events");
  manager->status("the feed failed\r\n\tonce");
  manager->stopping();
}

// A line break separates assignments in this protocol, so each run of white space around one
// becomes a single space: "\r\n\t" gives one, not three.
const std::vector<std::string> everything{"READY=1\nSTATUS=serving the calendar: 11 events",
                                          "STATUS=the feed failed once", "STOPPING=1"};

TEST(SystemdNotify, AbstractSocket) {
  const Listener listener("@quillon-notify-test-" + std::to_string(::getpid()));
  tellEverything();
  EXPECT_EQ(listener.received(), everything);
}

TEST(SystemdNotify, SocketInTheFileSystem) {
  char folder[] = "/tmp/notify-test-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/notify";
  {
    // The inner block closes the socket before its file and folder are removed.
    const Listener listener(path);
    tellEverything();
    EXPECT_EQ(listener.received(), everything);
  }
  ::unlink(path.c_str());
  ::rmdir(folder);
}

TEST(SystemdNotify, NothingWithoutTheManager) {
  ::unsetenv("NOTIFY_SOCKET");
  // Without a listener, the calls must simply return.
  tellEverything();
  ::setenv("NOTIFY_SOCKET", "@quillon-notify-test-nobody-listens", 1);
  tellEverything();
  ::setenv("NOTIFY_SOCKET", "relative/path", 1);
  tellEverything();
  ::unsetenv("NOTIFY_SOCKET");
}

}  // namespace
}  // namespace quillon::relay
