"""quillon-probe week run the way a person runs it: the week of our clock-change fixture in
the terminal's clock as text, JSON and an SVG picture (parsed as XML and drawn by headless
Chromium), the --at conversion, bad arguments, and input the library would never accept.

Each case is one CTest test: week_test.py --probe PATH --case NAME.
"""
import os
import re
import stat
import subprocess
import sys
import tempfile
import threading
import xml.etree.ElementTree as ElementTree

HERE = os.path.dirname(os.path.abspath(__file__))
WEEK = os.path.join(HERE, "clock_change_week.xml")
with open(WEEK, "rb") as _week:
    WEEK_TEXT = _week.read()
SAMPLE = os.path.join(HERE, "..", "fixtures", "calendar_week.xml")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

from headless_chromium import BrowserMissing, screenshot  # noqa: E402
from png_pixels import read_png  # noqa: E402
from probe_runs import ProbeFailure, Run, check, main  # noqa: E402
from scenario_registry import scenarios  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
EVERY = "GBPUSDEURJPYAUDCADCHFNZD"
# London jumps forward on Sunday 2026-03-29, Adelaide goes back on Sunday 2026-04-05.
LONDON_ADELAIDE = ["--calendar-zone", "Europe/London", "--terminal-zone", "Australia/Adelaide"]
QUERY = ["--currencies", EVERY, "--importance", "Medium", "--before", "30", "--after", "15"]
IMPACT_COLOURS = {"High": "#d62728", "Medium": "#ff7f0e", "Low": "#e6b800"}
OTHER_COLOUR = "#7f7f7f"


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def week(o, *args, stdin=None):
    return Run(o.probe, ["week", *args], stdin)


def probe(o, *args, stdin=None):
    return Run(o.probe, list(args), stdin)


def all_windows(document):
    return [w for day in document["days"] for w in day["windows"]]


# --- text and data --------------------------------------------------------------------------

def text_days(o):
    lines = week(o, WEEK, *QUERY, *LONDON_ADELAIDE).expect_ok().lines()
    document = week(o, "--json", WEEK, *QUERY, *LONDON_ADELAIDE).expect_ok().json()
    check(lines[0] == "kept: 26 events", lines[0])
    check(lines[1] == "week: Sun 2026-03-29 to Mon 2026-04-06, both included: 9 days of the "
          "terminal's clock", lines[1])
    check(lines[2] == "terminal clock: Australia/Adelaide; calendar clock: Europe/London", lines[2])
    warnings = [line for line in lines if line.startswith("warning: ")]
    check(len(warnings) == 2, f"warnings {warnings}")
    check("on Sun 2026-03-29 at 11:30 terminal time: Europe/London (the calendar's zone) goes "
          "from GMT (UTC+00:00) to BST (UTC+01:00)" in warnings[0], warnings[0])
    check("calendar = terminal - 10:30 before, calendar = terminal - 9:30 after" in warnings[0],
          warnings[0])
    check("Australia/Adelaide (the terminal's zone)" in warnings[1] and
          "going back from 03:00 to 02:00" in warnings[1], warnings[1])
    check([w["warning"] for w in document["clockChanges"]] == [w[len("warning: "):]
                                                               for w in warnings],
          "the JSON warnings are the text's")
    check("note: event #2 lies in an hour the calendar's clock skips, so no moment ever reaches "
          "its time" in lines, "the event in London's skipped hour is named")
    # Every day and every window of the data appears in the text, in the same order.
    days = [line for line in lines if re.fullmatch(r"(Mon|Tue|Wed|Thu|Fri|Sat|Sun) \d{4}-\d\d-\d\d",
                                                   line)]
    check(days == [f"{d['weekday']} {d['date']}" for d in document["days"]], f"days {days}")
    blocked = [line for line in lines if line.startswith("  blocked ")]
    check(len(blocked) == len(all_windows(document)), f"{len(blocked)} windows in the text")
    for line, window in zip(blocked, all_windows(document)):
        check(f'the script passes "{window["firstText"]}" to "{window["lastText"]}"' in line,
              f"{line!r} vs {window}")
        check(f"  {window['minutes']} min  " in line, f"{line!r}: minutes")
    # The window over Adelaide's repeated hour names both offsets and is 90 minutes long.
    check("  blocked 02:00 (UTC+10:30)-02:29 (UTC+09:30)  90 min  the script passes "
          "\"2026.04.04 16:30\" to \"2026.04.04 17:59\"" in lines, "the repeated-hour window")
    # Two windows of the calendar's Sunday night and Monday just after midnight, merged.
    start = lines.index('  blocked 08:50-09:49  60 min  the script passes "2026.03.29 23:20" to '
                        '"2026.03.30 00:19"')
    check(lines[start + 1].split()[:3] == ["#4", "USD", "High"] and
          lines[start + 2].split()[:3] == ["#5", "USD", "High"], "events behind the merged window")


