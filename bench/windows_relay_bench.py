#!/usr/bin/env python3
"""The Windows relay under Wine measured by hand, beside the Linux relay on the same machine:
requests per second on the served week at 16 and 256 connections (one request a connection,
as the library asks), the time from the feed's answer to the calendar served, for a week and
for 8 MiB, and the relay's memory when idle. It prints figures and asserts no timing; CI never
runs it.

Usage (as root, from the top of the tree, after building calendar-relay in the linux-release
and win64 trees and `source scripts/wine-env; wine_prepare`):

  unshare --net --mount -- tests/support/in_own_network --wine tests/support/with_windows_trust \
      python3 bench/windows_relay_bench.py --linux build/linux-release/bin/calendar-relay \
      --windows build/win64/bin/calendar-relay.exe --probe build/linux-release/bin/quillon-probe

Here "served" is seen from outside, as a terminal sees it: the first GET of the calendar's path
that returns the new answer (asked in a loop), so both relays are measured alike; the Linux
figure thus includes nginx's reading of the renamed file. Memory is the resident size of the
relay's processes (with its nginx on Linux, the Wine process on Windows) after a minute idle.
"""
import argparse
import json
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
sys.path.insert(0, HERE)

from relay_bench import (WRK_SCRIPT, TimedFeed, big_week, ensure_wrk, say, status_kib,  # noqa
                         wrk_rate, descendants)
from relay_driver import Relay, RelayError, use_probe  # noqa: E402
from relay_weeks import week  # noqa: E402

CALENDAR = "/ffcal_week_this.xml"
WRAPPER = os.path.join(ROOT, "tests", "support", "windows_relay")


def fetch_calendar():
    with socket.create_connection(("127.0.0.1", 80), timeout=30) as connection:
        connection.sendall(f"GET {CALENDAR} HTTP/1.0\r\nHost: localhost\r\n\r\n".encode())
        pieces = []
        while True:
            piece = connection.recv(1 << 20)
            if not piece:
                break
            pieces.append(piece)
    return b"".join(pieces)


def served_after(tag, limit_s=60):
    """The monotonic time the calendar's path first answers with `tag`."""
    deadline = time.monotonic() + limit_s
    wanted = tag.encode()
    while time.monotonic() < deadline:
        if wanted in fetch_calendar():
            return time.monotonic()
    raise RelayError(f"{tag!r} was not served within {limit_s} s")


def answer_to_served(relay, feed, make_body, count):
    """Milliseconds from the feed's last body byte to the calendar's path serving it, asked in
    a loop from before the refresh (whose own wait for the status would add to it)."""
    figures = []
    for number in range(1, count + 1):
        tag = f" [refresh {number}]"
        feed.serve(make_body(tag))
        sent_before = len(feed.sent_times)
        seen = []
        watcher = threading.Thread(target=lambda: seen.append(served_after(tag)))
        watcher.start()
        code, out, err = relay.refresh()
        watcher.join()
        if code != 0 or len(feed.sent_times) <= sent_before or not seen:
            raise RelayError(f"refresh answered {code}: {out!r} {err!r}")
        figures.append((seen[0] - feed.sent_times[-1]) * 1000)
    return figures


def relay_processes(name, relay):
    """The Unix processes of the relay: the relay and its nginx on Linux; the Wine process of
    calendar-relay.exe run on Windows."""
    if name == "linux":
        pid = relay.pid()
        return [pid, *descendants(pid)]
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(word.endswith(b"calendar-relay.exe") for word in words) and b"run" in words:
            found.append(int(entry))
    return found


def measure(name, launcher, options, scratch):
    results = {"relay": name}
    script = os.path.join(scratch, "http10.lua")
    with open(script, "w") as f:
        f.write(WRK_SCRIPT)
    with TimedFeed(week(tag=" [start]")) as feed:
        relay = Relay(os.path.join(scratch, f"{name}-week"), "--upstream", feed.url, "--ca",
                      feed.certificate, "--fresh", "1h", launcher=launcher).start()
        try:
            results["week_ms"] = answer_to_served(relay, feed, lambda tag: week(tag=tag),
                                                  options.refreshes)
            for connections in (16, 256):
                rates = [wrk_rate(f"http://127.0.0.1{CALENDAR}", script, options.wrk_seconds,
                                  2, connections) for _ in range(options.wrk_rounds)]
                results[f"rps_{connections}"] = rates
            say(f"{name}: idle for {options.idle_s} s")
            time.sleep(options.idle_s)
            processes = relay_processes(name, relay)
            results["idle_rss_kib"] = sum(status_kib(pid, "VmRSS") or 0 for pid in processes)
            results["processes"] = len(processes)
        finally:
            relay.stop()
    with TimedFeed(big_week(" [start]")) as feed:
        results["big_bytes"] = len(feed.body)
        relay = Relay(os.path.join(scratch, f"{name}-big"), "--upstream", feed.url, "--ca",
                      feed.certificate, "--fresh", "1h", launcher=launcher).start()
        try:
            results["week_8mib_ms"] = answer_to_served(relay, feed, big_week, options.refreshes)
        finally:
            relay.stop()
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--linux", required=True, help="the native calendar-relay")
    parser.add_argument("--windows", required=True, help="calendar-relay.exe")
    parser.add_argument("--probe", required=True)
    parser.add_argument("--refreshes", type=int, default=5)
    parser.add_argument("--wrk-seconds", type=int, default=5)
    parser.add_argument("--wrk-rounds", type=int, default=3)
    parser.add_argument("--idle-s", type=int, default=60)
    options = parser.parse_args()
    ensure_wrk()
    use_probe(options.probe)
    os.environ["WINDOWS_RELAY_EXE"] = os.path.abspath(options.windows)
    figures = []
    with tempfile.TemporaryDirectory(prefix="windows-relay-bench-") as scratch:
        os.chmod(scratch, 0o711)
        for name, launcher in (("linux", os.path.abspath(options.linux)), ("windows", WRAPPER)):
            say(f"== {name}")
            figures.append(measure(name, launcher, options, scratch))
    print(json.dumps(figures))
    print("| | Linux relay (nginx) | Windows relay under Wine |")
    print("|---|---|---|")
    rows = [("requests/s, 16 connections", "rps_16", "{:.0f}"),
            ("requests/s, 256 connections", "rps_256", "{:.0f}"),
            ("feed answer to served, a week (ms)", "week_ms", "{:.1f}"),
            ("feed answer to served, 8 MiB (ms)", "week_8mib_ms", "{:.1f}")]
    for label, key, shape in rows:
        cells = [shape.format(statistics.median(result[key])) for result in figures]
        print(f"| {label} | " + " | ".join(cells) + " |")
    cells = [f"{result['idle_rss_kib'] / 1024:.1f} MiB ({result['processes']} processes)"
             for result in figures]
    print("| memory when idle | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    sys.exit(main())
