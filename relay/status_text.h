#pragma once
// The relay's state in words, from its facts: the JSON object status.json holds and
// `status --json` prints (version, pid, state, mode, updatedAt, serving, writeProblem, week,
// feed, zones, archive, history, nginx, stopped). The lines of `calendar-relay status` and the
// rows of the status page come from here, so both always say the same. Facts written by an
// older relay, or a member missing, give a shorter text, never a failure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "relay/json_value.h"

namespace quillon::relay {

// An instant of the facts ("2026-03-30T12:00:00Z") as people read it:
// "2026-03-30 12:00:00 UTC"; "never" for none; a text that is no such instant, as it stands.
std::string whenText(const JsonValue& instant);

// What the terminals get: "the calendar: 11 events from 2026-03-29 to 2026-04-04",
// with ", 3 weeks" when the history is served too; "503: <reason>"; "nothing yet".
std::string servingText(const JsonValue& facts);

// What `refresh` says once the status reports the fetch it asked for at `askedAt` (epoch
// seconds): "published: ..." (ok), or "refused: ..." or "fetch failed: ...", the copy kept;
// nothing while that fetch has not ended.
struct RefreshReport {
  bool ok = false;
  std::string line;
};
std::optional<RefreshReport> refreshReport(const JsonValue& facts, double askedAt);

// One fact as a label and its text: a row of the page, "label: text" in the status.
struct FactLine {
  std::string label;
  std::string text;
};

// Every fact, in the order the status command and the page show them. The first is always
// "terminals get" (the page shows it above its table); a write problem follows it, then the
// week, the feed, the clocks, the archive and nginx.
std::vector<FactLine> factLines(const JsonValue& facts);

// The clocks of the week's picture, as the table names them: "times in the terminal's clock,
// America/New_York+07:00; the feed's clock America/New_York", or the feed's own clock when the
// relay moves no times (for WeekSvgOptions::clocksText).
std::string pictureClocksText(const JsonValue& facts);

// Whether a relay runs from the state directory, found by its lock rather than by the facts.
struct RelayPresence {
  bool running = false;
  std::optional<std::int64_t> pid;  // recorded with the lock; none when not known
  std::string statePath;
};

// What `calendar-relay status` prints, one line each, every line ended by '\n': the relay
// running or not with its state directory, then every fact of a running relay, or only what
// the terminals got when it stopped (or ended without stopping). Facts without members (no
// status.json yet) give the first line only.
std::string statusReport(const JsonValue& facts, const RelayPresence& presence);

// The same, from the object `status --json` prints: the facts with "running", "state" (the
// state directory) and "pid" (the running relay's, or null) set over them.
std::string statusReport(const JsonValue& statusJson);

}  // namespace quillon::relay
