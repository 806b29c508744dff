// What a relay serves, decided from the archive's weeks and its fetches: the week that
// contains today or a 503, whatever week the feed answered; offline, the newest week up to
// next week or the one chosen.
#include "relay/served_decision.h"

#include <gtest/gtest.h>

#include "calendar/civil_time.h"

namespace quillon::relay {
namespace {

using calendar::Day;

Day day(int year, int month, int dayOfMonth) {
  return calendar::dayOf(calendar::CivilDate{year, month, dayOfMonth});
}

// Sunday 2027-01-03 begins the week of Wednesday 2027-01-06.
const Day thisSunday = day(2027, 1, 3);
const Day lastSunday = thisSunday - 7, nextSunday = thisSunday + 7;
constexpr std::int64_t now = 1'800'000'000;

DecisionFacts live(std::set<Day> fetched, std::set<Day> imported = {}) {
  DecisionFacts facts;
  facts.today = day(2027, 1, 6);
  facts.now = now;
  facts.lastGoodAt = now - 3600;
  facts.fetchedWeeks = fetched;
  facts.allWeeks = fetched;
  facts.allWeeks.insert(imported.begin(), imported.end());
  return facts;
}

TEST(ServedDecision, LiveServesOnlyTheWeekThatContainsToday) {
  struct Case {
    const char* name;
    std::set<Day> fetched;
    bool serve;
    const char* reasonStart;
  };
  const Case cases[] = {
      {"this week", {thisSunday}, true, ""},
      {"only next week's copy", {nextSunday}, false, "waiting for the feed's new week"},
      {"only last week's copy", {lastSunday}, false, "waiting for the feed's new week"},
      {"last and next, not this", {lastSunday, nextSunday}, false, "waiting for the feed's"},
  };
  for (const Case& c : cases) {
    const ServedDecision decision = decideServed(live(c.fetched));
    EXPECT_EQ(decision.serve, c.serve) << c.name;
    EXPECT_EQ(decision.current, thisSunday) << c.name;
    EXPECT_TRUE(decision.reason.starts_with(c.reasonStart)) << c.name << ": " << decision.reason;
  }
}

TEST(ServedDecision, TheWaitingReasonNamesTheWeekAndTheLastFailure) {
  DecisionFacts facts = live({lastSunday});
  facts.lastFetchFailure = "the feed answered 503";
  const ServedDecision decision = decideServed(facts);
  EXPECT_TRUE(decision.waitingForNewWeek);
  EXPECT_EQ(decision.reason,
            "waiting for the feed's new week (01-03-2027 to 01-09-2027): no copy of it has been "
            "accepted yet; the last fetch failed: the feed answered 503");
}

TEST(ServedDecision, NextWeeksCopyCountsAtOnceWhenTheWeekTurns) {
  DecisionFacts facts = live({thisSunday, nextSunday});
  ServedDecision decision = decideServed(facts);
  ASSERT_TRUE(decision.serve);
  EXPECT_EQ(decision.next, nextSunday);
  facts.today = nextSunday;  // Sunday 00:00 in the calendar's clock
  decision = decideServed(facts);
  ASSERT_TRUE(decision.serve);
  EXPECT_EQ(decision.current, nextSunday);
  EXPECT_FALSE(decision.next);
  EXPECT_EQ(decision.history, std::vector<Day>{});  // --history 0
}

TEST(ServedDecision, NoCalendarYetBeforeTheFirstGoodFetch) {
  DecisionFacts facts = live({});
  facts.lastGoodAt.reset();
  EXPECT_EQ(decideServed(facts).reason, "no calendar yet: the first fetch has not finished");
  facts.lastFetchFailure = "the feed could not be reached";
  EXPECT_EQ(decideServed(facts).reason, "no calendar yet: the feed could not be reached");
}

TEST(ServedDecision, StaleStays) {
  DecisionFacts facts = live({thisSunday});
  facts.lastGoodAt = now - 8 * 86400;
  const ServedDecision decision = decideServed(facts);
  EXPECT_FALSE(decision.serve);
  EXPECT_TRUE(decision.reason.starts_with("the last good fetch was 8 d ago, longer than --stale"))
      << decision.reason;
}

TEST(ServedDecision, HistoryTakesTheNewestWeeksBeforeTheCurrentOne) {
  DecisionFacts facts =
      live({thisSunday, nextSunday}, {lastSunday - 14, lastSunday - 7, lastSunday});
  facts.historyWeeks = 2;
  EXPECT_EQ(decideServed(facts).history, (std::vector<Day>{lastSunday, lastSunday - 7}));
  facts.historyWeeks.reset();  // all
  EXPECT_EQ(decideServed(facts).history,
            (std::vector<Day>{lastSunday, lastSunday - 7, lastSunday - 14}));
}

TEST(ServedDecision, OfflineServesTheNewestWeekUpToNextWeekOrTheChosenOne) {
  DecisionFacts facts;
  facts.offline = true;
  facts.today = day(2027, 1, 6);
  const Day mistypedYear = calendar::sundayOf(day(2207, 1, 6));
  facts.allWeeks = {lastSunday - 7, lastSunday, nextSunday, mistypedYear};
  ServedDecision decision = decideServed(facts);
  ASSERT_TRUE(decision.serve);
  EXPECT_EQ(decision.current, nextSunday);

  facts.chosenWeek = day(2026, 12, 30);  // a Wednesday of last week
  decision = decideServed(facts);
  ASSERT_TRUE(decision.serve);
  EXPECT_EQ(decision.current, lastSunday);

  facts.chosenWeek = day(2026, 6, 1);
  decision = decideServed(facts);
  EXPECT_FALSE(decision.serve);
  EXPECT_EQ(decision.reason, "the archive holds no week of 2026-06-01 (--week): import it");

  facts.chosenWeek.reset();
  facts.allWeeks = {mistypedYear};
  EXPECT_FALSE(decideServed(facts).serve);
  facts.allWeeks = {};
  EXPECT_EQ(decideServed(facts).reason, "the archive holds no week to serve (import one)");
}

}  // namespace
}  // namespace quillon::relay
