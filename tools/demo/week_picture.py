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
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "calendar_week.xml")
FIXTURE_MONDAY = datetime.date(2026, 12, 14)
CALENDAR_ZONE = "America/New_York"
TERMINAL_ZONE = "Europe/Athens"
QUERY = ["--currencies", "EURUSDGBPJPY", "--importance", "Medium", "--before", "30",
         "--after", "15"]


def moved_to_week(text, monday):
    """The fixture's dates moved by whole weeks so that its Monday is `monday`."""
    shift = monday - FIXTURE_MONDAY

    def move(match):
        month, day, year = (int(g) for g in match.groups())
        return f"<date>{datetime.date(year, month, day) + shift:%m-%d-%Y}</date>"

    return re.sub(r"<date>(\d\d)-(\d\d)-(\d{4})</date>", move, text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", required=True, help="the native quillon-probe")
    parser.add_argument("--out", required=True, help="where the SVG picture goes")
    parser.add_argument("--monday", help="the week's Monday, YYYY-MM-DD (default: this week's)")
    args = parser.parse_args()
    if args.monday:
        monday = datetime.date.fromisoformat(args.monday)
    else:
        today = datetime.date.today()
        monday = today - datetime.timedelta(days=today.weekday())
    with open(FIXTURE, encoding="latin-1") as source:
        calendar_text = moved_to_week(source.read(), monday)
    with tempfile.TemporaryDirectory(prefix="quillon-week-") as folder:
        calendar = os.path.join(folder, "calendar_week.xml")
        with open(calendar, "w", encoding="latin-1") as moved:
            moved.write(calendar_text)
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
