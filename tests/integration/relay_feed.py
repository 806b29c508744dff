"""A calendar feed of our own over HTTPS, for the relay's tests and the demo: a certificate made
with OpenSSL for `localhost`, the week served at a path of its own, every request counted.

The feed listens on loopback only (127.0.0.1, and ::1 when the machine has it), on a port the
system picks. Its answer can be changed while it runs: the body, a failing status, a delay,
or stopped altogether.
"""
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


def make_certificate(directory, name=FEED_HOST):
    """A self-signed certificate for `name`, made with OpenSSL: (certificate, key) paths."""
    certificate = os.path.join(directory, "feed.crt")
    key = os.path.join(directory, "feed.key")
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
         "-nodes", "-days", "2", "-subj", f"/CN={name}", "-addext", f"subjectAltName=DNS:{name}",
         "-keyout", key, "-out", certificate],
        check=True, capture_output=True)
    return certificate, key


class Feed:
    """The HTTPS feed, for as long as the block runs. `requests` lists (path, Host header, SNI
    name) of every request that reached it; `connections` counts the connections it accepted,
    requests or not (a client that rejects the certificate closes before asking)."""

    def __init__(self, body, directory=None):
        self.body = body if isinstance(body, bytes) else body.encode("latin-1")
        self.status = 200
        self.delay_s = 0.0
        self.requests = []
        self.connections = 0
        self._lock = threading.Lock()
        self._own_directory = directory is None
        self.directory = directory or tempfile.mkdtemp(prefix="calendar-feed-")
        self.certificate, self._key = make_certificate(self.directory)
        self._servers = []
        self.port = None

    @property
    def url(self):
        return f"https://{FEED_HOST}:{self.port}{FEED_PATH}"

    def _context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.certificate, self._key)
        context.sni_callback = self._remember_sni
        return context

    def _remember_sni(self, connection, name, _context):
        connection.sni_name = name

    def _handler(self):
        feed = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):
                with feed._lock:
                    feed.requests.append((self.path, self.headers.get("Host"),
                                          getattr(self.connection, "sni_name", None)))
                    status, body, delay = feed.status, feed.body, feed.delay_s
                time.sleep(delay)
                if status != 200:
                    body = f"<html><body>feed error {status}</body></html>".encode()
                self.send_response(status)
                self.send_header("Content-Type",
                                 "text/xml; charset=windows-1252" if status == 200 else "text/html")
                self.send_header("Cache-Control", "no-cache")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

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
                connection.settimeout(10)
                with feed._lock:
                    feed.connections += 1
                try:
                    return feed._context().wrap_socket(connection, server_side=True), address
                except OSError:
                    connection.close()
                    raise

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

    def answer(self, status=200, delay_s=0.0):
        with self._lock:
            self.status, self.delay_s = status, delay_s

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

