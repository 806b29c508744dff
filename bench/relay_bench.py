#!/usr/bin/env python3
"""The calendar relay measured by hand, the C++ relay beside the retired one: the time from a feed
answer to the published calendar, the relay's memory with 400 archived weeks, and nginx's
requests per second on the served calendar beside a default-like nginx. It prints figures and
asserts no timing; CI never runs it.

Usage (as root, from the top of the tree, after
`cmake --preset linux-release && cmake --build build/linux-release --target calendar-relay
quillon-probe`):

  sudo python3 bench/relay_bench.py --cpp build/linux-release/bin/calendar-relay \
      --probe build/linux-release/bin/quillon-probe

Each relay runs in a network namespace of its own (the bench runs itself again under
`unshare --net`), with its own state directories under /tmp, against a local HTTPS feed. wrk is
installed with apt-get when it is missing.
"""
import argparse
import ctypes
import datetime
import json
import os
import re
import select
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))

from relay_driver import Relay, RelayError, run_launcher, use_probe  # noqa: E402
from relay_feed import Feed  # noqa: E402
from relay_weeks import WORKDAYS, document, event_xml, this_monday, week, weeks_ago  # noqa: E402

CALENDAR_NAME = "ffcal_week_this.xml"
EIGHT_MIB = 8 << 20
PLAIN_PORT = 8080

# Figures of the retired relay taken before, and the goals of the new one.
TARGETS = {
    "week": "retired about 17 ms; goal within 10 ms",
    "week_8mib": "retired about 324 ms; goal within 120 ms",
    "history": "retired about 183 ms; goal within 100 ms",
    "memory": "goal under 64 MiB in all; retired about 0.37 MiB a week",
    "rps": "goal: relay / default at least 0.9",
}


def say(text):
    print(text, file=sys.stderr, flush=True)


# --- the moment the calendar is replaced: inotify on the served directory --------------------

IN_CLOSE_WRITE = 0x08
IN_MOVED_TO = 0x80
IN_CLOEXEC = 0o2000000


class PublishWatcher:
    """Notes the monotonic time of every rename onto (or write of) the calendar's file in `www`."""

    def __init__(self, www):
        libc = ctypes.CDLL(None, use_errno=True)
        self._fd = libc.inotify_init1(IN_CLOEXEC)
        if self._fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self._fd, www.encode(), IN_CLOSE_WRITE | IN_MOVED_TO) < 0:
            raise OSError(ctypes.get_errno(), f"inotify_add_watch {www}")
        self._lock = threading.Lock()
        self._events = []
        self._stop_read, self._stop_write = os.pipe()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while True:
            ready, _, _ = select.select([self._fd, self._stop_read], [], [])
            if self._stop_read in ready:
                return
            data = os.read(self._fd, 65536)
            moment = time.monotonic()
            at = 0
            while at < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + length].rstrip(b"\0").decode()
                at += 16 + length
                if name == CALENDAR_NAME:
                    with self._lock:
                        self._events.append((moment, mask))

    def first_after(self, moment, limit_s=30):
        """The first replacement of the calendar noted after `moment`."""
        deadline = time.monotonic() + limit_s
        while time.monotonic() < deadline:
            with self._lock:
                later = [t for t, _ in self._events if t > moment]
            if later:
                return later[0]
            time.sleep(0.001)
        raise RelayError("the calendar was not replaced after the feed's answer")

    def close(self):
        os.write(self._stop_write, b"x")
        self._thread.join()
        for fd in (self._fd, self._stop_read, self._stop_write):
            os.close(fd)


class TimedFeed(Feed):
    """The tests' feed, noting the monotonic time right after it wrote each answer's body."""

    def __init__(self, body, directory=None):
        super().__init__(body, directory)
        self.sent_times = []

    def count_sent(self, size):
        moment = time.monotonic()
        super().count_sent(size)
        with self._lock:
            self.sent_times.append(moment)


# --- the weeks served ---------------------------------------------------------------------------


