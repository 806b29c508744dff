"""`calendar-relay import`: past weeks into the archive, from weekly documents (the feed's format,
plain or CDATA) or CSV files, for backtests.

A CSV file has a header naming its columns: date (YYYY-MM-DD), time (HH:MM, 24 h; empty for an
all-day event), currency, impact, title, and optionally forecast and previous. Every file is read
and checked before anything is added; a bad row is refused with one line naming its file and
line, and then nothing is added. An event already kept (same date, time, currency and title) is
kept once. Imported events are written as weekly documents the probe reads back exactly as
they were given.
"""
import csv
import datetime
import io
import os
import re
import stat
import tempfile

from calendar_probe import MAX_DOCUMENT_BYTES, ProbeError
from relay_config import ConfigError
from week_archive import week_of

TEXT_FIELDS = ("title", "country", "date", "time", "impact", "forecast", "previous")
CSV_COLUMNS = ("date", "time", "currency", "impact", "title", "forecast", "previous")
CSV_REQUIRED = ("date", "time", "currency", "impact", "title")
MAX_CSV_BYTES = 64 * 1024 * 1024
MAX_WEEK_EVENTS = 65536
MAX_TEXT = 1000
_CSV_DATE = re.compile(r"([0-9]{4})-([0-9]{2})-([0-9]{2})")
_CSV_TIME = re.compile(r"([0-9]{1,2}):([0-9]{2})")
_CURRENCY = re.compile(r"[A-Za-z]{2,8}")
ALL_DAY = "All Day"


class ImportRefused(ConfigError):
    """A file that cannot be imported; nothing was added."""


def clock_text(hour, minute):
    """The feed's time text: 0:05 is 12:05am, 12:30 is 12:30pm."""
    return f"{(hour + 11) % 12 + 1}:{minute:02d}{'am' if hour < 12 else 'pm'}"


def event_key(event):
    """Events with the same date, time, currency and title are one event."""
    if event.get("clockTime"):
        moment = (event["hour"], event["minute"])
    else:
        moment = event["time"].strip().lower()
    return (event["year"], event["month"], event["day"], moment, event["country"], event["title"])


def event_date(event):
    return datetime.date(event["year"], event["month"], event["day"])


def is_dated(event):
    try:
        event_date(event)
        return True
    except (ValueError, TypeError, KeyError):
        return False


