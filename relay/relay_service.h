#pragma once
// `calendar-relay run`: the relay itself, in the foreground (what `start` runs in the
// background and what the service manager runs). It holds the state directory's lock while it
// runs, fetches the feed on its own schedule in a thread of its own, has a reader check every
// answer before it is archived, publishes what is to be served (the week that contains today,
// or the 503 with its reason) through the server, keeps the status current, and starts the
// server again when it dies. A failed write never ends it: it says why and tries again.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "relay/calendar_server.h"
#include "relay/feed_fetcher.h"
#include "relay/json_value.h"
#include "relay/relay_options.h"
#include "relay/service_manager.h"
#include "relay/state_directory.h"

namespace quillon::relay {

inline constexpr std::string_view statusName = "status.json";
inline constexpr std::string_view pidName = "relay.pid";
inline constexpr std::string_view settingsName = "settings.json";
inline constexpr std::string_view lockName = "relay.lock";

// The platform's edges, made once the state directory is open.
struct RelayEdges {
  std::function<std::unique_ptr<CalendarServer>(const Directory& state, class RelayLog& log)>
      makeServer;
  std::unique_ptr<FeedFetcher> fetcher;
  std::unique_ptr<ServiceManager> manager;
  // The server's workers, when they run as another user: the state must let them in.
  std::optional<std::string> workerUser;
  // Windows: the account the state is given to (the service's), and what else the relay
  // serves once it holds the state (its control pipes), kept until it stops; and where its log
  // lines go besides the log (the Event Log).
  std::optional<std::string> stateAccount;
  std::function<std::shared_ptr<void>(const Directory& state)> attachControl;
  std::function<void(std::string_view line)> logCopy;
};

// Called once: when the relay serves (0, its line) or when it could not start (1 or 2, why).
using ReadyCall = std::function<void(int status, const std::string& message)>;

// Runs the relay until it is told to stop; its exit status. `lock` is the state's lock when
// `start` took it and handed it down.
int runRelay(const RelaySettings& settings, RelayEdges edges, std::optional<FileLock> lock,
             const ReadyCall& ready);

// The version shown by --version, the page and the user agent.
std::string relayVersion();

// settings.json: what the running relay was asked (the feed's URL whole: it is 0600).
JsonValue settingsRecord(const RelaySettings& settings);

}  // namespace quillon::relay
