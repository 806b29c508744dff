#pragma once
// nginx as the relay runs it (calendar_server.h): its configuration written into the state
// directory and checked with nginx -t, nginx run as the relay's child in the foreground with
// SIGTERM as its parent-death signal (so no copy outlives the relay's checks), its master and
// workers recorded by pid and start time (nginx.processes), so the relay, or the next relay of
// the same state directory, ends exactly these processes and never another nginx. nginx writes
// no access log, and its error log goes to the relay's bounded log. It serves www/ of the state
// directory as static files.

#include <memory>
#include <optional>
#include <string>

#include "relay/calendar_server.h"
#include "relay/relay_log.h"
#include "relay/state_directory.h"

namespace quillon::relay {

// The user and group nginx's workers run as when the relay runs as root (www-data, else nginx,
// else nobody); nothing when the relay is not root (they run as it does). Refusal when root
// finds none of them.
struct WorkerUser {
  std::string user, group;
};
std::optional<WorkerUser> nginxWorkerUser();

// Refusal unless nginx is installed ("nginx is not installed (Debian: apt-get install
// nginx-light)").
void checkNginxInstalled();

// Refusal when something holds loopback port 80 ("port 80 on 127.0.0.1 is already taken by
// another program"), or when this process may not bind it ("port 80 needs root (or
// CAP_NET_BIND_SERVICE)").
void checkPort80Free();

// The configuration for a state directory at `statePath`: what `config` prints and nginx runs.
std::string nginxConfiguration(const std::string& statePath,
                               const std::optional<WorkerUser>& workers);

// Ends the nginx processes a relay of this state directory left running (after kill -9 of the
// relay and of nginx's master); how many there were.
int endLeftoverNginx(const Directory& state);

std::unique_ptr<CalendarServer> makeNginxServer(const Directory& state,
                                                std::optional<WorkerUser> workers, RelayLog& log);

}  // namespace quillon::relay