def read_file(path, limit):
    """The bytes of a regular file given by the user, at most `limit`."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise ImportRefused(f"{path}: {error.strerror}")
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        raise ImportRefused(f"{path}: not a regular file")
    with os.fdopen(fd, "rb") as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise ImportRefused(f"{path}: larger than {limit // (1024 * 1024)} MiB")
    return data


def looks_like_document(data):
    return data.lstrip(b"\xef\xbb\xbf \t\r\n").startswith(b"<")


def document_events(path, data, probe):
    check = probe.check(data)
    if not check.keep:
        raise ImportRefused(f"{path}: {check.reason}")
    return check.event_list


def csv_text(value, column, where):
    if len(value) > MAX_TEXT:
        raise ImportRefused(f"{where}: {column} is longer than {MAX_TEXT} characters")
    if re.search(r"[\x00-\x1f\x7f]", value):
        raise ImportRefused(f"{where}: {column} holds a control character")
    if "<" in value or "]]>" in value:
        raise ImportRefused(f"{where}: {column} holds '<' or ']]>', which a calendar text cannot"
                           " carry")
    return value


def csv_event(row, where):
    text = {name: csv_text(value.strip(), name, where) for name, value in row.items()}
    date = _CSV_DATE.fullmatch(text["date"])
    try:
        day = datetime.date(*(int(g) for g in date.groups())) if date else None
    except ValueError:
        day = None
    if day is None:
        raise ImportRefused(f"{where}: date {text['date']!r} is not a date written YYYY-MM-DD")
    event = {"title": text["title"], "country": text["currency"], "impact": text["impact"],
             "forecast": text.get("forecast", ""), "previous": text.get("previous", ""),
             "date": day.strftime("%m-%d-%Y"), "year": day.year, "month": day.month,
             "day": day.day}
    if not text["title"]:
        raise ImportRefused(f"{where}: the title is empty")
    if not _CURRENCY.fullmatch(text["currency"]):
        raise ImportRefused(f"{where}: currency {text['currency']!r} is not a currency code"
                           " such as USD")
    if text["time"] == "":
        event.update(time=ALL_DAY, hour=0, minute=0, clockTime=False)
    else:
        moment = _CSV_TIME.fullmatch(text["time"])
        if not moment or int(moment.group(1)) > 23 or int(moment.group(2)) > 59:
            raise ImportRefused(f"{where}: time {text['time']!r} is not a time written HH:MM"
                               " (24 h), nor empty for all day")
        hour, minute = int(moment.group(1)), int(moment.group(2))
        event.update(time=clock_text(hour, minute), hour=hour, minute=minute, clockTime=True)
    return event


def csv_events(path, data):
    text = data.decode("latin-1")
    if text.startswith("\xef\xbb\xbf"):
        text = text[3:]  # a UTF-8 byte order mark; the bytes after it are kept as they are
    first_line = text.split("\n", 1)[0]
    delimiter = ";" if ";" in first_line and "," not in first_line else ","
    reader = csv.reader(io.StringIO(text, newline=""), delimiter=delimiter, strict=True)
    try:
        header = [name.strip().lower() for name in next(reader)]
    except StopIteration:
        raise ImportRefused(f"{path}: empty (a CSV file starts with a header of its columns)")
    except csv.Error as error:
        raise ImportRefused(f"{path} line 1: not CSV ({error})")
    for name in header:
        if name not in CSV_COLUMNS:
            raise ImportRefused(f"{path} line 1: unknown column {name!r} (the columns are"
                               f" {', '.join(CSV_COLUMNS)})")
        if header.count(name) > 1:
            raise ImportRefused(f"{path} line 1: column {name!r} is named twice")
    missing = [name for name in CSV_REQUIRED if name not in header]
    if missing:
        raise ImportRefused(f"{path} line 1: the header lacks {', '.join(missing)}")
    events = []
    while True:
        try:
            row = next(reader)
        except StopIteration:
            break
        except csv.Error as error:
            raise ImportRefused(f"{path} line {reader.line_num}: not CSV ({error})")
        where = f"{path} line {reader.line_num}"
        if not any(field.strip() for field in row):
            continue
        if len(row) != len(header):
            raise ImportRefused(f"{where}: {len(row)} fields, where the header names"
                               f" {len(header)}")
        events.append(csv_event(dict(zip(header, row)), where))
    return events


def cdata(text):
    data = text.encode("latin-1")
    return data if b"]]>" in data else b"<![CDATA[" + data + b"]]>"


def week_document(events):
    """A weekly document of the feed's shape holding `events`, each text in a CDATA section."""
    lines = [b'<?xml version="1.0" encoding="windows-1252"?>', b"<weeklyevents>"]
    for event in events:
        lines.append(b"<event>")
        for name in TEXT_FIELDS:
            tag = name.encode()
            lines.append(b"<" + tag + b">" + cdata(event.get(name, "")) + b"</" + tag + b">")
        lines.append(b"</event>")
    lines.append(b"</weeklyevents>")
    return b"\n".join(lines) + b"\n"


def checked_week_document(events, probe, where):
    """The document of a week's events, read back by the probe exactly as they were given."""
    if len(events) > MAX_WEEK_EVENTS:
        raise ImportRefused(f"{where}: more than {MAX_WEEK_EVENTS} events in one week")
    document = week_document(events)
    if len(document) > MAX_DOCUMENT_BYTES:
        raise ImportRefused(f"{where}: the week's events take more than 8 MiB")
    check = probe.check(document)
    read_back = check.event_list if check.keep else []
    if len(read_back) != len(events) or any(
            any(got.get(n, "") != want.get(n, "") for n in TEXT_FIELDS)
            for got, want in zip(read_back, events)):
        raise ImportRefused(f"{where}: its texts cannot be written so that the library reads them"
                           " back unchanged")
    return document, check


