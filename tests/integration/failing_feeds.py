"""Quillon against calendar hosts that fail the way real ones do: a network that
comes up a minute late, error answers, redirects, answers that are not HTTP,
bodies cut short, servers that trickle, zero bytes however the body is cut into
packets, and, with a clock the test moves, a refresh that fails on a new day
while the last good week keeps filtering."""
import os
import sys
import time

from calendar_servers import FaultServer, Nginx, http_answer
from harness_driver import HarnessError, Harnesses, main
from scenario_registry import scenarios
from quillon_scenarios import FIRST_RETRY_S, WEEK, initialize, near

# EUR, High, 12-14-2026 1:00pm in the fixture week.
WEEK_EVENT = ("2026.12.14 12:45", "EURUSD", "High", 15, 5)
# How far past the minute the retry is asked for: the library's clock and ours may differ by a
# tick, never by seconds.
RETRY_MARGIN_S = 2
CUT_LENGTH = b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 500000\r\n\r\n"


def week_bytes():
    with open(WEEK, "rb") as f:
        return f.read()


def comes_up_a_minute_late(o):
    with Harnesses(o) as hs:
        h = hs.start("A")
        # The failed attempt began between these two moments. A loaded machine may take seconds
        # to bring the call to the library, so the minute is waited from the second, with a
        # margin for the library's clock and ours.
        before = time.monotonic()
        initialize(h)
        after = time.monotonic()
        h.expect_messages(["Send request failed."])
        with Nginx(WEEK) as server:
            initialize(h)  # within the minute: not yet
            if server.requests() and time.monotonic() - before < FIRST_RETRY_S:
                raise HarnessError("retried before a minute had passed")
            time.sleep(max(0.0, after + FIRST_RETRY_S + RETRY_MARGIN_S - time.monotonic()))
            initialize(h)
            if len(server.requests()) != 1:
                raise HarnessError(f"{len(server.requests())} requests after the minute, expected 1")
        near(h, 1, *WEEK_EVENT)
        h.expect_messages([])  # the retry that worked says nothing


# Each answer is a failed refresh: its message, and nothing kept.
ANSWERS = [
    ("not found", http_answer("HTTP/1.0 404 Not Found", b"<event><title>no</title>"),
     "The calendar host answered HTTP 404."),
    ("try later", http_answer("HTTP/1.1 503 Service Unavailable", b"<html>busy</html>",
                              b"Retry-After: 120\r\n"), "The calendar host answered HTTP 503."),
    ("moved", http_answer("HTTP/1.0 301 Moved Permanently", b"",
                          b"Location: http://localhost/elsewhere.xml\r\n"),
     "The calendar host answered HTTP 301."),
    ("redirect loop", http_answer("HTTP/1.0 302 Found", b"",
                                  b"Location: http://localhost/ffcal_week_this.xml\r\n"),
     "The calendar host answered HTTP 302."),
    ("login page",
     http_answer("HTTP/1.0 200 OK", b"<html><form>Log in to the network</form></html>"),
     "The calendar held no events."),
    ("not HTTP", b"garbage here\r\nnot a status line\r\n\r\n" + week_bytes(), "Read file failed."),
    ("cut before its length", CUT_LENGTH + week_bytes()[:8000], "Read file failed."),
    # The first part of the week, sent as if a part had been asked for.
    ("a part, unasked", http_answer("HTTP/1.0 206 Partial Content", week_bytes()[:8000],
                                    f"Content-Range: bytes 0-7999/{len(week_bytes())}\r\n"
                                    .encode()), "The calendar host answered HTTP 206."),
    # WinINet reads up to the first length, curl to the last: each would keep another week.
    ("two lengths that differ",
     http_answer("HTTP/1.0 200 OK", week_bytes(), lengths=["8000", str(len(week_bytes()))]),
     "Read file failed."),
    # Both clients take the digits in front for the length, and keep the first 8000 bytes.
    ("a length that is no number",
     http_answer("HTTP/1.0 200 OK", week_bytes(), lengths=["8000 bytes"]), "Read file failed."),
]


def error_answers(o):
    failures = []  # every answer is tried, and all that went wrong told at once
    with Harnesses(o) as hs:
        for name, raw, message in ANSWERS:
            h = hs.start(name)
            try:
                with FaultServer(("raw", raw)) as server:
                    initialize(h)
                h.expect_messages([message])
                near(h, 0, *WEEK_EVENT)
                if server.requests != 1:
                    raise HarnessError(f"{name}: {server.requests} requests, expected 1 (no redirect)")
            except HarnessError as failure:
                failures.append(str(failure))  # it names the answer
            h.close()
    if failures:
        raise HarnessError("; ".join(failures))


def trickled(o, head, message):
    # Four bytes a second: too fast for any wait on the network to time out, and endless.
    with Harnesses(o) as hs:
        h = hs.start("A")
        with FaultServer(("trickle", head, 0.25)):
            seconds = initialize(h)
        print(f"Initialize gave up after {seconds:.0f} s")
        h.expect_messages([message])
        near(h, 0, *WEEK_EVENT)


def trickling_body(o):
    # The head, then the body a byte at a time: no read waits long, the body never ends.
    trickled(o, b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n<event>", "Read file failed.")


def trickling_head(o):
    # A header line a byte at a time: the response head never ends.
    trickled(o, b"HTTP/1.0 200 OK\r\nX-Slow: ", "Send request failed.")


def zero_byte_in_packets(o):
    # The week with a zero byte after its Tuesday: the calendar ends there, however the body is
    # cut into packets, so Monday's events are in and Wednesday's are not, every time.
    week = week_bytes()
    zero = week.index(b"<event>", week.index(b"12-16-2026") - 200)
    body = week[:zero] + b"\0" + week[zero:]
    answers = set()
    with Harnesses(o) as hs:
        for size in (1000, 4095, 4096, 7, 65536):
            pieces = [body[at:at + size] for at in range(0, len(body), size)]
            if size == 7:
                pieces = pieces[:50] + [b"".join(pieces[50:])]  # a few tiny packets, then the rest
            h = hs.start(f"pieces of {size}")
            with FaultServer(("chunks", pieces)):
                initialize(h)
            h.expect_messages([])
            result = (h.call("IsNearEvent", *WEEK_EVENT),
                      h.call("IsNearEvent", "2026.12.18 11:15", "EURUSD", "High", 15, 5))
            answers.add(result)
            h.close()
    if answers != {("1", "0")}:
        raise HarnessError(f"the answers depended on the packets: {answers}")


def kept_across_failed_refresh(o):
    # Two time zones 26 hours apart make the library's local day of the month change.
    with Harnesses(o) as hs:
        h = hs.start("A")
        if h.send("timezone", "XXX+12") != "ok":
            raise HarnessError("the harness cannot set the time zone here")
        with Nginx(WEEK):
            initialize(h)
        near(h, 1, *WEEK_EVENT)
        h.send("timezone", "XXX-14")
        initialize(h)  # a new day, and no server
        h.expect_messages(["Send request failed."])
        near(h, 1, *WEEK_EVENT)  # the last good week still filters
        near(h, 0, "2026.12.14 12:44", "EUR", "High", 15, 0)


# Each serves on loopback port 80 (or needs it free) in a network of its own.
SCENARIOS = scenarios(comes_up_a_minute_late, error_answers, trickling_body, trickling_head,
                      zero_byte_in_packets, kept_across_failed_refresh, timeout=600,
                      own_network=True)

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
