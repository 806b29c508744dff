"""The engine's clocks on two builds, or one build against Python's zoneinfo.

zone_table (zone_table.cpp) answers the same questions on each build: every zone of the tzdata
release (its changes from 1970, its last listed change, its readings past the list) and every
half hour of 2026 to 2028 for pairs of clocks, as the conversion moves an event's time.

  compare_zone_tables.py --table PROG [--runner WINE] --native NATIVE_PROG
      the Windows build's answers (PROG run under WINE) line by line against the native build's
  compare_zone_tables.py --table PROG --zoneinfo
      the native build's conversions and changes against Python's zoneinfo, which reads the
      system's compiled files on its own
  compare_zone_tables.py --table PROG [--runner WINE] --without-data
      PROG copied to a folder without zone data beside it: it says so, and loads no zone

Prints how many answers agree and the first that do not; exits 1 when any differ.
"""
import argparse
import datetime
import glob
import os
import re
import shutil
import subprocess
import tempfile
import sys
import zoneinfo

# Calendar clock, terminal clock: the relay's common server clocks, both hemispheres, half and
# quarter hours, shifts on either side, and zones whose rules change on different dates.
PAIRS = [
    ("America/New_York", "America/New_York+07:00"),
    ("Europe/London", "America/Chicago"),
    ("Australia/Lord_Howe", "UTC+05:45"),
    ("Europe/Berlin", "Asia/Tokyo"),
    ("America/New_York", "Europe/London"),
    ("UTC", "Europe/Athens"),
    ("America/New_York+07:00", "UTC+02:00"),
    ("Australia/Sydney", "America/New_York+07:00"),
    ("Pacific/Chatham", "America/St_Johns"),
    ("Europe/Dublin", "Africa/Casablanca"),
    ("America/Sao_Paulo", "Asia/Kathmandu"),
]

SYSTEM_ZONES = "/usr/share/zoneinfo/tzdata.zi"
UTC = datetime.timezone.utc
EPOCH = datetime.datetime(1970, 1, 1)


def zone_names(table):
    """Every zone and link name of the system's release and of the text rules beside PROG."""
    names = set()
    if os.path.exists(SYSTEM_ZONES):
        with open(SYSTEM_ZONES, encoding="utf-8") as zi:
            for line in zi:
                words = line.split()
                if len(words) >= 2 and words[0] == "Z":
                    names.add(words[1])
                elif len(words) >= 3 and words[0] == "L":
                    names.add(words[2])
    for path in glob.glob(os.path.join(os.path.dirname(table), "tzdata", "*")):
        with open(path, encoding="utf-8", errors="replace") as rules:
            for line in rules:
                words = line.split("#", 1)[0].split()
                if len(words) >= 2 and words[0] == "Zone":
                    names.add(words[1])
                elif len(words) >= 3 and words[0] == "Link":
                    names.add(words[2])
    return sorted(names)


def questions(table):
    lines = [f"zone {name}" for name in zone_names(table)]
    lines += [f"pair {calendar} {terminal}" for calendar, terminal in PAIRS]
    return "".join(line + "\n" for line in lines)


