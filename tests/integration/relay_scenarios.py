"""Quillon loaded by the host harness, reading the calendar through the relay: nginx started by
calendar-relay on loopback port 80, in front of an HTTPS feed of ours (relay_feed.py).

Each scenario runs in a network of its own. The stale and no-copy scenarios run one per
failure kind of the feed: stopped, answering 503, answering 429.
"""
import os
import shutil
import sys
import tempfile
import time

from harness_driver import HarnessError, Harnesses, main
from quillon_scenarios import FIXTURES, WEEK, initialize
from relay_driver import Relay, get
from relay_feed import Feed
from scenario_registry import Scenario, scenarios

WEEK_CDATA = os.path.join(FIXTURES, "calendar_week_cdata.xml")
# (answer, time text, currencies, importance, before, after) on the fixture week; the first
# finds EUR, High, 12-14-2026 1:00pm.
WEEK_ANSWERS = [
    (1, "2026.12.14 12:45", "EURUSD", "High", 15, 5),
    (0, "2026.12.14 12:44", "EUR", "High", 15, 0),
    (1, "2026.12.14 13:04", "EUR", "Medium", 0, 5),
    (0, "2026.12.14 13:05", "EUR", "High", 0, 5),
    (0, "2026.12.21 12:45", "EUR", "Low", 1000, 1000),
]
# Short enough for a test to wait out; the feed's short answer cache lives 3 s on top.
FRESH = "2s"
PAST_FRESH_S = 6


def week_text(path=WEEK):
    with open(path, encoding="latin-1") as f:
        return f.read()


class Scratch:
    """A directory the relay's unprivileged nginx workers can enter, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="calendar-relay-test-")
        os.chmod(self.path, 0o711)
        return self.path

    def __exit__(self, *exc):
        shutil.rmtree(self.path, ignore_errors=True)


def expect_week(h):
    for expected, *query in WEEK_ANSWERS:
        h.expect(expected, "IsNearEvent", *query)


def fresh_load(h, o):
    """The library loaded anew, so what it answers comes from the relay, not from its memory."""
    h.send("unload")
    h.load(o.library)


def week_through_relay(o, body):
    with Scratch() as scratch, Feed(body) as feed, \
            Relay(os.path.join(scratch, "state"), feed.url, "--ca", feed.certificate), \
            Harnesses(o) as hs:
        h = hs.start("A")
        initialize(h)
        h.expect_messages([])
        expect_week(h)
        if feed.requests != [(feed.requests[0][0], f"localhost:{feed.port}", "localhost")] or \
                feed.requests[0][0] != "/feeds/week/this.xml?shape=weekly":
            raise HarnessError(f"the feed saw {feed.requests}, expected one request for its own"
                               f" path with SNI and Host localhost")
        # Another terminal (a fresh load) gets the relay's copy: no second fetch.
        fresh_load(h, o)
        initialize(h)
        expect_week(h)
        if feed.request_count() != 1:
            raise HarnessError(f"a second load within --fresh made {feed.request_count() - 1}"
                               " more feed requests")


def week(o):
    week_through_relay(o, week_text())


def cdata_week(o):
    """The feed's week in the CDATA shape of public feeds."""
    week_through_relay(o, week_text(WEEK_CDATA))


def fail_feed(feed, kind):
    if kind == "stopped":
        feed.stop()
    else:
        feed.answer(int(kind))


def stale_copy(o, kind):
    """The feed fails after a good fetch: the relay serves its copy, a fresh load answers as
    before and shows nothing; the relay asked the feed (it was not just still fresh)."""
    with Scratch() as scratch, Feed(week_text()) as feed, Harnesses(o) as hs:
        relay = Relay(os.path.join(scratch, "state"), feed.url, "--ca", feed.certificate,
                      "--fresh", FRESH)
        with relay:
            h = hs.start("A")
            initialize(h)
            expect_week(h)
            fail_feed(feed, kind)
            time.sleep(PAST_FRESH_S)
            fresh_load(h, o)
            initialize(h)
            h.expect_messages([])
            expect_week(h)
            copy = get()[1].get("x-calendar-copy")
            if copy != "STALE":
                raise HarnessError(f"past --fresh with the feed {kind}, the relay's copy is {copy}")
            if kind != "stopped" and feed.request_count() < 2:
                raise HarnessError("the relay served its copy without asking the feed again")
        if kind == "stopped":
            # The copy is on disk: a restarted relay still has it.
            with relay:
                fresh_load(h, o)
                initialize(h)
                h.expect_messages([])
                expect_week(h)


def no_copy(o, kind):
    """The feed fails before the relay ever had the calendar: the library gets the failure,
    with the feed's status (502 from the relay when the feed gave no answer)."""
    with Scratch() as scratch, Feed(week_text()) as feed, \
            Relay(os.path.join(scratch, "state"), feed.url, "--ca", feed.certificate), \
            Harnesses(o) as hs:
        fail_feed(feed, kind)
        h = hs.start("A")
        initialize(h)
        h.expect(0, "IsNearEvent", *WEEK_ANSWERS[0][1:])
        status = 502 if kind == "stopped" else int(kind)
        answered = get()[0]
        if answered != status:
            raise HarnessError(f"with no copy and the feed {kind}, the relay answered {answered}")
        h.expect_messages([f"The calendar host answered HTTP {status}."])


def untrusted_feed(o):
    """Without --ca the feed's self-made certificate is not trusted: no calendar, a failure."""
    with Scratch() as scratch, Feed(week_text()) as feed, \
            Relay(os.path.join(scratch, "state"), feed.url) as relay, Harnesses(o) as hs:
        h = hs.start("A")
        initialize(h)
        h.expect(0, "IsNearEvent", *WEEK_ANSWERS[0][1:])
        answered = get()[0]
        if answered != 502 or feed.requests or not feed.connections:
            raise HarnessError(f"the relay answered {answered}; the untrusted feed saw"
                               f" {feed.connections} connections and requests {feed.requests}")
        if "certificate" not in relay.log("error.log"):
            raise HarnessError("the relay's error log does not name the certificate")
        h.expect_messages(["The calendar host answered HTTP 502."])


FAILURES = ("stopped", "503", "429")
# Each in a network of its own, the relay on its loopback port 80.
SETTINGS = {"timeout": 600, "own_network": True}
SCENARIOS = scenarios(week, cdata_week, untrusted_feed, **SETTINGS)
for failure in FAILURES:
    SCENARIOS[f"stale_copy_feed_{failure}"] = Scenario(
        lambda o, kind=failure: stale_copy(o, kind), **SETTINGS)
for failure in FAILURES:
    SCENARIOS[f"no_copy_feed_{failure}"] = Scenario(
        lambda o, kind=failure: no_copy(o, kind), **SETTINGS)

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
