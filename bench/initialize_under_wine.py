#!/usr/bin/env python3
"""Initialize of the 32-bit DLL under Wine against the Linux library, on the same bodies.

Three bodies are served by nginx on loopback port 80: the feed-shaped week (values in CDATA)
repeated to just under the download's 8 MiB limit, two years of weekly calendars (104 weeks of
the fixture week, each moved on by a week), about 3 MiB, and the fixture week alone, 28 KiB,
which shows what an Initialize costs whatever the body. Each round loads a library
afresh in the host harness, times one Initialize inside the harness (a full download and
parse), checks that the last event of the body is found, and unloads it; the rounds alternate
the x86 DLL under Wine and the Linux library, so both meet the same machine load. It prints
the median, lowest and highest time of each, and the ratio of the medians.

It needs root (loopback port 80 in a network of its own), the win32 and linux-release builds,
and a prepared Wine prefix:

    scripts/build-all win32 linux-release
    (source scripts/wine-env && wine_prepare && python3 bench/initialize_under_wine.py; wine_stop)
"""
import argparse
import datetime
import os
import re
import statistics
import subprocess
import sys
import tempfile
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from calendar_servers import Nginx  # noqa: E402
from harness_driver import Harness, HarnessError  # noqa: E402

FIXTURES = os.path.join(ROOT, "tests", "fixtures")
BODY_LIMIT = 8 << 20
HISTORY_WEEKS = 104
DATE = re.compile(rb"(<date>\s*(?:<!\[CDATA\[)?)(\d\d)-(\d\d)-(\d{4})")
# The fixture week's High EUR event at 1:00pm on its Monday; found in the last week of a body,
# it shows the whole body was read.
EVENT_DAY = datetime.date(2026, 12, 14)
EVENT_QUERY = ("12:45", "EURUSD", "High", 15, 5)


def read_fixture(name):
    with open(os.path.join(FIXTURES, name), "rb") as f:
        return f.read()


def events_of(week):
    """The week's <event> elements, as one block of bytes, and the text around them."""
    first = week.index(b"<event>")
    last = week.rindex(b"</event>") + len(b"</event>")
    return week[:first], week[first:last] + b"\n", week[last:]


def moved_by(events, days):
    def move(match):
        day = datetime.date(int(match[4]), int(match[2]), int(match[3]))
        day += datetime.timedelta(days=days)
        return match[1] + day.strftime("%m-%d-%Y").encode()

    return DATE.sub(move, events)


def feed_week_to_limit():
    """The feed-shaped week's events repeated inside its root to just under 8 MiB."""
    head, events, tail = events_of(read_fixture("calendar_week_cdata.xml"))
    copies = (BODY_LIMIT - len(head) - len(tail)) // len(events)
    return head + events * copies + tail, EVENT_DAY


def one_week():
    """The fixture week as it is: what every Initialize costs besides the body's size."""
    return read_fixture("calendar_week.xml"), EVENT_DAY


def two_years():
    """104 weeks of the fixture week, each a week later than the one before."""
    head, events, tail = events_of(read_fixture("calendar_week.xml"))
    weeks = [moved_by(events, 7 * week) for week in range(HISTORY_WEEKS)]
    return head + b"".join(weeks) + tail, EVENT_DAY + datetime.timedelta(weeks=HISTORY_WEEKS - 1)


def time_initialize(harness, library, check_day):
    """A fresh load, one timed Initialize (milliseconds), the check, the unload."""
    harness.load(library)
    answer = harness.send("timed-call", "Initialize", timeout=300)
    result, _, micros = answer.partition(" ")
    if result != "void" or not micros.isdigit():
        raise HarnessError(f"timed Initialize answered {answer!r}")
    moment = f"{check_day:%Y.%m.%d} {EVENT_QUERY[0]}"
    harness.expect(1, "IsNearEvent", moment, *EVENT_QUERY[1:])
    harness.send("unload")
    return int(micros) / 1000


def harness_for(runner, build, harness_name, library):
    options = types.SimpleNamespace(runner=runner, harness=os.path.join(build, "bin", harness_name),
                                    library=library)
    if not os.path.exists(options.harness):
        sys.exit(f"{options.harness} is missing: build it first (see --help)")
    return Harness(options, os.path.basename(build)), library


def describe(times):
    return (f"median {statistics.median(times):7.1f} ms, lowest {min(times):7.1f}, "
            f"highest {max(times):7.1f}")


def measure(arguments):
    build = os.path.join(ROOT, arguments.build_dir)
    contenders = {
        "x86 DLL under Wine": harness_for("wine", os.path.join(build, "win32"), "host_harness.exe",
                                          "Quillon.dll"),
        "Linux library": harness_for("", os.path.join(build, "linux-release"), "host_harness",
                                     os.path.join(build, "linux-release", "bin", "libQuillon.so")),
    }
    print(f"{arguments.rounds} rounds per body, alternating; Initialize timed inside the harness")
    try:
        for name, make in (("feed-shaped week, 8 MiB", feed_week_to_limit),
                           ("two years of weeks", two_years), ("one week", one_week)):
            body, check_day = make()
            with tempfile.TemporaryDirectory() as d:
                path = os.path.join(d, "calendar.xml")
                with open(path, "wb") as f:
                    f.write(body)
                times = {label: [] for label in contenders}
                with Nginx(path):
                    for _ in range(arguments.rounds):
                        for label, (harness, library) in contenders.items():
                            times[label].append(time_initialize(harness, library, check_day))
            events = body.count(b"<event>")
            print(f"\n{name}: {len(body)} bytes ({len(body) / (1 << 20):.2f} MiB), {events} events")
            for label, taken in times.items():
                print(f"  {label:20} {describe(taken)}")
            wine, linux = (statistics.median(times[label]) for label in contenders)
            target = " (target: at most 3x)" if make is not one_week else ""
            print(f"  ratio of the medians: {wine / linux:.2f}x{target}")
    finally:
        for harness, _ in contenders.values():
            harness.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=9, help="timed loads of each library per body")
    parser.add_argument("--build-dir", default="build", help="the build trees' parent directory")
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    arguments = parser.parse_args()
    if arguments.inside:
        try:
            measure(arguments)
        except (HarnessError, RuntimeError) as error:
            sys.exit(f"initialize_under_wine: {error}")
        return
    if os.geteuid() != 0:
        sys.exit("initialize_under_wine: needs root, for port 80 in a network of its own")
    if not os.path.exists(os.path.join(os.environ.get("WINEPREFIX", ""), "system.reg")):
        sys.exit("initialize_under_wine: no prepared Wine prefix: "
                 "source scripts/wine-env && wine_prepare first")
    own_network = os.path.join(ROOT, "tests", "support", "in_own_network")
    command = ["unshare", "--net", "--mount", "--", own_network, "--wine", sys.executable,
               os.path.abspath(__file__), "--inside", "--rounds", str(arguments.rounds),
               "--build-dir", arguments.build_dir]
    sys.exit(subprocess.call(command))


if __name__ == "__main__":
    main()
