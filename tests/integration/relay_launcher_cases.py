"""calendar-relay itself, without a library: what it refuses, what nginx listens on, how many
times the feed is asked, and the configuration it prints. Each case runs in a network of its
own (all but config_output need loopback port 80 to themselves)."""
import argparse
import concurrent.futures
import os
import socket
import subprocess
import sys
import threading
import time

from calendar_servers import ipv6_loopback_available
from harness_driver import run_scenario
from relay_driver import Relay, RelayError, get, run_launcher
from relay_feed import Feed
from relay_scenarios import PAST_FRESH_S, Scratch, week_text
from scenario_registry import answer_list, scenarios

URL = "https://calendar.example/week/this.xml"


def port_free(host, family):
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((host, 80))
            return True
        except OSError:
            return False


def expect_refusal(arguments, words, state):
    status, out, err = run_launcher(*arguments)
    lines = err.splitlines()
    if status != 2 or len(lines) != 1 or not lines[0].startswith("calendar-relay: ") \
            or words not in lines[0]:
        raise RelayError(f"{arguments}: exit {status}, stderr {err!r}; expected 2 and one line"
                         f" naming {words!r}")
    if os.path.exists(os.path.join(state, "nginx.pid")) or not port_free("127.0.0.1", socket.AF_INET):
        raise RelayError(f"{arguments}: refused, yet something was started")


def bad_arguments(_):
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        not_pem = os.path.join(scratch, "not.pem")
        with open(not_pem, "w") as f:
            f.write("just text\n")
        s = ["--state", state]
        cases = [
            ([], "start|stop|status|config"),
            (["start", *s], "--upstream"),
            (["restart", *s], "invalid choice"),
            (["start", "--upstream", "ftp://calendar.example/week.xml", *s], "http(s)://host[:port]/path"),
            (["start", "--upstream", "https://calendar.example", *s], "http(s)://host[:port]/path"),
            (["start", "--upstream", "calendar.example/week.xml", *s], "http(s)://host[:port]/path"),
            (["start", "--upstream", "https://calendar.example:99999/w.xml", *s], "port 99999"),
            (["start", "--upstream", "https://me:secret@calendar.example/w.xml", *s], "passwords"),
            (["start", "--upstream", 'https://calendar.example/w";include /etc/passwd;#', *s],
             "%-encoded"),
            (["start", "--upstream", "https://calendar.example/$host.xml", *s], "%-encoded"),
            (["start", "--upstream", "https://calendar.example/a b.xml", *s], "%-encoded"),
            (["start", "--upstream", "https://bad_host!/w.xml", *s], "not a host name"),
            (["start", "--upstream", "https://192.0.2.1/w.xml", *s], "needs a host name"),
            (["start", "--upstream", URL, "--fresh", "soon", *s], "--fresh 'soon'"),
            (["start", "--upstream", URL, "--fresh", "0", *s], "--fresh '0'"),
            (["start", "--upstream", URL, "--stale", "400d", *s], "--stale '400d'"),
            (["start", "--upstream", URL, "--ca", "/nonexistent/ca.pem", *s], "/nonexistent/ca.pem"),
            (["start", "--upstream", URL, "--ca", not_pem, *s], "not a PEM"),
            (["start", "--upstream", URL, "--state", '/tmp/a"b'], "cannot take in a path"),
            (["start", "--upstream", URL, "--verbose", *s], "unrecognized arguments"),
            (["stop", "--upstream", URL, *s], "unrecognized arguments"),
            (["config", "--upstream", URL, "--windows", *s], "--ca"),
        ]
        for arguments, words in cases:
            expect_refusal(arguments, words, state)
        print(f"{len(cases)} bad command lines refused")


