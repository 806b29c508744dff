#pragma once
// Reaching the relay that runs from a state directory, from another command: a signal to its
// recorded pid on Linux (posix/relay_peer.cpp), its control pipe on Windows (win32/).

#include "relay/state_directory.h"

namespace quillon::relay {

// Asks it to read its archive again (after an import added weeks). Nothing happens when it no
// longer runs.
void askRelayToRescan(const Directory& state, long long pid);

}  // namespace quillon::relay
