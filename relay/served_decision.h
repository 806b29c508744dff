#pragma once
// What the relay serves now, decided from what the archive holds and what the fetches said. A
// live relay serves the week that contains today in the calendar's clock (with the --history
// weeks before it, and next week once a copy of it is held), or a 503 with the reason: a copy
// that is not of this week is never served in its place, and a copy held as next week counts
// at once when the week turns. An offline relay (a tester's machine) judges nothing against
// today: it serves the newest archived week no later than next week, or the week --week names.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "calendar/week.h"

namespace quillon::relay {

struct DecisionFacts {
  bool offline = false;
  calendar::Day today = 0;                  // in the calendar's clock
  std::optional<calendar::Day> chosenWeek;  // offline --week
  std::optional<int> historyWeeks = 0;      // nothing: every week before the current one
  std::int64_t now = 0;                     // seconds since 1970
  std::int64_t staleSeconds = 7 * 86400;
  std::optional<std::int64_t> lastGoodAt;          // the last accepted answer
  std::optional<std::string> lastFetchFailure;     // why the last fetch failed, when it did
  std::set<calendar::Day> fetchedWeeks, allWeeks;  // the archive's weeks, by their Sunday
};

struct ServedDecision {
  bool serve = false;
  std::string reason;  // why not, when not
  calendar::Day current = 0;
  std::optional<calendar::Day> next;
  std::vector<calendar::Day> history;  // newest first
  bool waitingForNewWeek = false;      // live: the week turned and its copy is not here yet
};

ServedDecision decideServed(const DecisionFacts& facts);

}  // namespace quillon::relay