def json_days(o):
    document = week(o, "--json", WEEK, *QUERY, *LONDON_ADELAIDE).expect_ok().json()
    check(list(document) == ["keep", "reason", "calendarZone", "terminalZone", "query", "events",
                             "datedEvents",
                             "undatedEvents", "eventsLeftOut", "eventsInGaps", "days",
                             "clockChanges", "at"], f"keys {list(document)}")
    check(document["events"] == 26 and document["datedEvents"] == 25 and
          document["undatedEvents"] == 1 and document["eventsInGaps"] == [2], "event counts")
    events = probe(o, "--json", WEEK).expect_ok().json()["events"]
    for day in document["days"]:
        check(day["offsets"][0]["from"] == "00:00", f"{day['date']}: offsets start at midnight")
        check(day["minutes"] == (1500 if day["date"] == "2026-04-05" else 1440),
              f"{day['date']}: {day['minutes']} minutes")
        for window in day["windows"]:
            # Each end of a window is blocked by the library for the text the script passes.
            for text in (window["firstText"], window["lastText"]):
                answer = probe(o, "--json", WEEK, "--at", text, "--currencies", EVERY,
                               "--importance", "Medium", "--before", "30", "--after", "15")
                check(answer.expect_ok().json()["answer"] == 1, f"{text}: not blocked")
            for entry in window["events"]:
                check(entry["event"] == events[entry["number"] - 1],
                      f"event #{entry['number']} is not the calendar's")
    changes = document["clockChanges"]
    check([(c["zone"], c["utc"], c["calendarMinusTerminalBefore"],
            c["calendarMinusTerminalAfter"]) for c in changes] ==
          [("calendar", "2026-03-29T01:00Z", -630, -570),
           ("terminal", "2026-04-04T16:30Z", -570, -510)], f"changes {changes}")
    check(changes[1]["before"] == {"abbreviation": "ACDT", "utcOffset": 630, "daylight": True},
          f"before {changes[1]['before']}")


def at_moment(o):
    base = [WEEK, *QUERY, *LONDON_ADELAIDE]
    twice = week(o, *base, "--at", "2026.04.05 02:20").expect_ok().lines()
    check(twice[-2].startswith("at Sun 2026-04-05 02:20 ACDT (UTC+10:30) (the first of the two "
                               "times") and twice[-2].endswith(
        'the script passes "2026.04.04 16:50"; IsNearEvent answers 1'), twice[-2])
    check(twice[-1].endswith('the script passes "2026.04.04 17:50"; IsNearEvent answers 1'),
          twice[-1])
    data = week(o, "--json", *base, "--at", "2026.04.05 02:20").expect_ok().json()["at"]
    check([r["timeText"] for r in data["readings"]] == ["2026.04.04 16:50", "2026.04.04 17:50"],
          f"readings {data['readings']}")
    # London is 9:30 behind Adelaide once its clock has jumped: 12:00 is 02:30 in London.
    plain = week(o, *base, "--at", "2026.03.30 12:00").expect_ok().lines()[-1]
    check(plain.endswith('the script passes "2026.03.30 02:30"; IsNearEvent answers 0'), plain)
    # Athens's clock skips 03:00 to 03:59 on 2026-03-29.
    skipped = week(o, WEEK, *QUERY, "--terminal-zone", "Europe/Athens", "--at",
                   "2026.03.29 03:30").expect_ok().lines()[-1]
    check(skipped == "at Sun 2026-03-29 03:30: Europe/Athens skips this time, its clock jumping "
          "from 03:00 to 04:00, so the terminal never shows it and the script passes nothing "
          "for it", skipped)


