"""quillon-probe run the way a person runs it: on the fixture week and on the
small calendar next to this script, from a file and from standard input, with
and without a query, on input the library would reject, with bad arguments, and
downloading from nginx on loopback port 80 (and from nothing there).

Each case is one CTest test: probe_test.py --probe PATH --case NAME.
"""
import os
import re
import socket
import sys
import tempfile
from xml.sax.saxutils import unescape

HERE = os.path.dirname(os.path.abspath(__file__))
WEEK = os.path.join(HERE, "..", "fixtures", "calendar_week.xml")
REASONS = os.path.join(HERE, "reasons.xml")
sys.path.insert(0, os.path.join(HERE, "..", "integration"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))

from calendar_fields import FIELDS, TEXT_FIELDS  # noqa: E402
from calendar_servers import CALENDAR_PATH, PORT, FaultServer, Nginx, http_answer  # noqa: E402
from probe_runs import Run, check, main  # noqa: E402
from scenario_registry import scenarios  # noqa: E402

COLUMNS = ["#", *TEXT_FIELDS, "y-m-d", "h:m", "minute"]
EXPECTED_REQUEST = ("GET /ffcal_week_this.xml HTTP/1.0", "Mozilla/4.0 (compatible; )",
                    "application/x-www-form-urlencoded")
SKIPPED = 77  # SKIP_RETURN_CODE of the download cases

# An event whose texts hold every kind of byte the outputs must escape.
ODD_TITLE = b'tab\there\nnew "q" back\\slash \x01 caf\xe9 \x7f end'
ODD_CALENDAR = (b"<event><title>" + ODD_TITLE + b"</title><country>\xc9UR</country>"
                b"<date>12-14-2026</date><time>8:30am</time><impact>High</impact></event>")


def probe_run(o, *args, stdin=None):
    return Run(o.probe, list(args), stdin, timeout=60)


def query(at, currencies, importance, before, after):
    return ["--at", at, "--currencies", currencies, "--importance", importance,
            "--before", str(before), "--after", str(after)]


def table_escape(text):
    """The table's cell for a text as the JSON gave it (one char per byte): the five XML
    entities decoded, then escaped."""
    text = unescape(text, {"&quot;": '"', "&apos;": "'"})
    short = {"\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r"}
    return "".join(short.get(c) or (c if 0x20 <= ord(c) < 0x7f else f"\\x{ord(c):02x}")
                   for c in text)


def two(value):
    return f"{value:02d}" if 0 <= value < 10 else str(value)


def table_rows(lines):
    """The event table's rows as lists of cells, cut at the heading's column starts: after the
    verdict line, the heading, then a row per event up to the end or an empty line."""
    check(re.fullmatch(r"kept: \d+ events?", lines[0]) is not None, f"verdict line {lines[0]!r}")
    return rows_under(lines[1:])


def rows_under(lines):
    heading = lines[0]
    check(heading.split() == COLUMNS, f"heading {heading!r}")
    starts = [heading.index(" " + name + " ") + 1 for name in COLUMNS[1:-1]]
    rows = []
    for line in lines[1:]:
        if line == "":
            break
        check(len(line) == len(heading), f"row not aligned with the heading: {line!r}")
        bounds = [0] + starts + [len(line) - len("minute") - 2]
        cells = [line[a:b].rstrip() for a, b in zip(bounds, bounds[1:])]
        cells[0] = cells[0].strip()
        cells.append(line[bounds[-1]:].strip())
        rows.append(cells)
    return rows


def row_from_event(number, event):
    return ([str(number)] + [table_escape(event[f]) for f in TEXT_FIELDS]
            + [f"{event['year']}-{two(event['month'])}-{two(event['day'])}",
               f"{event['hour']}:{two(event['minute'])}",
               str(event["hour"] * 60 + event["minute"])])


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


# --- the calendar as extracted ----------------------------------------------------------------

