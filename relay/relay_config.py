"""The relay's nginx configuration: the feed URL and durations checked, the template filled in.

Everything written into the configuration is checked first against a narrow alphabet, so no
value can end a quoted string, start an nginx variable or add a directive.
"""
import ipaddress
import os
import re

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nginx.conf.in")

# Path and query characters of RFC 3986 less those nginx would read: quotes, "$", "\", braces.
_URI_CHARACTERS = re.compile(r"[A-Za-z0-9\-._~!&()*+,;=:@/?]*")
_PERCENT = re.compile(r"%[0-9A-Fa-f]{2}")
_HOST_LABEL = re.compile(r"(?!-)[A-Za-z0-9-]{1,63}(?<!-)")
_DURATION = re.compile(r"([0-9]+)([smhd]?)")
_UNIT_SECONDS = {"": 1, "s": 1, "m": 60, "h": 3600, "d": 86400}
MAX_DURATION_S = 365 * 86400
# Every status nginx's error_page takes (all of 300-599 but its own 499).
FAILURE_STATUSES = [status for status in range(300, 600) if status != 499]


class ConfigError(ValueError):
    """A value the relay cannot use; the text names the problem."""


class Feed:
    """The upstream feed: scheme, host, port, the path with its query, and the URL as given."""

    def __init__(self, scheme, host, port, uri, url):
        self.scheme, self.host, self.port, self.uri, self.url = scheme, host, port, uri, url

    @property
    def default_port(self):
        return 443 if self.scheme == "https" else 80

    @property
    def server(self):
        """The host and port as nginx's upstream block writes them."""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    @property
    def host_header(self):
        host = f"[{self.host}]" if ":" in self.host else self.host
        return host if self.port == self.default_port else f"{host}:{self.port}"


def is_host_name(text):
    if len(text) > 253 or not text:
        return False
    labels = text.rstrip(".").split(".")
    return all(_HOST_LABEL.fullmatch(label) for label in labels) and not labels[-1].isdigit()


def is_ip_literal(text):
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
    match = re.fullmatch(r"(https?)://(\[[^\]/]*\]|[^/:\[\]]*)(?::([0-9]{1,5}))?(/.*)", url)
    if not match:
        raise ConfigError(f"upstream {url!r} is not an http(s)://host[:port]/path URL")
    scheme, host, port, uri = match.groups()
    if host.startswith("["):
        host = host[1:-1]
        if not (is_ip_literal(host) and ":" in host):
            raise ConfigError(f"upstream URL: {host!r} is not an IPv6 address")
    elif not (is_host_name(host) or is_ip_literal(host)):
        raise ConfigError(f"upstream URL: {host!r} is not a host name or IP address")
    if scheme == "https" and is_ip_literal(host):
        raise ConfigError("upstream URL: an https feed needs a host name, which its certificate"
                          " is checked against")
    if port is not None and not 1 <= int(port) <= 65535:
        raise ConfigError(f"upstream URL: port {port} is out of range")
    if "#" in uri:
        uri = uri.split("#", 1)[0]
    if not _URI_CHARACTERS.fullmatch(_PERCENT.sub("", uri)):
        raise ConfigError("upstream URL: the path holds characters that must be %-encoded")
    feed = Feed(scheme, host.lower(), int(port) if port else 0, uri, "")
    feed.port = feed.port or feed.default_port
    feed.url = f"{scheme}://{feed.host_header}{uri}"
    return feed


def parse_duration(text, name, minimum_s):
    """Seconds of a duration such as 90, 90s, 30m, 1h or 7d."""
    match = _DURATION.fullmatch(text)
    if not match:
        raise ConfigError(f"{name} {text!r} is not a duration such as 90s, 30m, 1h or 7d")
    seconds = int(match.group(1)) * _UNIT_SECONDS[match.group(2)]
    if not minimum_s <= seconds <= MAX_DURATION_S:
        raise ConfigError(f"{name} {text!r} must lie between {minimum_s} s and 365 days")
    return seconds


def check_path(path, name):
    """A path nginx can take in quotes: absolute, no quote, backslash, "$", brace or control."""
    if not (path.startswith("/") or re.match(r"[A-Za-z]:/", path)):
        raise ConfigError(f"{name} {path!r} is not an absolute path")
    if re.search(r'["\\${};\x00-\x1f\x7f]', path):
        raise ConfigError(f"{name} {path!r} holds a character nginx cannot take in a path")
    return path.rstrip("/") or "/"


def tls_directives(feed, ca_file):
    if feed.scheme != "https":
        return "      # A plain-HTTP feed: nothing to verify."
    return "\n".join(f"      {line}" for line in (
        "proxy_ssl_server_name on;",
        f'proxy_ssl_name "{feed.host}";',
        "proxy_ssl_verify on;",
        "proxy_ssl_verify_depth 5;",
        f'proxy_ssl_trusted_certificate "{ca_file}";',
        "proxy_ssl_protocols TLSv1.2 TLSv1.3;",
    ))


def render(feed, state, fresh_s, stale_s, ca_file, listen, hop, user=None):
    """The configuration text. `listen` are the front's addresses ("127.0.0.1:80"), `hop` the
    hop's listen address ("unix:/path" or "127.0.0.1:port"), `user` the workers' user and
    group (only when nginx starts as root)."""
    with open(TEMPLATE) as template:
        text = template.read()
    values = {
        "FEED_URL_COMMENT": feed.url,
        "USER": f"user {user[0]} {user[1]};" if user else "# (the workers run as the user who starts nginx)",
        "STATE": state,
        "KEEP_SECONDS": str(fresh_s + stale_s + 86400),
        "FRESH_SECONDS": str(fresh_s),
        "STALE_SECONDS": str(stale_s),
        "FEED_SERVER": feed.server,
        "HOP": hop,
        "FEED_URI": feed.uri,
        "FEED_SCHEME": feed.scheme,
        "FEED_HOST_HEADER": feed.host_header,
        "FEED_TLS": tls_directives(feed, ca_file),
        "CACHE_KEY": feed.url,
        "FAILURE_STATUSES": " ".join(str(s) for s in FAILURE_STATUSES),
        "LISTEN": "\n".join(f"    listen {address};" for address in listen),
    }
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    leftover = re.search(r"@[A-Z_]+@", text)
    if leftover:
        raise AssertionError(f"the template names {leftover.group(0)}, which nothing fills in")
    return text
