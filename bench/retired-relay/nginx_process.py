"""nginx as the relay runs it: its configuration written into the state directory, checked with
nginx -t, and nginx run as the relay's child in the foreground. nginx gets SIGTERM when the relay
dies (setpriv --pdeathsig), so no copy outlives the relay's checks; its master and workers are
recorded by pid and start time, so the relay, or the next relay of the same state directory,
ends exactly these processes and never another nginx.
"""
import grp
import json
import os
import pwd
import re
import resource
import shutil
import signal
import socket
import subprocess
import time

import own_processes
from relay_config import ConfigError

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "nginx.conf.in")
PORT = 80
CONFIG_NAME = "nginx.conf"
PROCESSES_NAME = "nginx.processes"
LOG_NAMES = ("error.log", "access.log")
# Unprivileged users the workers may run as when the relay is root, in order of preference.
WORKER_USERS = ("www-data", "nginx", "nobody")
START_LIMIT_S = 15
STOP_LIMIT_S = 10
MAX_OPEN_FILES = 65536


class NginxFailed(Exception):
    """nginx refused its configuration, could not start, or stopped answering."""


def nginx_binary():
    found = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK)
                                      else None)
    if found is None:
        raise ConfigError("nginx is not installed (Debian: apt-get install nginx-light)")
    return found


def worker_user():
    """(user, group) for the workers when the relay is root, else None (they run as it does)."""
    if os.geteuid() != 0:
        return None
    for name in WORKER_USERS:
        try:
            entry = pwd.getpwnam(name)
        except KeyError:
            continue
        return entry.pw_name, grp.getgrgid(entry.pw_gid).gr_name
    raise ConfigError(f"no unprivileged user ({', '.join(WORKER_USERS)}) to run nginx's workers as")


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
            probe.bind(("::1", 0))
        return True
    except OSError:
        return False


def loopback_addresses():
    """(family, host, shown) of each loopback address port 80 is served on."""
    found = [(socket.AF_INET, "127.0.0.1", "127.0.0.1")]
    if ipv6_loopback():
        found.append((socket.AF_INET6, "::1", "[::1]"))
    return found


def check_port_free():
    """Refuses when something holds loopback port 80, or when the relay may not bind it."""
    for family, host, shown in loopback_addresses():
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind((host, PORT))
            except PermissionError:
                raise ConfigError(f"port {PORT} needs root (or CAP_NET_BIND_SERVICE)")
            except OSError:
                raise ConfigError(f"port {PORT} on {shown} is already taken by another program")


def open_files_limit():
    """As many open files as the relay may give its nginx, for thousands of idle clients."""
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    return MAX_OPEN_FILES if hard == resource.RLIM_INFINITY else min(hard, MAX_OPEN_FILES)


