"""One fetch of the feed: an HTTPS GET (certificate verified, SNI), its host name resolved anew,
within 10 s to connect and 60 s in all, a body of at most 8 MiB (gzip decoded, the limit on what
it decodes to). Redirects are never followed. The outcome is a body or a one-line reason."""
import http.client
import socket
import ssl
import threading
import time
import zlib

from calendar_probe import MAX_DOCUMENT_BYTES

CONNECT_LIMIT_S = 10.0
WHOLE_LIMIT_S = 60.0
READ_SIZE = 64 * 1024


class FetchOutcome:
    """A whole body (`body`, bytes) or a failure (`reason`); `status` is the feed's HTTP status
    when it gave one, `retry_after` what its Retry-After header said, unparsed."""

    def __init__(self, body=None, reason="", status=None, retry_after=None):
        self.body, self.reason, self.status, self.retry_after = body, reason, status, retry_after

    @property
    def ok(self):
        return self.body is not None


class FetchFailed(Exception):
    pass


def printable(text, limit=200):
    """A text from the feed as one short line of plain ASCII."""
    shown = "".join(c if " " <= c <= "~" else "?" for c in text)
    return shown if len(shown) <= limit else shown[:limit] + "..."


def resolve(host, port, limit_s):
    """The addresses of host, looked up now; a lookup that hangs counts as a failure."""
    found = {}

    def lookup():
        try:
            found["addresses"] = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
        except OSError as error:
            found["error"] = error

    worker = threading.Thread(target=lookup, daemon=True)
    worker.start()
    worker.join(limit_s)
    if "addresses" in found:
        return found["addresses"]
    why = found.get("error")
    detail = getattr(why, "strerror", None) or (str(why) if why else
                                                 f"no answer within {limit_s:g} s")
    raise FetchFailed(f"the feed's host name {host} does not resolve ({detail})")


def connect(addresses, deadline):
    last = None
    for family, kind, protocol, _, address in addresses:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        sock = socket.socket(family, kind, protocol)
        sock.settimeout(left)
        try:
            sock.connect(address)
            return sock
        except OSError as error:
            last = error
            sock.close()
    if isinstance(last, ConnectionRefusedError):
        raise FetchFailed("the feed refused the connection")
    if last is None or isinstance(last, socket.timeout):
        raise FetchFailed(f"the feed did not accept a connection within {CONNECT_LIMIT_S:g} s")
    raise FetchFailed(f"could not connect to the feed ({last.strerror or last})")


class Body:
    """The body as it arrives, decoded when gzip, refused beyond the size limit."""

    def __init__(self, encoding):
        self.parts, self.size, self.raw_size = [], 0, 0
        self.inflater = zlib.decompressobj(16 + zlib.MAX_WBITS) if encoding == "gzip" else None

    def add(self, data):
        self.raw_size += len(data)
        if self.raw_size > MAX_DOCUMENT_BYTES:
            raise FetchFailed("the feed's answer is larger than 8 MiB")
        if self.inflater is None:
            self.keep(data)
            return
        try:
            while data:
                self.keep(self.inflater.decompress(data, MAX_DOCUMENT_BYTES + 1 - self.size))
                data = self.inflater.unconsumed_tail
                if self.inflater.eof and (data or self.inflater.unused_data):
                    raise FetchFailed("the feed's gzip body has data after its end")
        except zlib.error as error:
            raise FetchFailed(f"the feed's gzip body does not decode ({error})")

    def keep(self, data):
        self.size += len(data)
        if self.size > MAX_DOCUMENT_BYTES:
            raise FetchFailed("the feed's calendar is larger than 8 MiB")
        self.parts.append(data)

    def whole(self):
        if self.inflater is not None and not self.inflater.eof:
            raise FetchFailed("the feed's gzip body ends before its end")
        return b"".join(self.parts)


def content_encoding(response):
    value = (response.getheader("Content-Encoding") or "").strip().lower()
    if value in ("", "identity"):
        return "identity"
    if value in ("gzip", "x-gzip"):
        return "gzip"
    raise FetchFailed(f"the feed's answer is encoded as {printable(value, 40)!r}: only gzip and"
                      " plain bodies are read")