def port_taken(_):
    """Another program on loopback port 80 (IPv4, then IPv6 alone): refused, nothing started."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        takers = [(socket.AF_INET, "127.0.0.1", "127.0.0.1")]
        if ipv6_loopback_available():
            takers.append((socket.AF_INET6, "::1", "[::1]"))
        for family, host, shown in takers:
            with socket.socket(family, socket.SOCK_STREAM) as taker:
                taker.bind((host, 80))
                taker.listen(1)
                status, out, err = run_launcher("start", "--upstream", URL, "--state", state)
                if status != 2 or err.strip() != \
                        f"calendar-relay: port 80 on {shown} is already taken by another program":
                    raise RelayError(f"port 80 taken on {shown}: exit {status}, stderr {err!r}")
                if os.path.exists(os.path.join(state, "nginx.pid")):
                    raise RelayError("refused, yet nginx was started")


def listening_on_port_80():
    """The local addresses of every listening TCP socket on port 80, from /proc/net/tcp{,6}."""
    found = []
    for name in ("tcp", "tcp6"):
        path = f"/proc/net/{name}"
        if not os.path.exists(path):
            continue
        with open(path) as table:
            for row in list(table)[1:]:
                local, state = row.split()[1], row.split()[3]
                address, port = local.split(":")
                if state == "0A" and int(port, 16) == 80:
                    raw = bytes.fromhex(address)
                    # The kernel writes each 32-bit word in host (little-endian) order.
                    words = b"".join(raw[i:i + 4][::-1] for i in range(0, len(raw), 4))
                    family = socket.AF_INET if name == "tcp" else socket.AF_INET6
                    found.append(socket.inet_ntop(family, words))
    return sorted(found)


def loopback_only(_):
    """nginx listens on loopback only, answers 404 beside the calendar's path, says how it is,
    and `stop` ends it and frees port 80."""
    with Scratch() as scratch, Feed(week_text()) as feed:
        state = os.path.join(scratch, "state")
        relay = Relay(state, feed.url, "--ca", feed.certificate).start()
        try:
            expected = ["127.0.0.1"] + (["::1"] if ipv6_loopback_available() else [])
            if listening_on_port_80() != sorted(expected):
                raise RelayError(f"port 80 listeners {listening_on_port_80()}, expected {expected}")
            status, out, _ = run_launcher("status", "--state", state)
            if status != 0 or "running (pid" not in out or f"upstream: {feed.url}" not in out \
                    or "never (no copy yet)" not in out:
                raise RelayError(f"status before any fetch: exit {status}, {out!r}")
            for path in ("/", "/ffcal_week_this.xmlx", "/ffcal_week_this.xml/", "/FFCAL_WEEK_THIS.XML",
                         "/other/ffcal_week_this.xml", "/calendar", "/last-answer"):
                if get(path)[0] != 404:
                    raise RelayError(f"{path} answered {get(path)[0]}, expected 404")
            for version in ("HTTP/1.0", "HTTP/1.1"):
                if get(version=version)[0] != 200:
                    raise RelayError(f"the calendar over {version} answered {get(version=version)[0]}")
            if get(method="POST")[0] == 200:
                raise RelayError("a POST to the calendar's path was answered like a GET")
            if feed.request_count() != 1:
                raise RelayError(f"the feed was asked {feed.request_count()} times")
            status, out, _ = run_launcher("status", "--state", state)
            if "calendar last fetched: 20" not in out or "last answer from the feed: HTTP 200" not in out:
                raise RelayError(f"status after a fetch: {out!r}")
        finally:
            relay.stop()
        if listening_on_port_80() or not port_free("127.0.0.1", socket.AF_INET):
            raise RelayError(f"after stop, port 80 is still held: {listening_on_port_80()}")
        status, out, _ = run_launcher("status", "--state", state)
        if status != 3 or "not running" not in out:
            raise RelayError(f"status after stop: exit {status}, {out!r}")
        status, out, _ = run_launcher("stop", "--state", state)
        if status != 0 or "not running" not in out:
            raise RelayError(f"a second stop: exit {status}, {out!r}")


def config_output(_):
    """`config` prints what nginx -t accepts, for this machine and for nginx for Windows."""
    with Scratch() as scratch, Feed(week_text()) as feed:
        state = os.path.join(scratch, "own-nginx")
        os.makedirs(state)
        status, text, err = run_launcher("config", "--upstream", feed.url, "--ca", feed.certificate,
                                         "--state", state)
        if status != 0 or "listen 127.0.0.1:80;" not in text or feed.url not in text:
            raise RelayError(f"config: exit {status}, {err!r}")
        conf = os.path.join(state, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        test = subprocess.run(["nginx", "-t", "-p", state + "/", "-c", conf, "-e",
                               os.path.join(state, "error.log")], capture_output=True, text=True)
        if test.returncode != 0:
            raise RelayError(f"nginx -t refused the printed configuration: {test.stderr}")
        status, text, err = run_launcher("config", "--upstream", feed.url, "--windows", "--ca",
                                         "C:\\relay\\ca.pem", "--state", "C:\\relay")
        if status != 0 or "unix:" in text or "\nuser " in text or "127.0.0.1:8181" not in text \
                or '"C:/relay/ca.pem"' not in text or "\\" in text:
            raise RelayError(f"config --windows: exit {status}, {err!r}")
        if feed.request_count():
            raise RelayError("printing the configuration asked the feed")



def concurrent_gets(count):
    """`count` requests at once, released together: the answers' (status, copy, body)."""
    barrier = threading.Barrier(count)

    def one(_):
        barrier.wait()
        status, headers, body = get()
        return status, headers.get("x-calendar-copy"), body

    with concurrent.futures.ThreadPoolExecutor(count) as pool:
        return list(pool.map(one, range(count)))


def one_fetch_for_many(_):
    """16 requests at once make one feed request; another within --fresh makes none; 16 at once
    past --fresh make one more."""
    with Scratch() as scratch, Feed(week_text()) as feed:
        feed.answer(200, delay_s=1.0)  # every request arrives while the first is in flight
        with Relay(os.path.join(scratch, "state"), feed.url, "--ca", feed.certificate,
                   "--fresh", "2s"):
            answers = concurrent_gets(16)
            first = feed.request_count()
            if any(status != 200 or body != feed.body for status, _, body in answers):
                raise RelayError(f"16 clients got {[a[:2] for a in answers]}")
            again = get()
            second = feed.request_count() - first
            print(f"16 concurrent clients: {first} feed request(s); one more within --fresh:"
                  f" {second} (copy {again[1].get('x-calendar-copy')})")
            if first != 1 or second != 0 or again[1].get("x-calendar-copy") != "HIT":
                raise RelayError("the relay did not make one feed request for all")
            time.sleep(PAST_FRESH_S)
            answers = concurrent_gets(16)
            third = feed.request_count() - first
            print(f"16 concurrent clients past --fresh: {third} feed request(s)")
            if third != 1 or any(status != 200 or body != feed.body for status, _, body in answers):
                raise RelayError(f"past --fresh, 16 clients made {third} feed requests")


# Each in a network of its own: all but config_output need loopback port 80 to themselves.
CASES = scenarios(bad_arguments, port_taken, loopback_only, config_output, one_fetch_for_many,
                  timeout=300, own_network=True)


def main():
    if answer_list(CASES):
        return 0
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    options = parser.parse_args()
    return run_scenario(CASES, options.case, options)


if __name__ == "__main__":
    sys.exit(main())
