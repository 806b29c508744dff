"""quillon-probe check and publish run the way the calendar relay runs them: the bodies a feed
sends (whole, cut, not a calendar at all), weeks joined oldest first within the library's
limits, moved to the terminal's clock, and everything refused with one line.

Each case is one CTest test: check_publish_test.py --probe PATH --case NAME.
"""
import datetime
import gzip
import json
import os
import re
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "fixtures")
WEEK = os.path.join(FIXTURES, "calendar_week.xml")
CDATA_WEEK = os.path.join(FIXTURES, "calendar_week_cdata.xml")
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

from probe_runs import Run, check, main  # noqa: E402
from scenario_registry import scenarios  # noqa: E402

LIMIT_BYTES = 8 << 20
LIMIT_EVENTS = 65536
CHECK_KEYS = ["keep", "reason", "events", "datedEvents", "firstDate", "lastDate", "eventList"]
SERVER = ["--calendar-zone", "America/New_York", "--terminal-zone", "America/New_York+07:00"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def probe(o, *args, stdin=None):
    return Run(o.probe, list(args), stdin)


def write(directory, name, data):
    path = os.path.join(directory, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def summary(run):
    """publish's one line of JSON on standard error."""
    check(run.err.endswith("\n") and run.err.count("\n") == 1, f"not one line: {run.err!r}")
    return json.loads(run.err)


def expect_failure(run, status, fragment):
    """Nothing on standard output, and one line on standard error that names it."""
    check(run.code == status, f"{run.args}: exit {run.code}, stderr {run.err!r}")
    check(run.out == b"", f"{run.args}: wrote {run.out[:80]!r}")
    check(run.err.count("\n") == 1 and run.err.startswith("quillon-probe: ") and
          fragment in run.err, f"{run.args}: {run.err!r} lacks {fragment!r}")


def moved_week(data, weeks):
    """The week with every MM-DD-YYYY date moved by whole weeks."""
    def move(match):
        month, day, year = (int(g) for g in match.groups())
        date = datetime.date(year, month, day) + datetime.timedelta(weeks=weeks)
        return date.strftime("%m-%d-%Y").encode()
    return re.sub(rb"(\d\d)-(\d\d)-(\d{4})", move, data)


def library_events(o, path):
    """The records the library reads from a document, through the calendar view's JSON."""
    return probe(o, "--json", path).expect_ok().json()["events"]


# --- check ----------------------------------------------------------------------------------

def check_kept_weeks(o):
    for path in (WEEK, CDATA_WEEK):
        line = probe(o, "check", path).expect_ok().lines()
        check(line == ["kept: 150 events (150 dated) from 2026-12-14 to 2026-12-20"], f"{line}")
        document = probe(o, "check", "--json", path).expect_ok().json()
        check(list(document) == CHECK_KEYS, f"keys {list(document)}")
        check(document["keep"] is True and document["reason"] == "" and
              document["events"] == 150 and document["datedEvents"] == 150 and
              (document["firstDate"], document["lastDate"]) == ("2026-12-14", "2026-12-20"),
              f"summary {dict(list(document.items())[:6])}")
        # Each entry is the library's record, as the calendar view writes it, and its clock flag.
        events = library_events(o, path)
        listed = document["eventList"]
        check([{k: v for k, v in e.items() if k != "clockTime"} for e in listed] == events,
              "eventList is not the library's reading")
        for entry in listed:
            clock = re.fullmatch(r"(1[0-2]|[1-9]):[0-5]\d[ap]m", entry["time"]) is not None
            check(entry["clockTime"] is clock, f"clockTime of {entry['time']!r}")
        check(any(not e["clockTime"] for e in listed) and any(e["clockTime"] for e in listed),
              "the week has clock times and others")
    with open(WEEK, "rb") as f:
        check(probe(o, "check", "-", stdin=f).expect_ok().lines()[0].startswith("kept: 150"),
              "standard input")


def rejected(o, data, directory, fragment):
    path = write(directory, "body.xml", data)
    run = probe(o, "check", path)
    check(run.code == 1 and run.err == "", f"{fragment}: exit {run.code}, {run.err!r}")
    lines = run.lines()
    check(len(lines) == 1 and lines[0].startswith("rejected: ") and fragment in lines[0],
          f"{run.text()!r} lacks {fragment!r}")
    document = probe(o, "check", "--json", path)
    check(document.code == 1, f"--json: exit {document.code}")
    result = document.json()
    check(list(result) == CHECK_KEYS and result["keep"] is False and fragment in result["reason"],
          f"--json: {result['reason']!r}")
    return result


def check_rejected_bodies(o):
    week = read(WEEK)
    whole = week.index(b"</weeklyevents>") + len(b"</weeklyevents>")
    bodies = [
        (b"", "no <event> in the document"),
        (b'<?xml version="1.0"?>\n<error><code>500</code><message>Internal error</message>'
         b"</error>\n", "no <event> in the document"),
        (b"<html><body><form action=/login>Sign in</form></body></html>",
         "no <event> in the document"),
        (gzip.compress(week)[:5000], "no <event> in the document"),
        (b"<weeklyevents><event><title>Oops</title><date>99-99-9999</date><time>8:30am</time>"
         b"</event></weeklyevents>", "no event has a real date"),
        # Cut as a chunked or close-delimited body is cut: inside an event, between two, inside
        # the root's closing tag.
        (week[:len(week) // 2], "the document ends inside the <event> at byte"),
        (week[:week.rindex(b"</event>") + len(b"</event>\n")], "the root element <weeklyevents> "
                                                               "is not closed after the last"),
        (week[:whole - 3], "is not closed"),
        (week[:100] + b"\0" + week[101:], "a zero byte at byte 100"),
        (b"<w>" + b"<event></event>" * LIMIT_EVENTS + b"<event><date>12-14-2026</date></event></w>",
         "more than 65,536 events"),
    ]
    with tempfile.TemporaryDirectory() as d:
        for data, fragment in bodies:
            rejected(o, data, d, fragment)
        cut = rejected(o, week[:len(week) // 2], d, "cut short")
        check(0 < cut["events"] < 150 and len(cut["eventList"]) == cut["events"],
              "a cut week still lists what the library would read")
        # Odd text inside fields is no reason to refuse; bytes after the root's close are cut
        # without loss.
        odd = week.replace(b"S&amp;P", b"S&P <3", 1).replace(b"Crude", b"Cr]]>ude", 1)
        check(probe(o, "check", write(d, "odd.xml", odd)).code == 0, "odd text refused")
        check(probe(o, "check", write(d, "end.xml", week[:whole])).code == 0, "cut after the root")
    endless = probe(o, "check", "--json", "/dev/zero")
    check(endless.code == 1 and endless.json()["reason"] ==
          "larger than 8388608 bytes (8 MiB), the library's download limit",
          f"/dev/zero: {endless.code} {endless.out[:200]!r}")
    check(endless.json()["events"] == 0 and endless.json()["firstDate"] is None, "nothing read")


def check_arguments(o):
    probe(o, "check").expect_usage_error("check needs a FILE")
    probe(o, "check", WEEK, WEEK).expect_usage_error("check reads one FILE")
    probe(o, "check", "--jsn", WEEK).expect_usage_error("not '--jsn'")
    probe(o, "check", "--json", "--json", WEEK).expect_usage_error("--json is given twice")
    probe(o, "check", "/nonexistent/week.xml").expect_usage_error("cannot open")
    check(probe(o, "check", "--help").expect_ok().text() == probe(o, "--help").text(), "help")


# --- publish --------------------------------------------------------------------------------

def publish_one_week(o):
    for path in (WEEK, CDATA_WEEK):
        run = probe(o, "publish", path)
        check(run.code == 0 and run.out == read(path), f"{path}: not given back byte for byte")
        check(summary(run) == {"events": 150, "bytes": len(read(path)),
                               "files": [{"file": path, "events": 150, "included": True}],
                               "example": None}, f"summary {run.err!r}")


def publish_weeks(o):
    week = read(WEEK)
    with tempfile.TemporaryDirectory() as d:
        paths = [write(d, f"week{n}.xml", moved_week(week, n)) for n in (-2, -1)]
        # The current week's own head and tail frame the document.
        current = moved_week(read(CDATA_WEEK), 0).replace(b"<weeklyevents>",
                                                          b"<!-- current -->\n<weeklyevents>", 1)
        paths.append(write(d, "current.xml", current + b"<!-- end -->\n"))
        run = probe(o, "publish", *paths)
        check(run.code == 0, f"exit {run.code}: {run.err!r}")
        out = run.out
        check(out.startswith(current[:current.index(b"<event>")]) and
              out.endswith(b"</event>\n</weeklyevents>\n<!-- end -->\n"), "head or tail")
        check(summary(run)["events"] == 450 and summary(run)["bytes"] == len(out), "counts")
        joined = write(d, "joined.xml", out)
        line = probe(o, "check", joined).expect_ok().lines()
        check(line == ["kept: 450 events (450 dated) from 2026-11-30 to 2026-12-20"], f"{line}")
        expected = [e for p in paths for e in library_events(o, p)]
        got = library_events(o, joined)
        # As each week alone, but for a field an event lacks, which the library reads from the
        # events after it: at the end of a week, from the next week's.
        check(len(got) == 450, f"{len(got)} events")
        for index, (a, b) in enumerate(zip(got, expected)):
            for key in a:
                check(a[key] == b[key] or b[key] == "", f"event {index + 1}: {key} {a} != {b}")

        moved = probe(o, "publish", *SERVER, *paths)
        check(moved.code == 0, f"exit {moved.code}: {moved.err!r}")
        example = summary(moved)["example"]
        check(example == {"calendarZone": "America/New_York",
                          "terminalZone": "America/New_York+07:00",
                          "calendar": "2026-12-14 08:30", "terminal": "2026-12-14 15:30",
                          "title": "Industrial Production m/m"}, f"example {example}")
        shifted = library_events(o, write(d, "moved.xml", moved.out))
        for a, b in zip(shifted, got):
            clock = re.fullmatch(r"(1[0-2]|[1-9]):[0-5]\d[ap]m", b["time"]) is not None
            if clock:
                before = datetime.datetime(b["year"], b["month"], b["day"], b["hour"], b["minute"])
                after = datetime.datetime(a["year"], a["month"], a["day"], a["hour"], a["minute"])
                check(after - before == datetime.timedelta(hours=7), f"{b} moved to {a}")
            else:
                check(a == b, f"{b} is no clock time, yet it changed to {a}")


def tiny_week(first, count, title=b"t"):
    """A week of `count` small events from date `first`."""
    events = b"".join(b"<event><title>" + title + b"</title><date>" +
                      (first + datetime.timedelta(days=i % 7)).strftime("%m-%d-%Y").encode() +
                      b"</date><time>9:30am</time></event>\n" for i in range(count))
    return b"<weeklyevents>\n" + events + b"</weeklyevents>\n"


def publish_limits(o):
    monday = datetime.date(2027, 3, 1)
    with tempfile.TemporaryDirectory() as d:
        # Events: three weeks of 30,000 events are more than the library keeps; the oldest goes.
        paths = [write(d, f"e{n}.xml", tiny_week(monday + datetime.timedelta(weeks=n), 30000))
                 for n in range(3)]
        run = probe(o, "publish", *paths)
        check(run.code == 0, f"exit {run.code}: {run.err!r}")
        files = summary(run)["files"]
        check([f["included"] for f in files] == [False, True, True] and
              summary(run)["events"] == 60000, f"files {files}")
        check(run.out.count(b"<event>") == 60000, "events written")
        # Bytes: weeks of 3 MiB each (one long title): two fit in 8 MiB, three do not.
        big = [write(d, f"b{n}.xml", tiny_week(monday + datetime.timedelta(weeks=n), 1,
                                               b"T" * (3 << 20))) for n in range(4)]
        run = probe(o, "publish", *big)
        check([f["included"] for f in summary(run)["files"]] == [False, False, True, True],
              f"files {summary(run)['files']}")
        check(summary(run)["bytes"] == len(run.out) <= LIMIT_BYTES, "within 8 MiB")
        # A current week of exactly 8 MiB is kept, but 9:30am becomes 10:30am one hour east:
        # one byte more than the library takes, so nothing is written.
        head = tiny_week(monday, 1)
        padded = head.replace(b"<title>t", b"<title>" + b"T" * (LIMIT_BYTES - len(head) + 1), 1)
        full = write(d, "full.xml", padded)
        check(len(padded) == LIMIT_BYTES and probe(o, "check", full).code == 0, "8 MiB kept")
        check(probe(o, "publish", full).code == 0, "8 MiB published as it is")
        expect_failure(probe(o, "publish", "--calendar-zone", "UTC", "--terminal-zone",
                             "UTC+01:00", full), 1, "the current week, alone would be over")


def publish_refusals(o):
    week = read(WEEK)
    with tempfile.TemporaryDirectory() as d:
        good = write(d, "good.xml", week)
        cut = write(d, "cut.xml", week[:len(week) // 3])
        # Even a week that would be left out must pass its check: a bad archive is never
        # passed over in silence.
        expect_failure(probe(o, "publish", cut, good), 1,
                       f"'{cut}' is not kept: the document ends inside the <event>")
        expect_failure(probe(o, "publish", good, cut), 1, f"'{cut}' is not kept")
        expect_failure(probe(o, "publish", good, "/dev/zero"), 1,
                       "'/dev/zero' is not kept: larger than 8388608 bytes")
        expect_failure(probe(o, "publish", good, os.path.join(d, "missing.xml")), 2,
                       "cannot open")
        odd = write(d, "odd.xml", week.replace(b"<time>8:30am</time>", b"<time>08:30</time>", 1))
        check(probe(o, "publish", odd).code == 0, "no zones: nothing to move")
        expect_failure(probe(o, "publish", *SERVER, odd), 1,
                       f"'{odd}': event 1 (\"Industrial Production m/m\") has the time '08:30'")
        far = write(d, "far.xml", moved_week(week, 52 * 12))
        expect_failure(probe(o, "publish", *SERVER, far), 1, "the last change the system's zone "
                       "database lists for America/New_York")
    usage = [
        (["publish"], "publish needs at least one FILE"),
        (["publish", "--calendar-zone", "UTC", WEEK], "go together"),
        (["publish", "--terminal-zone=UTC", WEEK], "go together"),
        (["publish", "--calendar-zone", "Mars/Olympus", "--terminal-zone", "UTC", WEEK],
         "unknown time zone 'Mars/Olympus'"),
        (["publish", "--calendar-zone", "UTC", "--terminal-zone", "UTC+2", WEEK],
         "a shift is written +HH:MM or -HH:MM"),
        (["publish", "--calendar-zone", "UTC", "--terminal-zone", "UTC+24:00", WEEK],
         "bad shift '+24:00'"),
        (["publish", "--calendar-zone", "UTC", "--calendar-zone", "UTC", WEEK],
         "--calendar-zone is given twice"),
        (["publish", "--history", "3", WEEK], "not '--history'"),
        (["publish", "--calendar-zone"], "--calendar-zone needs a value"),
    ]
    for args, fragment in usage:
        probe(o, *args).expect_usage_error(fragment)


def version(o):
    with open(os.path.join(ROOT, "VERSION")) as f:
        expected = f.readline().strip()
    check(probe(o, "--version").expect_ok().lines() == [f"quillon-probe {expected}"], "version")
    text = probe(o, "--help").expect_ok().text()
    for word in ("check", "publish", "--version", "+HH:MM", "America/New_York+07:00", "fold=0",
                 "clockTime", "byte for byte"):
        check(word in text, f"--help does not mention {word}")


# The probe is built natively only.
CASES = scenarios(check_kept_weeks, check_rejected_bodies, check_arguments, publish_one_week,
                  publish_weeks, publish_limits, publish_refusals, version, timeout=180,
                  platforms=("linux",))


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