def render(state_path, user=None):
    """The configuration text for a state directory (paths checked by relay_config)."""
    with open(TEMPLATE) as template:
        text = template.read()
    files = open_files_limit()
    listen = [f"[{host}]" if ":" in host else host for _, host, _ in loopback_addresses()]
    values = {
        "USER": f"user {user[0]} {user[1]};" if user else
                "# (the workers run as the user who starts nginx)",
        "RLIMIT": f"worker_rlimit_nofile {files};",
        "CONNECTIONS": str(max(1024, min(16384, (files - 64) // 2))),
        "STATE": state_path,
        "WWW": os.path.join(state_path, "www"),
        "LISTEN": "\n".join(f"    listen {host}:{PORT} backlog=4096;" for host in listen),
    }
    for name, value in values.items():
        text = text.replace(f"@{name}@", value)
    leftover = re.search(r"@[A-Z_]+@", text)
    if leftover:
        raise AssertionError(f"the template names {leftover.group(0)}, which nothing fills in")
    return text


def answers(limit_s):
    """Whether something answers HTTP on 127.0.0.1:80 within the time given."""
    deadline = time.monotonic() + limit_s
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=1) as connection:
                connection.sendall(b"GET /ffcal_week_this.xml HTTP/1.0\r\n\r\n")
                if connection.recv(16).startswith(b"HTTP/1."):
                    return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def last_line(text):
    lines = [line for line in text.splitlines() if line.strip()]
    return lines[-1] if lines else "no message"


def read_records(state):
    data = state.read(PROCESSES_NAME, 1 << 20)
    try:
        records = json.loads(data) if data else []
        return [r for r in records if isinstance(r, dict)]
    except ValueError:
        return []


def end_leftovers(state):
    """Ends the nginx processes a relay of this state directory left running (after kill -9 of
    the relay and of nginx's master); how many there were."""
    ended = own_processes.end_processes(read_records(state), "nginx")
    state.remove(PROCESSES_NAME)
    return ended


class Nginx:
    """The relay's nginx: configured, started, watched and stopped."""

    def __init__(self, state, user):
        self.state, self.user = state, user
        self.binary = nginx_binary()
        self.process = None
        self.recorded = []

    def command(self, *extra):
        path = self.state.path
        return [self.binary, "-p", path + "/", "-c", os.path.join(path, CONFIG_NAME), "-e",
                os.path.join(path, "error.log"), *extra]

    def prepare(self):
        """Writes the configuration and the files nginx opens, and has nginx check them."""
        self.state.write(CONFIG_NAME, render(self.state.path, self.user).encode(), 0o644)
        for name in LOG_NAMES:
            self.state.plain_file(name)
        temp = self.state.subdirectory("nginx-temp", 0o700)
        temp.close()
        test = subprocess.run(self.command("-t", "-q"), capture_output=True, text=True)
        if test.returncode != 0:
            raise NginxFailed(f"nginx -t refused the configuration: {last_line(test.stderr)}")

    def start(self):
        """Starts nginx and waits until it answers on port 80."""
        command = self.command("-g", "daemon off;")
        setpriv = shutil.which("setpriv")
        if not setpriv:
            raise NginxFailed("setpriv (util-linux) is not installed: without it nginx would go"
                              " on serving the calendar after the relay ended")
        command = [setpriv, "--pdeathsig", "TERM", "--", *command]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + START_LIMIT_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                error = self.process.stderr.read().decode("latin-1")
                self.process = None
                raise NginxFailed(f"nginx did not start: {last_line(error)}")
            if answers(0.2):
                self.process.stderr.close()
                self.record()
                return
        self.stop()
        raise NginxFailed(f"nginx started but does not answer on port {PORT} (see"
                          f" {self.state.file_path('error.log')})")

    @property
    def pid(self):
        return self.process.pid if self.process else None

    def running(self):
        return self.process is not None and self.process.poll() is None

    def record(self):
        """Writes down the master and its workers, when they changed."""
        if not self.running():
            return
        pids = [self.process.pid, *own_processes.children_of(self.process.pid)]
        records = [r for r in map(own_processes.identity, pids) if r]
        if records != self.recorded:
            self.recorded = records
            self.state.write(PROCESSES_NAME, json.dumps(records).encode())

    def end_orphans(self):
        """Ends the nginx workers handed to the relay after their master died (the relay is
        their subreaper, so they are its children now, and no one else's process is)."""
        master = self.process.pid if self.running() else None
        orphans = [r for r in map(own_processes.identity, own_processes.children_of(os.getpid()))
                   if r and r["pid"] != master and own_processes.program_of(r["pid"]) == "nginx"]
        return own_processes.end_processes(orphans, grace_s=3)

    def stop(self):
        """Ends this nginx: its master, then any worker left of it."""
        if self.process is not None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
                try:
                    self.process.wait(STOP_LIMIT_S)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            self.process = None
        self.end_orphans()
        own_processes.end_processes(self.recorded, "nginx", grace_s=3)
        self.recorded = []
        self.state.remove(PROCESSES_NAME)

