// The relay's wake on Linux: a pipe its loop polls, written by the signal handlers.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

#include "relay/relay_requests.h"
#include "relay/request_wake.h"

namespace quillon::relay {

namespace {

int wakeRead = -1;
int wakeWrite = -1;

void onSignal(int number) {
  if (number == SIGTERM) askRelay(RelayRequest::stop);
  if (number == SIGINT) askRelay(RelayRequest::interrupt);
  if (number == SIGUSR1) askRelay(RelayRequest::fetch);
  if (number == SIGHUP) askRelay(RelayRequest::rescan);
}

}  // namespace

bool openRequestWake() {
  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wakeRead = pipeEnds[0];
  wakeWrite = pipeEnds[1];
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigemptyset(&action.sa_mask);
  for (const int number : {SIGTERM, SIGINT, SIGUSR1, SIGHUP}) ::sigaction(number, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

// The writing end stays: a fetch's thread the relay left to end by its own deadline may still
// wake it.
void closeRequestWake() {
  if (wakeRead >= 0) ::close(wakeRead);
  wakeRead = -1;
}

void wakeRelayLoop() noexcept {
  const int saved = errno;
  if (wakeWrite >= 0) [[maybe_unused]]
    auto ignored = ::write(wakeWrite, "s", 1);
  errno = saved;
}

void waitOnRequestWake(int milliseconds) {
  pollfd wake{wakeRead, POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
  char drained[256];
  while (::read(wakeRead, drained, sizeof drained) > 0) {
  }
}

}  // namespace quillon::relay