def week_table(o):
    lines = probe_run(o, WEEK).expect_ok().lines()
    check(lines[0] == "kept: 150 events", f"verdict line {lines[0]!r}")
    rows = table_rows(lines)
    check(len(rows) == 150, f"{len(rows)} rows")
    check(len(lines) == 152, "lines after the table")
    expected = {
        2: {"#": "2", "title": "Official Bank Rate", "country": "EUR", "date": "12-14-2026",
            "time": "1:00pm", "impact": "High", "y-m-d": "2026-12-14", "h:m": "13:00",
            "minute": "780"},
        4: {"title": "S&P Global Policy Rate"},  # written S&amp;P: a person reads S&P
        6: {"title": "Consumer Confidence", "time": "Tentative", "h:m": "0:00", "minute": "0"},
        12: {"title": "Housing Starts", "date": "12-14-2026", "time": "12:00pm",
             "y-m-d": "2026-12-14", "minute": "720"},  # its date is in a CDATA section
    }
    for number, cells in expected.items():
        row = dict(zip(COLUMNS, rows[number - 1]))
        check(all(row[name] == cell for name, cell in cells.items()),
              f"row {number}: {row} lacks {cells}")
    # Every row says what the JSON says about the same event.
    events = probe_run(o, "--json", WEEK).expect_ok().json()["events"]
    for number, (row, event) in enumerate(zip(rows, events), 1):
        check(row == row_from_event(number, event), f"row {number}: {row} vs JSON {event}")


def week_json(o):
    document = probe_run(o, "--json", WEEK).expect_ok().json()
    check(list(document) == ["keep", "reason", "events"], f"keys {list(document)} without a query")
    check(document["keep"] is True and document["reason"] == "", "the verdict")
    events = document["events"]
    check(len(events) == 150, f"{len(events)} events")
    raw = read_bytes(WEEK).decode("latin-1")
    blocks = re.findall(r"<event>(.*?)</event>", raw, re.S)
    check(len(blocks) == 150, "the fixture has 150 events")
    for number, (event, block) in enumerate(zip(events, blocks), 1):
        check(list(event) == FIELDS, f"event {number} keys {list(event)}")
        # Where the event holds an element, the text is that element's, byte for byte, or the
        # content of the one CDATA section it holds.
        for field in TEXT_FIELDS:
            found = re.search(f"<{field}>(.*?)</{field}>", block, re.S)
            if found:
                text = found.group(1)
                section = re.fullmatch(r"[ \t\r\n]*<!\[CDATA\[(.*?)\]\]>[ \t\r\n]*", text, re.S)
                text = section.group(1) if section else text
                check(event[field] == text, f"event {number} {field}: {event[field]!r} != {text!r}")
        date = event["date"]
        if re.fullmatch(r"\d\d-\d\d-\d\d\d\d", date):
            numbers = (int(date[6:10]), int(date[0:2]), int(date[3:5]))
            check((event["year"], event["month"], event["day"]) == numbers,
                  f"event {number} date numbers")
        else:
            check((event["year"], event["month"], event["day"]) == (0, 0, 0),
                  f"event {number}: {date!r} gives no date")
        clock = re.match(r"(\d+):(\d\d)", event["time"])
        check(event["minute"] == (int(clock.group(2)) if clock else 0), f"event {number} minute")
        if not clock:
            check(event["hour"] == 0, f"event {number}: {event['time']!r} gives hour 0")
    # An event without a forecast borrows the next one's, as the library reads it.
    missing = next(n for n, b in enumerate(blocks) if "<forecast>" not in b)
    borrowed = re.search(r"<forecast>(.*?)</forecast>", raw[raw.index(blocks[missing]):], re.S)
    check(events[missing]["forecast"] == borrowed.group(1), "a missing forecast is borrowed")


