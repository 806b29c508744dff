/*
 * Sends SIGHUP, sparing init and the groups that pids below 1 name.
 */
#include "relay/relay_peer.h"

#include <signal.h>

namespace quillon::relay {

void askRelayToRescan(const Directory&, long long pid) {
  if (pid > 1) ::kill(static_cast<pid_t>(pid), SIGHUP);
}

}  // namespace quillon::relay