def sorted_events(events):
    return sorted(events, key=lambda e: (event_date(e), e["hour"] if e.get("clockTime") else -1,
                                         e["minute"] if e.get("clockTime") else -1))


def grouped_by_week(events):
    """CSV rows make weeks from Sunday to Saturday, as weekly feeds write them."""
    weeks = {}
    for event in events:
        weeks.setdefault(week_of(event_date(event)), []).append(event)
    return [weeks[sunday] for sunday in sorted(weeks)]


def converted(groups, probe, zones, where):
    """The groups of events moved from the zone they were given in to the archive's."""
    if zones[0] is None or zones[0] == zones[1]:
        return groups
    moved = []
    for events in groups:
        document, _ = checked_week_document(events, probe, where)
        with tempfile.TemporaryDirectory(prefix="calendar-relay-import-") as folder:
            source = os.path.join(folder, "week.xml")
            with open(source, "wb") as f:
                f.write(document)
            with open(os.path.join(folder, "moved.xml"), "wb+") as out:
                probe.publish([source], zones, out.fileno())
                out.seek(0)
                moved.append([e for e in document_events(where, out.read(), probe)
                              if is_dated(e)])
    return moved


def read_import(path, probe, data=None):
    """(groups of events with a valid date, how many had none) of one file (or of its bytes,
    when read already): a weekly document stays one week, as it was written; CSV rows are
    grouped by week."""
    head = read_file(path, MAX_CSV_BYTES) if data is None else data
    if looks_like_document(head):
        if len(head) > MAX_DOCUMENT_BYTES:
            raise ImportRefused(f"{path}: larger than 8 MiB, the library's limit for a document")
        events = document_events(path, head, probe)
        dated = [e for e in events if is_dated(e)]
        groups = [dated] if dated else []
    else:
        events = csv_events(path, head)
        dated = events
        groups = grouped_by_week(events)
    return groups, len(events) - len(dated)


def read_files(paths):
    """{path: bytes} of the files to import, read before the command gives up root's rights
    (a file in root's own folders stays readable)."""
    return {path: read_file(path, MAX_CSV_BYTES) for path in paths}


def import_files(paths, archive, probe, zones, contents=None):
    """Adds the events of the files to the archive; the lines that say what was added.
    `zones` is (the files' zone, the archive's zone), or (None, None) for no conversion;
    `contents` holds the files' bytes when they were read already."""
    read = []
    for path in paths:
        try:
            groups, undated = read_import(path, probe, (contents or {}).get(path))
            groups = converted(groups, probe, zones, path)
        except ProbeError as error:
            raise ImportRefused(f"{path}: {error}")
        read.append((path, groups, undated))
    lines = []
    with archive.lock():
        archive.scan()
        kept = {}
        for entry in archive.entries.values():
            for event in entry.check.event_list:
                if is_dated(event):
                    kept[event_key(event)] = entry
        added = {}
        for path, groups, undated in read:
            new = again = 0
            for events in groups:
                sunday = week_of(min(event_date(e) for e in events))
                for event in events:
                    key = event_key(event)
                    if key in kept:
                        again += 1
                        continue
                    kept[key] = None
                    added.setdefault(sunday, []).append(event)
                    new += 1
            note = f", {undated} without a valid date left out" if undated else ""
            lines.append(f"{path}: {new + again} events, {new} added, {again} already"
                         f" kept{note}")
        documents = []
        for sunday in sorted(added):
            held = [w.imported for w in archive.weeks() if w.sunday == sunday and w.imported]
            events = (held[0].check.event_list if held else []) + added[sunday]
            where = f"the week of {sunday}"
            documents.append((sunday, len(added[sunday]),
                              checked_week_document(sorted_events(events), probe, where)))
        for sunday, count, (document, check) in documents:
            archive.store(document, check, imported=True)
            lines.append(f"week of {sunday}: {count} events added")
    if not added:
        lines.append("nothing new: every event is already kept")
    return lines
