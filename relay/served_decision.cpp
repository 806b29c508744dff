/*
 * Turns one set of facts into one decision, taking even today and the current time from the
 * caller. The offline flag picks one of two paths. Each starts with a decision that does not
 * serve, returns early with a reason when a check fails, and sets serve only once its checks have
 * passed. Both then take the history from the same helper, so the weeks before the current one are
 * chosen alike.
 */
#include "relay/served_decision.h"

#include <iterator>

#include "relay/relay_options.h"

namespace quillon::relay {

namespace {

using calendar::Day;

std::vector<Day> historyBefore(const std::set<Day>& weeks, Day current, std::optional<int> wanted) {
  std::vector<Day> chosen;
  // lower_bound finds the first week not before current, and a reverse iterator made from it
  // starts one week earlier, so current itself is left out. With weeks 700, 707 and 714, current
  // 714 and wanted 1, the result is 707 alone.
  for (auto week = std::make_reverse_iterator(weeks.lower_bound(current)); week != weeks.rend();
       ++week) {
    if (wanted && static_cast<int>(chosen.size()) >= *wanted) break;
    chosen.push_back(*week);
  }
  return chosen;
}

ServedDecision offlineDecision(const DecisionFacts& facts) {
  ServedDecision decision;
  if (facts.chosenWeek) {
    decision.current = calendar::sundayOf(*facts.chosenWeek);
    if (!facts.allWeeks.contains(decision.current)) {
      decision.reason = "the archive holds no week of " + calendar::dayName(*facts.chosenWeek) +
                        " (--week): import it";
      return decision;
    }
  } else {
    // A week with a mistyped year (2207 for 2027) is never the newest to serve.
    const Day latest = calendar::sundayOf(facts.today) + calendar::daysPerWeek;
    const auto after = facts.allWeeks.upper_bound(latest);
    // upper_bound gives the first week past latest, so begin() means that no week is early enough,
    // or that there is none at all. Otherwise the week just before it is the newest allowed: with
    // latest 707 and weeks 693, 707 and 66003, that is 707.
    if (after == facts.allWeeks.begin()) {
      decision.reason = facts.allWeeks.empty() ? "the archive holds no week to serve (import one)"
                                               : "the archive holds no week up to next week (" +
                                                     calendar::dayName(latest) +
                                                     "): import one, or choose one with --week";
      return decision;
    }
    decision.current = *std::prev(after);
  }
  decision.serve = true;
  decision.history = historyBefore(facts.allWeeks, decision.current, facts.historyWeeks);
  return decision;
}

ServedDecision liveDecision(const DecisionFacts& facts) {
  ServedDecision decision;
  decision.current = calendar::sundayOf(facts.today);
  const std::string failed =
      facts.lastFetchFailure ? "; the last fetch failed: " + *facts.lastFetchFailure : "";
  if (!facts.lastGoodAt || facts.fetchedWeeks.empty()) {
    decision.reason = "no calendar yet: " + (facts.lastFetchFailure
                                                 ? *facts.lastFetchFailure
                                                 : std::string("the first fetch has not finished"));
    return decision;
  }
  // Only fetched weeks count here, while the history below may draw on every archived week.
  if (!facts.fetchedWeeks.contains(decision.current)) {
    decision.waitingForNewWeek = true;
    decision.reason = "waiting for the feed's new week (" +
                      calendar::feedDayText(decision.current) + " to " +
                      calendar::feedDayText(decision.current + 6) +
                      "): no copy of it has been accepted yet" + failed;
    return decision;
  }
  const std::int64_t age = facts.now - *facts.lastGoodAt;
  // lastGoodAt is set by now, since the first check returned without it. An age equal to the limit
  // still serves: by default 604800 seconds passes and 604801 does not.
  if (age > facts.staleSeconds) {
    decision.reason = "the last good fetch was " + shownDuration(age) +
                      " ago, longer than --stale (" + shownDuration(facts.staleSeconds) + ")" +
                      failed;
    return decision;
  }
  decision.serve = true;
  if (facts.fetchedWeeks.contains(decision.current + calendar::daysPerWeek)) {
    decision.next = decision.current + calendar::daysPerWeek;
  }
  decision.history = historyBefore(facts.allWeeks, decision.current, facts.historyWeeks);
  return decision;
}

}  // namespace

ServedDecision decideServed(const DecisionFacts& facts) {
  return facts.offline ? offlineDecision(facts) : liveDecision(facts);
}

}  // namespace quillon::relay
