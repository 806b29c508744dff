"""The whole road, as a script author would walk it: signal codes, the lock
across two processes, then the calendar read through the relay and a handful of
queries, each beside the event that explains its answer.

The calendar's road is the real one: a local HTTPS feed (a certificate made for
the demo) serving the sample week in New York time, in the CDATA shape of public
feeds, under a path of its own; calendar-relay in front of it on loopback port 80,
checking the week and moving it to America/New_York+07:00, the clock most trading
servers keep; and Quillon.dll asking the relay in that clock. Then the feed is
stopped, and a freshly loaded Quillon.dll still gets the relay's copy. Last, the
tester's road: an offline relay serving an imported past week in which the US
and European clocks had changed on different dates, asked a historical moment.

Runs the host harness under Wine against the DLLs of dist/x86/, copied beside
it as a terminal keeps them in its libraries folder.
"""
import argparse
import datetime
import json
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from harness_driver import Harness  # noqa: E402
from relay_driver import Relay, get, run_launcher  # noqa: E402
from relay_feed import Feed  # noqa: E402
from sample_week import FIXTURE, FIXTURE_CDATA, monday_of, moved_copy  # noqa: E402



class Options:
    def __init__(self, harness):
        self.harness = harness
        self.runner = "wine"


def probe(probe_path, calendar, *query):
    """The probe's JSON for the calendar; the demo ends with the probe's own words when the
    library would reject the calendar (or the probe failed)."""
    done = subprocess.run([probe_path, "--json", *query, calendar], capture_output=True,
                          text=True)
    report = json.loads(done.stdout) if done.returncode in (0, 1) and done.stdout else None
    if done.returncode != 0 or report is None:
        why = report["reason"] if report else done.stderr.strip()
        sys.exit(f"demo: quillon-probe could not use {calendar}: {why}")
    return report


def describe(event):
    return (f"{event['title']} ({event['country']}, {event['impact']}, "
            f"{event['date']} {event['time']})")


def explain(report, number):
    """The event behind an answer: the match, or why the event of interest was passed over."""
    if report["match"] is not None:
        return "matches: " + describe(report["match"])
    for passed in report.get("passedOver", []):
        if passed["number"] == number:
            return f"no match; event #{number} failed the {passed['reason']} test: {passed['detail']}"
    return "no match"


def show_signals(h):
    print("Signal codes (Corvanth.dll, x86):")
    for export, args in [
        ("getArrowStatusDll", (1, 1.5, "empty")),
        ("getArrowStatusDll", (1, "empty", 0.7)),
        ("getArrowStatusDll", (0, 1.5, 0.7)),
        ("getTCCIStatusDll", (0, 12.5, "empty", "empty", "empty")),
        ("getTCCIStatusDll", (1, 3.0, 4.0, 2.0, "empty")),
        ("getTCCIStatusDll", (0, 3.0, 4.0, 2.0, "empty")),
        ("getuTCCIStatusDll", (1, 3.0, 4.0, "empty", 2.0)),
    ]:
        shown = ", ".join("EMPTY" if a == "empty" else str(a) for a in args)
        print(f"  {export}({shown}) = {h.call(export, *args)}")


def show_lock(options):
    print("Single-instance lock, two harness processes:")
    first, second = Harness(options, "first"), Harness(options, "second")
    try:
        for h in (first, second):
            h.load("Corvanth.dll")
        print(f"  first copy:  LockEA() = {first.call('LockEA')}")
        print(f"  second copy: LockEA() = {second.call('LockEA')}  (another copy holds it)")
        print(f"  first copy:  UnLockEA() = {first.call('UnLockEA')}")
        print(f"  second copy: LockEA() = {second.call('LockEA')}  (its slot is spent for this load)")
        second.send("unload")
        second.load("Corvanth.dll")
        print(f"  second copy, reloaded: LockEA() = {second.call('LockEA')}")
        second.call("UnLockEA")
    finally:
        first.close()
        second.close()