def odd_bytes(o):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "odd.xml")
        with open(path, "wb") as f:
            f.write(ODD_CALENDAR)
        event = probe_run(o, "--json", path).expect_ok().json()["events"][0]
        check(event["title"].encode("latin-1") == ODD_TITLE, f"title {event['title']!r}")
        check(event["country"] == "\u00c9UR", f"country {event['country']!r}")
        lines = probe_run(o, path).expect_ok().lines()
        check(len(lines) == 3, f"the event is not on one row: {lines}")
        check('tab\\there\\nnew "q" back\\\\slash \\x01 caf\\xe9 \\x7f end' in lines[2],
              f"escaped title not in {lines[2]!r}")
        check("\\xc9UR" in lines[2], f"escaped country not in {lines[2]!r}")


def stdin_like_file(o):
    week_args = query("2026.12.14 12:45", "EURUSD", "High", 15, 5)
    for args, path in ([[], WEEK], [["--json"], WEEK], [week_args, WEEK],
                       [["--json"] + week_args, WEEK]):
        from_file = probe_run(o, *args, path).expect_ok().out
        from_stdin = probe_run(o, *args, "-", stdin=read_bytes(path)).expect_ok().out
        check(from_stdin == from_file, f"{args}: standard input gives other output")
    piped = probe_run(o, "--json", "-", stdin=ODD_CALENDAR).expect_ok().json()["events"]
    check(piped[0]["title"].encode("latin-1") == ODD_TITLE, "odd bytes through standard input")
    empty = probe_run(o, "--json", "-", stdin=b"")
    check(empty.code == 1 and empty.json() == {"keep": False, "reason": NO_EVENTS},
          f"empty input: exit {empty.code}, {empty.out!r}")


# --- the query ---------------------------------------------------------------------------------

def query_match(o):
    args = query("2026.12.14 12:45", "EURUSD", "High", 15, 5)
    lines = probe_run(o, WEEK, *args).expect_ok().lines()
    # The verdict, then the answer and its reason; the events only when asked for.
    check(lines[:2] == ["kept: 150 events", "answer: 1"], f"first lines {lines[:2]}")
    check(lines[2].startswith("match: #2  Official Bank Rate  EUR  12-14-2026  1:00pm  High"),
          f"the match is #2: {lines[2]!r}")
    check("moment: 2026-12-14 12:45 (minute 765)" in lines, "the moment as read")
    check(len(lines) == 6 and lines[-1].startswith("of all 150 events: 1 matching"),
          f"no event rows without --events: {lines}")
    listed = probe_run(o, WEEK, *args, "--events").expect_ok().lines()
    check(listed[:len(lines)] == lines and listed[len(lines)] == "",
          "--events adds the rows after the answer")
    check(rows_under(listed[len(lines) + 1:]) == table_rows(probe_run(o, WEEK).lines()),
          "the rows --events adds are the calendar view's")
    document = probe_run(o, "--json", WEEK, *args).expect_ok().json()
    check(list(document) == ["keep", "reason", "events", "answer", "match", "passedOver"],
          f"keys {list(document)}")
    check(document["answer"] == 1, "JSON answer 1")
    check(document["match"] == document["events"][1], "JSON match is event 2")
    check(document["passedOver"] == [], "nothing passed over when an event matches")
    joined = [f"--at=2026.12.14 12:45", "--currencies=EURUSD", "--importance=High",
              "--before=15", "--after=5"]
    check(probe_run(o, "--json", WEEK, *joined).expect_ok().json() == document,
          "--name=value gives the same answer")


REASONS_EXPECTED = {1: "date", 2: "currency", 3: "importance", 4: "window", 5: "window"}


