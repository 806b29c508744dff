"""The relay's rules as functions, without a network: the fetch schedule, the out-of-date rule
and today in a zone's clock, the values it takes, the body limits, and the page's escaping.
The scenarios show the same rules at work against real nginx and a feed; these cover every
edge without waiting minutes."""
import datetime
import os
import socket
import sys
import threading
import time
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "relay"))

from feed_fetch import MAX_DOCUMENT_BYTES, Body, FetchFailed, fetch  # noqa: E402
from fetch_schedule import MAX_RETRY_AFTER_S, delay_after, retry_after_seconds  # noqa: E402
from relay_config import (ConfigError, parse_duration, parse_feed_url, parse_history,  # noqa: E402
                          parse_zone)
from relay_driver import check, main  # noqa: E402
from scenario_registry import scenarios  # noqa: E402
from served_calendar import files_to_serve, out_of_date, today_in  # noqa: E402
from status_page import page, status_lines  # noqa: E402
from week_archive import Week  # noqa: E402

HOUR, MINUTE, DAY = 3600, 60, 86400


def schedule(_):
    """1, 2, 4, 8, 16 minutes after failures, then every --fresh; never longer than --fresh
    after a failure; never before a Retry-After."""
    cases = [
        # (ok, failures in a row, fresh, retry, Retry-After, seconds to the next fetch)
        (True, 0, HOUR, MINUTE, None, HOUR),
        (False, 1, HOUR, MINUTE, None, MINUTE),
        (False, 2, HOUR, MINUTE, None, 2 * MINUTE),
        (False, 3, HOUR, MINUTE, None, 4 * MINUTE),
        (False, 4, HOUR, MINUTE, None, 8 * MINUTE),
        (False, 5, HOUR, MINUTE, None, 16 * MINUTE),
        (False, 6, HOUR, MINUTE, None, HOUR),
        (False, 40, HOUR, MINUTE, None, HOUR),
        (False, 5, 10 * MINUTE, MINUTE, None, 10 * MINUTE),
        (False, 1, 2, 1, None, 1),
        (False, 3, 2, 1, None, 2),
        (False, 1, HOUR, MINUTE, 2 * HOUR, 2 * HOUR),
        (False, 3, HOUR, MINUTE, 30, 4 * MINUTE),
        (True, 0, HOUR, MINUTE, 5 * HOUR, 5 * HOUR),
    ]
    for ok, failures, fresh, retry, retry_after, expected in cases:
        got = delay_after(ok, failures, fresh, retry, retry_after)
        check(got == expected, f"delay_after{(ok, failures, fresh, retry, retry_after)} = {got},"
                               f" expected {expected}")
    now = datetime.datetime(2027, 3, 14, 12, 0, tzinfo=datetime.timezone.utc).timestamp()
    headers = [
        (None, None), ("120", (120, False)), (" 0 ", (0, False)), ("soon", None), ("-5", None),
        ("Sun, 14 Mar 2027 12:01:30 GMT", (90, False)),
        ("Sun, 14 Mar 2027 11:00:00 GMT", (0, False)),
        ("99999999", (MAX_RETRY_AFTER_S, True)),
        ("Mon, 01 Jan 2029 00:00:00 GMT", (MAX_RETRY_AFTER_S, True)),
    ]
    for header, expected in headers:
        got = retry_after_seconds(header, now)
        check(got == expected, f"Retry-After {header!r}: {got}, expected {expected}")


def out_of_date_rule(_):
    """503 once today (in the calendar's clock) is more than 7 days after the copy's first event
    or more than 2 days after its last, or the last good fetch is older than --stale."""
    first, last = datetime.date(2027, 3, 14), datetime.date(2027, 3, 20)
    now = 1_800_000_000
    day = datetime.timedelta(days=1)
    cases = [
        # (today, first and last event, age of the last good fetch, stale, words or "")
        (first, first, last, 0, 7 * DAY, ""),
        (first - 30 * day, first, last, 0, 7 * DAY, ""),
        (first + 7 * day, first, last, 0, 7 * DAY, ""),
        (first + 8 * day, first, last, 0, 7 * DAY, "more than 7 days after its first"),
        (first + 2 * day, first, first, 0, 7 * DAY, ""),
        (first + 3 * day, first, first, 0, 7 * DAY, "more than 2 days after its last"),
        (first, first, last, 7 * DAY, 7 * DAY, ""),
        (first, first, last, 7 * DAY + 1, 7 * DAY, "longer than --stale (7 d)"),
        (first, first, last, None, 7 * DAY, "no good fetch"),
    ]
    for today, begins, ends, age, stale, words in cases:
        reason = out_of_date(today, begins, ends, None if age is None else now - age, now, stale)
        check((words == "" and reason == "") or (words and words in reason),
              f"today {today}, events {begins} to {ends}, fetched {age} s ago, --stale {stale}:"
              f" {reason!r}")
    # 2027-03-14 03:30 UTC: New York's evening before, its trading servers' morning after.
    moment = datetime.datetime(2027, 3, 14, 3, 30, tzinfo=datetime.timezone.utc).timestamp()
    zones = [(None, "2027-03-14"), ("UTC", "2027-03-14"), ("UTC-04:00", "2027-03-13"),
             ("America/New_York", "2027-03-13"), ("America/New_York+07:00", "2027-03-14"),
             ("Pacific/Kiritimati", "2027-03-14"), ("America/Los_Angeles", "2027-03-13")]
    for text, expected in zones:
        zone = parse_zone(text, "--calendar-zone") if text else None
        got = str(today_in(zone, moment))
        check(got == expected, f"today in {text}: {got}, expected {expected}")


