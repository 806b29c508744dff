#pragma once
// Facts a relay writes (status.json), one set for each of its usual states, shared by the
// tests of the status text and of the status page.

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

#include "relay/json_value.h"

namespace quillon::relay::testing {

inline JsonValue factsOf(std::string_view text) {
  const std::optional<JsonValue> facts = parseJson(text);
  EXPECT_TRUE(facts.has_value()) << text;
  return facts.value_or(JsonValue());
}

// Live, the week fetched and served in the terminal's clock.
inline constexpr std::string_view liveFacts = R"({
 "version": "2.3.0", "pid": 4242, "state": "/var/lib/calendar-relay", "mode": "live",
 "updatedAt": "2026-03-30T12:00:05Z",
 "serving": {"status": 200, "events": 11, "firstDate": "2026-03-29", "lastDate": "2026-04-04",
             "weeks": 1},
 "writeProblem": null,
 "week": {"current": "2026-03-29", "next": null},
 "feed": {"url": "https://feed.example.test:8443",
          "lastGoodFetch": {"at": "2026-03-30T11:58:00Z", "week": "2026-03-29", "events": 11},
          "lastFailure": null, "lastRefused": null, "failuresInARow": 0,
          "nextFetch": "2026-03-30T12:58:00Z", "waitNote": null,
          "lastFetch": {"startedAt": 1774871880.5, "endedAt": 1774871881.25, "ok": true}},
 "zones": {"calendar": "America/New_York", "terminal": "America/New_York+07:00",
           "example": {"title": "CPI m/m", "calendar": "2026-03-30 08:30",
                       "terminal": "2026-03-30 15:30", "calendarZone": "America/New_York"}},
 "archive": {"weeks": 1, "firstDate": "2026-03-29", "lastDate": "2026-04-04", "problems": {}},
 "history": {"asked": 0, "served": 0, "leftOut": [], "refused": {}},
 "nginx": {"pid": 4250, "restarts": 0, "problem": null}})";

// The same as a relay wrote them before it told its week, its refusals and its writes.
inline constexpr std::string_view liveFactsOfOldRelay = R"({
 "version": "2.2.0", "pid": 4242, "state": "/var/lib/calendar-relay", "mode": "live",
 "updatedAt": "2026-03-30T12:00:05Z",
 "serving": {"status": 200, "events": 11, "firstDate": "2026-03-29", "lastDate": "2026-04-04",
             "weeks": 1},
 "feed": {"url": "https://feed.example.test:8443",
          "lastGoodFetch": {"at": "2026-03-30T11:58:00Z", "week": "2026-03-29", "events": 11},
          "lastFailure": null, "failuresInARow": 0,
          "nextFetch": "2026-03-30T12:58:00Z", "waitNote": null, "lastFetch": null},
 "zones": {"calendar": "America/New_York", "terminal": "America/New_York+07:00",
           "example": {"title": "CPI m/m", "calendar": "2026-03-30 08:30",
                       "terminal": "2026-03-30 15:30", "calendarZone": "America/New_York"}},
 "archive": {"weeks": 1, "firstDate": "2026-03-29", "lastDate": "2026-04-04", "problems": {}},
 "history": {"asked": 0, "served": 0, "leftOut": [], "refused": {}},
 "nginx": {"pid": 4250, "restarts": 0, "problem": null}})";

// Live with history, after a failure and a refused answer, its last write failed, next week
// already held; weeks of the archive left out or failing their check.
inline constexpr std::string_view refusedFacts = R"({
 "version": "2.3.0", "pid": 4242, "state": "/var/lib/calendar-relay", "mode": "live",
 "updatedAt": "2026-04-02T06:15:00Z",
 "serving": {"status": 200, "events": 912, "firstDate": "2026-03-08", "lastDate": "2026-04-04",
             "weeks": 3},
 "writeProblem": "cannot write status.json: No space left on device",
 "week": {"current": "2026-03-29", "next": "2026-04-05"},
 "feed": {"url": "https://feed.example.test",
          "lastGoodFetch": {"at": "2026-04-01T18:00:00Z", "week": "2026-03-29", "events": 304},
          "lastFailure": {"at": "2026-04-02T05:00:00Z", "reason": "the feed answered HTTP 429"},
          "lastRefused": {"at": "2026-04-02T06:00:00Z",
                          "reason": "the answer holds the week of 2026-03-22, not the current one"},
          "failuresInARow": 2,
          "nextFetch": "2026-04-02T06:15:04Z", "waitNote": "the feed asked to wait 4 s",
          "lastFetch": {"startedAt": 1775109600, "endedAt": 1775109601, "ok": false,
                        "reason": "the feed answered HTTP 429"}},
 "zones": {"calendar": "Europe/London", "terminal": "Australia/Adelaide", "example": null},
 "archive": {"weeks": 5, "firstDate": "2026-03-01", "lastDate": "2026-04-11",
             "problems": {"2026-03-01.xml": "not a week of the feed's format",
                          "2026-02-22.xml": "holds 2 weeks"}},
 "history": {"asked": 3, "served": 2, "leftOut": ["2026-03-08", "2026-03-15"],
             "refused": {"2026-03-01": "08:30 is no time of the feed's format"}},
 "nginx": {"pid": 4301, "restarts": 1,
           "problem": "nginx ended; restarted at 2026-04-01T20:00:00Z"}})";

// Offline, serving the archive with all its history, as the relay wrote them when it stopped.
inline constexpr std::string_view offlineFacts = R"({
 "version": "2.3.0", "pid": 77, "state": "/home/ana/.local/state/calendar-relay",
 "mode": "offline", "updatedAt": "2026-03-30T09:00:00Z",
 "serving": {"status": 200, "events": 40, "firstDate": "2026-03-22", "lastDate": "2026-04-04",
             "weeks": 2},
 "writeProblem": null,
 "week": {"current": "2026-03-29", "next": null},
 "feed": null, "zones": null,
 "archive": {"weeks": 2, "firstDate": "2026-03-22", "lastDate": "2026-04-04", "problems": {}},
 "history": {"asked": "all", "served": 1, "leftOut": [], "refused": {}},
 "nginx": {"pid": null, "restarts": 2, "problem": null},
 "stopped": true})";

// Live, no copy of the current week yet: the terminals get 503 while the relay fetches again.
inline constexpr std::string_view waitingFacts = R"({
 "version": "2.3.0", "pid": 4242, "state": "/var/lib/calendar-relay", "mode": "live",
 "updatedAt": "2026-03-30T00:00:10Z",
 "serving": {"status": 503,
             "reason": "no copy of the week of 2026-03-29 yet: the feed answered HTTP 503"},
 "writeProblem": null,
 "week": {"current": "2026-03-29", "next": null},
 "feed": {"url": "http://127.0.0.1:8080",
          "lastGoodFetch": null,
          "lastFailure": {"at": "2026-03-30T00:00:09Z", "reason": "the feed answered HTTP 503"},
          "lastRefused": null, "failuresInARow": 1,
          "nextFetch": null, "waitNote": null, "lastFetch": null},
 "zones": null,
 "archive": {"weeks": 0, "firstDate": null, "lastDate": null, "problems": {}},
 "history": {"asked": 1, "served": 0, "leftOut": [], "refused": {}},
 "nginx": {"pid": 4250, "restarts": 0, "problem": null}})";

}  // namespace quillon::relay::testing
