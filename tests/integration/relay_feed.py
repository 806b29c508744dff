"""A calendar feed of our own over HTTPS, for the relay's tests and the demo: a certificate made
with OpenSSL for its host name, the week served at a path of its own, every request counted.

The feed listens on loopback only (127.0.0.1, and ::1 when the machine has it), on a port the
system picks. What it answers can be changed while it runs (`answer`): the week, a failing
status with its headers, a delay, or one of the broken shapes a feed sends in real life (a cut
body, an endless one, an empty 200, an HTML page, gzip garbage, ...).
"""
import gzip
import http.server
import os
import socket
import ssl
import subprocess
import tempfile
import threading
import time

from calendar_servers import ipv6_loopback_available

FEED_HOST = "localhost"
FEED_PATH = "/feeds/week/this.xml?shape=weekly"
ENDLESS_PIECE = b"<event><title>more</title></event>\n" * 1800


def make_certificate(directory, name=FEED_HOST):
    """A self-signed certificate for `name`, made with OpenSSL: (certificate, key) paths."""
    certificate = os.path.join(directory, "feed.crt")
    key = os.path.join(directory, "feed.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", f"/CN={name}", "-addext", f"subjectAltName=DNS:{name}",
         "-keyout", key, "-out", certificate],
        check=True, capture_output=True)
    os.chmod(certificate, 0o644)
    return certificate, key


class Answer:
    """What the feed sends: `shape` is "week" (the body, whole, with its length), "status" (an
    error status with an HTML page), "chunked_cut" and "close_cut" (the first half of the
    body, then the connection ends), "endless" (a body that never ends), "raw" (these bytes
    as the body, with a content type and encoding of the test's choice)."""

    def __init__(self, shape="week", status=200, delay_s=0.0, headers=(), body=None,
                 content_type="text/xml; charset=windows-1252", encoding=None):
        self.shape, self.status, self.delay_s = shape, status, delay_s
        self.headers, self.body = list(headers), body
        self.content_type, self.encoding = content_type, encoding


class Feed:
    """The HTTPS feed, for as long as the block runs. `requests` lists (path, Host header, SNI
    name) of every request that reached it; `connections` counts the connections it accepted,
    requests or not (a client that rejects the certificate closes before asking); `sent` counts
    the body bytes it sent."""

    def __init__(self, body, directory=None, host=FEED_HOST):
        self.body = body if isinstance(body, bytes) else body.encode("latin-1")
        self.host = host
        self.current = Answer()
        self.requests = []
        self.request_times = []
        self.connections = 0
        self.sent = 0
        self._lock = threading.Lock()
        self._own_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="calendar-feed-")
        self.certificate, self._key = make_certificate(self.directory, host)
        self._servers = []
        self.port = None

    @property
    def url(self):
        return f"https://{self.host}:{self.port}{FEED_PATH}"

    def _context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, self._key)
        context.sni_callback = self._remember_sni
        return context

    def _remember_sni(self, connection, name, _context):
        connection.sni_name = name

    def count_sent(self, size):
        with self._lock:
            self.sent += size

    def _handler(self):
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with feed._lock:
                    feed.requests.append((self.path, self.headers.get("Host"),
                                          getattr(self.connection, "sni_name", None)))
                    feed.request_times.append(time.monotonic())
                    answer, week = feed.current, feed.body
                time.sleep(answer.delay_s)
                try:
                    self.send(answer, week)
                except OSError:
                    pass  # the relay hung up, as it should on an endless body
                self.close_connection = True

            def head(self, status, content_type, length=None, extra=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Cache-Control", "no-cache")
                for name, value in extra:
                    self.send_header(name, value)
                if length is not None:
                    self.send_header("Content-Length", str(length))
                self.send_header("Connection", "close")
                self.end_headers()

            def write(self, data):
                self.wfile.write(data)
                feed.count_sent(len(data))

            def send(self, answer, week):
                body = answer.body if answer.body is not None else week
                if answer.shape == "status":
                    page = f"<html><body>feed error {answer.status}</body></html>".encode()
                    self.head(answer.status, "text/html", len(page), answer.headers)
                    self.write(page)
                elif answer.shape == "week":
                    extra = list(answer.headers)
                    if answer.encoding:
                        extra.append(("Content-Encoding", answer.encoding))
                    self.head(answer.status, answer.content_type, len(body), extra)
                    self.write(body)
                elif answer.shape == "chunked_cut":
                    self.head(200, answer.content_type, None, [("Transfer-Encoding", "chunked")])
                    half = body[:len(body) // 2]
                    for at in range(0, len(half), 4096):
                        piece = half[at:at + 4096]
                        self.write(f"{len(piece):x}\r\n".encode() + piece + b"\r\n")
                elif answer.shape == "close_cut":
                    self.head(200, answer.content_type)
                    self.write(body[:len(body) // 2])
                elif answer.shape == "endless":
                    self.head(200, answer.content_type)
                    self.write(body[:body.find(b"<event>")])
                    while True:
                        self.write(ENDLESS_PIECE)

            def log_message(self, *_):
                pass

        return Handler

    def _server_class(self, family):
        feed = self

        class Server(http.server.ThreadingHTTPServer):
            address_family = family
            daemon_threads = True

            def get_request(self):
                connection, address = self.socket.accept()
                connection.settimeout(90)
                with feed._lock:
                    feed.connections += 1
                try:
                    return feed._context().wrap_socket(connection, server_side=True), address
                except OSError:
                    connection.close()
                    raise

            def handle_error(self, request, client_address):
                pass  # a client that rejected the certificate, or hung up

        return Server

    def start(self):
        """Starts (or restarts after stop) on the same port."""
        addresses = [(socket.AF_INET, "127.0.0.1")]
        if ipv6_loopback_available():
            addresses.append((socket.AF_INET6, "::1"))
        for family, host in addresses:
            server = self._server_class(family)((host, self.port or 0), self._handler())
            self.port = server.server_address[1]
            self._servers.append(server)
            threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.1},
                             daemon=True).start()
        return self

    def stop(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        self._servers = []

    def answer(self, status=200, delay_s=0.0, shape=None, **details):
        """What the next requests get: the week (status 200), an error page (any other status),
        or a shape of Answer."""
        shape = shape or ("week" if status == 200 else "status")
        with self._lock:
            self.current = Answer(shape, status, delay_s, **details)

    def serve(self, body):
        """The week the feed serves from now on."""
        with self._lock:
            self.body = body if isinstance(body, bytes) else body.encode("latin-1")
            self.current = Answer()

    def request_count(self):
        with self._lock:
            return len(self.requests)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        if self._own_directory:
            for name in os.listdir(self.directory):
                os.remove(os.path.join(self.directory, name))
            os.rmdir(self.directory)


def gzipped(data):
    return gzip.compress(data, mtime=0)