def big_week(tag, limit=EIGHT_MIB - 4096):
    """This week's workday events repeated with distinct titles up to just under `limit` bytes."""
    monday = this_monday()
    pieces, size, number = [], len(document([])), 0
    while True:
        weekday, time_text, country, impact, title = WORKDAYS[number % len(WORKDAYS)]
        piece = event_xml(monday + datetime.timedelta(days=weekday), time_text, country, impact,
                          f"{title} #{number}{tag}")
        if size + len(piece) > limit:
            return document(pieces)
        pieces.append(piece)
        size += len(piece)
        number += 1


def history_files(directory, count):
    """The `count` weeks before this one, each a weekly document of its own (workdays only, so
    each lies wholly in its own week)."""
    paths = []
    for ago in range(1, count + 1):
        path = os.path.join(directory, f"week-{ago}.xml")
        with open(path, "wb") as f:
            f.write(week(weeks_ago(ago), tag=f" w-{ago}", events=WORKDAYS))
        paths.append(path)
    return paths


# --- processes and their memory -----------------------------------------------------------------


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def children(pid):
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += [int(p) for p in f.read().split()]
    except OSError:
        pass
    return found


def descendants(pid):
    found, waiting = [], children(pid)
    while waiting:
        child = waiting.pop()
        found.append(child)
        waiting += children(child)
    return found


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def is_nginx(pid):
    return command_name(pid) == "nginx"


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return None


def sample_children(pid):
    """The sampler process: the largest VmHWM seen of every descendant of `pid` that is not
    nginx, read as fast as it can until its standard input closes; JSON on standard output.

    A child counts only once it runs a program of its own: until its exec a child made by vfork
    (posix_spawn, Python's subprocess) shares its parent's memory, and /proc shows the parent's
    figures for it. So its command line is read first, and its VmHWM only when that line is no
    longer the parent's (an exec is never undone)."""
    parent_line = command_line(pid)
    peaks, names, seen = {}, {}, set()
    while not select.select([sys.stdin], [], [], 0)[0]:
        for child in descendants(pid):
            seen.add(child)
            if child not in names:
                line = command_line(child)
                if not line or line == parent_line:
                    continue
                words = [w.decode(errors="replace") for w in line.split(b"\0") if w]
                if os.path.basename(words[0]) == "nginx" or words[0].startswith("nginx:"):
                    names[child] = None
                    continue
                names[child] = " ".join([os.path.basename(words[0]), *words[1:3]])
            if names[child] is None:
                continue
            hwm = status_kib(child, "VmHWM")
            if hwm is not None and hwm > peaks.get(child, 0):
                peaks[child] = hwm
    found = sorted(([names[child], peaks[child]] for child in peaks), key=lambda peak: -peak[1])
    print(json.dumps({"children": len(seen), "peaks": found}))


class ChildSampler:
    def __init__(self, pid):
        self._process = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--sample-children", str(pid)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)

    def finish(self):
        out, _ = self._process.communicate(input="", timeout=60)
        return json.loads(out)


# --- nginx's requests per second ----------------------------------------------------------------

WRK_SCRIPT = """-- One HTTP/1.0 request per connection, as the library asks.
local request_text = "GET /%s HTTP/1.0\\r\\nHost: localhost\\r\\n" ..
  "User-Agent: Mozilla/4.0 (compatible; )\\r\\n\\r\\n"
request = function() return request_text end
""" % CALENDAR_NAME

DEFAULT_LIKE = """# Debian's stock nginx.conf and default site serving the same file from a plain
# root; access_log off as the relay's, on a port of its own, in the foreground.
user www-data;
worker_processes {workers};
pid {dir}/nginx.pid;
error_log {dir}/error.log;
daemon off;
events {{
  worker_connections 768;
}}
http {{
  sendfile on;
  tcp_nopush on;
  types_hash_max_size 2048;
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  gzip on;{extra}
  client_body_temp_path {dir}/body;
  proxy_temp_path {dir}/proxy;
  fastcgi_temp_path {dir}/fastcgi;
  uwsgi_temp_path {dir}/uwsgi;
  scgi_temp_path {dir}/scgi;
  server {{
    listen 127.0.0.1:{port} default_server;
    root {root};
    index index.html index.htm index.nginx-debian.html;
    server_name _;
    location / {{
      try_files $uri $uri/ =404;
    }}
  }}
}}
"""


