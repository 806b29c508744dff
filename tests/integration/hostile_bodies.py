"""Quillon against bodies no calendar server should send: each hostile shape at
the body limit and far beyond it, an endless body at full speed, a zero byte in
every chunk, and a body that must fit in a 32-bit host with almost no address
space left. Initialize must return each time, the process must stay alive,
later queries must answer, no handle may be left open, and a refresh may add
no more than its ceiling to the process's peak memory."""
import datetime
import itertools
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from calendar_fields import TEXT_FIELDS  # noqa: E402
from calendar_servers import FaultServer, Nginx
from harness_driver import HarnessError, Harnesses, main
from scenario_registry import scenarios
from quillon_scenarios import WEEK, initialize, near

BODY_LIMIT = 8 << 20  # the library's limit: a body of exactly this size is still read
BEYOND_LIMIT = 64 << 20
MEMORY_CEILING = 64 << 20  # what one refresh may add to the process's peak memory
BLOCK = 1 << 20

REAL_EVENT = {"title": "Rate", "country": "USD", "date": "12-14-2026", "time": "8:30am",
              "impact": "High", "forecast": "1", "previous": "2"}


def event_without(missing):
    return ("<event>" + "".join(f"<{f}>{REAL_EVENT.get(f, 'x')}</{f}>" for f in TEXT_FIELDS
                                if f != missing) + "</event>\n")


SHAPES = {
    # "<event>" and no field at all
    "no_fields": "<event>filler text with no fields in it</event>\n",
    # every event lacks one field, so each search runs on into later events
    "one_field_missing": "".join(event_without(f) for f in TEXT_FIELDS),
    # every closing tag before its opening tag: each field runs to the end
    "closing_before_opening": "<event>" + "".join(f"</{f}>" for f in TEXT_FIELDS)
                              + "".join(f"<{f}>x" for f in TEXT_FIELDS) + "\n",
    # nothing but event markers
    "event_repeated": "<event>",
}


