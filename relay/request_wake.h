#pragma once
// The platform's half of relay_requests.h: the wake the relay's loop waits on, and the hooks
// that ask the relay (the signal handlers on Linux, the console's Ctrl-C handler on Windows).
// wakeRelayLoop() is safe from a signal handler.

namespace quillon::relay {

bool openRequestWake();  // also installs the hooks
void closeRequestWake();
void wakeRelayLoop() noexcept;
void waitOnRequestWake(int milliseconds);

}  // namespace quillon::relay
