"""The values the relay takes from its command line, each checked before anything uses it: the
feed URL, durations, zones, the history and paths. A value that does not pass raises ConfigError,
whose text is the one line the user sees.
"""
import ipaddress
import re

# Path and query characters of RFC 3986, less quotes, "$", "\" and braces, which no feed needs.
_URI_CHARACTERS = re.compile(r"[A-Za-z0-9\-._~!&()*+,;=:@/?]*")
_PERCENT = re.compile(r"%[0-9A-Fa-f]{2}")
_HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")
_DURATION = re.compile(r"([0-9]{1,9})([smhd]?)")
_UNIT_SECONDS = {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}
MAX_DURATION_S = 365 * 86400
# A zone: an IANA name (letters, digits, "_", "+", "-" in "/"-separated parts, never "."), or
# UTC, each optionally followed by a fixed shift of the clock.
_ZONE_NAME = re.compile(r"[A-Za-z][A-Za-z0-9_+\-]*(?:/[A-Za-z0-9_+\-]+)*")
_ZONE_SHIFT = re.compile(r"([+-])([0-9]{2}):([0-9]{2})$")
MAX_HISTORY_WEEKS = 9999


class ConfigError(ValueError):
    """A value the relay cannot use; the text names the problem."""


class Feed:
    """The upstream feed: scheme, host, port, the path with its query, and the URL as given."""

    def __init__(self, scheme, host, port, uri):
        self.scheme, self.host, self.port, self.uri = scheme, host, port, uri

    @property
    def default_port(self):
        return 443 if self.scheme == "https" else 80

    @property
    def host_header(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return host if self.port == self.default_port else f"{host}:{self.port}"

    @property
    def url(self):
        return f"{self.scheme}://{self.host_header}{self.uri}"

    @property
    def shown_url(self):
        """The URL for pages anyone on the machine reads: a query often carries a key."""
        path, query, _ = self.uri.partition("?")
        return f"{self.scheme}://{self.host_header}{path}" + ("?…" if query else "")


def is_host_name(text):
    if len(text) > 253 or not text:
        return False
    labels = text.rstrip(".").split(".")
    return all(_HOST_LABEL.fullmatch(label) for label in labels) and not labels[-1].isdigit()


def is_ip_literal(text):
    """An IPv4 or IPv6 address; an IPv6 zone id ("%eth0") is none: it names an interface."""
    if "%" in text:
        return False
    try:
        ipaddress.ip_address(text)
        return True
    except ValueError:
        return False


def parse_feed_url(url):
    """The Feed of an http(s)://host[:port]/path URL, or ConfigError naming what is wrong."""
    # Checked first, so a password never shows in a message.
    if re.match(r"[A-Za-z]+://[^/]*@", url):
        raise ConfigError("upstream URL: user names and passwords in the URL are not supported")
    if re.search(r"[\x00-\x20\x7f]", url):
        raise ConfigError("upstream URL: blanks and control characters must be %-encoded")
    match = re.fullmatch(r"(https?)://(\[[^\]/]*\]|[^/:\[\]]*)(?::([0-9]{1,5}))?(/.*)", url)
    if not match:
        raise ConfigError(f"upstream {url!r} is not an http(s)://host[:port]/path URL")
    scheme, host, port, uri = match.groups()
    if host.startswith("["):
        host = host[1:-1]
        if "%" in host:
            raise ConfigError("upstream URL: IPv6 zone ids (%...) are not supported")
        if not (is_ip_literal(host) and ":" in host):
            raise ConfigError(f"upstream URL: {host!r} is not an IPv6 address")
    elif not (is_host_name(host) or is_ip_literal(host)):
        raise ConfigError(f"upstream URL: {host!r} is not a host name or IP address")
    if scheme == "https" and is_ip_literal(host):
        raise ConfigError("upstream URL: an https feed needs a host name, which its certificate"
                          " is checked against")
    if port is not None and not 1 <= int(port) <= 65535:
        raise ConfigError(f"upstream URL: port {port} is out of range")
    uri = uri.split("#", 1)[0]
    if not _URI_CHARACTERS.fullmatch(_PERCENT.sub("", uri)):
        raise ConfigError("upstream URL: the path holds characters that must be %-encoded")
    feed = Feed(scheme, host.lower(), int(port) if port else 0, uri)
    feed.port = feed.port or feed.default_port
    return feed


def parse_duration(text, name, minimum_s, maximum_s=MAX_DURATION_S):
    """Seconds of a duration such as 90, 90s, 30m, 1h or 7d."""
    match = _DURATION.fullmatch(text)
    if not match:
        raise ConfigError(f"{name} {text!r} is not a duration such as 90s, 30m, 1h or 7d")
    seconds = int(match.group(1)) * _UNIT_SECONDS[match.group(2)]
    if not minimum_s <= seconds <= maximum_s:
        raise ConfigError(f"{name} {text!r} must lie between {shown_duration(minimum_s)} and"
                          f" {shown_duration(maximum_s)}")
    return seconds


def shown_duration(seconds):
    for unit, size in (("d", 86400), ("h", 3600), ("m", 60)):
        if seconds >= size and seconds % size == 0:
            return f"{seconds // size} {unit}" if unit != "m" else f"{seconds // size} min"
    return f"{seconds} s"


class Zone:
    """A zone as the probe takes it: an IANA name or UTC, and a fixed shift in minutes."""

    def __init__(self, name, shift_minutes, text):
        self.name, self.shift_minutes, self.text = name, shift_minutes, text

    def __eq__(self, other):
        return isinstance(other, Zone) and self.text == other.text

    def __str__(self):
        return self.text


def parse_zone(text, option):
    """A Zone of NAME[+HH:MM|-HH:MM]; whether the name exists is for the zone database."""
    shift = _ZONE_SHIFT.search(text)
    name = text[:shift.start()] if shift else text
    if not _ZONE_NAME.fullmatch(name) or len(text) > 64:
        raise ConfigError(f"{option} {text!r} is not a zone such as America/New_York,"
                          " America/New_York+07:00 or UTC")
    minutes = 0
    if shift:
        sign, hours, mins = shift.groups()
        if int(hours) > 23 or int(mins) > 59:
            raise ConfigError(f"{option} {text!r}: the shift must lie within -23:59 and +23:59")
        minutes = (int(hours) * 60 + int(mins)) * (-1 if sign == "-" else 1)
    return Zone(name, minutes, text)


def parse_zones(calendar, terminal):
    """(calendar Zone, terminal Zone), both or neither given."""
    if (calendar is None) != (terminal is None):
        raise ConfigError("--calendar-zone and --terminal-zone go together: give both or neither")
    if calendar is None:
        return None, None
    return parse_zone(calendar, "--calendar-zone"), parse_zone(terminal, "--terminal-zone")


def parse_history(text):
    """How many archived weeks are served before the current one; None for all."""
    if text == "all":
        return None
    if not re.fullmatch(r"[0-9]{1,4}", text):
        raise ConfigError(f"--history {text!r} is not a number of weeks (0 to"
                          f" {MAX_HISTORY_WEEKS}) or all")
    return int(text)


def check_path(path, name):
    """An absolute path without control characters, and without quotes or "$", which nginx's
    configuration would read as its own."""
    if not path.startswith("/"):
        raise ConfigError(f"{name} {path!r} is not an absolute path")
    if re.search(r'["\'\\${};\x00-\x1f\x7f]', path):
        raise ConfigError(f"{name} {path!r} holds a character the relay does not take in a path")
    return path.rstrip("/") or "/"