def server_clock(o):
    """A server on New York time plus seven hours keeps seven hours' difference all year, even
    across New York's change, while a fixed UTC+3 clock does not."""
    base = [WEEK, *QUERY, "--calendar-zone", "America/New_York"]
    shifted = week(o, "--json", *base, "--terminal-zone", "America/New_York+07:00",
                   "--at", "2026.03.30 15:30").expect_ok().json()
    check(shifted["terminalZone"] == "America/New_York+07:00", f"zone {shifted['terminalZone']}")
    offsets = [span for day in shifted["days"] for span in day["offsets"]]
    check({span["calendarMinusTerminal"] for span in offsets} == {-420},
          f"differences {[span['calendarMinusTerminal'] for span in offsets]}")
    check(shifted["clockChanges"] == [], "no change in the week")
    reading = shifted["at"]["readings"][0]
    check(reading["timeText"] == "2026.03.30 08:30" and reading["terminal"] ==
          {"abbreviation": "EDT+07:00", "utcOffset": 180, "daylight": True}, f"at {reading}")
    # Across New York's change (2026-03-08) both clocks jump at once: one warning per zone,
    # the difference the same before and after.
    early = (b"<weeklyevents><event><title>A</title><country>USD</country><date>03-06-2026"
             b"</date><time>8:30am</time><impact>High</impact></event><event><title>B</title>"
             b"<country>USD</country><date>03-10-2026</date><time>8:30am</time><impact>High"
             b"</impact></event></weeklyevents>")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "change.xml")
        with open(path, "wb") as f:
            f.write(early)
        changed = week(o, "--json", path, *QUERY, "--calendar-zone", "America/New_York",
                       "--terminal-zone", "America/New_York+07:00").expect_ok().json()
    differences = {(c["calendarMinusTerminalBefore"], c["calendarMinusTerminalAfter"])
                   for c in changed["clockChanges"]}
    check(len(changed["clockChanges"]) == 2 and differences == {(-420, -420)},
          f"changes {changed['clockChanges']}")
    fixed = week(o, "--json", *base, "--terminal-zone", "UTC+03:00").expect_ok().json()
    check(fixed["days"][0]["offsets"][0]["terminal"] ==
          {"abbreviation": "+03", "utcOffset": 180, "daylight": False},
          f"fixed {fixed['days'][0]['offsets'][0]}")


def past_the_list(o):
    """A week past the last change the zone database lists for a changing zone is refused."""
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "far.xml")
        with open(path, "wb") as f:
            f.write(WEEK_TEXT.replace(b"-2026", b"-2039"))
        run = week(o, path, *QUERY, "--terminal-zone", "Europe/Athens")
        check(run.code == 1 and run.out == b"" and run.err.count("\n") == 1 and
              "past 2037-10-25, the last change the system's zone database lists for "
              "Europe/Athens" in run.err, f"exit {run.code}: {run.err!r}")
        # A zone that stopped changing is known for ever.
        week(o, path, *QUERY, "--terminal-zone", "Asia/Kolkata").expect_ok()


def empty_calendar(o):
    # The library keeps no calendar without an event: the week says so and nothing more.
    for stdin in (b"", b"<weeklyevents></weeklyevents>"):
        run = week(o, "-", *QUERY, stdin=stdin)
        check(run.code == 1 and run.lines() == ["rejected: The calendar held no events."],
              f"{stdin!r}: exit {run.code}, {run.out!r}")
    # Events without a date it keeps: they block nothing, and the week is the current one.
    undated = b"<event><title>Soon</title><country>USD</country><impact>High</impact></event>"
    document = week(o, "--json", "-", *QUERY, stdin=undated).expect_ok().json()
    days = document["days"]
    check(len(days) == 7 and days[0]["weekday"] == "Mon" and days[-1]["weekday"] == "Sun",
          f"an undated calendar gives {[d['weekday'] for d in days]}")
    check(all(not d["windows"] for d in days), "nothing blocked")
    check(document["events"] == 1 and document["datedEvents"] == 0, "one undated event")


