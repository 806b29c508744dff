"""The relay's archive, for backtests: every fetched week kept, --history serving the weeks
before the current one within the library's limits, `import` of weekly documents and CSV files,
an offline relay serving the archive, and the clock conversion around the 2026 changes checked
against Python's zoneinfo. Each case in a network of its own."""
import datetime
import json
import os
import subprocess
import sys
import zoneinfo

from relay_driver import (FAST, Relay, Scratch, check, expect_one_line_refusal, get, main,
                          run_launcher, served_reason)
from relay_feed import Feed
from relay_weeks import WORKDAYS, document, event_xml, week, weeks_ago
from scenario_registry import scenarios


def probe_events(body):
    """The events of a document as the library reads them (quillon-probe check --json)."""
    done = subprocess.run([os.environ["QUILLON_PROBE"], "check", "--json", "-"], input=body,
                          capture_output=True)
    answer = json.loads(done.stdout)
    check(answer["keep"], f"the served document fails its check: {answer['reason']}")
    return answer["eventList"]


def titles(body):
    return [e["title"] for e in probe_events(body)]


def archive_names(state):
    return sorted(n for n in os.listdir(os.path.join(state, "archive")) if n.endswith(".xml"))


def history_served(_):
    """A fetched answer of another week is never archived; the weeks before the current one come
    from imports, and --history N serves the N weeks before the current one, oldest first,
    `all` every week; a later fetch of this week replaces the dates it holds."""
    with Scratch() as scratch, Feed(week(weeks_ago(2), tag=" w-2")) as feed:
        state = os.path.join(scratch, "state")
        options = ["--upstream", feed.url, "--ca", feed.certificate, *FAST]
        paths = []
        for ago in (2, 1):
            paths.append(os.path.join(scratch, f"w-{ago}.xml"))
            with open(paths[-1], "wb") as f:
                f.write(week(weeks_ago(ago), tag=f" w-{ago}", events=WORKDAYS))
        with Relay(state, *options, "--history", "1") as relay:
            check(served_reason(relay.status())[0] == 503, "an old week was served")
            check(archive_names(state) == [], f"an old week was archived: {archive_names(state)}")
            code, out, err = run_launcher("import", "--state", state, *paths)
            check(code == 0, f"import: {code} {out!r} {err!r}")
            for body in (week(tag=" old"), week(tag=" w0")):
                feed.serve(body)
                code, out, _ = relay.refresh()
                check(code == 0, f"refresh: {code} {out!r}")
            # Two imported weeks; this week's fetched copy and next week's (its Sunday).
            check(len(archive_names(state)) == 4, f"archive: {archive_names(state)}")
            served = titles(get()[2])
            # An imported week's events are kept in the order of their days and times.
            check(sorted(served[:10]) == sorted(titles(week(weeks_ago(1), tag=" w-1",
                                                            events=WORKDAYS))) and
                  served[10:] == titles(week(tag=" w0")),
                  f"--history 1 served {served}")
            check(relay.status()["history"] == {"asked": 1, "served": 1, "leftOut": [],
                                                "refused": {}},
                  f"status: {relay.status()['history']}")
        with Relay(state, *options, "--history", "all"):
            served = titles(get()[2])
            check(sorted(served[:10]) == sorted(titles(week(weeks_ago(2), tag=" w-2",
                                                            events=WORKDAYS))) and
                  len(served) == 31, f"--history all served {len(served)} events, first"
                                     f" {served[:2]}")
        with Relay(state, *options):
            check(titles(get()[2]) == titles(week(tag=" w0")), "no --history: only this week")


def big_week(monday, tag):
    """A week of about 2 MiB."""
    padding = "x" * 190_000
    return document(event_xml(monday + datetime.timedelta(days=d), "8:30am", "USD", "High",
                              f"Big {tag} {d}", previous=padding) for d in range(11))


