#include "relay/relay_requests.h"

#include <windows.h>

#include <atomic>

namespace quillon::relay {

namespace {

// An auto-reset event the loop waits on; asking sets it.
HANDLE wakeEvent = nullptr;
std::atomic<bool> stopAsked{false}, interrupted{false}, fetchAsked{false}, rescanAsked{false};

// Ctrl-C and Ctrl-Break stop a relay run by hand as Ctrl-C does on Linux; a closed console, a
// log-off or a shutdown stop it too, within the few seconds Windows gives.
BOOL WINAPI onConsoleControl(DWORD kind) {
  askRelay(kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT ? RelayRequest::interrupt
                                                            : RelayRequest::stop);
  return TRUE;
}

}  // namespace

bool openRelayRequests() {
  if (wakeEvent == nullptr) wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wakeEvent == nullptr) return false;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return true;
}

// The event stays: a fetch's thread the relay left to end by its own deadline may still set it.
void closeRelayRequests() { SetConsoleCtrlHandler(onConsoleControl, FALSE); }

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
  if (wakeEvent != nullptr) SetEvent(wakeEvent);
}

void waitForRequest(int milliseconds) {
  if (wakeEvent == nullptr) {
    Sleep(static_cast<DWORD>(milliseconds));
    return;
  }
  WaitForSingleObject(wakeEvent, static_cast<DWORD>(milliseconds));
}

bool stopRequested() { return stopAsked; }
bool interruptRequested() { return interrupted; }
bool takeFetchRequest() { return fetchAsked.exchange(false); }
bool takeRescanRequest() { return rescanAsked.exchange(false); }

}  // namespace quillon::relay
