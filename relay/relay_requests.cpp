/*
 * Holds what was asked of the relay in flags of the whole process until its loop looks at them. A
 * stop or an interrupt stays set for good, while taking a fetch or a rescan clears it, so several
 * requests before one look count as one.
 */
#include "relay/relay_requests.h"

#include <atomic>

#include "relay/request_wake.h"

namespace quillon::relay {

namespace {

// Lock-free, so asking is safe from a signal handler.
std::atomic<bool> stopAsked{false}, interrupted{false}, fetchAsked{false}, rescanAsked{false};

}  // namespace

bool openRelayRequests() { return openRequestWake(); }
void closeRelayRequests() { closeRequestWake(); }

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
  // The flag is set before the wake, so the woken loop finds it.
  wakeRelayLoop();
}

void waitForRequest(int milliseconds) { waitOnRequestWake(milliseconds); }

bool stopRequested() { return stopAsked; }
bool interruptRequested() { return interrupted; }
bool takeFetchRequest() { return fetchAsked.exchange(false); }
bool takeRescanRequest() { return rescanAsked.exchange(false); }

}  // namespace quillon::relay
