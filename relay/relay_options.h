#pragma once
// What a relay was asked to do, checked whole before anything starts: the feed (or offline), its
// trust, the schedule's durations, the zones, the history, the offline week and the state
// directory. A value that does not pass is refused with the one line the user sees (Refusal,
// exit status 2), and nothing is started or changed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "calendar/week.h"
#include "relay/command_line.h"
#include "relay/feed_url.h"

namespace quillon::relay {

inline constexpr std::int64_t maxDurationSeconds = 365 * 86400;
inline constexpr int maxHistoryWeeks = 9999;
inline constexpr std::size_t maxCaBytes = std::size_t{1} << 20;

struct RelaySettings {
  bool offline = false;
  std::optional<FeedUrl> feed;        // exactly when not offline
  std::optional<std::string> caPath;  // absolute
  std::optional<std::string> caPem;   // the file's text, checked
  std::int64_t freshSeconds = 3600, staleSeconds = 7 * 86400, retrySeconds = 60;
  // Both or neither; each a zone the zone database knows (checked with calendar::TimeZone).
  std::optional<std::string> calendarZone, terminalZone;
  std::optional<int> historyWeeks = 0;  // nothing: every week ("all")
  std::optional<calendar::Day> week;    // offline --week DATE: the Sunday of the week served
  std::string state;  // absolute, with the rules of checkStatePath (state_directory.h)
};

// Checks a --ca file's text: nothing when it will do, else why not (feed_fetcher.h gives the
// platform's check).
using CaCheck = std::function<std::optional<std::string>(std::string_view pem)>;

// The settings of start, run and install; Refusal with one line otherwise. `defaultState` is
// used when --state is not given.
RelaySettings checkRelaySettings(const CommandLine& line, const std::string& defaultState,
                                 const CaCheck& caCheck);

// Seconds of a duration such as 90, 90s, 30m, 1h or 7d, between the bounds; Refusal naming
// `name` ("--fresh 'soon' is not a duration such as 90s, 30m, 1h or 7d").
std::int64_t parseDuration(std::string_view text, std::string_view name, std::int64_t minimum,
                           std::int64_t maximum = maxDurationSeconds);
// "7 d", "1 h", "30 min", "90 s"
std::string shownDuration(std::int64_t seconds);

// --history N|all: the weeks served before the current one; nothing for all.
std::optional<int> parseHistory(std::string_view text);

// A zone as the options take it: the grammar of calendar/zone_setting.h and a zone the
// database knows, refused naming `option` otherwise.
std::string checkZone(std::string_view text, std::string_view option);

// The feed's URL of --upstream-file: the file's first line, read as a regular file of at most
// 64 KiB (never a device or a pipe); Refusal otherwise.
std::string readUpstreamFile(const std::string& path);

}  // namespace quillon::relay