# --- the picture ----------------------------------------------------------------------------

def write_picture(o, directory, *extra):
    path = os.path.join(directory, "week.svg")
    run = week(o, WEEK, *QUERY, *LONDON_ADELAIDE, "--svg", path, *extra).expect_ok()
    return path, run


def parse_svg(path):
    tree = ElementTree.parse(path)  # a real XML parser: fails on anything malformed
    return tree.getroot()


def window_rects(root):
    return [r for r in root.iter(SVG + "rect") if r.get("class") == "window"]


def svg_xml(o):
    with tempfile.TemporaryDirectory() as d:
        path, run = write_picture(o, d)
        check(run.lines()[-1] == f"picture: {path}", "the text says where the picture is")
        with open(path, "rb") as f:
            raw = f.read()
        root = parse_svg(path)
    document = week(o, "--json", WEEK, *QUERY, *LONDON_ADELAIDE).expect_ok().json()
    check(root.tag == SVG + "svg", f"root {root.tag}")
    width, height = int(root.get("width")), int(root.get("height"))
    check(root.get("viewBox") == f"0 0 {width} {height}", "viewBox matches the size")
    # Self-contained: no script, no images, no external fonts or links.
    for element in root.iter():
        name = element.tag.replace(SVG, "")
        check(name not in ("script", "image", "foreignObject", "style", "a", "use"),
              f"<{name}> in the picture")
        for key, value in element.attrib.items():
            check("href" not in key and "url(" not in value and not key.startswith("on"),
                  f"<{name} {key}={value!r}>")
    check(b"http://" not in raw.replace(b'xmlns="http://www.w3.org/2000/svg"', b""),
          "a link in the picture")
    day_rows = [g for g in root.iter(SVG + "g") if g.get("class") == "day"]
    check(len(day_rows) == len(document["days"]), f"{len(day_rows)} day rows")
    for row, day in zip(day_rows, document["days"]):
        labels = [t.text for t in row.iter(SVG + "text")]
        check(f"{day['weekday']} {day['date']}" in labels, f"row label {labels}")
    rects = window_rects(root)
    # Each window is one bar, or one per pass where the terminal's clock repeats an hour.
    check(len(rects) == len(all_windows(document)) + 1, f"{len(rects)} bars")
    colours = set(IMPACT_COLOURS.values()) | {OTHER_COLOUR}
    for rect in rects:
        check(rect.get("fill") in colours, f"bar colour {rect.get('fill')}")
        titles = rect.findall(SVG + "title")
        check(len(titles) == 1 and "the script passes" in titles[0].text, "a bar's <title>")
    ccpi = next(r for r in rects if "#6 USD High 03-30-2026 8:30am CPI m/m" in
                r.find(SVG + "title").text)
    check("#7 USD Medium" in ccpi.find(SVG + "title").text, "both CPI events in one hover text")
    check(ccpi.get("fill") == IMPACT_COLOURS["High"], "coloured by the strongest impact")
    holiday = next(r for r in rects if "Bank Holiday" in r.find(SVG + "title").text)
    check(holiday.get("fill") == OTHER_COLOUR, "a holiday bar")
    changes = [g for g in root.iter(SVG + "g") if g.get("class") == "clock-change"]
    check(len(changes) == 2, f"{len(changes)} clock-change marks")
    check([g.find(SVG + "title").text for g in changes] ==
          [c["warning"] for c in document["clockChanges"]], "the marks say the warnings")
    repeated = [r for r in root.iter(SVG + "rect") if r.get("class") == "repeated-hour"]
    check(len(repeated) == 1, "Adelaide's repeated hour is marked")


