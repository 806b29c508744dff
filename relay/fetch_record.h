#pragma once
// fetches.json: what the relay's fetches said, kept across restarts so a relay started anew
// (by a package upgrade, say) serves the good copy it had at once. A record written by an older
// version of the relay reads as it stands.
//   {"lastGood": {"at", "entry", "events", "week"}, "failures", "lastFailure": {"at", "reason"},
//    "lastRefused": {"at", "reason", "first", "last"}, "nextFetchAt", "lastFetch": {"startedAt",
//    "endedAt", "ok", "refused", "reason"}}

#include <optional>
#include <string>

#include "relay/json_value.h"
#include "relay/state_directory.h"

namespace quillon::relay {

inline constexpr std::string_view fetchRecordName = "fetches.json";

struct LastGood {
  double at = 0;
  std::string entry, week;
  std::int64_t events = 0;
};
struct Stamped {
  double at = 0;
  std::string reason;
  std::string first, last;  // a refused answer's first and last dates, when it had dates
};
struct LastFetch {
  double startedAt = 0, endedAt = 0;
  bool ok = false, refused = false;
  std::string reason;
};

struct FetchRecord {
  std::optional<LastGood> lastGood;
  int failures = 0;
  std::optional<Stamped> lastFailure, lastRefused;
  std::optional<double> nextFetchAt;
  std::optional<LastFetch> lastFetch;

  bool lastFetchFailed() const { return lastFetch && !lastFetch->ok; }

  JsonValue json() const;
  static FetchRecord fromJson(const JsonValue& json);
};

// The record of the state directory; an empty one when there is none or it is no JSON object.
// A link or a file of another kind in its place is refused (StateError).
FetchRecord readFetchRecord(const Directory& state);

}  // namespace quillon::relay
