"""Quillon loaded by the host harness, downloading from real servers on
loopback port 80: our fixture week and a large body from nginx, a server that
is down, and a body cut off mid-way by our fault server."""
import os
import sys
import tempfile
import time

from calendar_servers import FaultServer, Nginx
from harness_driver import SKIPPED, HarnessError, Harnesses, Skipped, main
from scenario_registry import Scenario, scenarios

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
WEEK = os.path.join(FIXTURES, "calendar_week.xml")
EXPECTED_REQUEST = ("GET /ffcal_week_this.xml HTTP/1.0", "Mozilla/4.0 (compatible; )",
                    "application/x-www-form-urlencoded")
# The library's first retry comes this long after a failed attempt began.
FIRST_RETRY_S = 60


def near(h, expected, time_text, currencies, importance, before, after, **kw):
    h.expect(expected, "IsNearEvent", time_text, currencies, importance, before, after, **kw)


def initialize(h):
    started = time.monotonic()
    answer = h.call("Initialize", timeout=300)
    if answer != "void":
        raise HarnessError(f"Initialize answered {answer}")
    return time.monotonic() - started


def fixture_week(o):
    with Nginx(WEEK) as server, Harnesses(o) as hs:
        h = hs.start("A")
        near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)  # nothing loaded yet
        seconds = initialize(h)
        print(f"Initialize on the fixture week took {seconds * 1000:.1f} ms")
        # EUR, High, 12-14-2026 1:00pm
        near(h, 1, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
        near(h, 0, "2026.12.14 12:44", "EUR", "High", 15, 0)
        near(h, 1, "2026.12.14 13:04", "EUR", "Medium", 0, 5)
        near(h, 0, "2026.12.14 13:05", "EUR", "High", 0, 5)
        near(h, 0, "2026.12.14 12:45", "eur", "High", 15, 5)  # case counts
        near(h, 0, "2026.12.14 12:45", "EUR", "none", 15, 5)
        near(h, 0, "2026.12.21 12:45", "EUR", "Low", 1000, 1000)  # outside the week
        near(h, 0, "<null>", "EUR", "Low", 1000, 1000)
        requests = server.requests()
        if requests != [EXPECTED_REQUEST]:
            raise HarnessError(f"the server saw {requests}, expected one {EXPECTED_REQUEST}")
        # Same day: no second download.
        initialize(h)
        if len(server.requests()) != 1:
            raise HarnessError("a second Initialize on the same day downloaded again")
        # A fresh load refreshes again.
        h.send("unload")
        h.load(o.library)
        near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
        initialize(h)
        near(h, 1, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
        if len(server.requests()) != 2:
            raise HarnessError("reloading the library did not refresh")


def reload_starts_afresh(o):
    # Each refresh's blocking calls run on threads that hold the library loaded while they
    # run; when Initialize returns they must have let go, or the host's unload leaves the
    # library, and its calendar, in place, and the next load is no fresh start. Repeated,
    # since a thread that lets go late does so only now and then.
    with Nginx(WEEK) as server, Harnesses(o) as hs:
        h = hs.start("A")
        for round_ in range(1, 31):
            initialize(h)
            near(h, 1, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
            h.send("unload")
            h.load(o.library)
            try:
                near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
            except HarnessError as failure:
                raise HarnessError(f"round {round_}, after a reload: {failure}") from None
        if len(server.requests()) != 30:
            raise HarnessError(f"30 fresh loads made {len(server.requests())} requests")


def large_body(o):
    # Well over 64 KiB, so the body arrives over many reads; only the last
    # event is a GBP event, so finding it shows the whole body was joined.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "large.xml")
        filler = ("<event><title>Filler</title><country>USD</country><date>12-15-2026</date>"
                  "<time>3:00am</time><impact>Low</impact><forecast>1</forecast>"
                  "<previous>2</previous></event>\n")
        last = ("<event><title>Last</title><country>GBP</country><date>12-16-2026</date>"
                "<time>11:59pm</time><impact>High</impact><forecast></forecast>"
                "<previous></previous></event>\n")
        with open(path, "w") as f:
            f.write("<weeklyevents>\n" + filler * 2000 + last + "</weeklyevents>\n")
        if os.path.getsize(path) <= 64 * 1024:
            raise HarnessError("the large body is not large")
        with Nginx(path), Harnesses(o) as hs:
            h = hs.start("A")
            initialize(h)
            near(h, 1, "2026.12.16 23:50", "GBP", "High", 10, 0)
            near(h, 1, "2026.12.15 02:30", "USD", "Low", 30, 0)
            near(h, 0, "2026.12.16 23:48", "GBP", "High", 10, 0)


def server_down(o):
    with Harnesses(o) as hs:
        h = hs.start("A")
        before = time.monotonic()  # the failed attempt began after this
        initialize(h)
        h.expect_messages(["Send request failed."])
        near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
        # The server coming up changes nothing within the minute the retry waits.
        with Nginx(WEEK) as server:
            initialize(h)
            if time.monotonic() - before >= FIRST_RETRY_S:
                raise Skipped("a minute passed before the second Initialize returned: its retry"
                              " was due, so the wait could not be checked")
            near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)
            if server.requests():
                raise HarnessError("Initialize retried within a minute of the failure")
        h.expect_messages([])


def read_fails(o):
    with open(WEEK, "rb") as f:
        head = f.read(8000)  # some whole events, then the reset
    with FaultServer(("reset_after", head)), Harnesses(o) as hs:
        h = hs.start("A")
        initialize(h)
        h.expect_messages(["Read file failed."])
        near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)


def concurrent_first_calls(o):
    with Nginx(WEEK) as server, Harnesses(o) as hs:
        h = hs.start("A")
        answer = h.send("threads", 8, "Initialize", timeout=120)
        if answer != " ".join(["void"] * 8):
            raise HarnessError(f"8 threads calling Initialize answered {answer}")
        if len(server.requests()) != 1:
            raise HarnessError(f"8 concurrent first calls made {len(server.requests())} downloads")
        near(h, 1, "2026.12.14 12:45", "EURUSD", "High", 15, 5)


def threads_outlive_the_library(o):
    # Scripts' threads query, stay alive while the library is unloaded, and end afterwards: the
    # library gave their reading slots back at unload, so no thread's end reaches code that is
    # gone. More threads than reading slots, twice over, each answering from the week.
    query = ("IsNearEvent", "2026.12.14 12:45", "EURUSD", "High", 15, 5)
    with Nginx(WEEK), Harnesses(o) as hs:
        h = hs.start("A")
        initialize(h)
        for _ in range(2):
            answer = h.send("park", 40, *query)
            if answer != " ".join(["1"] * 40):
                raise HarnessError(f"40 parked threads answered {answer}")
            h.send("unload")
            if h.send("release") != "ok":
                raise HarnessError("the parked threads did not end")
            h.load(o.library)
            initialize(h)
        answer = h.send("threads", 64, *query)
        if answer != " ".join(["1"] * 64):
            raise HarnessError(f"64 threads after two unloads answered {answer}")
        near(h, 1, *query[1:])


# Each serves the calendar on loopback port 80 in a network of its own.
SCENARIOS = scenarios(fixture_week, reload_starts_afresh, large_body, read_fails,
                      concurrent_first_calls, threads_outlive_the_library, timeout=600,
                      own_network=True)
SCENARIOS["server_down"] = Scenario(server_down, timeout=600, own_network=True, skip=SKIPPED)

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
