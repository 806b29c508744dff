"""quillon-probe, the project's own C++ reading of calendars: the relay checks each document with
`quillon-probe check` (the library's parser, and whether the document is whole) and builds the
document it serves with `quillon-probe publish` (history and the clock conversion), so the relay
and the libraries never read a calendar differently."""
import datetime
import json
import os
import shutil
import subprocess
import tempfile

from relay_config import ConfigError

PROBE_LIMIT_S = 120
PICTURE_LIMIT_BYTES = 16 * 1024 * 1024
# The smallest document the probe keeps: the relay asks it about the zones with it.
ZONE_TRIAL = (b"<weeklyevents><event><title>zone trial</title><country>USD</country>"
              b"<date>01-06-2027</date><time>8:30am</time><impact>Low</impact></event>"
              b"</weeklyevents>")


# The library's download limit: no document the relay fetches, keeps or serves is larger.
MAX_DOCUMENT_BYTES = 8 * 1024 * 1024


class ProbeError(ConfigError):
    """quillon-probe is missing, or could not do its part."""


def find_probe(relay_file):
    """$QUILLON_PROBE; else the bundle's linux/quillon-probe beside the relay's folder; else
    quillon-probe on PATH."""
    given = os.environ.get("QUILLON_PROBE")
    if given:
        if not os.access(given, os.X_OK):
            raise ProbeError(f"QUILLON_PROBE={given} is not an executable file")
        return os.path.abspath(given)
    bundle = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(relay_file))),
                          "linux", "quillon-probe")
    if os.access(bundle, os.X_OK):
        return bundle
    found = shutil.which("quillon-probe")
    if found:
        return found
    raise ProbeError("quillon-probe is not found (beside the relay in linux/, or on PATH; or set"
                     " QUILLON_PROBE)")


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else "no message"


def probe_message(text):
    """The probe's own one line, without its name."""
    line = last_line(text)
    return line[len("quillon-probe: "):] if line.startswith("quillon-probe: ") else line


class Check:
    """What `check` says of a document: kept or not, and why; its events and dates."""

    def __init__(self, answer):
        self.keep = bool(answer["keep"])
        self.reason = answer.get("reason") or ""
        self.events = int(answer.get("events") or 0)
        self.first_date = parse_date(answer.get("firstDate"))
        self.last_date = parse_date(answer.get("lastDate"))
        self.event_list = answer.get("eventList") or []


def parse_date(text):
    return datetime.date.fromisoformat(text) if text else None


class Published:
    """What `publish` reported on its standard error."""

    def __init__(self, report):
        self.events = int(report["events"])
        self.bytes = int(report["bytes"])
        self.files = report["files"]
        self.example = report.get("example")


def zone_arguments(zones):
    calendar, terminal = zones
    return [] if calendar is None else ["--calendar-zone", str(calendar), "--terminal-zone",
                                        str(terminal)]


class Probe:
    def __init__(self, path):
        self.path = path

    def run(self, arguments, stdin=None, stdout=subprocess.PIPE):
        try:
            return subprocess.run([self.path, *arguments], input=stdin, stdout=stdout,
                                  stderr=subprocess.PIPE, timeout=PROBE_LIMIT_S)
        except subprocess.TimeoutExpired:
            raise ProbeError(f"quillon-probe {arguments[0]} did not finish within"
                             f" {PROBE_LIMIT_S} s")
        except OSError as error:
            raise ProbeError(f"quillon-probe could not run ({error.strerror})")

    def check(self, document):
        """The Check of a document (bytes)."""
        done = self.run(["check", "--json", "-"], stdin=document)
        if done.returncode not in (0, 1):
            raise ProbeError(f"quillon-probe check: {probe_message(done.stderr.decode('latin-1'))}")
        try:
            answer = json.loads(done.stdout.decode("ascii"))
            result = Check(answer)
        except (ValueError, KeyError, TypeError, UnicodeDecodeError):
            raise ProbeError("quillon-probe check wrote an answer the relay cannot read")
        if result.keep != (done.returncode == 0):
            raise ProbeError("quillon-probe check's answer and exit status disagree")
        return result

    def publish(self, files, zones, out_fd):
        """Writes the served document of `files` (oldest first, the current week last) to
        out_fd: a Published, or ProbeError with the probe's reason."""
        done = self.run(["publish", *zone_arguments(zones), *files], stdout=out_fd)
        message = done.stderr.decode("latin-1")
        if done.returncode != 0:
            raise ProbeError(f"quillon-probe publish: {probe_message(message)}")
        try:
            return Published(json.loads(last_line(message)))
        except (ValueError, KeyError, TypeError):
            raise ProbeError("quillon-probe publish wrote a report the relay cannot read")

    def check_zones(self, zones):
        """Refuses zones the zone database does not know, before anything is started."""
        if zones[0] is None:
            return
        with tempfile.NamedTemporaryFile(prefix="calendar-relay-zones-") as trial:
            trial.write(ZONE_TRIAL)
            trial.flush()
            done = self.run(["publish", *zone_arguments(zones), trial.name],
                            stdout=subprocess.DEVNULL)
        if done.returncode != 0:
            raise ProbeError(probe_message(done.stderr.decode("latin-1")))

    def week_picture(self, document, zones, currencies):
        """The SVG picture of a week's blocked windows in the terminal's clock (bytes), or
        None when the probe could not draw it.

        It is drawn from the week as the terminals get it, already in their clock, so the
        picture tells the script to pass the terminal's own time, as it must behind the relay."""
        calendar, terminal = zones
        with tempfile.TemporaryDirectory(prefix="calendar-relay-picture-") as folder:
            shown = []
            if calendar is not None:
                converted = os.path.join(folder, "week.xml")
                try:
                    with open(converted, "wb") as out:
                        self.publish([document], zones, out.fileno())
                except ProbeError:
                    return None
                document = converted
                shown = ["--calendar-zone", str(terminal), "--terminal-zone", str(terminal)]
            picture = os.path.join(folder, "week.svg")
            try:
                done = self.run(["week", "--currencies", currencies or "-", "--importance",
                                 "Medium", "--before", "30", "--after", "15", *shown, "--svg",
                                 picture, document], stdout=subprocess.DEVNULL)
            except ProbeError:
                return None
            if done.returncode != 0 or not os.path.isfile(picture):
                return None
            with open(picture, "rb") as f:
                data = f.read(PICTURE_LIMIT_BYTES + 1)
        return data if len(data) <= PICTURE_LIMIT_BYTES else None