def query_reasons(o):
    args = query("2026.12.14 12:45", "EURUSD", "Medium", 30, 15)
    lines = probe_run(o, REASONS, *args).expect_ok().lines()
    check("answer: 0" in lines, "answer 0")
    start = lines.index("no event matches; passed over (every event):")
    heading = lines[start + 1]
    check(heading.split() == ["#", "title", "country", "time", "impact", "failed", "why"],
          f"heading {heading!r}")
    failed_at = heading.index(" failed ") + 1
    rows = lines[start + 2:start + 7]
    reasons = {int(r.split()[0]): r[failed_at:].split()[0] for r in rows}
    check(reasons == REASONS_EXPECTED, f"reasons {reasons}")
    check(rows[3].endswith("event 31 min after the moment, --before 30"), rows[3])
    check(rows[4].endswith("event 15 min before the moment, --after 15"), rows[4])
    check(rows[0].endswith("event on 2026-02-30 (no such date), moment on 2026-12-14"), rows[0])
    check(rows[1].endswith('"GBP" not in "EURUSD"'), rows[1])
    check(rows[2].endswith('impact "Low" is below "Medium"'), rows[2])
    check(lines[:2] == ["kept: 5 events", "answer: 0"] and start == 2,
          f"the answer and its reasons first: {lines[:3]}")
    check(lines[start + 7].startswith("query: --at ") and lines[start + 8].startswith("moment: "),
          "then the query and the moment")
    check(lines[start + 9:] == ["of all 5 events: 0 matching; first failed test: date 1, "
                                "currency 1, importance 1, window 2"], lines[start + 9:])
    document = probe_run(o, "--json", REASONS, *args).expect_ok().json()
    check(document["answer"] == 0 and document["match"] is None, "JSON: no match")
    check({p["number"]: p["reason"] for p in document["passedOver"]} == REASONS_EXPECTED,
          f"JSON reasons {document['passedOver']}")


# (time, currencies, importance, before, after, the matching event's number or None)
WINDOW_CASES = [
    ("2026.12.14 12:45", "EURUSD", "Medium", 30, 15, None),
    ("2026.12.14 12:45", "EURUSD", "Medium", 31, 15, 4),  # the before bound is included
    ("2026.12.14 12:45", "EURUSD", "Medium", 30, 16, 5),  # the after bound is excluded
    ("2026.12.14 12:45", "EURUSD", "Medium", 31, 16, 4),  # the first match in order
    ("2026.12.14 12:45", "EURUSD", "Low", 30, 15, 3),
    ("2026.12.14 12:45", "GBP", "Low", 30, 15, 2),
    ("2026.12.14 12:45", "GBP", "Medium", 30, 15, None),
    ("2026.02.30 13:00", "EUR", "High", 0, 0, 1),  # an invalid date meets its own date
    ("2026-12-14T13:16", "EURUSD", "High", 0, 1, 4),  # separators are not looked at
    ("2026.12.14 12:45", "eurusd", "Low", 1000, 1000, None),  # case counts
    ("2026.12.14 12:45", "EURUSD", "medium", 1000, 1000, None),  # not a level
    ("2026.12.14 13:16", "EURUSD", "High", -1, 0, None),  # same minute, both bounds shut
    ("2026.12.14 13:16", "EURUSD", "High", -1, 1, 4),
]


def query_windows(o):
    for at, currencies, importance, before, after, number in WINDOW_CASES:
        args = query(at, currencies, importance, before, after)
        document = probe_run(o, "--json", REASONS, *args).expect_ok().json()
        answer = 0 if number is None else 1
        check(document["answer"] == answer, f"{args}: answer {document['answer']}")
        expected = None if number is None else document["events"][number - 1]
        check(document["match"] == expected, f"{args}: match {document['match']}")
        lines = probe_run(o, REASONS, *args).expect_ok().lines()
        check(f"answer: {answer}" in lines, f"{args}: text answer")
        if number is not None:
            check(any(line.startswith(f"match: #{number}  ") for line in lines),
                  f"{args}: text match #{number}")