def history_within_limits(_):
    """Weeks that together pass 8 MiB: the oldest are left out, and the status says which."""
    with Scratch() as scratch, Feed(big_week(weeks_ago(0), "now")) as feed:
        state = os.path.join(scratch, "state")
        paths = []
        for ago in range(1, 6):
            path = os.path.join(scratch, f"week-{ago}.xml")
            with open(path, "wb") as f:
                f.write(big_week(weeks_ago(ago), f"{ago} ago"))
            paths.append(path)
        code, out, err = run_launcher("import", "--state", state, *paths)
        check(code == 0, f"import: {code} {err!r}")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--history", "all") \
                as relay:
            status, headers, body = get()
            facts = relay.status()
            check(status == 200 and len(body) <= 8 << 20, f"{status}, {len(body)} bytes")
            left = facts["history"]["leftOut"]
            check(left and str(weeks_ago(5) - datetime.timedelta(days=1)) in left and
                  facts["history"]["served"] + len(left) == 5, f"history: {facts['history']}")
            served = titles(body)
            check(served[-1] == "Big now 10" and "Big 5 ago 0" not in served,
                  f"served from {served[0]} to {served[-1]}")
            print(f"--history all, 6 weeks of 2 MiB: {len(body)} bytes served,"
                  f" {facts['history']['served']} weeks before the current one, left out {left}")


CSV_WEEK = """date,time,currency,impact,title,forecast,previous
{d0},08:30,USD,High,CPI m/m,0.3%,0.2%
{d0},,JPY,Holiday,Bank Holiday,,
{d1},00:05,AUD,Medium,Wage Index q/q,0.8%,0.9%
{d1},12:30,CAD,High,"Employment Change, s.a.",15.1K,-2.2K
{d2},23:45,NZD,Low,Visitor Arrivals & Departures m/m,,1.1%
"""


def csv_for(monday):
    days = {f"d{i}": (monday + datetime.timedelta(days=i)).isoformat() for i in range(3)}
    return CSV_WEEK.format(**days)


def import_documents_and_csv(_):
    """Weekly documents (plain and CDATA) and CSV files are added, each event once, and say
    what they added; the offline relay serves them as the library reads them."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        files = {"plain.xml": week(weeks_ago(10), cdata=False, tag=" plain"),
                 "cdata.xml": week(weeks_ago(9), tag=" cdata"),
                 "week.csv": csv_for(weeks_ago(8)).encode()}
        paths = []
        for name, data in files.items():
            paths.append(os.path.join(scratch, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        code, out, err = run_launcher("import", "--state", state, *paths)
        check(code == 0 and f"{paths[0]}: 11 events, 11 added" in out and
              f"{paths[2]}: 5 events, 5 added" in out, f"import: {code} {out!r} {err!r}")
        code, out, _ = run_launcher("import", "--state", state, paths[1], paths[2])
        check(code == 0 and "0 added, 11 already kept" in out and "nothing new" in out,
              f"the same files again: {out!r}")
        print(out.strip())
        with Relay(state, "--offline", "--history", "all") as relay:
            served = probe_events(get()[2])
            check(len(served) == 27, f"{len(served)} events served")
            from_csv = [e for e in served if e["date"].endswith(str(weeks_ago(8).year))
                        and e["country"] in ("AUD", "CAD", "NZD", "JPY")][-4:]
            wanted = {"Wage Index q/q": ("12:05am", 0, 5), "Employment Change, s.a.":
                      ("12:30pm", 12, 30), "Visitor Arrivals & Departures m/m": ("11:45pm", 23, 45),
                      "Bank Holiday": ("All Day", 0, 0)}
            for event in from_csv:
                if event["title"] in wanted:
                    text, hour, minute = wanted[event["title"]]
                    check((event["time"], event["hour"], event["minute"]) == (text, hour, minute),
                          f"{event['title']}: {event['time']} {event['hour']}:{event['minute']}")
            check(relay.status()["feed"] is None, "an offline relay names a feed")
            expect_one_line_refusal(["refresh", "--state", state], "no feed")


# (CSV text, words of the one line)
BAD_CSV = [
    ("", "empty"),
    ("date,time,currency,title\n2027-01-05,08:30,USD,CPI\n", "lacks impact"),
    ("date,time,currency,impact,title,when\n", "unknown column 'when'"),
    ("date,time,currency,impact,title,title\n", "named twice"),
    ("date,time,currency,impact,title\n2027-02-30,08:30,USD,High,CPI\n",
     "line 2: date '2027-02-30' is not a date"),
    ("date,time,currency,impact,title\n01/05/2027,08:30,USD,High,CPI\n",
     "line 2: date '01/05/2027'"),
    ("date,time,currency,impact,title\n2027-01-05,8:30am,USD,High,CPI\n",
     "line 2: time '8:30am' is not a time"),
    ("date,time,currency,impact,title\n2027-01-05,24:00,USD,High,CPI\n", "time '24:00'"),
    ("date,time,currency,impact,title\n2027-01-05,08:30,US D,High,CPI\n", "currency 'US D'"),
    ("date,time,currency,impact,title\n2027-01-05,08:30,USD,High,\n", "the title is empty"),
    ("date,time,currency,impact,title\n\n2027-01-05,08:30,USD,High\n", "line 3: 4 fields"),
    ("date,time,currency,impact,title\n2027-01-05,08:30,USD,High,<event>CPI\n", "'<'"),
    ('date,time,currency,impact,title\n2027-01-05,08:30,USD,High,"CPI\n', "not CSV"),
]


def import_bad_rows(_):
    """A bad CSV file is refused with one line naming its file and line; nothing is added,
    not even from the good files given with it."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        good = os.path.join(scratch, "good.csv")
        with open(good, "w") as f:
            f.write(csv_for(weeks_ago(4)))
        bad = os.path.join(scratch, "bad.csv")
        for text, words in BAD_CSV:
            with open(bad, "w") as f:
                f.write(text)
            expect_one_line_refusal(["import", "--state", state, good, bad], words)
            check(archive_names(state) == [], f"{words}: something was added")
        not_a_week = os.path.join(scratch, "page.xml")
        with open(not_a_week, "w") as f:
            f.write("<html><body>not a calendar</body></html>")
        expect_one_line_refusal(["import", "--state", state, not_a_week], "no <event>")
        print(f"{len(BAD_CSV) + 1} bad files refused")


