"""Quillon loaded by the host harness, reading the calendar through the relay: calendar-relay and
its nginx on loopback port 80, in front of an HTTPS feed of ours (relay_feed.py), with the
build's quillon-probe. Each scenario runs in a network of its own.

The library gets the week in the terminal's clock, keeps getting the relay's copy while the
feed fails, shows its message when the relay has no calendar it may serve, and is answered at
once while a thousand idle clients hold connections to port 80.
"""
import argparse
import os
import resource
import socket
import sys

from harness_driver import Harnesses, run_scenario
from quillon_scenarios import initialize
from relay_driver import FAST, Relay, Scratch, check, get, use_probe
from relay_feed import Feed
from relay_weeks import this_monday, week, weeks_ago
from scenario_registry import Scenario, answer_list

# The week's first event, a USD High event at 8:30am on Monday, New York time.
MONDAY = this_monday()
NEW_YORK_TIME = f"{MONDAY:%Y.%m.%d} 08:30"
TERMINAL_TIME = f"{MONDAY:%Y.%m.%d} 15:30"  # New York's clock plus 7 hours
IDLE_CLIENTS = 1000


def fresh_load(h, o):
    """The library loaded anew, so what it answers comes from the relay, not from its memory."""
    h.send("unload")
    h.load(o.library)


def week_in_terminal_clock(o):
    """The feed writes New York time, the relay serves America/New_York+07:00 (the clock most
    trading servers keep), and the library asked in that clock finds the event; another
    terminal's load makes no feed request."""
    with Scratch() as scratch, Feed(week()) as feed, Harnesses(o) as hs:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, "--calendar-zone", "America/New_York", "--terminal-zone",
                   "America/New_York+07:00"):
            h = hs.start("A")
            initialize(h)
            h.expect_messages([])
            h.expect(1, "IsNearEvent", TERMINAL_TIME, "USD", "High", 15, 5)
            h.expect(1, "IsNearEvent", f"{MONDAY:%Y.%m.%d} 15:15", "USD", "High", 15, 5)
            h.expect(0, "IsNearEvent", f"{MONDAY:%Y.%m.%d} 15:14", "USD", "High", 15, 5)
            h.expect(0, "IsNearEvent", NEW_YORK_TIME, "USD", "High", 15, 5)
            asked = feed.request_count()
            fresh_load(h, o)
            initialize(h)
            h.expect(1, "IsNearEvent", TERMINAL_TIME, "USD", "High", 15, 5)
            check(feed.request_count() == asked,
                  f"a terminal's load made {feed.request_count() - asked} feed requests")
            check(feed.requests[0][1:] == (f"localhost:{feed.port}", "localhost"),
                  f"the feed saw {feed.requests[0]}: no SNI or Host localhost")


def feed_fails_copy_stays(o):
    """The feed fails after a good fetch (stopped, 503, a cut body): a freshly loaded library
    gets the relay's copy, answers as before and shows nothing."""
    with Scratch() as scratch, Feed(week()) as feed, Harnesses(o) as hs:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, *FAST) as relay:
            h = hs.start("A")
            for failure in ("close_cut", 503, "stopped"):
                if failure == "stopped":
                    feed.stop()
                elif failure == 503:
                    feed.answer(503)
                else:
                    feed.answer(shape=failure)
                code, out, _ = relay.refresh()
                check(code == 1, f"the feed {failure}: refresh {code} {out!r}")
                fresh_load(h, o)
                initialize(h)
                h.expect_messages([])
                h.expect(1, "IsNearEvent", NEW_YORK_TIME, "USD", "High", 0, 1)


def out_of_date_message(o):
    """A week that is over is never served: the relay answers 503 and the library shows its
    message instead of answering 0 in silence."""
    with Scratch() as scratch, Feed(week(weeks_ago(2))) as feed, Harnesses(o) as hs:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate):
            h = hs.start("A")
            initialize(h)
            h.expect_messages(["The calendar host answered HTTP 503."])
            old = weeks_ago(2)
            h.expect(0, "IsNearEvent", f"{old:%Y.%m.%d} 08:30", "USD", "High", 0, 1)


def no_calendar_yet(o):
    """The feed is down before the relay ever had the week: 503 with the reason, and the
    library's message."""
    with Scratch() as scratch, Feed(week()) as feed, Harnesses(o) as hs:
        feed.stop()
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate):
            status, _, body = get()
            check(status == 503 and b"no calendar yet" in body, f"{status} {body!r}")
            h = hs.start("A")
            initialize(h)
            h.expect_messages(["The calendar host answered HTTP 503."])


def open_idle(count):
    """`count` connections to port 80 that never finish a request: half send nothing, half a
    request line without its end."""
    clients = []
    for number in range(count):
        client = socket.create_connection(("127.0.0.1", 80), timeout=10)
        if number % 2:
            client.sendall(b"GET /ffcal_week_this.xml HTTP/1.0\r\nHost: loc")
        clients.append(client)
    return clients


def still_open(client):
    client.setblocking(False)
    try:
        return client.recv(1, socket.MSG_PEEK) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def idle_connections(o):
    """While 1,000 idle clients hold connections to port 80, a library's request is answered at
    once. Prints how many were held and how long Initialize took."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4096)), hard))
    with Scratch() as scratch, Feed(week()) as feed, Harnesses(o) as hs:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate):
            h = hs.start("A")
            clients = open_idle(IDLE_CLIENTS)
            try:
                seconds = initialize(h)
                held = sum(1 for c in clients if still_open(c))
                h.expect_messages([])
                h.expect(1, "IsNearEvent", NEW_YORK_TIME, "USD", "High", 0, 1)
                print(f"{held} of {IDLE_CLIENTS} idle connections held; Initialize took"
                      f" {seconds:.3f} s")
                check(held == IDLE_CLIENTS, f"only {held} idle connections were held")
            finally:
                for client in clients:
                    client.close()


SETTINGS = {"timeout": 300, "own_network": True}
MAIN_ROAD = ("linux", "win32")
SCENARIOS = {
    "week_in_terminal_clock": Scenario(week_in_terminal_clock, **SETTINGS),
    "feed_fails_copy_stays": Scenario(feed_fails_copy_stays, platforms=MAIN_ROAD, **SETTINGS),
    "out_of_date_message": Scenario(out_of_date_message, platforms=MAIN_ROAD, **SETTINGS),
    "no_calendar_yet": Scenario(no_calendar_yet, platforms=MAIN_ROAD, **SETTINGS),
    "idle_connections": Scenario(idle_connections, platforms=MAIN_ROAD, **SETTINGS),
}


def main():
    if answer_list(SCENARIOS):
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--harness", required=True, help="path of the host harness executable")
    parser.add_argument("--runner", default="", help="program that runs the harness, e.g. wine")
    parser.add_argument("--library", required=True, help="file name (or path) the harness loads")
    parser.add_argument("--probe", required=True, help="the native quillon-probe")
    parser.add_argument("--relay", required=True, help="the native calendar-relay")
    parser.add_argument("--scenario", required=True, choices=sorted(SCENARIOS))
    options = parser.parse_args()
    for tool, path in (("quillon-probe", options.probe), ("calendar-relay", options.relay)):
        if not os.access(path, os.X_OK):
            print(f"FAILED {options.scenario}: no {tool} at {path} (build the linux preset"
                  " first)", file=sys.stderr)
            return 1
    use_probe(options.probe)
    return run_scenario(SCENARIOS, options.scenario, options)


if __name__ == "__main__":
    sys.exit(main())