def svg_render(o):
    with tempfile.TemporaryDirectory() as d:
        path, _ = write_picture(o, d)
        root = parse_svg(path)
        width, height = int(root.get("width")), int(root.get("height"))
        png = os.path.join(d, "week.png")
        try:
            screenshot(path, png, width, height)
        except BrowserMissing as missing:
            raise ProbeFailure(str(missing))
        with open(png, "rb") as f:
            image = read_png(f.read())
    check((image.width, image.height) == (width, height),
          f"rendered {image.width}x{image.height}, the picture is {width}x{height}")
    check(image.pixel(2, 2) == (255, 255, 255), f"background {image.pixel(2, 2)}")
    marks = [float(line.get("x1")) for line in root.iter(SVG + "line")
             if line.get("stroke") == "#6a3d9a"]
    sampled = {}
    for rect in window_rects(root):
        x, y = float(rect.get("x")), float(rect.get("y"))
        w, h = float(rect.get("width")), float(rect.get("height"))
        centre_x, centre_y = int(x + w / 2), int(y + h / 2)
        if w < 6 or any(abs(centre_x - m) < 8 for m in marks):
            continue
        expected = tuple(int(rect.get("fill")[i:i + 2], 16) for i in (1, 3, 5))
        got = image.pixel(centre_x, centre_y)
        check(got == expected, f"bar at {centre_x},{centre_y}: drawn {got}, fill {expected}")
        sampled[rect.get("fill")] = sampled.get(rect.get("fill"), 0) + 1
    for colour in (IMPACT_COLOURS["High"], IMPACT_COLOURS["Medium"], OTHER_COLOUR):
        check(sampled.get(colour, 0) > 0, f"no {colour} bar was sampled: {sampled}")


def picture_colours(root):
    """The colours the picture draws with outside its legend, and those its legend names."""
    legend = next(g for g in root.iter(SVG + "g") if g.get("class") == "legend")
    in_legend = {e.get("fill") for e in legend.iter(SVG + "rect")}
    in_legend |= {e.get("stroke") for e in legend.iter(SVG + "line")}
    drawn = {r.get("fill") for r in root.iter(SVG + "rect")
             if r.get("class") in ("window", "skipped-hour", "repeated-hour")}
    drawn |= {line.get("stroke") for g in root.iter(SVG + "g") if g.get("class") == "clock-change"
              for line in g.iter(SVG + "line")}
    return drawn, in_legend, [t.text for t in legend.iter(SVG + "text")]


def svg_legend(o):
    """Every colour of the bars, the marked hours and the change marks is in the legend, and the
    hour the terminal's clock skips looks like no bar."""
    with tempfile.TemporaryDirectory() as d:
        roots = []
        for zones in (LONDON_ADELAIDE, ["--terminal-zone", "Europe/Athens"]):
            path = os.path.join(d, "week.svg")
            week(o, WEEK, *QUERY, *zones, "--svg", path).expect_ok()
            roots.append(parse_svg(path))
    kinds = set()
    for root in roots:
        drawn, in_legend, labels = picture_colours(root)
        check(drawn <= in_legend, f"colours without a legend entry: {drawn - in_legend}")
        for label in ("High", "Medium", "Low", "other impact (Holiday, none)", "clock change",
                      "hour it skips", "hour it shows twice"):
            check(label in labels, f"the legend lacks {label!r}: {labels}")
        kinds |= {r.get("class") for r in root.iter(SVG + "rect")}
    check({"skipped-hour", "repeated-hour"} <= kinds, "both kinds of marked hour were drawn")
    skipped = next(r.get("fill") for r in roots[1].iter(SVG + "rect")
                   if r.get("class") == "skipped-hour")
    check(skipped not in set(IMPACT_COLOURS.values()) | {OTHER_COLOUR},
          f"the skipped hour is drawn like a bar: {skipped}")


