#pragma once
// What the running relay is asked to do from outside its loop, and the wake that makes its loop
// look at once: a signal on Linux (SIGTERM and SIGINT stop it, SIGUSR1 fetches now, SIGHUP reads
// the archive again after an import; posix/relay_requests.cpp), the service control manager,
// Ctrl-C and the control pipe on Windows (win32/relay_requests.cpp). Asking only sets a flag and
// wakes the loop, so it is safe from a signal handler and from any thread.

namespace quillon::relay {

enum class RelayRequest { stop, interrupt, fetch, rescan, wake };

// Makes the wake and installs the platform's hooks (the signal handlers on Linux, the console's
// Ctrl-C handler on Windows); false when the wake could not be made.
bool openRelayRequests();
void closeRelayRequests();

void askRelay(RelayRequest request);

// Waits until something was asked (or the relay's fetch ended), at most `milliseconds`.
void waitForRequest(int milliseconds);

bool stopRequested();
bool interruptRequested();  // the stop came from Ctrl-C
// Whether a fetch (a rescan) was asked since the last call.
bool takeFetchRequest();
bool takeRescanRequest();

}  // namespace quillon::relay
