"""The relay as its tests use it: the build's `calendar-relay` run in a state directory of the
test's own, and plain HTTP requests to loopback port 80 shaped like the library's."""
import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness_driver import HarnessError, run_scenario
from scenario_registry import answer_list

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def relay_program():
    """The calendar-relay under test: --relay PATH of the test's command line (read here, as the
    modules that import this one name it at once), else the native build's."""
    if "--relay" in sys.argv[:-1]:
        return os.path.abspath(sys.argv[sys.argv.index("--relay") + 1])
    return os.environ.get("CALENDAR_RELAY",
                          os.path.join(ROOT, "build", "linux", "bin", "calendar-relay"))


LAUNCHER = relay_program()
# The Windows relay under Wine (tests/support/windows_relay), where a few facts are Windows'
# own: an access list in place of file modes, the system's words for its errors.
ON_WINDOWS = os.path.basename(LAUNCHER) == "windows_relay"
CALENDAR_PATH = "/ffcal_week_this.xml"
# Short enough for a test to wait out: the relay's schedule in seconds.
FAST = ["--fresh", "2s", "--retry", "1s", "--stale", "1h"]


class RelayError(HarnessError):
    pass


def check(condition, message):
    if not condition:
        raise RelayError(message)


def use_probe(path):
    """The quillon-probe every launcher run of this process uses."""
    os.environ["QUILLON_PROBE"] = os.path.abspath(path)


def run_launcher(*arguments, launcher=LAUNCHER, timeout=200):
    """(exit status, standard output, standard error) of one launcher command."""
    done = subprocess.run([launcher, *arguments], capture_output=True, text=True,
                          timeout=timeout, errors="replace")
    return done.returncode, done.stdout, done.stderr


def expect_one_line_refusal(arguments, words, status=2):
    """The command is refused with one line naming `words`; its output."""
    code, out, err = run_launcher(*arguments)
    lines = err.splitlines()
    check(code == status and len(lines) == 1 and lines[0].startswith("calendar-relay: ")
          and words in lines[0] and "Traceback" not in err,
          f"{arguments}: exit {code}, stderr {err!r}; expected {status} and one line naming"
          f" {words!r}")
    return out


class Relay:
    """A relay started by the launcher for as long as the block runs, then stopped."""

    def __init__(self, state, *options, launcher=LAUNCHER):
        self.state = state
        self.launcher = launcher
        self.options = list(options)

    def start(self, *extra):
        status, out, err = run_launcher("start", "--state", self.state, *self.options, *extra,
                                        launcher=self.launcher)
        if status != 0:
            raise RelayError(f"calendar-relay start answered {status}: {err.strip()}"
                             f" {self.log('relay.log')[-2000:]}")
        self.start_output = out
        return self

    def stop(self):
        status, out, err = run_launcher("stop", "--state", self.state, launcher=self.launcher)
        if status != 0:
            raise RelayError(f"calendar-relay stop answered {status}: {err.strip()}")
        return out

    def status(self):
        """The facts of `status --json`."""
        code, out, err = run_launcher("status", "--json", "--state", self.state,
                                      launcher=self.launcher)
        try:
            return json.loads(out)
        except ValueError:
            raise RelayError(f"status --json: exit {code}, {out!r} {err!r}")

    def refresh(self):
        return run_launcher("refresh", "--state", self.state, launcher=self.launcher)

    def pid(self):
        with open(os.path.join(self.state, "relay.pid")) as f:
            return json.load(f)["pid"]

    def wait_for(self, condition, what, limit_s=30):
        """Waits until condition(status facts) holds; the facts."""
        deadline = time.monotonic() + limit_s
        while True:
            facts = self.status()
            if condition(facts):
                return facts
            if time.monotonic() > deadline:
                raise RelayError(f"{what} did not happen within {limit_s} s: {facts}")
            time.sleep(0.2)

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


def served_reason(facts):
    serving = facts.get("serving") or {}
    return serving.get("status"), serving.get("reason", "")


def get(path=CALENDAR_PATH, version="HTTP/1.0", method="GET", host="localhost", timeout=90,
        address="127.0.0.1"):
    """(status, headers with lower-case names, body) of one request to port 80."""
    request = (f"{method} {path} {version}\r\nHost: {host}\r\n"
               "User-Agent: Mozilla/4.0 (compatible; )\r\n")
    if version == "HTTP/1.1":
        request += "Connection: close\r\n"
    with socket.create_connection((address, 80), timeout=timeout) as connection:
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


class Scratch:
    """A directory the relay's unprivileged nginx workers can enter, removed afterwards."""

    def __enter__(self):
        self.path = tempfile.mkdtemp(prefix="calendar-relay-test-")
        os.chmod(self.path, 0o711)
        return self.path

    def __exit__(self, *exc):
        # A relay a failed check left running is stopped, never left behind.
        for folder, _, files in os.walk(self.path):
            if "relay.pid" in files:
                run_launcher("stop", "--state", folder)
        shutil.rmtree(self.path, ignore_errors=True)


def main(cases, description):
    """A relay driver's command line: --list for CMake, or --relay PATH --probe PATH --case
    NAME."""
    if answer_list(cases):
        return 0
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--relay", required=True, help="the built calendar-relay")
    parser.add_argument("--probe", required=True, help="the built quillon-probe")
    parser.add_argument("--case", required=True, choices=sorted(cases))
    options = parser.parse_args()
    use_probe(options.probe)
    return run_scenario(cases, options.case, options)
