#include "relay/relay_requests.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quillon::relay {

namespace {

// The handlers only set a flag and write a byte to the pipe the loop waits on.
int wakeRead = -1;
int wakeWrite = -1;
std::atomic<bool> stopAsked{false}, interrupted{false}, fetchAsked{false}, rescanAsked{false};

void wakeLoop() {
  const int saved = errno;
  if (wakeWrite >= 0) [[maybe_unused]]
    auto ignored = ::write(wakeWrite, "s", 1);
  errno = saved;
}

void onSignal(int number) {
  if (number == SIGTERM) askRelay(RelayRequest::stop);
  if (number == SIGINT) askRelay(RelayRequest::interrupt);
  if (number == SIGUSR1) askRelay(RelayRequest::fetch);
  if (number == SIGHUP) askRelay(RelayRequest::rescan);
}

}  // namespace

bool openRelayRequests() {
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

void closeRelayRequests() {
  if (wakeRead >= 0) ::close(wakeRead);
  wakeRead = -1;
}

void askRelay(RelayRequest request) {
  switch (request) {
    case RelayRequest::interrupt:
      interrupted = true;
      stopAsked = true;
      break;
    case RelayRequest::stop:
      stopAsked = true;
      break;
    case RelayRequest::fetch:
      fetchAsked = true;
      break;
    case RelayRequest::rescan:
      rescanAsked = true;
      break;
    case RelayRequest::wake:
      break;
  }
  wakeLoop();
}

void waitForRequest(int milliseconds) {
  pollfd wake{wakeRead, POLLIN, 0};
  ::poll(&wake, 1, milliseconds);
  char drained[256];
  while (::read(wakeRead, drained, sizeof drained) > 0) {
  }
}

bool stopRequested() { return stopAsked; }
bool interruptRequested() { return interrupted; }
bool takeFetchRequest() { return fetchAsked.exchange(false); }
bool takeRescanRequest() { return rescanAsked.exchange(false); }

}  // namespace quillon::relay