def query_week_near(o):
    # The week, and an event whose date is too short to read: it lies on date 0-00-00, where a
    # moment too short to read lies too.
    with open(WEEK, encoding="latin-1") as f:
        week = f.read().replace("</weeklyevents>", "<event><title>Undated</title>"
                                "<country>EUR</country><date>soon</date><time>9:00am</time>"
                                "<impact>High</impact></event>\n</weeklyevents>")
    with tempfile.TemporaryDirectory() as d:
        calendar = os.path.join(d, "week.xml")
        with open(calendar, "w", encoding="latin-1") as f:
            f.write(week)
        near_on_dates(o, calendar)


def near_on_dates(o, calendar):
    # Near a moment on a valid date: the events of its date and of the days on either side,
    # whose windows may reach it across midnight. Near date zero: the events of date zero.
    events = probe_run(o, "--json", calendar).expect_ok().json()["events"]
    for at, dates, label in (
            ("2026.12.16 12:00", {(2026, 12, 15), (2026, 12, 16), (2026, 12, 17)},
             "2026-12-15 to 2026-12-17"),
            ("2026.12.16 9:00", {(0, 0, 0)}, "0-00-00")):
        args = query(at, "EUR", "High", 0, 0)
        document = probe_run(o, "--json", calendar, *args).expect_ok().json()
        check(document["answer"] == 0, f"{at}: the query was meant to match nothing")
        near = [n for n, e in enumerate(events, 1) if (e["year"], e["month"], e["day"]) in dates]
        check(near, f"no event on {dates}")
        listed = [p["number"] for p in document["passedOver"]]
        check(listed == near, f"{at}: passed over {listed}, events of the dates {near}")
        check(all(p["reason"] != "date" for p in document["passedOver"]), f"{at}: a date reason")
        lines = probe_run(o, calendar, *args).expect_ok().lines()
        check(f"no event matches; passed over (the events dated {label}):" in lines,
              f"{at}: the near events are named")


# --- arguments -------------------------------------------------------------------------------

ALL_FIVE = query("2026.12.14 12:45", "EUR", "High", 15, 5)


def error_cases(directory):
    def five(**changes):
        args = list(ALL_FIVE)
        for name, value in changes.items():
            args[args.index("--" + name) + 1] = value
        return args

    return [
        ([], "no calendar given"),
        (["/nonexistent/week.xml"], "cannot open '/nonexistent/week.xml': No such file"),
        ([directory], f"cannot read '{directory}'"),
        (["--bogus", WEEK], "unknown option '--bogus'"),
        (["-x", WEEK], "unknown option '-x'"),
        (["--bo\ngus", WEEK], "unknown option '--bo\\ngus'"),  # still one line
        ([WEEK, REASONS], "more than one FILE"),
        ([WEEK, "--fetch"], "give FILE or --fetch, not both"),
        ([WEEK, "--at", "2026.12.14 12:45"],
         "missing --currencies, --importance, --before, --after"),
        ([WEEK] + ALL_FIVE[:-2], "missing --after"),
        ([WEEK] + ALL_FIVE[6:], "missing --at, --currencies, --importance"),
        ([WEEK] + five(before="soon"), "--before needs a whole number"),
        ([WEEK] + five(before="1.5"), "--before needs a whole number"),
        ([WEEK] + five(before=""), "--before needs a whole number"),
        ([WEEK] + five(before="+-5"), "--before needs a whole number"),
        ([WEEK] + five(after="99999999999"), "--after needs a whole number"),
        ([WEEK] + five(after="2147483648"), "--after needs a whole number"),
        ([WEEK, "--at"], "--at needs a value"),
        ([WEEK, "--json", "--json"], "--json is given twice"),
        ([WEEK, "--at", "x"] + ALL_FIVE, "--at is given twice"),
        (["--fetch", "--before", "1"], "missing --at"),
    ]


