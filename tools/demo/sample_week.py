"""Our sample week (tests/fixtures), plain or in the CDATA shape of public feeds, moved by
whole weeks to the week the demo shows."""
import datetime
import os
import re

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIXTURE = os.path.join(ROOT, "tests", "fixtures", "calendar_week.xml")
# The same week in the CDATA shape of public feeds.
FIXTURE_CDATA = os.path.join(ROOT, "tests", "fixtures", "calendar_week_cdata.xml")
FIXTURE_MONDAY = datetime.date(2026, 12, 14)

DATE = re.compile(r"<date>(\s*(?:<!\[CDATA\[)?)(\d\d)-(\d\d)-(\d{4})((?:\]\]>)?\s*)</date>")


def monday_of(day):
    """The Monday of the relay's week (Sunday to Saturday) that holds `day`: on a Sunday, the
    next day, so the moved week is the one the relay serves as today's."""
    sunday = day - datetime.timedelta(days=(day.weekday() + 1) % 7)
    return sunday + datetime.timedelta(days=1)


def moved_to_week(text, monday):
    """The fixture's dates (plain or in CDATA) moved by whole weeks so that its Monday is
    `monday`."""
    shift = monday - FIXTURE_MONDAY

    def move(match):
        opening, month, day, year, closing = match.groups()
        moved = datetime.date(int(year), int(month), int(day)) + shift
        return f"<date>{opening}{moved:%m-%d-%Y}{closing}</date>"

    return DATE.sub(move, text)


def moved_copy(source, folder, monday):
    """A copy of the fixture `source` in `folder`, moved to the week of `monday`: its path."""
    path = os.path.join(folder, os.path.basename(source))
    with open(source, encoding="latin-1") as original, open(path, "w", encoding="latin-1") as moved:
        moved.write(moved_to_week(original.read(), monday))
    return path