def offline_serves_old_weeks(_):
    """An offline relay serves the archive's newest week and the --history weeks before it,
    however old: no feed and no out-of-date rule (a tester's machine)."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        paths = []
        for ago in (30, 31):
            paths.append(os.path.join(scratch, f"{ago}.xml"))
            with open(paths[-1], "wb") as f:
                f.write(week(weeks_ago(ago), tag=f" {ago}", events=WORKDAYS))
        with Relay(state, "--offline") as relay:
            status, reason = served_reason(relay.status())
            check(status == 503 and "holds no week" in reason, f"empty archive: {reason!r}")
            code, out, _ = run_launcher("import", "--state", state, *paths)
            relay.wait_for(lambda f: served_reason(f)[0] == 200, "the imported weeks served")
            served = titles(get()[2])
            check(sorted(served) == sorted(titles(week(weeks_ago(30), tag=" 30",
                                                       events=WORKDAYS))),
                  f"offline does not serve the newest week alone: {served}")
        with Relay(state, "--offline", "--history", "1"):
            check(len(titles(get()[2])) == 20, "offline --history 1")
        sunday = weeks_ago(31) - datetime.timedelta(days=1)
        with Relay(state, "--offline", "--week", str(sunday + datetime.timedelta(days=3))):
            check(sorted(titles(get()[2])) == sorted(titles(week(weeks_ago(31), tag=" 31",
                                                                 events=WORKDAYS))),
                  "offline --week does not serve the week it names")


def week_that_cannot_be_converted(_):
    """A week whose time the probe will not move between clocks (08:30 is no time of the
    feed's format) is left out of the history, named in the status; as the current week, the
    calendar is not served at all (503), since it would be served partly in the wrong clock."""
    zones = ["--calendar-zone", "America/New_York", "--terminal-zone", "Europe/Athens"]
    odd = document([event_xml(weeks_ago(5), "08:30", "USD", "High", "Odd time")])
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        paths = []
        for name, data in (("odd.xml", odd),
                           ("good.xml", week(weeks_ago(4), tag=" good", events=WORKDAYS))):
            paths.append(os.path.join(scratch, name))
            with open(paths[-1], "wb") as f:
                f.write(data)
        run_launcher("import", "--state", state, *paths)
        with Relay(state, "--offline", "--history", "all", *zones) as relay:
            served = titles(get()[2])
            refused = relay.status()["history"]["refused"]
            odd_sunday = weeks_ago(5) - datetime.timedelta(days=1)
            check("Odd time" not in served and len(served) == 10 and list(refused) ==
                  [str(odd_sunday)] and "08:30" in refused[str(odd_sunday)],
                  f"served {served}, refused {refused}")
        good_sunday = weeks_ago(4) - datetime.timedelta(days=1)
        os.remove(os.path.join(state, "archive", f"{good_sunday}.imported.xml"))
        with Relay(state, "--offline", *zones):
            status, _, body = get()
            check(status == 503 and b"could not be published" in body, f"{status} {body!r}")


# The days of 2026's changes: the US on 8 March and 1 November, Europe on 29 March and
# 25 October; every half hour of the night and a few times of the day on each. (Past weeks:
# an import takes no week more than one week after today.)
CHANGE_DAYS = [datetime.date(2026, 3, 8), datetime.date(2026, 3, 29),
               datetime.date(2026, 10, 25), datetime.date(2026, 11, 1)]
TIMES = [(h, m) for h in range(0, 5) for m in (0, 30)] + [(8, 30), (12, 0), (12, 15), (23, 45)]
ZONE_PAIRS = [("America/New_York", "America/New_York+07:00"),
              ("America/New_York", "Europe/Athens"),
              ("Europe/London", "America/Chicago"),
              ("UTC+02:00", "Europe/Berlin")]


def zone_of(text):
    """(ZoneInfo, shift) of a zone as the relay takes it."""
    name, shift = text, datetime.timedelta()
    if len(text) > 6 and text[-6] in "+-" and text[-3] == ":":
        name = text[:-6]
        shift = datetime.timedelta(hours=int(text[-5:-3]), minutes=int(text[-2:]))
        shift = -shift if text[-6] == "-" else shift
    return zoneinfo.ZoneInfo(name), shift


def oracle(day, hour, minute, calendar, terminal):
    """The terminal's date and time text for a calendar time, by Python's zoneinfo (a
    skipped or repeated time read with fold=0)."""
    (source, source_shift), (target, target_shift) = zone_of(calendar), zone_of(terminal)
    wall = datetime.datetime(day.year, day.month, day.day, hour, minute) - source_shift
    # Through UTC: astimezone into the same zone would leave a skipped time as it stands.
    instant = wall.replace(tzinfo=source).astimezone(datetime.timezone.utc)
    moment = instant.astimezone(target).replace(tzinfo=None) + target_shift
    return moment.strftime("%m-%d-%Y"), f"{(moment.hour + 11) % 12 + 1}:{moment.minute:02d}" \
                                         f"{'am' if moment.hour < 12 else 'pm'}"


def clock_text(hour, minute):
    return f"{(hour + 11) % 12 + 1}:{minute:02d}{'am' if hour < 12 else 'pm'}"


def conversion_around_2026_changes(_):
    """The offline relay moves every clock time from the calendar's zone to the terminal's as
    zoneinfo does, around each of 2026's changes, for shifted zones too; "All Day" stays."""
    events = []
    for day in CHANGE_DAYS:
        for hour, minute in TIMES:
            events.append(event_xml(day, clock_text(hour, minute), "USD", "High",
                                    f"{day} {hour:02d}:{minute:02d}"))
        events.append(event_xml(day, "All Day", "EUR", "Holiday", f"{day} all day"))
    with Scratch() as scratch:
        path = os.path.join(scratch, "changes.xml")
        with open(path, "wb") as f:
            f.write(document(events))
        compared = 0
        for index, (calendar, terminal) in enumerate(ZONE_PAIRS):
            # The archive keeps its events in one zone: one archive for each feed's zone.
            state = os.path.join(scratch, f"state-{index}")
            code, out, err = run_launcher("import", "--state", state, "--calendar-zone",
                                          calendar, path)
            check(code == 0, f"import in {calendar}: {code} {out!r} {err!r}")
            with Relay(state, "--offline", "--history", "all", "--calendar-zone", calendar,
                       "--terminal-zone", terminal):
                served = probe_events(get()[2])
            check(len(served) == len(events), f"{calendar} -> {terminal}: {len(served)} events")
            for event in served:
                day_text, clock = event["title"].split(" ", 1)
                day = datetime.date.fromisoformat(day_text)
                if clock == "all day":
                    check((event["date"], event["time"]) == (day.strftime("%m-%d-%Y"), "All Day"),
                          f"an all-day event was moved: {event}")
                    continue
                hour, minute = int(clock[:2]), int(clock[3:])
                expected = oracle(day, hour, minute, calendar, terminal)
                check((event["date"], event["time"]) == expected,
                      f"{calendar} -> {terminal}: {day} {clock} became {event['date']}"
                      f" {event['time']}, zoneinfo says {expected[0]} {expected[1]}")
                compared += 1
        print(f"{compared} converted times agree with zoneinfo across {len(ZONE_PAIRS)} zone"
              " pairs")


CASES = scenarios(history_served, history_within_limits, import_documents_and_csv,
                  import_bad_rows, offline_serves_old_weeks, week_that_cannot_be_converted,
                  conversion_around_2026_changes,
                  timeout=300, own_network=True, platforms=("linux",))

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