def errors(o):
    with tempfile.TemporaryDirectory() as d:
        for args, fragment in error_cases(d):
            r = probe_run(o, *args)
            check(r.code == 2, f"{args}: exit {r.code}")
            check(r.out == b"", f"{args}: wrote {r.out[:80]!r}")
            check(r.err.endswith("\n") and r.err.count("\n") == 1, f"{args}: stderr {r.err!r}")
            check(r.err.startswith("quillon-probe: ") and fragment in r.err,
                  f"{args}: {r.err!r} lacks {fragment!r}")
    # The bounds of the 32-bit range are accepted.
    for before, after in ((-2147483648, 2147483647), ("+5", "-0")):
        probe_run(o, REASONS, *query("2026.12.14 12:45", "EUR", "High", before, after)).expect_ok()


def help_text(o):
    text = probe_run(o, "--help").expect_ok().text()
    for word in ("FILE", "standard input", "--fetch", "--at", "--currencies", "--importance",
                 "--before", "--after", "--json", "--help", "Exit status", CALENDAR_PATH):
        check(word in text, f"--help does not mention {word}")
    check(probe_run(o, "-h").expect_ok().text() == text, "-h is --help")
    check(probe_run(o, WEEK, "--json", "--help").expect_ok().text() == text,
          "--help wins over the other options")


# --- whether the library would keep the calendar ------------------------------------------

NO_EVENTS = "The calendar held no events."
ONE_EVENT = (b"<weeklyevents><event><title>CPI</title><country>USD</country><date>12-14-2026"
             b"</date><time>8:30am</time><impact>High</impact></event></weeklyevents>")
WEEK_BYTES = read_bytes(WEEK)
# The week cut inside its 41st event: the library keeps the 41 events it finds, the last one
# short of its later fields (the relay's check would refuse it; the library has no such rule).
CUT_WEEK = WEEK_BYTES[:[m.start() for m in re.finditer(b"<event>", WEEK_BYTES)][40] + 30]

# (what, body, the verdict line the library's rules give it)
BODIES = [
    ("empty", b"", "rejected: " + NO_EVENTS),
    ("an HTML page", b"<html><body>Please log in</body></html>", "rejected: " + NO_EVENTS),
    ("binary bytes", bytes(range(1, 256)) * 4, "rejected: " + NO_EVENTS),
    ("an event after a zero byte", b"\0" + ONE_EVENT, "rejected: " + NO_EVENTS),
    ("a tag that only looks like one", b"<Event><event id='1'>", "rejected: " + NO_EVENTS),
    ("one event", ONE_EVENT, "kept: 1 event"),
    ("a bare <event>", b"<event>", "kept: 1 event"),
    ("the week cut short", CUT_WEEK, "kept: 41 events"),
    ("the week", WEEK_BYTES, "kept: 150 events"),
]


def with_json(args):
    """The arguments with --json, after the command when there is one."""
    return [*args[:1], "--json", *args[1:]] if args[0] == "week" else ["--json", *args]


