"""What nginx serves, and when the calendar may be served at all.

A live relay never serves an out-of-date calendar: once today (in the calendar's clock) lies
more than 7 days after the copy's first event or more than 2 days after its last, or the last
good fetch is older than --stale, the calendar's path answers 503 with the reason in one line,
so every library shows its message instead of answering 0 in silence.

Every file is written whole and renamed into place: a terminal gets the old calendar or the new
one, never a part, and nothing is served before the probe has checked it whole.
"""
import datetime
import os
import zoneinfo

from calendar_probe import MAX_DOCUMENT_BYTES, ProbeError
from relay_config import shown_duration

CALENDAR_NAME = "ffcal_week_this.xml"
UNAVAILABLE_NAME = "unavailable.txt"
PAGE_NAME = "status.html"
PICTURE_NAME = "week.svg"
DAYS_AFTER_FIRST_EVENT = 7
DAYS_AFTER_LAST_EVENT = 2


def today_in(zone, now_epoch):
    """Today's date on the zone's clock (UTC without a zone)."""
    utc = datetime.datetime.fromtimestamp(now_epoch, datetime.timezone.utc)
    if zone is None:
        return utc.date()
    local = utc if zone.name == "UTC" else utc.astimezone(zoneinfo.ZoneInfo(zone.name))
    return (local + datetime.timedelta(minutes=zone.shift_minutes)).date()


def out_of_date(today, first_date, last_date, last_good_epoch, now_epoch, stale_s):
    """Why a live copy may not be served, or "" when it may."""
    if last_good_epoch is None:
        return "no good fetch of this calendar is known"
    age = now_epoch - last_good_epoch
    if age > stale_s:
        return (f"the last good fetch was {shown_duration(int(age))} ago, longer than --stale"
                f" ({shown_duration(stale_s)})")
    if (today - first_date).days > DAYS_AFTER_FIRST_EVENT:
        return (f"the calendar is out of date: today ({today} in the calendar's clock) is more"
                f" than {DAYS_AFTER_FIRST_EVENT} days after its first event ({first_date})")
    if (today - last_date).days > DAYS_AFTER_LAST_EVENT:
        return (f"the calendar is out of date: today ({today} in the calendar's clock) is more"
                f" than {DAYS_AFTER_LAST_EVENT} days after its last event ({last_date})")
    return ""


def files_to_serve(weeks, current, history):
    """The files of the served document, oldest first, the current week's last: the `history`
    weeks before the current one (None: all of them), each week's imported events before its
    fetched copy."""
    before = [week for week in weeks if week.sunday < current.sunday]
    chosen = before if history is None else before[-history:] if history else []
    return [path for week in chosen for path in week.files] + current.files


def one_line(text, limit=400):
    shown = " ".join(text.split())
    return shown if len(shown) <= limit else shown[:limit] + "..."


class ServedFiles:
    """The files of the state's www/ directory, which nginx serves."""

    def __init__(self, www, probe):
        self.www, self.probe = www, probe
        self.picture = None

    def publish(self, files, zones):
        """Builds the served calendar from `files` (oldest first, the current week last), checks
        it whole and puts it in place: (Published, Check of the served document)."""
        fd, temporary = self.www.new_file(CALENDAR_NAME)
        try:
            try:
                published = self.probe.publish(files, zones, fd)
            finally:
                os.close(fd)
            served = self.probe.check(self.www.read(temporary, MAX_DOCUMENT_BYTES))
            if not served.keep:
                raise ProbeError("the document built to be served fails its check:"
                                 f" {served.reason}")
            self.www.replace_with(temporary, CALENDAR_NAME, 0o644)
        except BaseException:
            self.www.remove(temporary)
            raise
        return published, served

    def unavailable(self, reason):
        """The calendar's path answers 503 with the reason, from now on."""
        self.www.write(UNAVAILABLE_NAME, (one_line(reason) + "\n").encode("utf-8"), 0o644)
        self.www.remove(CALENDAR_NAME)

    def page(self, html, picture):
        if picture != self.picture or self.www.entry(PICTURE_NAME) is None:
            if picture is not None:
                self.www.write(PICTURE_NAME, picture, 0o644)
            else:
                self.www.remove(PICTURE_NAME)
            self.picture = picture
        self.www.write(PAGE_NAME, html.encode("utf-8"), 0o644)
