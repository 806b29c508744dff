"""quillon-probe publish's clock conversion against an independent oracle, Python's zoneinfo
(its own reader of the system's zone files, rules after the listed changes included): every half
hour of 2026 to 2028 for ten pairs of clocks, shifted ones among them, and every minute around
the 2027 changes, when the US (14 March, 7 November) and Europe (28 March, 31 October) change on
different dates. A wall time the calendar's clock skips or repeats is read as zoneinfo reads it
with fold=0. One probe run per pair of clocks: each calendar holds all the moments of its pair.

Each case is one CTest test: zone_oracle_test.py --probe PATH --case NAME.
"""
import datetime
import os
import re
import sys
import tempfile
import zoneinfo

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "integration"))

from probe_runs import Run, check, main  # noqa: E402
from scenario_registry import scenarios  # noqa: E402

UTC = datetime.timezone.utc

# Calendar clock, terminal clock: the common server clocks, both hemispheres, half and
# quarter hours, and shifts on either side.
PAIRS = [
    ("America/New_York", "America/New_York+07:00"),
    ("America/New_York", "Europe/London"),
    ("Europe/London", "America/New_York+07:00"),
    ("UTC", "Europe/Athens"),
    ("America/New_York+07:00", "UTC+02:00"),
    ("Europe/Berlin", "America/Chicago"),
    ("America/New_York", "Asia/Kolkata"),
    ("Australia/Sydney", "America/New_York+07:00"),
    ("Australia/Lord_Howe", "Europe/London-01:30"),
    ("Pacific/Chatham", "America/St_Johns"),
]


class Clock:
    """A zone with an optional fixed shift, as the oracle reads it."""

    def __init__(self, text):
        found = re.fullmatch(r"(.+?)(?:([+-])(\d\d):(\d\d))?", text)
        sign = -1 if found.group(2) == "-" else 1
        self.zone = zoneinfo.ZoneInfo(found.group(1))
        self.shift = sign * datetime.timedelta(hours=int(found.group(3) or 0),
                                               minutes=int(found.group(4) or 0))

    def instant(self, wall):
        """The moment a wall time of this clock stands for, read with fold=0."""
        return (wall - self.shift).replace(tzinfo=self.zone, fold=0).astimezone(UTC)

    def wall(self, instant):
        return instant.astimezone(self.zone).replace(tzinfo=None) + self.shift


def feed_date(wall):
    return wall.strftime("%m-%d-%Y")


def feed_time(wall):
    hour = wall.hour % 12 or 12
    return f"{hour}:{wall.minute:02d}{'am' if wall.hour < 12 else 'pm'}"


def event(number, wall):
    """Half the events plain, half in CDATA with blanks around: both are rewritten in place."""
    date, time = feed_date(wall), feed_time(wall)
    if number % 2:
        date, time = f"<![CDATA[{date}]]>", f" <![CDATA[{time}]]>\n"
    return (f"<event><title>{number}</title><country>USD</country><date>{date}</date>"
            f"<time>{time}</time><impact>High</impact></event>\n")


def calendar(walls):
    head = '<?xml version="1.0" encoding="windows-1252"?>\n<weeklyevents>\n'
    return head + "".join(event(n, w) for n, w in enumerate(walls)) + "</weeklyevents>\n"


def publish(o, walls, pair):
    """The probe's document for the wall times of the calendar's clock, and the oracle's."""
    source, target = Clock(pair[0]), Clock(pair[1])
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "calendar.xml")
        with open(path, "w", encoding="ascii") as f:
            f.write(calendar(walls))
        run = Run(o.probe, ["publish", "--calendar-zone", pair[0], "--terminal-zone", pair[1],
                            path], timeout=300)
    check(run.code == 0, f"{pair}: exit {run.code}, {run.err!r}")
    return run.text(), calendar([target.wall(source.instant(w)) for w in walls])


def first_difference(got, expected):
    got_lines, expected_lines = got.splitlines(), expected.splitlines()
    for index, (a, b) in enumerate(zip(got_lines, expected_lines)):
        if a != b:
            return f"line {index + 1}: probe {a!r}, zoneinfo {b!r}"
    return f"{len(got_lines)} lines, zoneinfo {len(expected_lines)}"


