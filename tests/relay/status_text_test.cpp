// The words of `calendar-relay status`, whole, for the relay's usual states: live with a good
// fetch, a refused answer beside a failed write, offline, waiting with 503; stopped, killed,
// and without facts; and facts of an odd shape.
#include "relay/status_text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tests/relay/status_facts.h"

namespace quillon::relay {
namespace {

using testing::factsOf;

// The presence shared by the tests of a running relay: whether it runs, its pid and its state
// folder. Its pid differs from the nginx pids in the expected reports (4250 and 4301), so a mix-up
// of the two would show.
const RelayPresence runningRelay{true, 4242, "/var/lib/calendar-relay"};

// What the relay printed before it knew its week, its refusals and its writes: the facts of a
// live relay without those members give exactly these lines.
TEST(StatusReport, FactsWithoutTheNewMembersReadAsTheyAlwaysDid) {
  const JsonValue facts = factsOf(testing::liveFactsOfOldRelay);
  // The expected text is that of the live case below without its "week:" line. A missing member
  // thus removes its own line and leaves the others and their order alone, so facts written by an
  // older relay stay readable.
  EXPECT_EQ(statusReport(facts, runningRelay),
            "calendar relay: running (pid 4242) (/var/lib/calendar-relay)\n"
            "terminals get: the calendar: 11 events from 2026-03-29 to 2026-04-04\n"
            "feed: https://feed.example.test:8443\n"
            "last good fetch: 2026-03-30 11:58:00 UTC, the week of 2026-03-29, 11 events\n"
            "last failure: none\n"
            "next fetch: 2026-03-30 12:58:00 UTC\n"
            "clocks: calendar America/New_York, terminal America/New_York+07:00; for example "
            "\u201c"
            "CPI m/m\u201d: 08:30 on 2026-03-30 in America/New_York is 15:30 on 2026-03-30 at "
            "the terminal\n"
            "archive: 1 week, from 2026-03-29 to 2026-04-04\n"
            "nginx: pid 4250\n");
}

// One state of a running relay. The name becomes the end of the test's name, so it must be unique
// in the list and hold only letters, digits and underscores, as GoogleTest requires.
struct RunningCase {
  const char* name;
  std::string_view facts;
  std::string report;
};

// Needs no members of its own; it exists to give the test below its parameter through GetParam().
class RunningRelay : public ::testing::TestWithParam<RunningCase> {};

// Every case gets the same presence, so the differences between the reports come from the facts
// alone. The first line comes from that presence and the rest from the facts.
TEST_P(RunningRelay, TellsEveryFactInOrder) {
  EXPECT_EQ(statusReport(factsOf(GetParam().facts), runningRelay), GetParam().report);
}

// Each report is compared whole, so a missing, extra or misplaced line fails its case. After the
// first two lines, the words are those of the status page's rows, here with plain apostrophes and
// the label before a colon. Lines that do not apply are absent: offline has no fetch lines, and
// only the refused case tells a write problem and a refused answer. The function at the end names
// each test after its case, for example StatusReport/RunningRelay.TellsEveryFactInOrder/offline,
// instead of by its index.
INSTANTIATE_TEST_SUITE_P(
    StatusReport, RunningRelay,
    ::testing::Values(
        RunningCase{
            "live_with_a_good_fetch", testing::liveFacts,
            "calendar relay: running (pid 4242) (/var/lib/calendar-relay)\n"
            "terminals get: the calendar: 11 events from 2026-03-29 to 2026-04-04\n"
            "week: the week of 2026-03-29, served; next week's copy not held yet\n"
            "feed: https://feed.example.test:8443\n"
            "last good fetch: 2026-03-30 11:58:00 UTC, the week of 2026-03-29, 11 events\n"
            "last failure: none\n"
            "next fetch: 2026-03-30 12:58:00 UTC\n"
            "clocks: calendar America/New_York, terminal America/New_York+07:00; for example "
            "\u201c"
            "CPI m/m\u201d: 08:30 on 2026-03-30 in America/New_York is 15:30 on 2026-03-30 at "
            "the terminal\n"
            "archive: 1 week, from 2026-03-29 to 2026-04-04\n"
            "nginx: pid 4250\n"},
        RunningCase{
            "refused_answer_and_write_problem", testing::refusedFacts,
            "calendar relay: running (pid 4242) (/var/lib/calendar-relay)\n"
            "terminals get: the calendar: 912 events from 2026-03-08 to 2026-04-04, 3 weeks\n"
            "write problem: cannot write status.json: No space left on device; the relay goes "
            "on serving what it published\n"
            "week: the week of 2026-03-29, served; next week's copy (the week of 2026-04-05) "
            "already held\n"
            "feed: https://feed.example.test\n"
            "last good fetch: 2026-04-01 18:00:00 UTC, the week of 2026-03-29, 304 events\n"
            "last failure: 2026-04-02 05:00:00 UTC: the feed answered HTTP 429\n"
            "last refused answer: 2026-04-02 06:00:00 UTC: the answer holds the week of "
            "2026-03-22, not the current one; the copy served stays\n"
            "next fetch: 2026-04-02 06:15:04 UTC (the feed asked to wait 4 s)\n"
            "clocks: calendar Europe/London, terminal Australia/Adelaide\n"
            "archive: 5 weeks, from 2026-03-01 to 2026-04-11; served with the current week: 2 "
            "weeks before it (--history 3); left out to stay within the library's limits (8 "
            "MiB, 65,536 events): 2026-03-08, 2026-03-15; 2026-03-01 left out, the probe could "
            "not publish it (08:30 is no time of the feed's format); never served, failing "
            "their check: 2026-02-22.xml (holds 2 weeks); 2026-03-01.xml (not a week of the "
            "feed's format)\n"
            "nginx: pid 4301, restarted 1 time; nginx ended; restarted at "
            "2026-04-01T20:00:00Z\n"},
        RunningCase{"offline", testing::offlineFacts,
                    "calendar relay: running (pid 4242) (/var/lib/calendar-relay)\n"
                    "terminals get: the calendar: 40 events from 2026-03-22 to 2026-04-04, 2 "
                    "weeks\n"
                    "week: the week of 2026-03-29, served; next week's copy not held yet\n"
                    "feed: none: offline, serving the archive (no out-of-date rule)\n"
                    "clocks: the feed's own clock, unchanged (no --calendar-zone and "
                    "--terminal-zone)\n"
                    "archive: 2 weeks, from 2026-03-22 to 2026-04-04; served with the current "
                    "week: 1 week before it (all)\n"
                    "nginx: not running, restarted 2 times\n"},
        RunningCase{"waiting_with_503", testing::waitingFacts,
                    "calendar relay: running (pid 4242) (/var/lib/calendar-relay)\n"
                    "terminals get: 503: no copy of the week of 2026-03-29 yet: the feed "
                    "answered HTTP 503\n"
                    "week: the week of 2026-03-29, awaited; next week's copy not held yet\n"
                    "feed: http://127.0.0.1:8080\n"
                    "last good fetch: none yet\n"
                    "last failure: 2026-03-30 00:00:09 UTC: the feed answered HTTP 503\n"
                    "next fetch: now\n"
                    "clocks: the feed's own clock, unchanged (no --calendar-zone and "
                    "--terminal-zone)\n"
                    "archive: empty; served with the current week: 0 weeks before it "
                    "(--history 1)\n"
                    "nginx: pid 4250\n"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(StatusReport, AStoppedRelayTellsOnlyWhatTheTerminalsGot) {
  // The same presence serves both reports, so the choice between "when it stopped" and "it ended
  // without stopping" can only come from the facts. Feed, clocks and nginx lines are left out in
  // both, since they would describe a relay that is gone.
  const RelayPresence gone{false, std::nullopt, "/var/lib/calendar-relay"};
  // The offline facts were written as the relay stopped.
  EXPECT_EQ(statusReport(factsOf(testing::offlineFacts), gone),
            "calendar relay: not running (/var/lib/calendar-relay)\n"
            "when it stopped, terminals got: the calendar: 40 events from 2026-03-22 to "
            "2026-04-04, 2 weeks\n");
  // These were not: the relay ended without writing its last facts.
  EXPECT_EQ(statusReport(factsOf(testing::waitingFacts), gone),
            "calendar relay: not running (/var/lib/calendar-relay)\n"
            "it ended without stopping (killed?), and its nginx with it; before that, terminals "
            "got: 503: no copy of the week of 2026-03-29 yet: the feed answered HTTP 503\n");
}

TEST(StatusReport, WithoutFactsOnlyTheFirstLine) {
  // An empty object and a null value both count as having no facts. The report then ends after its
  // first line, without even a "terminals get: nothing yet".
  for (const JsonValue& none : {JsonValue::object(), JsonValue()}) {
    EXPECT_EQ(statusReport(none, {true, std::nullopt, "/s"}), "calendar relay: running (/s)\n");
    // A pid of 0 is treated like an unknown one: the brackets with the pid are left out rather
    // than showing "pid 0".
    EXPECT_EQ(statusReport(none, {true, 0, "/s"}), "calendar relay: running (/s)\n");
    EXPECT_EQ(statusReport(none, {false, std::nullopt, "/s"}),
              "calendar relay: not running (/s)\n");
  }
}

// `status --json` sets running, state and pid over the facts; the report of that object is
// the report of the facts with that presence.
TEST(StatusReport, ReadsThePresenceFromStatusJson) {
  JsonValue running = factsOf(testing::refusedFacts);
  running.set("running", true);
  running.set("state", "/srv/relay-state");
  running.set("pid", 999);
  // Compared with the report of the two-argument form instead of a written text: the wording is
  // already fixed by the cases above, and this checks only that both ways of giving the presence
  // agree. The pid 999 and the folder differ from the shared presence, so values from there could
  // not pass.
  EXPECT_EQ(statusReport(running),
            statusReport(factsOf(testing::refusedFacts), {true, 999, "/srv/relay-state"}));

  JsonValue stopped = factsOf(testing::offlineFacts);
  stopped.set("running", false);
  stopped.set("state", "/srv/relay-state");
  // A stopped relay has a null pid, which must read as no pid and not as an error or a zero.
  stopped.set("pid", JsonValue());
  EXPECT_EQ(statusReport(stopped),
            "calendar relay: not running (/srv/relay-state)\n"
            "when it stopped, terminals got: the calendar: 40 events from 2026-03-22 to "
            "2026-04-04, 2 weeks\n");

  // No status.json yet: only the three members of the command itself.
  const JsonValue bare =
      JsonValue::object({{"running", false}, {"state", "/srv/relay-state"}, {"pid", JsonValue()}});
  // The object is not empty, yet it holds no facts: the three members of the presence must not
  // count as facts, or lines about the terminals and the feed would follow.
  EXPECT_EQ(statusReport(bare), "calendar relay: not running (/srv/relay-state)\n");
}

TEST(WhenText, InstantsOfTheFactsAsPeopleReadThem) {
  // The instant is a JSON value rather than a string, so that a null can be a case as well.
  struct Case {
    JsonValue instant;
    std::string shown;
  };
  // The accepted forms all end up as day, clock with seconds, and UTC. A fraction is dropped,
  // missing seconds become 00, a space may stand for the T, and a time without a zone is taken as
  // UTC. An offset of +00:00 equals Z, but +02:00 is not converted: 12:00:05 there is 10:00:05
  // UTC, so printing its digits with "UTC" would be two hours off. Extra text after the Z, or a
  // letter among the digits, also leaves the value as it stands.
  const std::vector<Case> cases{
      {"2026-03-30T12:00:05Z", "2026-03-30 12:00:05 UTC"},
      {"2026-03-30T12:00:05.25Z", "2026-03-30 12:00:05 UTC"},
      {"2026-03-30T12:00:05+00:00", "2026-03-30 12:00:05 UTC"},
      {"2026-03-30T12:00", "2026-03-30 12:00:00 UTC"},
      {"2026-03-30 12:00:05", "2026-03-30 12:00:05 UTC"},
      {JsonValue(), "never"},
      {"", "never"},
      // Not an instant of UTC, or none at all: shown as it stands rather than misread.
      {"2026-03-30T12:00:05+02:00", "2026-03-30T12:00:05+02:00"},
      {"2026-03-30T12:00:05Zjunk", "2026-03-30T12:00:05Zjunk"},
      {"30/03/2026 12:00", "30/03/2026 12:00"},
      {"2026-03-30T1a:00:05Z", "2026-03-30T1a:00:05Z"},
  };
  // The dump in the message tells which case failed, including the null one, which has no text of
  // its own.
  for (const Case& c : cases) EXPECT_EQ(whenText(c.instant), c.shown) << c.instant.dump();
}

TEST(ServingText, TheCalendarA503OrNothing) {
  // The member is kept as JSON text, so that a case can be an object, a null or a plain string.
  struct Case {
    const char* serving;
    std::string shown;
  };
  // The weeks are told only from two up; one week reads the same as no count at all. The number of
  // events gets no singular form ("1 events"), and the dates are passed on without being parsed,
  // as "a" and "b" show. A 503 without a reason keeps its colon and space, while a status other
  // than 200 and 503 reads like no answer at all.
  const std::vector<Case> cases{
      {R"({"status":200,"events":1,"firstDate":"2026-03-29","lastDate":"2026-03-29"})",
       "the calendar: 1 events from 2026-03-29 to 2026-03-29"},
      {R"({"status":200,"events":5,"firstDate":"a","lastDate":"b","weeks":1})",
       "the calendar: 5 events from a to b"},
      {R"({"status":200,"events":5,"firstDate":"a","lastDate":"b","weeks":2})",
       "the calendar: 5 events from a to b, 2 weeks"},
      {R"({"status":503,"reason":"the archive holds no week"})", "503: the archive holds no week"},
      {R"({"status":503})", "503: "},
      {R"({"status":404})", "nothing yet"},
      {"null", "nothing yet"},
      {R"("serving")", "nothing yet"},
  };
  for (const Case& c : cases) {
    JsonValue facts = JsonValue::object();
    // servingText takes the whole facts and looks up the member itself, so each value is first
    // wrapped in an object. The check after the loop covers facts that are no object, where there
    // is nothing to look up.
    facts.set("serving", factsOf(c.serving));
    EXPECT_EQ(servingText(facts), c.shown) << c.serving;
  }
  EXPECT_EQ(servingText(JsonValue()), "nothing yet");
}

TEST(PictureClocksText, NamesBothClocksOrTheFeedsOwn) {
  // The terminal's clock comes first because the picture's times are drawn in it; the feed's clock
  // is added for comparison. Facts without zones have only one clock to name.
  EXPECT_EQ(pictureClocksText(factsOf(testing::liveFacts)),
            "times in the terminal's clock, America/New_York+07:00; the feed's clock "
            "America/New_York");
  EXPECT_EQ(pictureClocksText(factsOf(testing::offlineFacts)),
            "times in the feed's own clock, unchanged");
}

// Facts of another shape than the relay writes (a hand-edited status.json, a member of
// another kind) give a text, never a crash, and still tell what they can.
TEST(FactLines, FactsOfAnOddShapeStillGiveText) {
  // Nearly each member is of a wrong kind or empty, to show which ones are printed as they are and
  // which are passed over. A write problem of 0 and an empty refusal give no line, and an empty
  // wait note adds no brackets. The list of problems, the text for the weeks left out and the
  // number for the refused ones add nothing to the archive line.
  const JsonValue odd = factsOf(R"({
    "serving": {"status": 200, "events": 2.5, "firstDate": 7, "lastDate": null, "weeks": "3"},
    "writeProblem": 0, "week": {"current": ["2026-03-29"]},
    "feed": {"url": "https://x.test", "lastGoodFetch": true, "lastFailure": "yes",
             "lastRefused": {}, "nextFetch": 17, "waitNote": ""},
    "zones": {"calendar": "A", "terminal": "B", "example": {"calendar": "no-space",
              "terminal": "2026-03-30 15:30"}},
    "archive": {"weeks": "many", "problems": ["x"]},
    "history": {"asked": "all", "leftOut": "2026-03-08", "refused": 3},
    "nginx": {"pid": "?"}})");
  const std::vector<FactLine> lines = factLines(odd);
  std::vector<std::string> labels;
  for (const FactLine& line : lines) labels.push_back(line.label);
  // The indices used below rest on this order: 0 is what the terminals get, 5 the next fetch, 6
  // the clocks, 7 the archive and 8 nginx.
  EXPECT_EQ(labels,
            (std::vector<std::string>{"terminals get", "week", "feed", "last good fetch",
                                      "last failure", "next fetch", "clocks", "archive", "nginx"}));
  // Numbers are printed even where a date belongs, and a null date becomes "none". The weeks given
  // as the text "3" are not taken for a number, so no count of weeks follows.
  EXPECT_EQ(lines[0].text, "the calendar: 2.5 events from 7 to none");
  EXPECT_EQ(lines[5].text, "17");
  // An example whose moments do not split into a day and a clock is left out.
  EXPECT_EQ(lines[6].text, "calendar A, terminal B");
  // A count of weeks that is no number is printed as it stands and takes the plural. The dates
  // missing from the archive read "none", and the missing number of weeks served reads 0.
  EXPECT_EQ(lines[7].text,
            "many weeks, from none to none; served with the current week: 0 "
            "weeks before it (all)");
  EXPECT_EQ(lines[8].text, "pid ?");
  // A value that is no object still gives four lines here, whereas statusReport stops after its
  // first line for null or empty facts.
  EXPECT_EQ(factLines(JsonValue("not an object")).size(), 4u);
}

}  // namespace
}  // namespace quillon::relay