class Entry:
    def __init__(self, path):
        self.path = path


def history_files(_):
    """--history N takes the N weeks before the current one, oldest first, each week's imported
    events before its fetched copy; weeks after the current one are never served."""
    weeks = []
    for number, kinds in enumerate(("f", "fi", "i", "f", "f")):
        week = Week(datetime.date(2027, 1, 3) + datetime.timedelta(weeks=number))
        if "f" in kinds:
            week.fetched = Entry(f"w{number}.xml")
        if "i" in kinds:
            week.imported = Entry(f"w{number}.imported.xml")
        weeks.append(week)
    current = weeks[3]
    cases = [(0, ["w3.xml"]), (1, ["w2.imported.xml", "w3.xml"]),
             (2, ["w1.imported.xml", "w1.xml", "w2.imported.xml", "w3.xml"]),
             (3, ["w0.xml", "w1.imported.xml", "w1.xml", "w2.imported.xml", "w3.xml"]),
             (4, ["w0.xml", "w1.imported.xml", "w1.xml", "w2.imported.xml", "w3.xml"]),
             (9, ["w0.xml", "w1.imported.xml", "w1.xml", "w2.imported.xml", "w3.xml"]),
             (None, ["w0.xml", "w1.imported.xml", "w1.xml", "w2.imported.xml", "w3.xml"])]
    for history, expected in cases:
        got = files_to_serve(weeks, current, history)
        check(got == expected, f"--history {history}: {got}")


def values(_):
    """What the relay takes, and the one line it says about what it does not."""
    feeds = [
        ("https://Calendar.Example/w.xml?a=1&key=secret", "https://calendar.example/w.xml?…"),
        ("https://calendar.example:8443/w.xml", "https://calendar.example:8443/w.xml"),
        ("http://[2001:db8::1]:8080/w.xml", "http://[2001:db8::1]:8080/w.xml"),
        ("http://192.0.2.7/w.xml#part", "http://192.0.2.7/w.xml"),
    ]
    for url, shown in feeds:
        check(parse_feed_url(url).shown_url == shown, f"{url}: {parse_feed_url(url).shown_url}")
    refused = [
        (parse_feed_url, "http://[fe80::1%eth0]/w.xml", "zone ids"),
        (parse_feed_url, "https://calendar.example/w.xml\r\nHost: evil", "control characters"),
        (parse_feed_url, "https://user@calendar.example/w.xml", "user names"),
        (lambda t: parse_duration(t, "--fresh", 1), "1.5h", "not a duration"),
        (lambda t: parse_duration(t, "--fresh", 1), "1234567890d", "not a duration"),
        (lambda t: parse_duration(t, "--stale", 1), "366d", "must lie between 1 s and 365 d"),
        (parse_history, "10000", "0 to 9999"),
        (parse_history, "1e3", "not a number"),
        (lambda t: parse_zone(t, "--terminal-zone"), "America/New_York+7:00", "not a zone"),
        (lambda t: parse_zone(t, "--terminal-zone"), "UTC+24:00", "-23:59 and +23:59"),
        (lambda t: parse_zone(t, "--terminal-zone"), "America/../../etc", "not a zone"),
        (lambda t: parse_zone(t, "--terminal-zone"), "/etc/localtime", "not a zone"),
    ]
    for function, text, words in refused:
        try:
            function(text)
        except ConfigError as refusal:
            check(words in str(refusal) and "\n" not in str(refusal), f"{text!r}: {refusal}")
        else:
            raise AssertionError(f"{text!r} was taken")
    check(parse_duration("90s", "--fresh", 1) == 90 and parse_duration("7d", "--s", 1) == 7 * DAY,
          "durations")
    zone = parse_zone("America/New_York-03:30", "--terminal-zone")
    check((zone.name, zone.shift_minutes) == ("America/New_York", -210), "a shifted zone")
    check(parse_history("all") is None and parse_history("0") == 0, "history")