def library_verdicts(o):
    """A file or standard input: the verdict first; a rejection alone, exit 1, and in JSON
    only the verdict, in the calendar view, with a query and in the week alike."""
    with tempfile.TemporaryDirectory() as d:
        for what, body, line in BODIES:
            path = os.path.join(d, "calendar.xml")
            with open(path, "wb") as f:
                f.write(body)
            kept = line.startswith("kept: ")
            for args in ([path], ["-"], [path, *ALL_FIVE], ["week", path, *ALL_FIVE[2:]]):
                r = probe_run(o, *args, stdin=body if "-" in args else None)
                check(r.code == (0 if kept else 1), f"{what}, {args[:2]}: exit {r.code} {r.err!r}")
                check(r.err == "", f"{what}: stderr {r.err!r}")
                check(r.lines()[0] == line, f"{what}, {args[:2]}: {r.lines()[0]!r} != {line!r}")
                if not kept:
                    check(r.lines() == [line], f"{what}: more than the verdict: {r.lines()}")
                document = probe_run(o, *with_json(args),
                                     stdin=body if "-" in args else None).json()
                reason = "" if kept else line[len("rejected: "):]
                check(document["keep"] is kept and document["reason"] == reason,
                      f"{what}, {args[:2]}: JSON verdict {document.get('keep')}")
                if not kept:
                    check(list(document) == ["keep", "reason"], f"{what}: JSON {document}")
        # Over the download limit the library reads no further and keeps nothing.
        big = b"<event>" * ((8 << 20) // 7 + 1)
        with open(path, "wb") as f:
            f.write(big)
        for args, stdin in (([path], None), (["-"], big), (["week", path, *ALL_FIVE[2:]], None)):
            r = probe_run(o, *args, stdin=stdin)
            check(r.code == 1 and len(r.lines()) == 1 and r.lines()[0].startswith(
                "rejected: Read file failed. (") and "larger than 8388608 bytes" in r.out.decode(),
                f"{args}: exit {r.code}, {r.out[:200]!r}")


def entities_for_people(o):
    """The table, the match and the passed-over rows show S&P; the JSON keeps S&amp;P."""
    calendar = (b"<event><title>S&amp;P &lt;Global&gt; &quot;PMI&quot;</title><country>USD"
                b"</country><date>12-14-2026</date><time>8:30am</time><impact>High</impact>"
                b"<forecast>&apos;52&apos;</forecast></event>")
    shown = 'S&P <Global> "PMI"'
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "entities.xml")
        with open(path, "wb") as f:
            f.write(calendar)
        row = dict(zip(COLUMNS, table_rows(probe_run(o, path).expect_ok().lines())[0]))
        check(row["title"] == shown and row["forecast"] == "'52'", f"row {row}")
        event = probe_run(o, "--json", path).expect_ok().json()["events"][0]
        check(event["title"] == "S&amp;P &lt;Global&gt; &quot;PMI&quot;", f"JSON {event}")
        match = probe_run(o, path, *query("2026.12.14 08:30", "USD", "High", 0, 0)).lines()
        check(match[2].startswith(f"match: #1  {shown}  USD"), match[2])
        passed = probe_run(o, path, *query("2026.12.14 09:30", "USD", "High", 0, 0)).lines()
        check(any(line.startswith(f"  1  {shown}  USD") for line in passed), passed)


# --- the download ----------------------------------------------------------------------------

def built_host(o):
    text = probe_run(o, "--help").expect_ok().text()
    found = re.search(r"http://([^/\s]+)" + re.escape(CALENDAR_PATH), text)
    check(found, "--help names the calendar address")
    host = found.group(1)
    if host not in ("localhost", "127.0.0.1", "[::1]"):
        print(f"skipped: the probe was built for the calendar host {host}, not loopback")
        sys.exit(SKIPPED)
    return host


def port_is_free():
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=1):
            return False
    except OSError:
        return True


def fetched(o, *args):
    """A run of --fetch that downloaded: its standard error says so, with the status."""
    r = probe_run(o, *args)
    check(r.code == 0, f"{args}: exit {r.code}, stderr {r.err!r}")
    host = built_host(o)
    expected = (f"quillon-probe: downloaded http://{host}{CALENDAR_PATH} (HTTP 200), "
                f"{os.path.getsize(WEEK)} bytes\n")
    check(r.err == expected, f"{args}: stderr {r.err!r}, expected {expected!r}")
    return r


def fetch_served(o):
    built_host(o)
    from_file = probe_run(o, "--json", WEEK).expect_ok().json()
    args = query("2026.12.14 12:45", "EURUSD", "High", 15, 5)
    with Nginx(WEEK) as server:
        document = fetched(o, "--json", "--fetch").json()
        lines = fetched(o, "--fetch", *args).lines()
        requests = server.requests()
    check(document == from_file, "the download gives other events than the file")
    check(lines[:2] == ["kept: 150 events", "answer: 1"], f"the query on the download: {lines}")
    check(requests == [EXPECTED_REQUEST] * 2, f"the server saw {requests}")