def queries_for(events, today):
    """A handful of queries around the first High event of today (or of the week)."""
    dated = [e for e in events if e["year"] and e["impact"] == "High"]
    todays = [e for e in dated if (e["year"], e["month"], e["day"]) ==
              (today.year, today.month, today.day)]
    target = (todays or dated)[0]
    number = events.index(target) + 1
    moment = datetime.datetime(target["year"], target["month"], target["day"],
                               target["hour"], target["minute"])

    def at(minutes):
        return f"{moment + datetime.timedelta(minutes=minutes):%Y.%m.%d %H:%M}"

    country = target["country"]
    other = "XXX" if country != "XXX" else "YYY"
    return number, [
        (at(-15), country + "USD", "High", 15, 5, "15 minutes before, window from 15 before"),
        (at(-16), country, "High", 15, 5, "16 minutes before: outside"),
        (at(4), country, "Medium", 15, 5, "4 minutes after, window to 5 after"),
        (at(5), country, "High", 15, 5, "5 minutes after: outside (excluded)"),
        (at(0), other, "Low", 60, 60, "a currency no event has"),
        (at(0), country, "high", 60, 60, "importance in lower case"),
    ]


def show_queries(h, probe_path, calendar, events, today, serve):
    number, queries = queries_for(events, today)
    for time_text, currencies, importance, before, after, why in queries:
        query = ["--at", time_text, "--currencies", currencies, "--importance", importance,
                 "--before", str(before), "--after", str(after)]
        report = probe(probe_path, calendar, *query)
        answer = h.call("IsNearEvent", time_text, currencies, importance, before, after) \
            if serve else str(report["answer"])
        print(f'  IsNearEvent("{time_text}", "{currencies}", "{importance}", {before}, {after})'
              f" = {answer}   ({why})")
        print(f"      {explain(report, number)}")


def served_copy(folder, name):
    """What the relay serves now, saved where the probe can explain it."""
    status, _, body = get()
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(body)
    return status, path


def show_live_relay(options, probe_path, folder, today, relay_launcher):
    """The feed in New York time; the relay serves the week in America/New_York+07:00."""
    with open(moved_copy(FIXTURE_CDATA, folder, monday_of(today)), encoding="latin-1") as week:
        text = week.read()
    os.makedirs(os.path.join(folder, "feed"))
    zones = ["--calendar-zone", "America/New_York", "--terminal-zone", "America/New_York+07:00"]
    h = Harness(options, "calendar")
    try:
        h.load("Quillon.dll")
        with Feed(text, directory=os.path.join(folder, "feed")) as feed:
            relay = Relay(os.path.join(folder, "relay-state"), "--upstream", feed.url, "--ca",
                          feed.certificate, *zones, launcher=relay_launcher)
            with relay:
                print(f"  feed:  {feed.url} (HTTPS, a certificate made for the demo, values"
                      " in CDATA, times in New York's clock)")
                print(f"  relay: calendar-relay start --upstream {feed.url} --ca feed.crt"
                      f" {' '.join(zones)}")
                example = relay.status()["zones"]["example"]
                print(f"         it checked the week with the library's own reading and moved"
                      f" every time: \u201c{example['title']}\u201d at {example['calendar']}"
                      f" in New York is {example['terminal']} at the terminal")
                h.call("Initialize", timeout=120)
                _, served = served_copy(folder, "served.xml")
                events = probe(probe_path, served)["events"]
                print(f"  Initialize() read {len(events)} events from"
                      " http://localhost/ffcal_week_this.xml; the queries below pass the"
                      " terminal's own clock")
                show_queries(h, probe_path, served, events, today, True)
                feed.stop()
                code, out, err = relay.refresh()
                if code != 1:  # the fetch must fail, and the copy stay
                    sys.exit(f"demo: calendar-relay refresh with the feed stopped ended {code}:"
                             f" {(out + err).strip()}")
                print(f"  feed stopped: calendar-relay refresh says {out.strip()!r}")
                h.send("unload")
                h.load("Quillon.dll")
                h.call("Initialize", timeout=120)
                time_text, currencies, importance, before, after, why = \
                    queries_for(events, today)[1][0]
                answer = h.call("IsNearEvent", time_text, currencies, importance, before, after)
                print("  a freshly loaded Quillon.dll still gets the relay's copy:"
                      f' IsNearEvent("{time_text}", "{currencies}", "{importance}", {before},'
                      f" {after}) = {answer}   ({why}, as before)")
    finally:
        h.close()