class DefaultNginx:
    """A default-like nginx serving `root` on 127.0.0.1:`port`, for as long as the block runs."""

    def __init__(self, scratch, root, port, workers, extra=""):
        self.directory = os.path.join(scratch, f"default-nginx-{port}")
        os.makedirs(self.directory)
        self.port = port
        self.config = os.path.join(self.directory, "nginx.conf")
        with open(self.config, "w") as f:
            f.write(DEFAULT_LIKE.format(workers=workers, dir=self.directory, port=port, root=root,
                                       extra=extra))

    def __enter__(self):
        self._process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", self.directory + "/", "-c", self.config],
            stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 10
        while True:
            try:
                if plain_status(self.port) == 200:
                    return self
            except OSError:
                pass
            if self._process.poll() is not None or time.monotonic() > deadline:
                raise RelayError(f"the default-like nginx did not start: "
                                 f"{self._process.stderr.read()}")
            time.sleep(0.05)

    def __exit__(self, *exc):
        self._process.send_signal(signal.SIGQUIT)
        try:
            self._process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()


def plain_status(port):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as connection:
        connection.sendall(f"GET /{CALENDAR_NAME} HTTP/1.0\r\nHost: localhost\r\n\r\n".encode())
        answer = b""
        while True:
            piece = connection.recv(65536)
            if not piece:
                break
            answer += piece
    return int(answer.split(b" ", 2)[1])


def wrk_rate(url, script, seconds, threads, connections):
    done = subprocess.run(["wrk", "-t", str(threads), "-c", str(connections), "-d", f"{seconds}s",
                           "-s", script, url], capture_output=True, text=True, timeout=seconds + 60)
    text = done.stdout
    rate = re.search(r"Requests/sec:\s*([\d.]+)", text)
    if done.returncode != 0 or not rate:
        raise RelayError(f"wrk {url}: {done.returncode} {text} {done.stderr}")
    if "Non-2xx" in text or "Socket errors" in text:
        say(f"wrk {url} reported errors:\n{text}")
    return float(rate.group(1))


# --- one relay, in its own network namespace ----------------------------------------------------


def timed_refreshes(relay, feed, make_body, count):
    """Milliseconds from the feed's last body byte to the calendar replaced, for `count`
    refreshes each of a body with a new tag; and from the request reaching the feed to that
    last byte (how long the body took to leave it)."""
    www = os.path.join(relay.state, "www")
    watcher = PublishWatcher(www)
    figures, downloads = [], []
    try:
        for number in range(1, count + 1):
            tag = f" [refresh {number}]"
            feed.serve(make_body(tag))
            sent_before = len(feed.sent_times)
            code, out, err = relay.refresh()
            if code != 0:
                raise RelayError(f"refresh answered {code}: {out!r} {err!r}")
            if len(feed.sent_times) <= sent_before:
                raise RelayError("the refresh fetched nothing")
            sent = feed.sent_times[-1]
            published = watcher.first_after(sent)
            with open(os.path.join(www, CALENDAR_NAME), "rb") as f:
                if tag.encode() not in f.read():
                    raise RelayError(f"the served calendar lacks {tag!r}")
            figures.append((published - sent) * 1000)
            downloads.append((sent - feed.request_times[-1]) * 1000)
    finally:
        watcher.close()
    return figures, downloads


def start_relay(state, launcher, feed, *extra):
    relay = Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--fresh", "1h", *extra,
                  launcher=launcher)
    relay.start()
    return relay