def texts_for_people(o):
    """The week's rows and the picture's hover texts show S&P; the JSON keeps S&amp;P."""
    calendar = (b"<event><title>S&amp;P Global &lt;PMI&gt;</title><country>USD</country>"
                b"<date>03-30-2026</date><time>8:30am</time><impact>High</impact></event>")
    with tempfile.TemporaryDirectory() as d:
        path, picture = os.path.join(d, "week.xml"), os.path.join(d, "week.svg")
        with open(path, "wb") as f:
            f.write(calendar)
        lines = week(o, path, *QUERY, "--svg", picture).expect_ok().lines()
        check(any(line.endswith("8:30am  S&P Global <PMI>") for line in lines), f"rows {lines}")
        titles = [r.find(SVG + "title").text for r in window_rects(parse_svg(picture))]
        check(len(titles) == 1 and titles[0].endswith("8:30am S&P Global <PMI>"), titles)
        document = week(o, "--json", path, *QUERY).expect_ok().json()
        check(all_windows(document)[0]["events"][0]["event"]["title"] ==
              "S&amp;P Global &lt;PMI&gt;", "the JSON keeps the bytes")


def svg_targets(o):
    """--svg replaces a regular file whole, writes a device or a pipe as a stream, and never
    writes through a link to a file or replaces a directory."""
    args = [WEEK, *QUERY, *LONDON_ADELAIDE]
    with tempfile.TemporaryDirectory() as d:
        target = os.path.join(d, "mine.svg")
        with open(target, "w") as f:
            f.write("kept as it was")
        os.chmod(target, 0o640)
        fresh = os.path.join(d, "fresh.svg")
        week(o, *args, "--svg", fresh).expect_ok()
        parse_svg(fresh)
        svg_bytes = read_bytes(fresh)
        # A regular file is replaced whole, keeping its mode, with nothing left beside it.
        replaced = os.path.join(d, "replaced.svg")
        with open(replaced, "w") as f:
            f.write("old")
        os.chmod(replaced, 0o640)
        week(o, *args, "--svg", replaced).expect_ok()
        check(read_bytes(replaced) == svg_bytes, "the file was not replaced by the picture")
        check(os.stat(replaced).st_mode & 0o777 == 0o640, "the replaced file's mode changed")
        check(sorted(os.listdir(d)) == ["fresh.svg", "mine.svg", "replaced.svg"],
              f"left beside it: {os.listdir(d)}")
        # Refused, in one line, and nothing touched.
        links = {"to-file": target, "to-nothing": os.path.join(d, "none.svg"), "to-dir": d}
        for name, points_to in links.items():
            os.symlink(points_to, os.path.join(d, name))
        for path, why in ((os.path.join(d, "to-file"), "a symbolic link to a regular file"),
                          (os.path.join(d, "to-nothing"), "a symbolic link to nothing"),
                          (os.path.join(d, "to-dir"), "a symbolic link to a directory"),
                          (d, "is a directory")):
            week(o, *args, "--svg", path).expect_usage_error(why)
        check(read_bytes(target) == b"kept as it was" and os.stat(target).st_mode & 0o777 == 0o640,
              "the file behind the link was touched")
        check(all(os.path.islink(os.path.join(d, n)) for n in links), "a link was replaced")
        check(not os.path.exists(links["to-nothing"]), "a file was made through a dangling link")
        week(o, *args, "--json", "--svg", "-").expect_usage_error("both write standard output")
        # A pipe as a stream, its reader getting the whole picture.
        fifo = os.path.join(d, "pipe")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(read_bytes(fifo)), daemon=True)
        reader.start()
        week(o, *args, "--svg", fifo).expect_ok()
        reader.join(30)
        check(received == [svg_bytes] and stat.S_ISFIFO(os.stat(fifo).st_mode),
              "the pipe did not get the picture")
    # Standard output: "-" gives the picture alone; /dev/stdout (a link to the pipe the test
    # reads) gets it as a stream, the text after it.
    alone = week(o, *args, "--svg", "-").expect_ok()
    check(alone.out == svg_bytes, "--svg - writes the picture alone")
    streamed = week(o, *args, "--svg", "/dev/stdout").expect_ok()
    check(streamed.out.startswith(svg_bytes) and
          streamed.out[len(svg_bytes):].startswith(b"kept: 26 events\n"), "/dev/stdout")
    week(o, *args, "--svg", "/dev/null").expect_ok()
    check(stat.S_ISCHR(os.stat("/dev/null").st_mode), "/dev/null is no longer a device")
    full = week(o, *args, "--svg", "/dev/full")
    check(full.code == 1 and full.err == "quillon-probe: cannot write the picture to "
          "'/dev/full': No space left on device\n", f"exit {full.code}, {full.err!r}")
    check(stat.S_ISCHR(os.stat("/dev/full").st_mode), "/dev/full is no longer a device")