def compare(o, walls, pairs):
    for pair in pairs:
        got, expected = publish(o, walls, pair)
        check(got == expected, f"{pair[0]} -> {pair[1]}: {first_difference(got, expected)}")


def every(start, end, step):
    walls = []
    while start < end:
        walls.append(start)
        start += step
    return walls


def half_hours(pair):
    """Every half hour of 2026 to 2028, one case per pair so that the pairs run side by side."""
    def run(o):
        walls = every(datetime.datetime(2026, 1, 1), datetime.datetime(2029, 1, 1),
                      datetime.timedelta(minutes=30))
        check(len(walls) == 52608, f"{len(walls)} moments")
        compare(o, walls, [pair])

    def slug(clock):
        name = clock.split("/")[-1].lower()
        return name.replace("+", "_plus_").replace("-", "_minus_").replace(":", "")

    run.__name__ = f"half_hours_{slug(pair[0])}_to_{slug(pair[1])}"
    return run


# The days the clocks change in 2027 minute by minute, the weeks between every quarter hour.
CHANGE_DAYS = [datetime.datetime(2027, 3, 14), datetime.datetime(2027, 3, 28),
               datetime.datetime(2027, 10, 31), datetime.datetime(2027, 11, 7)]
MISMATCHED_WEEKS = [(datetime.datetime(2027, 3, 12), datetime.datetime(2027, 3, 30)),
                    (datetime.datetime(2027, 10, 29), datetime.datetime(2027, 11, 9))]
CHANGE_PAIRS = [("America/New_York", "Europe/London"), ("Europe/London", "America/New_York"),
                ("America/New_York", "America/New_York+07:00"),
                ("Europe/Berlin", "America/New_York+07:00"),
                ("America/New_York+07:00", "Europe/Athens")]

# What a reader of the calendar expects, written out: (calendar clock, terminal clock, the
# calendar's wall time, the terminal's).
NAMED = [
    # The weeks between the US and the European change: New York is four hours behind London.
    ("America/New_York", "Europe/London", "2027-03-20 08:30", "2027-03-20 12:30"),
    ("Europe/London", "America/New_York", "2027-11-03 09:00", "2027-11-03 05:00"),
    ("America/New_York", "Europe/London", "2027-03-30 08:30", "2027-03-30 13:30"),
    # Skipped: read with the offset before the jump. 2:30 EST is 3:30 EDT, 10:30 on the server.
    ("America/New_York", "America/New_York+07:00", "2027-03-14 02:30", "2027-03-14 10:30"),
    ("Europe/London", "America/New_York", "2027-03-28 01:30", "2027-03-27 21:30"),
    # Repeated: the first of the two, in daylight-saving time.
    ("America/New_York", "Europe/London", "2027-11-07 01:30", "2027-11-07 05:30"),
    ("Europe/London", "America/New_York", "2027-10-31 01:30", "2027-10-30 20:30"),
    # The server's midnight is 17:00 in New York, all year.
    ("America/New_York", "America/New_York+07:00", "2027-11-07 17:00", "2027-11-08 00:00"),
]


def changes_2027(o):
    walls = [day + datetime.timedelta(minutes=m) for day in CHANGE_DAYS for m in range(1440)]
    for start, end in MISMATCHED_WEEKS:
        walls += every(start, end, datetime.timedelta(minutes=15))
    compare(o, walls, CHANGE_PAIRS)
    for source, target, wall, moved in NAMED:
        wall_time = datetime.datetime.fromisoformat(wall)
        got, expected = publish(o, [wall_time], (source, target))
        moved_time = datetime.datetime.fromisoformat(moved)
        check(got == expected == calendar([moved_time]),
              f"{wall} {source} -> {target}: probe {first_difference(got, calendar([moved_time]))}"
              f"; zoneinfo {first_difference(expected, calendar([moved_time]))}")


# The probe is built natively only.
CASES = scenarios(*(half_hours(pair) for pair in PAIRS), changes_2027, timeout=300,
                  platforms=("linux",))


if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