def body_limits(_):
    """The body is refused beyond 8 MiB as sent and as gzip decodes it, and a gzip body must
    end whole and alone."""
    plain = Body("identity")
    plain.add(b"x" * MAX_DOCUMENT_BYTES)
    for body, data, words in [
        (plain, b"x", "larger than 8 MiB"),
        (Body("gzip"), zlib.compress(b"\0" * (MAX_DOCUMENT_BYTES + 10), 9, wbits=31),
         "calendar is larger than 8 MiB"),
        (Body("gzip"), zlib.compress(b"<a/>", wbits=31) + b"more", "data after its end"),
        (Body("gzip"), b"this is no gzip stream at all", "does not decode"),
    ]:
        try:
            body.add(data)
            body.whole()
        except FetchFailed as failure:
            check(words in failure.args[0], f"{failure.args[0]!r} lacks {words!r}")
        else:
            raise AssertionError(f"a body was taken that should fail with {words!r}")
    whole = Body("gzip")
    packed = zlib.compress(b"<weeklyevents/>" * 1000, wbits=31)
    for at in range(0, len(packed), 7):
        whole.add(packed[at:at + 7])
    check(whole.whole() == b"<weeklyevents/>" * 1000, "a gzip body in pieces")
    cut = Body("gzip")
    cut.add(packed[:-4])
    try:
        cut.whole()
        raise AssertionError("a cut gzip body was taken")
    except FetchFailed:
        pass


def trickling_server(listener, stop):
    """Answers each connection one byte of a status line every half second."""
    while not stop.is_set():
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        with connection:
            for byte in b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<weeklyevents>":
                if stop.wait(0.5):
                    return
                try:
                    connection.sendall(bytes([byte]))
                except OSError:
                    break


def whole_fetch_deadline(_):
    """A feed that trickles gets no more than the whole fetch's time (here 2 s, 60 s in the
    relay), however often it sends a byte."""
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        stop = threading.Event()
        server = threading.Thread(target=trickling_server, args=(listener, stop), daemon=True)
        server.start()
        feed = parse_feed_url(f"http://127.0.0.1:{listener.getsockname()[1]}/week.xml")
        started = time.monotonic()
        outcome = fetch(feed, None, "calendar-relay test", whole_limit_s=2)
        took = time.monotonic() - started
        stop.set()
    print(f"a trickling feed: the fetch ended after {took:.1f} s: {outcome.reason}")
    check(not outcome.ok and "did not come whole within 2 s" in outcome.reason,
          f"a trickling feed: {outcome.reason!r}")


def page_escapes_feed_texts(_):
    """Texts from the feed (a reason, an event's title) are escaped on the page and one line
    each in the status."""
    hostile = "<script>alert(1)</script> & \"quotes\""
    facts = {"version": "1.1.0", "updatedAt": "2027-03-14T12:00:00Z",
             "serving": {"status": 503, "reason": f"the feed redirected to {hostile}"},
             "feed": {"url": "https://calendar.example/w.xml", "lastGoodFetch": None,
                      "lastFailure": {"at": "2027-03-14T12:00:00Z", "reason": hostile},
                      "nextFetch": None, "waitNote": ""},
             "zones": {"calendar": "America/New_York", "terminal": "Europe/Athens",
                       "example": {"calendarZone": "America/New_York",
                                   "terminalZone": "Europe/Athens",
                                   "calendar": "2027-03-14 08:30", "terminal": "2027-03-14 14:30",
                                   "title": hostile}},
             "archive": {"weeks": 0}, "history": {"asked": 0}, "nginx": {"pid": 9}}
    html = page(facts, True)
    check("<script>" not in html and "&lt;script&gt;" in html, "the page does not escape")
    check("is 14:30 on 2027-03-14 at the terminal" in html, "the worked example")
    lines = status_lines(facts, True, 42, "/var/lib/calendar-relay")
    check(lines[0] == "calendar relay: running (pid 42) (/var/lib/calendar-relay)" and
          lines[1].startswith("terminals get: 503: the feed redirected"), f"{lines[:2]}")


CASES = scenarios(schedule, out_of_date_rule, history_files, values, body_limits,
                  whole_fetch_deadline,
                  page_escapes_feed_texts, timeout=60, platforms=("linux",))

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
