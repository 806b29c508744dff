"""The sample week, moved to a chosen week (this one by default), as quillon-probe week sees it
from a terminal in Athens reading a calendar written in New York time: the header and warnings
of its text, and the picture written to --out.

docs/week-example.png is this picture for the week of 2026-03-23 (Europe's clocks go forward on
its Sunday), drawn by tests/probe/headless_chromium.py:

    python3 tools/demo/week_picture.py --probe dist/linux/quillon-probe --monday 2026-03-23 \\
        --out /tmp/week.svg
    python3 tests/probe/headless_chromium.py /tmp/week.svg docs/week-example.png 1190 544

(the size is the width and height the SVG names).
"""
import argparse
import datetime
import os
import re
import subprocess
import sys
import tempfile

from sample_week import FIXTURE, monday_of, moved_copy

CALENDAR_ZONE = "America/New_York"
TERMINAL_ZONE = "Europe/Athens"
QUERY = ["--currencies", "EURUSDGBPJPY", "--importance", "Medium", "--before", "30",
         "--after", "15"]


def heading_and_first_blocked_day(text):
    """The week's text is blocks apart by empty lines: the heading, a block per day (its first
    line the day, such as "Mon 2026-12-14"), then the picture's name."""
    blocks = [block.splitlines() for block in text.rstrip("\n").split("\n\n")]
    days = [block for block in blocks[1:] if re.match(r"[A-Z][a-z]{2} \d{4}-\d\d-\d\d$", block[0])]
    blocked = [day for day in days if any(line.startswith("  blocked ") for line in day)]
    if not blocked:
        return blocks[0]
    return blocks[0] + [""] + blocked[0] + ["", f"(and {len(days) - 1} more days in the picture)"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True, help="the native quillon-probe")
    parser.add_argument("--out", required=True, help="where the SVG picture goes")
    parser.add_argument("--monday", help="the week's Monday, YYYY-MM-DD (default: this week's)")
    args = parser.parse_args()
    monday = datetime.date.fromisoformat(args.monday) if args.monday else \
        monday_of(datetime.date.today())
    with tempfile.TemporaryDirectory(prefix="quillon-week-") as folder:
        calendar = moved_copy(FIXTURE, folder, monday)
        done = subprocess.run([args.probe, "week", calendar, *QUERY, "--calendar-zone",
                               CALENDAR_ZONE, "--terminal-zone", TERMINAL_ZONE, "--svg",
                               args.out], capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return done.returncode
    # The heading (with the clock-change warnings), then the first day that has a blocked
    # window, with its rows; the picture has the rest.
    for line in heading_and_first_blocked_day(done.stdout):
        print(f"  {line}" if line else "")
    print(f"The week's picture (open it in a browser, hover a bar for its events): "
          f"{os.path.abspath(args.out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
