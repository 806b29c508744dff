"""The sample week, moved to a chosen week (this one by default), as quillon-probe week sees it
from a terminal in Athens reading a calendar written in New York time: the header and warnings
of its text, and the picture written to --out.

docs/week-example.png is this picture for the week of 2026-03-23 (Europe's clocks go forward on
its Sunday), drawn by tests/probe/headless_chromium.py:

    python3 tools/demo/week_picture.py --probe dist/linux/quillon-probe --monday 2026-03-23 \\
        --out /tmp/week.svg
    python3 tests/probe/headless_chromium.py /tmp/week.svg docs/week-example.png 1190 522

(the size is the width and height the SVG names).
"""
import argparse
import datetime
import os
import subprocess
import sys
import tempfile

from sample_week import FIXTURE, monday_of, moved_copy

CALENDAR_ZONE = "America/New_York"
TERMINAL_ZONE = "Europe/Athens"
QUERY = ["--currencies", "EURUSDGBPJPY", "--importance", "Medium", "--before", "30",
         "--after", "15"]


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
    # The header, the clock-change warnings and the first day; the picture has the rest.
    lines = done.stdout.splitlines()
    shown = lines[:lines.index("") + 1] if "" in lines else lines
    for line in shown:
        print(f"  {line}" if line else "")
    print(f"The week's picture (open it in a browser, hover a bar for its events): "
          f"{os.path.abspath(args.out)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