def answers(command, asked):
    run = subprocess.run(command, input=asked.encode(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, timeout=1200, check=False)
    if run.returncode != 0:
        sys.exit(f"{' '.join(command)} failed ({run.returncode}): "
                 f"{run.stderr.decode(errors='replace')[-2000:]}")
    return run.stdout.decode("utf-8", errors="replace").splitlines()


def blocks(lines):
    """The answers by question: the version line, then each zone's or pair's lines."""
    found = {}
    key = None
    for line in lines:
        if line.startswith(("version ", "zone ", "pair ", "unknown ")):
            words = line.split()
            key = " ".join(words[:3] if words[0] == "pair" else words[:2]).rstrip(":")
            found[key] = []
        found[key].append(line)
    return found


def compare_builds(windows, native):
    ours, theirs = blocks(windows), blocks(native)
    counts = {"zone": [0, 0], "pair": [0, 0]}
    shown = []
    if windows[0] != native[0]:
        shown.append(f"zone data: Windows {windows[0]!r}, native {native[0]!r}")
    for key in sorted(set(ours) | set(theirs)):
        if key.startswith("version"):
            continue
        kind = "pair" if key.startswith("pair") else "zone"
        mine, other = ours.get(key, []), theirs.get(key, [])
        if key not in ours or key not in theirs:
            counts[kind][1] += 1
            shown.append(f"{key}: only the {'Windows' if key in ours else 'native'} build "
                         f"answers: {(mine or other)[0]}")
            continue
        for i in range(max(len(mine), len(other))):
            a = mine[i] if i < len(mine) else "(nothing)"
            b = other[i] if i < len(other) else "(nothing)"
            if a == b:
                counts[kind][0] += 1
            else:
                counts[kind][1] += 1
                if len(shown) < 20:
                    shown.append(f"{key}:\n  Windows {a}\n  native  {b}")
    return counts, shown


class Clock:
    """A zone with an optional fixed shift, as zoneinfo reads it."""

    def __init__(self, text):
        found = re.fullmatch(r"(.+?)(?:([+-])(\d\d):(\d\d))?", text)
        sign = -1 if found.group(2) == "-" else 1
        self.zone = zoneinfo.ZoneInfo(found.group(1))
        self.shift = sign * datetime.timedelta(hours=int(found.group(3) or 0),
                                               minutes=int(found.group(4) or 0))

    def instants(self, wall):
        """How many instants show `wall`, and the one it is read as (fold=0)."""
        local = wall - self.shift
        first = local.replace(tzinfo=self.zone, fold=0)
        second = local.replace(tzinfo=self.zone, fold=1)
        if first.utcoffset() == second.utcoffset():
            count = 1
        else:
            round_trip = first.astimezone(UTC).astimezone(self.zone).replace(tzinfo=None)
            count = 2 if round_trip == local else 0
        return count, first.astimezone(UTC).replace(tzinfo=None)

    def wall(self, instant):
        moved = instant.replace(tzinfo=UTC).astimezone(self.zone)
        return moved.replace(tzinfo=None) + self.shift, moved.utcoffset() + self.shift


def parse_time(text):
    return datetime.datetime.strptime(text.rstrip("Z"), "%Y-%m-%dT%H:%M:%S")


def compare_zoneinfo(lines):
    """The conversions of 2026 to 2028 and each change from 1970 against zoneinfo."""
    counts = {"zone": [0, 0], "pair": [0, 0]}
    shown = []

    def tally(kind, agrees, text):
        counts[kind][0 if agrees else 1] += 1
        if not agrees and len(shown) < 20:
            shown.append(text)

    for key, block in blocks(lines).items():
        if key.startswith("pair "):
            _, calendar_name, terminal_name = key.split()
            calendar, terminal = Clock(calendar_name), Clock(terminal_name)
            for line in block[1:]:
                words = line.split()
                wall = parse_time(words[0])
                if wall.year > 2028:
                    continue
                count, instant = calendar.instants(wall)
                moved, offset = terminal.wall(instant)
                at = 5 if words[2] == "gap" else 2
                got = (int(words[1]), parse_time(words[at]), parse_time(words[at + 1]),
                       int(words[at + 2]))
                expected = (count, instant, moved, int(offset.total_seconds()))
                tally("pair", got == expected,
                      f"{key} {words[0]}: engine {got}, zoneinfo {expected}")
        elif key.startswith("zone "):
            zone = zoneinfo.ZoneInfo(key.split()[1])
            for line in block:
                if not line.startswith("change "):
                    continue
                words = line.split()
                at = parse_time(words[1])
                before = int(words[2])
                after = int(words[words.index("->") + 1])
                second = datetime.timedelta(seconds=1)

                def offset(instant):
                    moment = instant.replace(tzinfo=UTC).astimezone(zone)
                    return int(moment.utcoffset().total_seconds())

                expected = (offset(at - second), offset(at))
                tally("zone", (before, after) == expected,
                      f"{key} {words[1]}: engine {before} -> {after}, zoneinfo {expected}")
    return counts, shown


def check_without_data(table, runner):
    """The program alone in a folder: no release named, named zones refused, UTC still read."""
    with tempfile.TemporaryDirectory() as folder:
        alone = os.path.join(folder, os.path.basename(table))
        shutil.copy(table, alone)
        got = answers(runner + [alone], "zone Europe/Berlin\npair UTC UTC+05:45\n")
    expected_start = ["version missing",
                      "unknown Europe/Berlin: unknown time zone 'Europe/Berlin': the zone data "
                      "cannot be read",
                      "pair UTC UTC+05:45"]
    if got[:3] != expected_start:
        print("without zone data, expected:", *expected_start, "got:", *got[:3], sep="\n  ")
        return 1
    print("without zone data: the release is missing, Europe/Berlin refused, UTC read")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--table", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--native")
    parser.add_argument("--zoneinfo", action="store_true")
    parser.add_argument("--without-data", action="store_true")
    args = parser.parse_args()
    runner = [args.runner] if args.runner else []
    if args.without_data:
        return check_without_data(args.table, runner)
    asked = questions(args.table)
    got = answers(runner + [args.table], asked)
    if args.zoneinfo:
        counts, shown = compare_zoneinfo(got)
        against = "zoneinfo"
    else:
        if not args.native or not os.path.exists(args.native):
            sys.exit(f"the native zone_table is missing ({args.native}): build the linux "
                     "preset's zone_table first (scripts/test does)")
        counts, shown = compare_builds(got, answers([args.native], asked))
        against = "the native build"
    print(got[0])
    for line in shown:
        print(line)
    print(f"conversions: {counts['pair'][0]} agree with {against}, {counts['pair'][1]} differ")
    print(f"zone readings: {counts['zone'][0]} agree with {against}, {counts['zone'][1]} differ")
    agreed = counts["pair"][0] > 0 and counts["zone"][0] > 0
    return 0 if agreed and not shown else 1


if __name__ == "__main__":
    sys.exit(main())