def read_answer(sock, feed, user_agent):
    connection = http.client.HTTPConnection(feed.host, feed.port)
    connection.sock = sock
    connection.putrequest("GET", feed.uri, skip_host=True, skip_accept_encoding=True)
    connection.putheader("Host", feed.host_header)
    connection.putheader("User-Agent", user_agent)
    connection.putheader("Accept", "application/xml, text/xml, */*")
    connection.putheader("Accept-Encoding", "gzip")
    connection.putheader("Connection", "close")
    connection.endheaders()
    response = connection.getresponse()
    status = response.status
    if 300 <= status < 400:
        location = printable(response.getheader("Location") or "(no Location)")
        raise FetchFailed(f"the feed redirected (HTTP {status}) to {location}; redirects are not"
                          " followed: give that address as --upstream if you trust it", status)
    if status != 200:
        return FetchOutcome(reason=f"the feed answered HTTP {status}", status=status,
                            retry_after=response.getheader("Retry-After"))
    announced = response.getheader("Content-Length")
    if announced and announced.strip().isdigit() and int(announced) > MAX_DOCUMENT_BYTES:
        raise FetchFailed("the feed announces an answer larger than 8 MiB", status)
    body = Body(content_encoding(response))
    while True:
        piece = response.read(READ_SIZE)
        if not piece:
            break
        body.add(piece)
    return FetchOutcome(body=body.whole(), status=status)


def fetch(feed, context, user_agent, connect_limit_s=CONNECT_LIMIT_S,
          whole_limit_s=WHOLE_LIMIT_S):
    """Fetches the feed once: a FetchOutcome, never an exception."""
    started = time.monotonic()
    deadline = started + whole_limit_s
    sock = None
    timer = None
    status = None
    try:
        addresses = resolve(feed.host, feed.port, connect_limit_s)
        sock = connect(addresses, min(deadline, started + connect_limit_s))
        # The whole fetch ends at the deadline, however slowly the feed sends: the socket is
        # shut, which ends any read that waits.
        timer = threading.Timer(max(0.0, deadline - time.monotonic()), shut, (sock,))
        timer.daemon = True
        timer.start()
        sock.settimeout(whole_limit_s)
        if feed.scheme == "https":
            sock = context.wrap_socket(sock, server_hostname=feed.host)
            timer.args = (sock,)
        return read_answer(sock, feed, user_agent)
    except FetchFailed as failure:
        reason, *rest = failure.args
        return FetchOutcome(reason=reason, status=rest[0] if rest else status)
    except Exception as error:  # every fault of the network or of the feed ends the fetch
        if time.monotonic() >= deadline - 0.05:
            return FetchOutcome(reason=f"the feed's answer did not come whole within"
                                       f" {whole_limit_s:g} s")
        return FetchOutcome(reason=describe(error))
    finally:
        if timer is not None:
            timer.cancel()
        if sock is not None:
            sock.close()


def shut(sock):
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass


def describe(error):
    """One line for a failed fetch."""
    if isinstance(error, ssl.SSLCertVerificationError):
        why = printable(error.verify_message or str(error))
        return f"the feed's certificate is not trusted ({why})"
    if isinstance(error, ssl.SSLError):
        return f"the TLS connection to the feed failed ({printable(error.reason or str(error))})"
    if isinstance(error, http.client.IncompleteRead):
        return "the feed's answer ended before its end (a cut body)"
    if isinstance(error, http.client.HTTPException):
        return f"the feed's answer is not HTTP ({type(error).__name__})"
    if isinstance(error, socket.timeout):
        return "the feed fell silent"
    if isinstance(error, ConnectionResetError):
        return "the feed reset the connection"
    if isinstance(error, OSError):
        return f"the connection to the feed failed ({error.strerror or error})"
    return f"the fetch failed ({printable(type(error).__name__ + ': ' + str(error))})"


def tls_context(ca_pem=None):
    """Verifies the feed against the system's trust store, or against the given CA text."""
    context = ssl.create_default_context(cadata=ca_pem) if ca_pem is not None else \
        ssl.create_default_context()
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    return context
