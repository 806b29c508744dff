"""The HTTP servers that Quillon's integration tests talk to on loopback port 80.

- nginx (from Debian) serves a calendar file as a well-formed response and logs
  each request's line, user agent and Content-Type header.
- FaultServer (ours) sends the shapes a calendar client must survive: error
  answers, answers that are not HTTP, a body cut off by a reset connection or
  before its announced length, an endless body, a server that trickles, zero
  bytes inside the body.
"""
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

PORT = 80
CALENDAR_PATH = "/ffcal_week_this.xml"
LOG_SEPARATOR = "\x1f"


def ipv6_loopback_available():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def wait_for_port(deadline_s=10.0):
    end = time.monotonic() + deadline_s
    while time.monotonic() < end:
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on port {PORT}")


class Nginx:
    """nginx serving `body_file` at the calendar path, for as long as the block runs."""

    def __init__(self, body_file):
        self.body_file = os.path.abspath(body_file)
        self.directory = tempfile.mkdtemp(prefix="calendar-nginx-")
        self.process = None

    def __enter__(self):
        d = self.directory
        for sub in ("client", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(d, sub))
        listen = "listen 127.0.0.1:80;\n"
        if ipv6_loopback_available():
            listen += "    listen [::1]:80;\n"
        user = "user root;\n" if os.geteuid() == 0 else ""
        with open(os.path.join(d, "nginx.conf"), "w") as conf:
            conf.write(f"""{user}worker_processes 1;
error_log {d}/error.log;
pid {d}/nginx.pid;
events {{ worker_connections 64; }}
http {{
  log_format shape '$request{LOG_SEPARATOR}$http_user_agent{LOG_SEPARATOR}$http_content_type';
  access_log {d}/access.log shape;
  client_body_temp_path {d}/client; proxy_temp_path {d}/proxy;
  fastcgi_temp_path {d}/fastcgi; uwsgi_temp_path {d}/uwsgi; scgi_temp_path {d}/scgi;
  server {{
    {listen}
    location = {CALENDAR_PATH} {{ default_type text/xml; alias {self.body_file}; }}
  }}
}}
""")
        self.process = subprocess.Popen(
            [shutil.which("nginx") or "/usr/sbin/nginx", "-p", d, "-c", f"{d}/nginx.conf",
             "-g", "daemon off;"], stderr=subprocess.PIPE, text=True)
        try:
            wait_for_port()
        except RuntimeError:
            self.process.kill()
            raise RuntimeError(f"nginx did not start: {self.process.communicate()[1]}")
        return self

    def requests(self):
        """(request line, user agent, content type) of each request so far."""
        path = os.path.join(self.directory, "access.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="latin-1") as log:
            return [tuple(line.rstrip("\n").split(LOG_SEPARATOR)) for line in log if line.strip()]

    def __exit__(self, *exc):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def http_answer(status_line, body=b"", headers=b"", lengths=None):
    """A whole HTTP answer for FaultServer's "raw" shape: the status line, an HTML content type,
    the extra header lines `headers` (each ending in CRLF), a Content-Length line for each of
    `lengths` as given (by default one, the body's length) and the body."""
    if lengths is None:
        lengths = [str(len(body))]
    return (status_line.encode() + b"\r\nContent-Type: text/html\r\n" + headers
            + b"".join(b"Content-Length: " + length.encode() + b"\r\n" for length in lengths)
            + b"\r\n" + body)


class FaultServer:
    """A one-thread server on port 80 that answers every request with `shape`.

    Shapes: ("reset_after", bytes) sends the headers and the bytes, then resets
    the connection; ("chunks", [bytes, ...]) sends each piece separately, then
    closes; ("stream", make_pieces) sends the pieces of the iterable that
    make_pieces() returns as fast as the client takes them (an endless iterable
    makes an endless body), until the client closes the connection; ("raw",
    bytes) sends exactly these bytes, status line and headers included, then
    closes; ("trickle", bytes) sends these bytes, then one byte more every two
    seconds (or every `interval` given as a third item), until the client closes the
    connection or the server stops.
    """

    def __init__(self, shape):
        self.shape = shape
        self.requests = 0
        self.stopping = threading.Event()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.thread = threading.Thread(target=self._serve, daemon=True)

    def __enter__(self):
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stopping.set()
        self.thread.join(timeout=30)
        self.listener.close()

    def _serve(self):
        while not self.stopping.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            with connection:
                self.requests += 1
                try:
                    self._answer(connection)
                except OSError:
                    pass

    def _answer(self, connection):
        connection.settimeout(10)
        request = b""
        while b"\r\n\r\n" not in request:
            piece = connection.recv(4096)
            if not piece:
                return
            request += piece
        kind, value = self.shape[:2]
        if kind == "raw":
            connection.sendall(value)
            return
        if kind == "trickle":
            interval = self.shape[2] if len(self.shape) > 2 else 2
            connection.sendall(value)
            while not self.stopping.wait(interval):
                connection.sendall(b"x")
            return
        connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n"
                           + (b"Content-Length: 100000000\r\n" if kind == "reset_after" else b"")
                           + b"\r\n")
        if kind == "reset_after":
            connection.sendall(value)
            time.sleep(0.2)
            # SO_LINGER 0: close with a reset, an unmistakable failed read.
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        elif kind == "stream":
            for piece in value():
                if self.stopping.is_set():
                    break
                connection.sendall(piece)
        elif kind == "chunks":
            # One packet each: no coalescing, and a pause for the client to read it alone.
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for piece in value:
                connection.sendall(piece)
                time.sleep(0.01)