def fetch_like_the_library(o):
    """A body that comes whole gets the verdict the same bytes get from standard input: a cut
    week and a one-event body are kept, as the library keeps them, a page without events is
    not; standard error says only how the transfer went."""
    host = built_host(o)
    for what, body, line in BODIES:
        for lengths in (None, []):  # with its Content-Length, and ended by the close
            with FaultServer(("raw", http_answer("HTTP/1.0 200 OK", body, lengths=lengths))):
                r = probe_run(o, "--fetch")
            check(r.code == (0 if line.startswith("kept: ") else 1),
                  f"{what}: exit {r.code}, {r.err!r}")
            check(r.lines()[0] == line, f"{what}: {r.lines()[0]!r} != {line!r}")
            # The body up to its first zero byte is what the library reads.
            size = len(body.split(b"\0")[0])
            check(r.err == f"quillon-probe: downloaded http://{host}{CALENDAR_PATH} (HTTP 200), "
                  f"{size} bytes\n", f"{what}: stderr {r.err!r}")


# What the library would not take as the calendar: the verdict line with its message, and the
# one line on standard error about the transfer.
FETCH_FAILURES = [
    (http_answer("HTTP/1.0 404 Not Found", b"<event>"), " (HTTP 404)",
     "The calendar host answered HTTP 404."),
    (http_answer("HTTP/1.0 302 Found", b"", b"Location: http://localhost/other.xml\r\n"),
     " (HTTP 302)", "The calendar host answered HTTP 302."),
    (http_answer("HTTP/1.0 200 OK", b"<html>log in</html>", lengths=["900"]), " (HTTP 200)",
     "Read file failed."),  # the body ends before its announced length
    (CUT_WEEK.join([b"HTTP/1.0 200 OK\r\nContent-Length: %d\r\n\r\n" % len(WEEK_BYTES), b""]),
     " (HTTP 200)", "Read file failed."),
    (b"garbage\r\n\r\n<event>", "", "Read file failed."),
]


def fetch_failures(o):
    host = built_host(o)
    for raw, status, message in FETCH_FAILURES:
        for args in (["--fetch"], ["--json", "--fetch"] + ALL_FIVE):
            with FaultServer(("raw", raw)):
                r = probe_run(o, *args)
            check(r.code == 1, f"{raw[:30]!r}: exit {r.code}, stderr {r.err!r}")
            verdict = (r.json() if "--json" in args else r.lines())
            expected = ({"keep": False, "reason": message} if "--json" in args
                        else [f"rejected: {message}"])
            check(verdict == expected, f"{raw[:30]!r}: {verdict} != {expected}")
            line = f"quillon-probe: download from http://{host}{CALENDAR_PATH} failed{status}\n"
            check(r.err == line, f"stderr {r.err!r}, expected {line!r}")


def fetch_no_server(o):
    host = built_host(o)
    check(port_is_free(), f"something listens on port {PORT}")
    for args in (["--fetch"], ["week", "--fetch"] + ALL_FIVE[2:]):
        r = probe_run(o, *args)
        check(r.code == 1, f"{args}: exit {r.code}, stderr {r.err!r}")
        check(r.lines() == ["rejected: Send request failed."], f"{args}: wrote {r.out[:80]!r}")
        expected = f"quillon-probe: download from http://{host}{CALENDAR_PATH} failed\n"
        check(r.err == expected, f"{args}: stderr {r.err!r}, expected {expected!r}")


# The probe is built natively only.
NATIVE = {"timeout": 120, "platforms": ("linux",)}
CASES = {
    **scenarios(week_table, week_json, odd_bytes, stdin_like_file, query_match, query_reasons,
                query_windows, query_week_near, library_verdicts, entities_for_people, errors,
                help_text, **NATIVE),
    # Port 80: the server cases serve on it, the other needs it free. Skipped when the probe was
    # built for a calendar host that is not loopback.
    **scenarios(fetch_served, fetch_like_the_library, fetch_failures, fetch_no_server,
                own_network=True, skip=SKIPPED, **NATIVE),
}


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