def demo_block(o):
    """The demo's last block: the heading, then a day's blocked windows with the events behind
    them, for the sample week moved to a week of Europe's clock change."""
    script = os.path.join(HERE, "..", "..", "tools", "demo", "week_picture.py")
    with tempfile.TemporaryDirectory() as d:
        picture = os.path.join(d, "week.svg")
        done = subprocess.run([sys.executable, script, "--probe", o.probe, "--monday",
                               "2026-03-23", "--out", picture], capture_output=True, text=True,
                              timeout=120)
        check(done.returncode == 0 and done.stderr == "", f"exit {done.returncode}: {done.stderr}")
        parse_svg(picture)
    lines = done.stdout.splitlines()
    check(lines[:2] == ["  kept: 150 events", "  week: Mon 2026-03-23 to Mon 2026-03-30, both "
                        "included: 8 days of the terminal's clock"], f"heading {lines[:2]}")
    day = lines.index("  Mon 2026-03-23")
    rows = [line for line in lines[day:] if line.startswith("    blocked ")]
    check(rows and re.fullmatch(r" {6,}#\d+  [A-Z]{3}  .*", lines[lines.index(rows[0]) + 1]),
          f"a blocked window without its events: {lines[day:day + 4]}")
    check(lines[-1].startswith("The week's picture") and "  (and 7 more days in the picture)" in
          lines, f"the end {lines[-3:]}")


# --- bad input ------------------------------------------------------------------------------

def bad_arguments(o):
    cases = [
        (["--calendar-zone", "Mars/Olympus"], "unknown time zone 'Mars/Olympus'"),
        (["--terminal-zone", "europe/athens"], "unknown time zone 'europe/athens'"),
        (["--terminal-zone", "../../etc/passwd"], "unknown time zone"),
        (["--calendar-zone", ""], "unknown time zone ''"),
        (["--terminal-zone", "UTC+2"], "a shift is written +HH:MM or -HH:MM"),
        (["--terminal-zone", "America/New_York+7"], "a shift is written +HH:MM or -HH:MM"),
        (["--terminal-zone", "America/New_York+24:00"], "bad shift '+24:00'"),
        (["--calendar-zone", "Mars/Olympus+01:00"], "unknown time zone 'Mars/Olympus+01:00'"),
        (["--at", "2026.02.30 10:00"], "--at needs a terminal time"),
        (["--at", "2026.03.29 3:30"], "--at needs a terminal time"),
        (["--at", "tomorrow"], "--at needs a terminal time"),
        (["--at", "2026.03.29 24:00"], "--at needs a terminal time"),
        (["--svg", ""], "--svg needs a file name"),
    ]
    for extra, fragment in cases:
        week(o, WEEK, *QUERY, *extra).expect_usage_error(fragment)
    without = [QUERY[i:i + 2] for i in range(0, len(QUERY), 2)]
    for index, (name, _) in enumerate(without):
        rest = [a for j, pair in enumerate(without) if j != index for a in pair]
        week(o, WEEK, *rest).expect_usage_error(f"missing {name}")
    week(o, WEEK).expect_usage_error("missing --currencies, --importance, --before, --after")
    week(o, *QUERY).expect_usage_error("no calendar given")
    week(o, WEEK, *QUERY, "--before", "1").expect_usage_error("--before is given twice")
    week(o, WEEK, *QUERY[:-1], "soon").expect_usage_error("--after needs a whole number")
    # The zone and picture options belong to the week command.
    probe(o, WEEK, "--terminal-zone", "UTC").expect_usage_error("go with the week command")
    probe(o, WEEK, "--svg", "x.svg").expect_usage_error("go with the week command")
    with tempfile.TemporaryDirectory() as d:
        run = week(o, WEEK, *QUERY, "--svg", os.path.join(d, "missing", "week.svg"))
        check(run.code == 1 and run.err.count("\n") == 1 and "cannot write the picture" in run.err,
              f"unwritable picture: exit {run.code}, {run.err!r}")