def memory_figures(relay):
    pid = relay.pid()
    nginx = [p for p in descendants(pid) if is_nginx(p)]
    own = status_kib(pid, "VmHWM")
    nginx_kib = [status_kib(p, "VmHWM") or 0 for p in nginx]
    return {"relay_kib": own, "nginx_kib": nginx_kib, "total_kib": own + sum(nginx_kib),
            "rss_now_kib": status_kib(pid, "VmRSS")}


def run_phase(name, launcher, options):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    scratch = tempfile.mkdtemp(prefix=f"relay-bench-{name}-")
    os.chmod(scratch, 0o711)  # nginx's unprivileged workers reach the state directories
    results = {"relay": name}
    relay = None
    try:
        count = options.refreshes
        # The fixture week, then nginx's rate on the calendar it published.
        with TimedFeed(week(tag=" [start]")) as feed:
            say(f"{name}: the week")
            relay = start_relay(os.path.join(scratch, "week"), launcher, feed)
            results["week_ms"], results["week_download_ms"] = timed_refreshes(
                relay, feed, lambda tag: week(tag=tag), count)
            results["week_memory"] = memory_figures(relay)
            results["rps"] = nginx_rates(relay, scratch, options)
            relay.stop()
            relay = None
        with TimedFeed(big_week(" [start]")) as feed:
            say(f"{name}: the week of 8 MiB ({len(feed.body)} bytes)")
            results["week_8mib_bytes"] = len(feed.body)
            relay = start_relay(os.path.join(scratch, "big"), launcher, feed)
            results["week_8mib_ms"], results["week_8mib_download_ms"] = timed_refreshes(
                relay, feed, big_week, count)
            relay.stop()
            relay = None
        with TimedFeed(week(tag=" [start]")) as feed:
            weeks = options.history_weeks
            say(f"{name}: --history all over {weeks} archived weeks")
            state = os.path.join(scratch, "history")
            files = os.path.join(scratch, "history-files")
            os.makedirs(files)
            began = time.monotonic()
            code, out, err = run_launcher("import", "--state", state,
                                          *history_files(files, weeks), launcher=launcher,
                                          timeout=1800)
            if code != 0:
                raise RelayError(f"import answered {code}: {err.strip()[-2000:]}")
            results["import_s"] = time.monotonic() - began
            relay = start_relay(state, launcher, feed, "--history", "all")
            results["history_ms"], results["history_download_ms"] = timed_refreshes(
                relay, feed, lambda tag: week(tag=tag), count)
            results["history_served"] = relay.status().get("history")
            results["history_bytes"] = os.path.getsize(os.path.join(state, "www", CALENDAR_NAME))
            results["memory"] = memory_figures(relay)
            # The engine's short-lived children, sampled while more refreshes run.
            sampler = ChildSampler(relay.pid())
            time.sleep(0.2)
            timed_refreshes(relay, feed, lambda tag: week(tag=" again" + tag), count)
            results["children"] = sampler.finish()
            relay.stop()
            relay = None
    finally:
        if relay is not None:
            try:
                relay.stop()
            except (RelayError, OSError, subprocess.SubprocessError) as error:
                say(f"{name}: stop failed: {error}")
        shutil.rmtree(scratch, ignore_errors=True)
    return results


