// The relay's wake on Windows: an event its loop waits on, set by the service's controls, the
// control pipe and the console's Ctrl-C.
#include <windows.h>

#include "relay/relay_requests.h"
#include "relay/request_wake.h"

namespace quillon::relay {

namespace {

HANDLE wakeEvent = nullptr;  // auto-reset

// Ctrl-C and Ctrl-Break stop a relay run by hand as Ctrl-C does on Linux; a closed console, a
// log-off or a shutdown stop it too, within the few seconds Windows gives.
BOOL WINAPI onConsoleControl(DWORD kind) {
  askRelay(kind == CTRL_C_EVENT || kind == CTRL_BREAK_EVENT ? RelayRequest::interrupt
                                                            : RelayRequest::stop);
  return TRUE;
}

}  // namespace

bool openRequestWake() {
  if (wakeEvent == nullptr) wakeEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wakeEvent == nullptr) return false;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
  return true;
}

// The event stays: a fetch's thread the relay left to end by its own deadline may still set it.
void closeRequestWake() { SetConsoleCtrlHandler(onConsoleControl, FALSE); }

void wakeRelayLoop() noexcept {
  if (wakeEvent != nullptr) SetEvent(wakeEvent);
}

void waitOnRequestWake(int milliseconds) {
  if (wakeEvent == nullptr) {
    Sleep(static_cast<DWORD>(milliseconds));
    return;
  }
  WaitForSingleObject(wakeEvent, static_cast<DWORD>(milliseconds));
}

}  // namespace quillon::relay