def limit_from(message):
    found = re.search(r"larger than (\d+) bytes", message)
    check(found, f"no limit in {message!r}")
    return int(found.group(1))


def expect_too_large(run, what):
    """The library's message for a body over its limit, in one line, exit 1; the limit."""
    check(run.code == 1 and run.err == "" and len(run.lines()) == 1,
          f"{run.args}: exit {run.code}, {run.out[:200]!r}, {run.err!r}")
    check(run.lines()[0].startswith("rejected: Read file failed. (" + what + " is larger than"),
          run.lines()[0])
    return limit_from(run.lines()[0])


def input_limits(o):
    # Endless input stops at the library's limit, for a file and for standard input alike.
    limit = expect_too_large(probe(o, "/dev/zero"), "'/dev/zero'")
    with open("/dev/zero", "rb") as zero:
        expect_too_large(probe(o, "-", stdin=zero), "standard input")
    with open("/dev/zero", "rb") as zero:
        expect_too_large(week(o, "-", *QUERY, stdin=zero), "standard input")
    expect_too_large(week(o, "/dev/zero", *QUERY), "'/dev/zero'")
    # Exactly the limit is read; one byte more is not.
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "big.xml")
        with open(path, "wb") as f:
            f.write(b"<event>")
            f.truncate(limit)
        check(len(probe(o, "--json", path).expect_ok().json()["events"]) == 1,
              "limit-sized input")
        with open(path, "ab") as f:
            f.write(b" ")
        expect_too_large(probe(o, path), f"'{path}'")


LONG_TITLE = "T" * 100_000


def long_texts(o):
    calendar = ("<event><title>" + LONG_TITLE + "</title><country>EUR</country>"
                "<date>03-30-2026</date><time>8:30am</time><impact>High</impact></event>"
                "<event><title>Short</title><country>USD</country><date>03-30-2026</date>"
                "<time>8:45am</time><impact>High</impact></event>").encode("ascii")
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "long.xml")
        with open(path, "wb") as f:
            f.write(calendar)
        for args in ([path], [path, "--at", "2026.03.30 08:00", "--currencies", "EURUSD",
                              "--importance", "High", "--before", "30", "--after", "15"],
                     [path, "--at", "2026.03.30 23:00", "--currencies", "EURUSD",
                      "--importance", "High", "--before", "30", "--after", "15"]):
            for line in probe(o, *args).expect_ok().lines():
                check(len(line) < 300, f"{args[1:]}: a line of {len(line)} characters")
        table = probe(o, path).expect_ok().lines()
        check("...(cut, 100000 bytes)" in table[2], f"the cell says it was cut: {table[2][:120]}")
        check(probe(o, "--json", path).expect_ok().json()["events"][0]["title"] == LONG_TITLE,
              "--json keeps the title whole")
        text = week(o, path, *QUERY).expect_ok().lines()
        check(all(len(line) < 300 for line in text), "a long line in the week")
        check(any("...(cut, 100000 bytes)" in line for line in text), "the week says it was cut")
        document = week(o, "--json", path, *QUERY).expect_ok().json()
        check(all_windows(document)[0]["events"][0]["event"]["title"] == LONG_TITLE,
              "the week's JSON keeps the title whole")


def help_text(o):
    text = probe(o, "--help").expect_ok().text()
    for word in ("week", "--calendar-zone", "--terminal-zone", "--svg", "IANA", "the week",
                 "clockChanges", "download limit"):
        check(word in text, f"--help does not mention {word}")
    check(week(o, "--help").expect_ok().text() == text, "week --help is --help")


# The probe is built natively only.
CASES = scenarios(text_days, json_days, at_moment, server_clock, past_the_list, empty_calendar,
                  svg_xml, svg_render, svg_legend, texts_for_people, svg_targets, demo_block,
                  bad_arguments,
                  input_limits, long_texts, help_text, timeout=180, platforms=("linux",))


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