def nginx_rates(relay, scratch, options):
    """Requests per second of the relay's nginx and of default-like ones on the same file,
    alternated, the median of each: the default-like with one worker as the relay's nginx has
    (the comparison), the same with the relay's disable_symlinks (what that rule costs), and
    with the stock `worker_processes auto` (for scale only: then the client may be the limit)."""
    script = os.path.join(scratch, "http10.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    www = os.path.join(relay.state, "www")
    servers = (("relay", 80), ("default", PLAIN_PORT), ("default_symlinks", PLAIN_PORT + 1),
               ("default_auto", PLAIN_PORT + 2))
    rounds = {key: [] for key, _ in servers}
    symlinks = "\n  disable_symlinks on from=$document_root;"
    with DefaultNginx(scratch, www, PLAIN_PORT, 1), \
            DefaultNginx(scratch, www, PLAIN_PORT + 1, 1, symlinks), \
            DefaultNginx(scratch, www, PLAIN_PORT + 2, "auto"):
        for _ in range(options.wrk_rounds):
            for key, port in servers:
                rounds[key].append(wrk_rate(f"http://127.0.0.1:{port}/{CALENDAR_NAME}", script,
                                            options.wrk_seconds, options.wrk_threads,
                                            options.wrk_connections))
    return {key: statistics.median(values) for key, values in rounds.items()} | \
        {"rounds": rounds, "file_bytes": os.path.getsize(os.path.join(www, CALENDAR_NAME))}


# --- the whole bench ----------------------------------------------------------------------------


def ensure_wrk():
    if shutil.which("wrk"):
        return
    say("wrk is missing: apt-get install -y wrk")
    if subprocess.run(["apt-get", "install", "-y", "wrk"]).returncode != 0:
        subprocess.run(["apt-get", "update"], check=True)
        subprocess.run(["apt-get", "install", "-y", "wrk"], check=True)


def retired_launcher(retired, directory):
    """A launcher of the retired relay run by this Python."""
    path = os.path.join(directory, "retired-calendar-relay")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nexec {sys.executable} {retired} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def phase_in_namespace(name, launcher, options):
    command = ["unshare", "--net", "--", sys.executable, os.path.abspath(__file__),
               "--phase", name, "--launcher", launcher, "--probe", options.probe,
               "--refreshes", str(options.refreshes), "--history-weeks",
               str(options.history_weeks), "--wrk-seconds", str(options.wrk_seconds),
               "--wrk-rounds", str(options.wrk_rounds), "--wrk-threads",
               str(options.wrk_threads), "--wrk-connections", str(options.wrk_connections)]
    done = subprocess.run(command, stdout=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise SystemExit(f"the {name} relay's run failed ({done.returncode})")
    return json.loads(done.stdout.strip().splitlines()[-1])


def median_text(values):
    return (f"**{statistics.median(values):.1f} ms** ("
            + ", ".join(f"{v:.1f}" for v in values) + ")")


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


def memory_text(result, weeks):
    memory, alone = result["memory"], result["week_memory"]
    nginx = " + ".join(mib(k) for k in memory["nginx_kib"])
    a_week = (memory["relay_kib"] - alone["relay_kib"]) / weeks
    return (f"relay **{mib(memory['relay_kib'])}**; with its nginx ({nginx})"
            f" **{mib(memory['total_kib'])}**; without the archive {mib(alone['relay_kib'])},"
            f" so {a_week / 1024:.3f} MiB a week")


def children_text(result):
    sampled = result["children"]
    if not sampled["peaks"]:
        return f"none caught ({sampled['children']} seen)"
    name, kib = sampled["peaks"][0]
    return f"**{mib(kib)}** ({name}; {len(sampled['peaks'])} children sampled)"


def rps_text(result):
    rps = result["rps"]
    return (f"relay **{rps['relay']:.0f}/s**, default-like **{rps['default']:.0f}/s**: ratio"
            f" **{rps['relay'] / rps['default']:.2f}** (the default-like with the relay's"
            f" `disable_symlinks`: {rps['default_symlinks']:.0f}/s; with the stock"
            f" `worker_processes auto`: {rps['default_auto']:.0f}/s)")


def table(results, options):
    cpp, retired = results.get("cpp"), results.get("retired")

    def cell(result, make):
        return make(result) if result else "not run"

    weeks = options.history_weeks
    rows = [
        ("1a. feed answer to published file: the week (fixture, this week)",
         lambda r: median_text(r["week_ms"]), TARGETS["week"]),
        (f"1b. the same: a week of 8 MiB",
         lambda r: median_text(r["week_8mib_ms"]), TARGETS["week_8mib"]),
        (f"1c. the same: `--history all` over {weeks} archived weeks",
         lambda r: median_text(r["history_ms"]), TARGETS["history"]),
        (f"2. peak resident set (VmHWM), {weeks} archived weeks, after start and"
         f" {options.refreshes} refreshes", lambda r: memory_text(r, weeks), TARGETS["memory"]),
        ("2. largest child's peak (sampled)", children_text, ""),
        ("3. nginx requests/s on the calendar, HTTP/1.0, one request a connection",
         rps_text, TARGETS["rps"]),
    ]
    lines = ["| row | C++ relay | retired relay | targets |", "|---|---|---|---|"]
    for title, make, target in rows:
        lines.append(f"| {title} | {cell(cpp, make)} | {cell(retired, make)} | {target} |")
    return "\n".join(lines)


def details(results):
    lines = []
    for name, result in results.items():
        served = result.get("history_served") or {}
        lines.append(
            f"{name}: 8 MiB week body {result['week_8mib_bytes']} bytes; history file"
            f" {result['history_bytes']} bytes, served {served.get('served')} weeks before the"
            f" current one (left out {len(served.get('leftOut') or [])}); import of the weeks"
            f" {result['import_s']:.1f} s; calendar file for nginx {result['rps']['file_bytes']}"
            f" bytes; wrk rounds {result['rps']['rounds']}; relay RSS now"
            f" {mib(result['memory']['rss_now_kib'])}; from the feed's request to its last byte"
            f" (median): the week {statistics.median(result['week_download_ms']):.1f} ms, 8 MiB"
            f" {statistics.median(result['week_8mib_download_ms']):.1f} ms, history"
            f" {statistics.median(result['history_download_ms']):.1f} ms; children's peaks"
            f" {result['children']['peaks'][:6]}")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cpp", help="the built C++ calendar-relay")
    parser.add_argument("--retired", default=os.path.join(HERE, "retired-relay", "calendar-relay"),
                        help="the retired relay (default bench/retired-relay/calendar-relay)")
    parser.add_argument("--probe", help="the built quillon-probe (required)")
    parser.add_argument("--only", choices=("cpp", "retired"), help="measure one relay only")
    parser.add_argument("--refreshes", type=int, default=5)
    parser.add_argument("--history-weeks", type=int, default=400)
    parser.add_argument("--wrk-seconds", type=int, default=5)
    parser.add_argument("--wrk-rounds", type=int, default=3)
    parser.add_argument("--wrk-threads", type=int, default=4)
    parser.add_argument("--wrk-connections", type=int, default=64)
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--phase", help=argparse.SUPPRESS)
    parser.add_argument("--launcher", help=argparse.SUPPRESS)
    parser.add_argument("--sample-children", type=int, help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.sample_children:
        sample_children(options.sample_children)
        return 0
    if not options.probe:
        parser.error("give the built quillon-probe with --probe PATH")
    options.probe = os.path.abspath(options.probe)
    use_probe(options.probe)
    if options.phase:
        print(json.dumps(run_phase(options.phase, options.launcher, options)))
        return 0
    if os.geteuid() != 0:
        raise SystemExit("run it as root: the relays serve port 80 in namespaces of their own")
    ensure_wrk()
    results = {}
    with tempfile.TemporaryDirectory(prefix="relay-bench-") as directory:
        launchers = {}
        if options.only != "retired":
            if not options.cpp:
                raise SystemExit("give the C++ relay with --cpp PATH")
            launchers["cpp"] = os.path.abspath(options.cpp)
        if options.only != "cpp":
            launchers["retired"] = retired_launcher(os.path.abspath(options.retired), directory)
        for name, launcher in launchers.items():
            results[name] = phase_in_namespace(name, launcher, options)
    if options.json:
        with open(options.json, "w") as f:
            json.dump(results, f, indent=1)
    print(f"machine: nproc {len(os.sched_getaffinity(0))}, {datetime.date.today()}, load average"
          f" {os.getloadavg()[0]:.1f}")
    print(table(results, options))
    print(details(results))
    return 0


if __name__ == "__main__":
    sys.exit(main())
