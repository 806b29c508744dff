"""The relay as its tests use it: `calendar-relay` run from the source tree in a state directory
of the test's own, and plain HTTP requests to loopback port 80 shaped like the library's."""
import os
import socket
import subprocess
import sys

from harness_driver import HarnessError

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LAUNCHER = os.path.join(ROOT, "relay", "calendar-relay")
CALENDAR_PATH = "/ffcal_week_this.xml"


class RelayError(HarnessError):
    pass


def run_launcher(*arguments, launcher=LAUNCHER):
    """(exit status, standard output, standard error) of one launcher command."""
    done = subprocess.run([sys.executable, launcher, *arguments], capture_output=True, text=True,
                          timeout=120)
    return done.returncode, done.stdout, done.stderr


class Relay:
    """A relay started by the launcher for as long as the block runs, then stopped."""

    def __init__(self, state, upstream, *options, launcher=LAUNCHER):
        self.state = state
        self.launcher = launcher
        self.start_arguments = ["start", "--upstream", upstream, "--state", state, *options]

    def start(self):
        status, out, err = run_launcher(*self.start_arguments, launcher=self.launcher)
        if status != 0:
            raise RelayError(f"calendar-relay start answered {status}: {err.strip()}")
        return self

    def stop(self):
        status, out, err = run_launcher("stop", "--state", self.state, launcher=self.launcher)
        if status != 0:
            raise RelayError(f"calendar-relay stop answered {status}: {err.strip()}")

    def log(self, name):
        path = os.path.join(self.state, name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def get(path=CALENDAR_PATH, version="HTTP/1.0", method="GET", host="localhost", timeout=90):
    """(status, headers with lower-case names, body) of one request to 127.0.0.1:80."""
    request = f"{method} {path} {version}\r\nHost: {host}\r\nUser-Agent: Mozilla/4.0 (compatible; )\r\n"
    if version == "HTTP/1.1":
        request += "Connection: close\r\n"
    with socket.create_connection(("127.0.0.1", 80), timeout=timeout) as connection:
        connection.sendall((request + "\r\n").encode())
        answer = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            answer += piece
    head, _, body = answer.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return int(lines[0].split()[1]), headers, body