def body_pieces(pattern, size=BODY_LIMIT):
    """The pattern repeated to exactly `size` bytes, in blocks of about 1 MiB."""
    unit = pattern.encode()
    block = unit * max(1, BLOCK // len(unit))
    left = size
    while left > 0:
        piece = block[:left]
        left -= len(piece)
        yield piece


def handles_after_one_download(o, hs, name, serve):
    """Loads the library in a new harness, lets it download once from `serve`,
    unloads it, and returns the handle counts before the load and after."""
    h = hs.start(name, load=False)
    before = int(h.send("handles"))
    h.load(o.library)
    with serve():
        initialize(h)
    h.send("unload")
    return before, int(h.send("handles"))


def check_shape(o, shape):
    """The shape at the limit is read; far beyond it, it is a failed read."""
    pattern = SHAPES[shape]
    with Harnesses(o) as hs:
        for size in (BODY_LIMIT, BEYOND_LIMIT):
            h = hs.start(f"{size >> 20} MiB")
            with FaultServer(("stream", lambda: body_pieces(pattern, size))):
                seconds = initialize(h)
            print(f"{shape}, {size >> 20} MiB: Initialize returned after {seconds:.1f} s")
            # Later queries answer; where the shape holds real events, they are found.
            expected = 1 if shape == "one_field_missing" and size == BODY_LIMIT else 0
            near(h, expected, "2026.12.14 08:30", "USD", "Low", 0, 1, timeout=300)
            near(h, 0, "2026.12.15 08:30", "USD", "Low", 0, 1, timeout=300)
            h.expect_messages([] if size == BODY_LIMIT else ["Read file failed."])
            h.close()


def no_fields(o):
    check_shape(o, "no_fields")


def one_field_missing(o):
    check_shape(o, "one_field_missing")


def closing_before_opening(o):
    check_shape(o, "closing_before_opening")


def event_repeated(o):
    check_shape(o, "event_repeated")


def endless_body(o):
    block = SHAPES["one_field_missing"].encode() * 2000
    with Harnesses(o) as hs:
        h = hs.start("A")
        with FaultServer(("stream", lambda: itertools.repeat(block))):
            seconds = initialize(h)
        print(f"endless body: Initialize gave up after {seconds:.1f} s")
        h.expect_messages(["Read file failed."])
        near(h, 0, "2026.12.14 08:30", "USD", "Low", 0, 1)  # nothing kept


def zero_bytes(o):
    # A zero byte every 100 bytes: every read of up to 4095 bytes holds some.
    block = (b"<event><country>USD</country>\0" + b"x" * 69) * 10000
    with Harnesses(o) as hs:
        h = hs.start("A")
        with FaultServer(("chunks", [block] * 20)):
            initialize(h)
        answer = h.call("IsNearEvent", "2026.12.14 08:30", "USD", "Low", 0, 1)
        if answer not in ("0", "1"):
            raise HarnessError(f"a query answered {answer}")


def stalled_body(o):
    # Some of the body, then silence with the connection open: the read in
    # progress must give up rather than hold the host's thread for ever.
    def pieces():
        with open(WEEK, "rb") as f:
            yield f.read(8000)
        while True:
            time.sleep(0.5)
            yield b""

    with Harnesses(o) as hs:
        h = hs.start("A")
        with FaultServer(("stream", pieces)):
            seconds = initialize(h)
        print(f"stalled body: Initialize gave up after {seconds:.0f} s")
        h.expect_messages(["Read file failed."])
        near(h, 0, "2026.12.14 12:45", "EURUSD", "High", 15, 5)


def nothing_left_open(o):
    # The same count of open handles after a download of the week and after an
    # endless body that the library had to give up on.
    block = b"<event>" * 100000
    with Harnesses(o) as hs:
        before_week, after_week = handles_after_one_download(
            o, hs, "week", lambda: Nginx(WEEK))
        before_endless, after_endless = handles_after_one_download(
            o, hs, "endless", lambda: FaultServer(("stream", lambda: itertools.repeat(block))))
        grown_week = after_week - before_week
        grown_endless = after_endless - before_endless
        print(f"open handles grew by {grown_week} over a normal download, "
              f"by {grown_endless} over an endless one")
        if grown_endless > grown_week:
            raise HarnessError(f"handles grew by {grown_endless} after the endless body, "
                               f"by {grown_week} after the week")


# What a 32-bit host starved of address space may be told: any download message, or nothing when
# the memory for the calendar itself was missing.
DOWNLOAD_MESSAGES = {"Failed to create internet connection.", "Connect failed.", "Request failed.",
                     "Send request failed.", "Read file failed."}


def peak_growth(hs, name, pieces):
    """How much one refresh from a fresh load raised the harness's peak memory."""
    h = hs.start(name)
    before = int(h.send("memory"))
    with FaultServer(("stream", pieces)):
        initialize(h)
    grown = int(h.send("memory")) - before
    if pieces is history_pieces:
        # The whole history was kept: its first and last High events both answer.
        for event in (first_high(reversed(list(history_events()))), first_high(history_events())):
            at = datetime.datetime.strptime(f"{event['date']} {event['time']}", "%Y-%m-%d %I:%M%p")
            near(h, 1, f"{at - datetime.timedelta(minutes=10):%Y.%m.%d %H:%M}", event["country"],
                 "High", 15, 5)
        h.expect_messages([])
    h.close()
    return grown


def first_high(events):
    return next(e for e in events if e["impact"] == "High" and e["time"][:1].isdigit())


HISTORY_EVENTS = 65536  # the calendar's limit
HISTORY_DAYS = 730


def history_events():
    """Two years at the calendar's limit: the fixture week's events in turn, spread evenly over
    2025 and 2026, with the title cut to four characters and no forecast or previous, so that
    the body (about 7.9 MB) is one the download takes. As bench/history_calendars.cpp writes it."""
    with open(WEEK, encoding="latin-1") as f:
        week = re.findall(r"<event>(.*?)</event>", f.read(), re.S)
    fields = [{name: re.search(f"<{name}>(.*?)</{name}>", event, re.S).group(1)
               for name in ("title", "country", "time", "impact")} for event in week]
    first = datetime.date(2025, 1, 1)
    for at in range(HISTORY_EVENTS):
        event = dict(fields[at % len(fields)])
        event["date"] = first + datetime.timedelta(days=at * HISTORY_DAYS // HISTORY_EVENTS)
        yield event


def history_pieces():
    text = ["<weeklyevents>\n"]
    for e in history_events():
        text.append(f"<event><title>{e['title'][:4]}</title><country>{e['country']}</country>"
                    f"<date>{e['date']:%m-%d-%Y}</date><time>{e['time']}</time>"
                    f"<impact>{e['impact']}</impact></event>\n")
    text.append("</weeklyevents>\n")
    body = "".join(text).encode("latin-1")
    if len(body) > BODY_LIMIT:
        raise HarnessError(f"the history is {len(body)} bytes, over the download's limit")
    for at in range(0, len(body), BLOCK):
        yield body[at:at + BLOCK]


def memory_ceiling(o):
    bodies = (("8 MiB of bare events", lambda: body_pieces("<event>", BODY_LIMIT)),
              ("a 64 MiB body", lambda: body_pieces("<event>", BEYOND_LIMIT)),
              ("65,536 dated events over two years, indexed", history_pieces))
    with Harnesses(o) as hs:
        for what, pieces in bodies:
            grown = peak_growth(hs, what, pieces)
            print(f"{what}: peak memory grew by {grown / (1 << 20):.1f} MiB "
                  f"(ceiling {MEMORY_CEILING >> 20} MiB)")
            if grown > MEMORY_CEILING:
                raise HarnessError(f"{what} raised the peak memory by {grown} bytes")


def starved_host(o):
    # A 32-bit host whose address space is all but used up calls Initialize on a new thread: it
    # must live on, and answer queries, whatever of the calendar it could keep. With a few
    # hundred MiB left and a body far over the limit, a library that kept reading records until
    # memory ran out threw on a thread whose exception storage could not be made, and the
    # runtime aborted the host.
    for leave_mib, body in ((0, BODY_LIMIT), (2, BODY_LIMIT), (16, BODY_LIMIT),
                            (600, BEYOND_LIMIT), (900, BEYOND_LIMIT)):
        with Harnesses(o) as hs:
            h = hs.start(f"{leave_mib} MiB left")
            with FaultServer(("stream", lambda: body_pieces("<event>", body))):
                result = h.send("starved-call", leave_mib, "Initialize", timeout=300)
            if result != "void":
                raise HarnessError(f"{leave_mib} MiB left: the starved Initialize answered {result}")
            shown = h.messages()
            if len(shown) > 1 or not set(shown) <= DOWNLOAD_MESSAGES:
                raise HarnessError(f"{leave_mib} MiB left: unexpected messages {shown}")
            answer = h.call("IsNearEvent", "2026.12.14 08:30", "USD", "Low", 0, 1)
            print(f"{leave_mib} MiB left, {body >> 20} MiB body: the host lived on; messages "
                  f"{shown}; a query answered {answer}")


# Each serves on loopback port 80 in a network of its own.
SCENARIOS = {
    **scenarios(no_fields, one_field_missing, closing_before_opening, event_repeated,
                endless_body, zero_bytes, nothing_left_open, stalled_body, memory_ceiling,
                timeout=600, own_network=True),
    # Only a 32-bit host can run out of address space.
    **scenarios(starved_host, timeout=600, own_network=True, platforms=("win32",)),
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