# A past week in which the United States had changed its clocks (8 March 2026) and Europe
# had not yet (29 March): New York and a server on European rules were 6 hours apart, not 7.
BACKTEST_WEEK = """date,time,currency,impact,title,forecast,previous
2026-03-09,10:00,USD,Medium,JOLTS Job Openings,7.1M,7.0M
2026-03-10,08:30,EUR,Low,German Trade Balance,18.2B,17.9B
2026-03-11,08:30,USD,High,CPI m/m,0.3%,0.2%
2026-03-11,14:00,USD,High,Federal Budget Balance,-301B,-129B
2026-03-12,08:30,USD,High,PPI m/m,0.2%,0.1%
2026-03-13,,JPY,Holiday,Bank Holiday,,
"""


def show_backtest(options, folder, relay_launcher):
    """An offline relay serving an imported past week, as the strategy tester's machine."""
    state = os.path.join(folder, "tester-state")
    csv_path = os.path.join(folder, "march-2026.csv")
    with open(csv_path, "w") as f:
        f.write(BACKTEST_WEEK)
    code, out, err = run_launcher("import", csv_path, "--state", state,
                                  "--calendar-zone", "America/New_York", launcher=relay_launcher)
    if code != 0 or not out.strip():
        sys.exit(f"demo: calendar-relay import of the past week failed: {err.strip()}")
    print(f"  calendar-relay import march-2026.csv --calendar-zone America/New_York:"
          f" {out.strip().splitlines()[0].split(': ', 1)[-1]}")
    zones = ["--calendar-zone", "America/New_York", "--terminal-zone", "Europe/Athens"]
    h = Harness(options, "tester")
    try:
        h.load("Quillon.dll")
        with Relay(state, "--offline", *zones, launcher=relay_launcher):
            print(f"  calendar-relay start --offline {' '.join(zones)}: the archive's week,"
                  " with no feed and no out-of-date rule")
            h.call("Initialize", timeout=120)
            for moment, why in (("2026.03.11 14:30", "the CPI release at 08:30 New York,"
                                 " 14:30 on a server on European rules that week"),
                                ("2026.03.11 15:30", "where a fixed 7-hour offset would put"
                                 " it: an hour late")):
                answer = h.call("IsNearEvent", moment, "USD", "High", 15, 5)
                print(f'  IsNearEvent("{moment}", "USD", "High", 15, 5) = {answer}   ({why})')
    finally:
        h.close()


def show_without_relay(options, probe_path, calendar, today):
    events = probe(probe_path, calendar)["events"]
    print(f"Quillon.dll (x86): the sample week, moved to this week, {len(events)} events")
    print("  (no relay: Initialize is skipped, so every answer below would be 0; the probe"
          " shows what each answer would be)")
    h = Harness(options, "calendar")
    try:
        h.load("Quillon.dll")
        show_queries(h, probe_path, calendar, events, today, False)
    finally:
        h.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--harness", required=True, help="the x86 host harness")
    parser.add_argument("--dlls", required=True, help="the folder of the x86 DLLs (dist/x86)")
    parser.add_argument("--probe", required=True, help="the native quillon-probe")
    parser.add_argument("--relay", required=True, help="calendar-relay (dist/relay/calendar-relay)")
    parser.add_argument("--no-server", action="store_true", help="skip what needs port 80")
    args = parser.parse_args()

    today = datetime.date.today()
    with tempfile.TemporaryDirectory(prefix="quillon-demo-") as folder:
        for name in ("Corvanth.dll", "Quillon.dll"):
            shutil.copy(os.path.join(args.dlls, name), folder)
        harness = shutil.copy(args.harness, folder)
        options = Options(harness)
        calendar = moved_copy(FIXTURE, folder, monday_of(today))
        # The relay's nginx workers (an unprivileged user) keep their cache in here.
        os.chmod(folder, 0o755)

        h = Harness(options, "signals")
        try:
            h.load("Corvanth.dll")
            show_signals(h)
        finally:
            h.close()
        print()
        show_lock(options)
        print()
        if args.no_server:
            show_without_relay(options, args.probe, calendar, today)
            return
        os.environ["QUILLON_PROBE"] = os.path.abspath(args.probe)
        relay = os.path.abspath(args.relay)
        print("Quillon.dll (x86) through calendar-relay, in the terminal's clock:")
        show_live_relay(options, args.probe, folder, today, relay)
        print()
        print("Backtests: an offline relay serving an imported past week:")
        show_backtest(options, folder, relay)


if __name__ == "__main__":
    main()
