"""The archive of weeks, for backtests: every good copy of the feed as fetched, one entry a week,
and the weeks a user imported beside them.

An entry is a weekly document named by its first event's date: `2027-03-14.xml` as fetched,
`2027-03-14.imported.xml` for imported events. Entries whose first events fall in the same week
(Sunday to Saturday) are that week's; a later fetch of a week replaces its fetched entry. Every
entry is checked by the probe when it is read, and one that fails is never served.
"""
import datetime
import fcntl
import os
import re

from calendar_probe import MAX_DOCUMENT_BYTES, ProbeError
from state_directory import StateError

ENTRY_NAME = re.compile(r"([0-9]{4}-[0-9]{2}-[0-9]{2})(\.imported)?\.xml")


def week_of(day):
    """The Sunday that begins the week of `day`."""
    return day - datetime.timedelta(days=(day.weekday() + 1) % 7)


class Entry:
    def __init__(self, name, imported, check, path):
        self.name, self.imported, self.check, self.path = name, imported, check, path

    @property
    def first_date(self):
        return self.check.first_date

    @property
    def last_date(self):
        return self.check.last_date

    @property
    def week(self):
        return week_of(self.first_date)


class Week:
    """The entries of one week: its imported events first, the fetched copy last."""

    def __init__(self, sunday):
        self.sunday, self.fetched, self.imported = sunday, None, None

    @property
    def entries(self):
        return [e for e in (self.imported, self.fetched) if e is not None]

    @property
    def files(self):
        return [e.path for e in self.entries]

    @property
    def first_date(self):
        return min(e.first_date for e in self.entries)

    @property
    def last_date(self):
        return max(e.last_date for e in self.entries)


class ArchiveLock:
    """Writers of the archive (the relay, an import) take turns."""

    def __init__(self, archive):
        self.fd = archive.directory.open_file(".lock", os.O_RDWR | os.O_CREAT)

    def __enter__(self):
        fcntl.flock(self.fd, fcntl.LOCK_EX)
        return self

    def __exit__(self, *exc):
        fcntl.flock(self.fd, fcntl.LOCK_UN)
        os.close(self.fd)


class Archive:
    def __init__(self, state, probe):
        self.directory = state.subdirectory("archive", 0o700)
        self.probe = probe
        self.entries = {}
        self.problems = {}
        self._seen = {}

    def lock(self):
        return ArchiveLock(self)

    def scan(self):
        """Reads every entry anew (the probe checks only those that changed)."""
        entries, problems = {}, {}
        for name in sorted(self.directory.names()):
            match = ENTRY_NAME.fullmatch(name)
            if not match:
                continue
            info = self.directory.entry(name)
            key = (info.st_mtime_ns, info.st_size, info.st_ino) if info else None
            if name in self._seen and self._seen[name][0] == key:
                check = self._seen[name][1]
            else:
                try:
                    data = self.directory.read(name, MAX_DOCUMENT_BYTES)
                except (StateError, OSError) as error:
                    problems[name] = str(error)
                    continue
                try:
                    check = self.probe.check(data) if data is not None else None
                except ProbeError as error:  # the probe itself failed: asked again next scan
                    problems[name] = str(error)
                    continue
                if check is None:
                    continue
                self._seen[name] = (key, check)
            if not check.keep:
                problems[name] = check.reason
                continue
            entries[name] = Entry(name, bool(match.group(2)), check,
                                  self.directory.file_path(name))
        self.entries, self.problems = entries, problems
        return self

    def weeks(self):
        """The archive's weeks, oldest first."""
        weeks = {}
        for entry in self.entries.values():
            week = weeks.setdefault(entry.week, Week(entry.week))
            slot = "imported" if entry.imported else "fetched"
            # Two entries of one kind in a week (left by an interrupted replacement): the newer.
            held = getattr(week, slot)
            if held is None or entry.first_date > held.first_date:
                setattr(week, slot, entry)
        return [weeks[sunday] for sunday in sorted(weeks)]

    def week_with(self, name):
        for week in self.weeks():
            if any(e.name == name for e in week.entries):
                return week
        return None

    def store(self, data, check, imported=False):
        """Writes a checked week as its entry, replacing the entry of the same kind for the
        same week; the entry's name."""
        name = f"{check.first_date.isoformat()}{'.imported' if imported else ''}.xml"
        # The same bytes again (the feed's week between two changes) leave the entry as it is,
        # so nothing is checked or published again for it.
        if name not in self.entries or self.directory.read(name, MAX_DOCUMENT_BYTES) != data:
            self.directory.write(name, data)
            info = self.directory.entry(name)
            if info:  # checked already: the scan below need not ask the probe again
                self._seen[name] = ((info.st_mtime_ns, info.st_size, info.st_ino), check)
        for entry in list(self.entries.values()):
            if entry.imported == imported and entry.week == week_of(check.first_date) \
                    and entry.name != name:
                self.directory.remove(entry.name)
        self.scan()
        return name

