"""What a relay was asked to do, checked whole before anything starts: the feed (or offline),
its trust, the schedule's durations, the zones, the history and the state directory."""
import json
import os
import ssl
import stat

from packaged_user import PACKAGED_STATE, is_system_user
from relay_config import (ConfigError, check_path, parse_duration, parse_feed_url,
                          parse_history, parse_zone, parse_zones, shown_duration)

MAX_CA_BYTES = 1024 * 1024
DEFAULTS = {"fresh": "1h", "stale": "7d", "retry": "1m"}
SETTINGS_NAME = "settings.json"
HERE = os.path.dirname(os.path.realpath(__file__))


def default_state():
    if os.geteuid() == 0 or is_system_user():
        # nginx's unprivileged workers must reach it, which root's home does not let them; the
        # packaged relay's own user keeps it there too, so root's commands find that relay.
        return PACKAGED_STATE
    base = os.environ.get("XDG_STATE_HOME") or os.path.join(os.path.expanduser("~"), ".local",
                                                             "state")
    return os.path.join(base, "calendar-relay")


def version():
    """The project's version: VERSION beside the relay (the bundle) or above it (the sources)."""
    for folder in (HERE, os.path.dirname(HERE)):
        try:
            with open(os.path.join(folder, "VERSION")) as f:
                return f.readline().strip()
        except OSError:
            continue
    return "unknown"


def load_ca(path):
    """The PEM text of --ca: a regular file of at most 1 MiB that holds certificates."""
    try:
        # Never blocks on a FIFO or a device: what it is is checked before it is read.
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise ConfigError(f"--ca {path}: {error.strerror}")
    info = os.fstat(fd)
    if not stat.S_ISREG(info.st_mode):
        os.close(fd)
        raise ConfigError(f"--ca {path}: not a regular file")
    with os.fdopen(fd, "rb") as f:
        if info.st_size > MAX_CA_BYTES:
            raise ConfigError(f"--ca {path}: larger than 1 MiB; a file of CA certificates is"
                              " far smaller")
        data = f.read(MAX_CA_BYTES + 1)
    if len(data) > MAX_CA_BYTES:
        raise ConfigError(f"--ca {path}: larger than 1 MiB")
    pem = data.decode("latin-1")
    if "-----BEGIN CERTIFICATE-----" not in pem:
        raise ConfigError(f"--ca {path}: not a PEM file of certificates")
    try:
        trial = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        trial.load_verify_locations(cadata=pem)
    except (ssl.SSLError, ValueError) as error:
        raise ConfigError(f"--ca {path}: its certificates do not load ({error})")
    return pem


class Settings:
    """The checked options of start and run."""

    def __init__(self, options):
        self.offline = bool(getattr(options, "offline", False))
        upstream = getattr(options, "upstream", None)
        if self.offline and upstream:
            raise ConfigError("--offline serves the archive without a feed: give it no --upstream")
        if not self.offline and not upstream:
            raise ConfigError("give the feed with --upstream URL (or --offline to serve the"
                              " archive)")
        given = {name: getattr(options, name, None) for name in ("ca", *DEFAULTS)}
        if self.offline:
            extra = [f"--{name}" for name, value in given.items() if value is not None]
            if extra:
                raise ConfigError(f"--offline fetches nothing: {', '.join(extra)} do not apply")
        self.feed = parse_feed_url(upstream) if upstream else None
        self.fresh_s = parse_duration(given["fresh"] or DEFAULTS["fresh"], "--fresh", 1)
        self.stale_s = parse_duration(given["stale"] or DEFAULTS["stale"], "--stale", 1)
        self.retry_s = parse_duration(given["retry"] or DEFAULTS["retry"], "--retry", 1, 3600)
        if not self.offline and self.stale_s <= self.fresh_s:
            raise ConfigError(f"--stale ({shown_duration(self.stale_s)}) must be longer than"
                              f" --fresh ({shown_duration(self.fresh_s)}), or the copy goes out"
                              " of date between two fetches")
        self.zones = parse_zones(options.calendar_zone, options.terminal_zone)
        self.history = parse_history(options.history or "0")
        self.ca_path = os.path.abspath(given["ca"]) if given["ca"] else None
        self.ca_pem = load_ca(self.ca_path) if self.ca_path else None
        if self.feed and self.feed.scheme == "http" and self.ca_path:
            raise ConfigError("--ca applies to an https feed only")
        self.state = check_path(os.path.abspath(options.state or default_state()), "--state")

    def record(self):
        """What the state directory keeps of these settings (for status and import)."""
        calendar, terminal = self.zones
        return {"upstream": self.feed.url if self.feed else None,
                "shownUpstream": self.feed.shown_url if self.feed else None,
                "offline": self.offline, "ca": self.ca_path, "freshSeconds": self.fresh_s,
                "staleSeconds": self.stale_s, "retrySeconds": self.retry_s,
                "calendarZone": str(calendar) if calendar else None,
                "terminalZone": str(terminal) if terminal else None,
                "history": "all" if self.history is None else self.history}


def recorded_settings(state):
    """The settings the last relay of this state directory was started with, or {}."""
    data = state.read(SETTINGS_NAME, 1 << 20)
    try:
        return json.loads(data) if data else {}
    except ValueError:
        return {}


def recorded_calendar_zone(state):
    text = recorded_settings(state).get("calendarZone")
    try:
        return parse_zone(text, "the archive's zone") if text else None
    except ConfigError:
        return None
