"""calendar-relay's commands and its life, without a library: what it refuses, what nginx
listens on and serves, one relay per state directory, nginx or the relay killed with SIGKILL,
the systemd unit's command, new options at a new start, and the out-of-date rule. Each case in a
network of its own, since all need loopback port 80 to themselves."""
import os
import re
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from calendar_servers import ipv6_loopback_available
from relay_driver import (FAST, LAUNCHER, ROOT, Relay, Scratch, check,
                          expect_one_line_refusal, get, main, run_launcher, served_reason)
from relay_feed import Feed
from relay_weeks import week, weeks_ago
from scenario_registry import scenarios

URL = "https://calendar.example/week/this.xml"
UNIT = os.path.join(ROOT, "relay", "calendar-relay.service")


def port_free(host="127.0.0.1", family=socket.AF_INET):
    with socket.socket(family, socket.SOCK_STREAM) as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind((host, 80))
            return True
        except OSError:
            return False


def bad_arguments(_):
    """Each bad command line: one line, exit 2, nothing started and no state made."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "state")
        not_pem = os.path.join(scratch, "not.pem")
        with open(not_pem, "w") as f:
            f.write("just text\n")
        big = os.path.join(scratch, "big.pem")
        with open(big, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\n" + "A" * (1 << 20) + "\n")
        fifo = os.path.join(scratch, "ca.fifo")
        os.mkfifo(fifo)
        s = ["--state", state]
        u = ["--upstream", URL, *s]
        cases = [
            ([], "start|run|import|refresh|status|stop|config"),
            (["restart", *s], "invalid choice"),
            (["start", *s], "--upstream"),
            (["start", "--offline", *u], "no --upstream"),
            (["start", "--offline", "--fresh", "1h", *s], "--fresh do not apply"),
            (["start", "--upstream", "ftp://calendar.example/week.xml", *s], "http(s)://host"),
            (["start", "--upstream", "https://calendar.example", *s], "http(s)://host"),
            (["start", "--upstream", "https://me:secret@calendar.example/w.xml", *s], "passwords"),
            (["start", "--upstream", 'https://calendar.example/w";include /etc/passwd;#', *s],
             "%-encoded"),
            (["start", "--upstream", "https://calendar.example/$host.xml", *s], "%-encoded"),
            (["start", "--upstream", "https://calendar.example/a b.xml", *s], "%-encoded"),
            (["start", "--upstream", "https://bad_host!/w.xml", *s], "not a host name"),
            (["start", "--upstream", "https://192.0.2.1/w.xml", *s], "needs a host name"),
            (["start", "--upstream", "http://[fe80::1%eth0]:8080/w.xml", *s], "zone ids"),
            (["start", "--upstream", "http://[fe80::1%25eth0]/w.xml", *s], "zone ids"),
            (["start", "--upstream", "https://calendar.example:99999/w.xml", *s], "port 99999"),
            (["start", *u, "--fresh", "soon"], "--fresh 'soon'"),
            (["start", *u, "--fresh", "0"], "--fresh '0'"),
            (["start", *u, "--fresh", "99999999999d"], "--fresh"),
            (["start", *u, "--stale", "400d"], "--stale '400d'"),
            (["start", *u, "--fresh", "2h", "--stale", "1h"], "longer than --fresh"),
            (["start", *u, "--retry", "2h"], "--retry '2h'"),
            (["start", *u, "--ca", "/nonexistent/ca.pem"], "/nonexistent/ca.pem"),
            (["start", *u, "--ca", "/dev/zero"], "not a regular file"),
            (["start", *u, "--ca", fifo], "not a regular file"),
            (["start", *u, "--ca", scratch], "not a regular file"),
            (["start", *u, "--ca", big], "larger than 1 MiB"),
            (["start", *u, "--ca", not_pem], "not a PEM file"),
            (["start", *u, "--calendar-zone", "America/New_York"], "go together"),
            (["start", *u, "--calendar-zone", "Mars/Olympus", "--terminal-zone", "UTC"],
             "Mars/Olympus"),
            (["start", *u, "--calendar-zone", "../../etc/passwd", "--terminal-zone", "UTC"],
             "is not a zone"),
            (["start", *u, "--calendar-zone", "UTC", "--terminal-zone", "UTC+25:00"], "shift"),
            (["start", *u, "--calendar-zone", "UTC", "--terminal-zone", "UTC+2"], "UTC+2"),
            (["start", *u, "--history", "-1"], "--history '-1'"),
            (["start", *u, "--history", "some"], "--history 'some'"),
            (["start", "--upstream", URL, "--state", '/tmp/a"b'], "does not take in a path"),
            (["start", *u, "--verbose"], "unrecognized arguments"),
            (["stop", "--upstream", URL, *s], "unrecognized arguments"),
            (["status", "--history", "3", *s], "unrecognized arguments"),
            (["import", *s], "FILE"),
            (["import", "/nonexistent/week.csv", *s], "/nonexistent/week.csv"),
        ]
        for arguments, words in cases:
            expect_one_line_refusal(arguments, words)
            check(not os.path.exists(os.path.join(state, "relay.pid")) and port_free(),
                  f"{arguments}: refused, yet something was started")
            if arguments[:1] == ["start"]:
                check(not os.path.exists(state), f"{arguments}: refused, yet the state was made")
        code, out, _ = run_launcher("--version")
        with open(os.path.join(ROOT, "VERSION")) as f:
            version = f.readline().strip()
        check(code == 0 and out.strip() == f"calendar-relay {version}", f"--version: {out!r}")
        print(f"{len(cases)} bad command lines refused")


def output_read_in_part(_):
    """A reader that stops early (calendar-relay status | head -1) ends the command quietly:
    no traceback, no line about the pipe; the status of a running relay and of a stopped one."""
    def with_reader_gone(*arguments):
        reading, writing = os.pipe()
        os.close(reading)
        try:
            done = subprocess.run([LAUNCHER, *arguments], stdout=writing,
                                  stderr=subprocess.PIPE, text=True, timeout=60)
        finally:
            os.close(writing)
        check(done.stderr == "", f"{arguments}: stderr {done.stderr!r}")

    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        os.makedirs(state)
        for arguments in (["--version"], ["--help"], ["status", "--state", state],
                          ["config", "--state", state]):
            with_reader_gone(*arguments)
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, *FAST):
            with_reader_gone("status", "--state", state)
            with_reader_gone("status", "--json", "--state", state)


def port_taken(_):
    """Another program on loopback port 80 (IPv4, then IPv6 alone): refused, nothing started."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        takers = [(socket.AF_INET, "127.0.0.1", "127.0.0.1")]
        if ipv6_loopback_available():
            takers.append((socket.AF_INET6, "::1", "[::1]"))
        for family, host, shown in takers:
            with socket.socket(family, socket.SOCK_STREAM) as taker:
                taker.bind((host, 80))
                taker.listen(1)
                expect_one_line_refusal(["start", "--upstream", feed.url, "--ca",
                                         feed.certificate, "--state", state],
                                        f"port 80 on {shown} is already taken by another program")
                check(not os.path.exists(os.path.join(state, "relay.pid")),
                      "refused, yet the relay was started")
        check(not feed.requests, "a refused start fetched the feed")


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


def loopback_and_paths(_):
    """nginx listens on loopback only; the calendar (with its length), the page and its picture
    are served, every other path is 404; terminals never cause a feed request; `stop` ends it
    and frees port 80."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        relay = Relay(state, "--upstream", feed.url, "--ca", feed.certificate).start()
        try:
            expected = ["127.0.0.1"] + (["::1"] if ipv6_loopback_available() else [])
            check(listening_on_port_80() == sorted(expected),
                  f"port 80 listeners {listening_on_port_80()}, expected {expected}")
            for version in ("HTTP/1.0", "HTTP/1.1"):
                status, headers, body = get(version=version)
                check(status == 200 and body == week() and headers.get("content-length") ==
                      str(len(body)) and headers.get("cache-control") == "no-store",
                      f"the calendar over {version}: {status} {headers}")
            if ipv6_loopback_available():
                check(get(address="::1")[2] == week(), "the calendar on [::1]")
            if os.geteuid() == 0:
                master = relay.status()["nginx"]["pid"]
                workers = [owner(pid) for pid in nginx_processes(master)[1:]]
                check(workers and all(uid != 0 for uid in workers),
                      f"nginx's workers run as {workers}")
            for path, kind in (("/", "text/html"), ("/week.svg", "image/svg+xml")):
                status, headers, body = get(path)
                check(status == 200 and headers["content-type"].startswith(kind) and body,
                      f"{path}: {status} {headers}")
            for path in ("/ffcal_week_this.xmlx", "/ffcal_week_this.xml/", "/FFCAL_WEEK_THIS.XML",
                         "/other/ffcal_week_this.xml", "/status.html", "/unavailable.txt",
                         "/nginx.conf", "/settings.json", "/relay.log", "/archive/"):
                check(get(path)[0] == 404, f"{path} answered {get(path)[0]}, expected 404")
            check(get("/../settings.json")[0] in (400, 404), "a path out of the root was served")
            check(get(method="POST")[0] != 200, "a POST was answered like a GET")
            asked = feed.request_count()
            for _ in range(20):
                get()
            check(feed.request_count() == asked,
                  f"20 terminals made {feed.request_count() - asked} feed requests")
            code, out, _ = run_launcher("status", "--state", state)
            check(code == 0 and "running (pid" in out and "terminals get: the calendar: 11 events"
                  in out, f"status: exit {code}, {out!r}")
        finally:
            relay.stop()
        check(not listening_on_port_80() and port_free(),
              f"after stop, port 80 is still held: {listening_on_port_80()}")
        code, out, _ = run_launcher("status", "--state", state)
        check(code == 3 and "not running" in out, f"status after stop: exit {code}, {out!r}")
        code, out, _ = run_launcher("stop", "--state", state)
        check(code == 0 and "not running" in out, f"a second stop: exit {code}, {out!r}")


def one_relay_per_state(_):
    """A second start from the same state directory is refused; so is a second relay from
    another one while the first holds port 80."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        options = ["--upstream", feed.url, "--ca", feed.certificate]
        with Relay(state, *options) as relay:
            expect_one_line_refusal(["start", "--state", state, *options], "already runs")
            expect_one_line_refusal(["start", "--state", os.path.join(scratch, "other"),
                                     *options], "port 80 on 127.0.0.1 is already taken")
            check(relay.status()["running"], "the first relay stopped")


def nginx_processes(master):
    found = [master]
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    text = f.read()
            except OSError:
                continue
            if int(text[text.rfind(")") + 2:].split()[1]) == master:
                found.append(int(name))
    return found


def owner(pid):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith("Uid:"))


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class OtherNginx:
    """An nginx that is not the relay's, on port 8080, which the relay must never end."""

    def __enter__(self):
        self.directory = tempfile.mkdtemp(prefix="other-nginx-")
        conf = os.path.join(self.directory, "nginx.conf")
        with open(conf, "w") as f:
            f.write(f"worker_processes 1; pid {self.directory}/nginx.pid; error_log"
                    f" {self.directory}/error.log; events {{}} http {{ access_log off; server"
                    " { listen 127.0.0.1:8080; return 204; } }\n")
        self.process = subprocess.Popen(["nginx", "-p", self.directory, "-c", conf, "-g",
                                         "daemon off;"], stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        return self

    def alive(self):
        return self.process.poll() is None

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait()
        shutil.rmtree(self.directory, ignore_errors=True)


def nginx_master_killed(_):
    """After kill -9 of nginx's master, the relay ends the workers left holding port 80,
    starts nginx again and serves as before; another nginx on the machine is left alone."""
    with Scratch() as scratch, Feed(week()) as feed, OtherNginx() as other:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate) as relay:
            master = relay.status()["nginx"]["pid"]
            old = nginx_processes(master)
            check(len(old) >= 2, f"nginx {master} has no worker: {old}")
            os.kill(master, signal.SIGKILL)
            facts = relay.wait_for(lambda f: f["nginx"]["restarts"] == 1 and f["nginx"]["pid"]
                                   not in (None, master), "nginx's restart")
            check(not any(alive(pid) for pid in old), f"old nginx processes live on: "
                                                      f"{[p for p in old if alive(p)]}")
            status, _, body = get()
            check(status == 200 and body == week(), f"after the restart: {status}")
            print(f"nginx {master} killed: the relay ended its {len(old) - 1} workers and started"
                  f" nginx {facts['nginx']['pid']}")
        check(other.alive(), "the relay ended an nginx that was not its own")


def relay_killed(_):
    """After kill -9 of the relay, its nginx ends too (no copy outlives the relay's checks),
    and status, stop and start recover; also after kill -9 of both the relay and nginx's
    master, whose workers then hold port 80 until the next start ends them."""
    with Scratch() as scratch, Feed(week()) as feed, OtherNginx() as other:
        state = os.path.join(scratch, "state")
        relay = Relay(state, "--upstream", feed.url, "--ca", feed.certificate).start()
        killed = time.monotonic()
        os.kill(relay.pid(), signal.SIGKILL)
        deadline = time.monotonic() + 60
        while not port_free() and time.monotonic() < deadline:
            time.sleep(0.1)
        check(port_free(), "a minute after the relay was killed its nginx still serves")
        print(f"relay killed: port 80 free again {time.monotonic() - killed:.1f} s later")
        code, out, _ = run_launcher("status", "--state", state)
        check(code == 3 and "not running" in out, f"status: exit {code}, {out!r}")
        relay.start()
        master = relay.status()["nginx"]["pid"]
        workers = nginx_processes(master)[1:]
        os.kill(master, signal.SIGKILL)
        os.kill(relay.pid(), signal.SIGKILL)
        time.sleep(0.5)
        check(any(alive(w) for w in workers) and not port_free(),
              "the workers did not outlive both (the case this checks is gone)")
        out = relay.start().start_output
        check(re.search(r"ended [0-9]+ nginx processes", out), f"start said {out!r}")
        check(not any(alive(w) for w in workers), "the old workers still run")
        check(get()[2] == week(), "the restarted relay does not serve")
        relay.stop()
        check(port_free() and other.alive(), "stop left port 80 held, or ended another nginx")


def unit_command(unit_text, options):
    """The command of the unit's ExecStart with the relay under test, and the environment the
    unit gives it: the options come from the environment file, never on the command line,
    where every local user could read the feed's key."""
    line = next(l for l in unit_text.splitlines() if l.startswith("ExecStart="))
    words = line[len("ExecStart="):].split()
    check(len(words) == 2 and words[0].endswith("/calendar-relay") and words[1] == "run",
          f"ExecStart is {line!r}")
    check("EnvironmentFile=" in unit_text, "the unit names no environment file")
    quoted = " ".join(shlex.quote(option) for option in options)
    return [LAUNCHER, "run"], {**os.environ, "CALENDAR_RELAY_OPTIONS": quoted}


def unit_runs_the_relay(_):
    """The shipped unit's command runs the relay in the foreground with a restart rule;
    status and stop find it as they find a relay that start started."""
    with open(UNIT) as f:
        unit = f.read()
    for needed in ("Restart=on-failure", "Type=notify", "EnvironmentFile=",
                   "KillMode=control-group"):
        check(needed in unit, f"the unit lacks {needed}")
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        command, environment = unit_command(unit, ["--upstream", feed.url, "--ca",
                                                   feed.certificate, "--state", state])
        service = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, env=environment)
        try:
            first = service.stdout.readline()
            check(first.startswith("calendar relay running"), f"run said {first!r}")
            code, out, _ = run_launcher("status", "--state", state)
            check(code == 0 and f"running (pid {service.pid})" in out, f"status: {out!r}")
            with open(f"/proc/{service.pid}/cmdline", "rb") as f:
                shown = f.read()
            check(feed.url.encode() not in shown, "the feed's URL is on the relay's command line")
            check(get()[2] == week(), "the unit's relay does not serve")
            code, out, _ = run_launcher("stop", "--state", state)
            check(code == 0 and "stopped" in out, f"stop: {code} {out!r}")
            check(service.wait(20) == 0, f"the relay ended with {service.returncode}")
            check(port_free(), "port 80 still held after stop")
        finally:
            if service.poll() is None:
                service.kill()
                service.wait()


def new_options_apply_at_once(_):
    """A new start applies its options at once, to the copy on disk too: the zones and the
    history even while the feed is down, and a shorter --stale."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        feed_options = ["--upstream", feed.url, "--ca", feed.certificate]
        with Relay(state, *feed_options):
            check(get()[2] == week(), "the plain week")
        feed.stop()
        zones = ["--calendar-zone", "America/New_York", "--terminal-zone", "Europe/Athens"]
        with Relay(state, *feed_options, *zones) as relay:
            status, _, body = get()
            check(status == 200 and b"3:30pm" in body and b"8:30am" not in body,
                  f"the copy on disk is not in the terminal's clock: {status} {body[:200]!r}")
            check(relay.status()["zones"]["terminal"] == "Europe/Athens", "status zones")
        time.sleep(2.2)
        with Relay(state, *feed_options, "--fresh", "1s", "--stale", "2s") as relay:
            status, _, body = get()
            check(status == 503 and b"longer than --stale" in body and
                  b"the last fetch failed" in body, f"a shorter --stale: {status} {body!r}")


def default_state_directory(_):
    """start, status, refresh and stop without --state use the default state directory
    (/var/lib/calendar-relay as root; here in a /var/lib of the test's own mount namespace)."""
    check(os.geteuid() == 0, "this case needs root")
    with Feed(week()) as feed:
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "tmpfs", "/var/lib"],
                       check=True)
        try:
            code, out, err = run_launcher("start", "--upstream", feed.url, "--ca",
                                          feed.certificate)
            check(code == 0 and "/var/lib/calendar-relay" in out, f"start: {code} {err!r}")
            code, out, _ = run_launcher("status")
            check(code == 0 and "running (pid" in out, f"status: {code} {out!r}")
            code, out, _ = run_launcher("refresh")
            check(code == 0 and out.startswith("published: the calendar"), f"refresh: {out!r}")
            code, out, _ = run_launcher("stop")
            check(code == 0 and "stopped (/var/lib/calendar-relay)" in out, f"stop: {out!r}")
            code, text, _ = run_launcher("config")
            check(code == 0 and 'root "/var/lib/calendar-relay/www";' in text, "config")
        finally:
            run_launcher("stop")
            subprocess.run(["umount", "/var/lib"])


def config_passes_nginx_test(_):
    """`config` prints the configuration the relay runs nginx with, which nginx -t accepts."""
    with Scratch() as scratch:
        state = os.path.join(scratch, "own-nginx")
        for folder in ("www", "nginx-temp"):
            os.makedirs(os.path.join(state, folder))
        code, text, err = run_launcher("config", "--state", state)
        check(code == 0 and "listen 127.0.0.1:80 backlog=4096;" in text and
              f'root "{state}/www";' in text, f"config: {code} {err!r}")
        conf = os.path.join(state, "nginx.conf")
        with open(conf, "w") as f:
            f.write(text)
        test = subprocess.run(["nginx", "-t", "-p", state + "/", "-c", conf, "-e",
                               os.path.join(state, "error.log")], capture_output=True, text=True)
        check(test.returncode == 0, f"nginx -t refused the printed configuration: {test.stderr}")


def out_of_date_gives_503(_):
    """A calendar whose week is over is never served: the feed's old week is refused, and the
    calendar's path answers 503 with the reason in one line; so does a copy whose last good
    fetch is older than --stale, while the feed fails."""
    with Scratch() as scratch, Feed(week(weeks_ago(3))) as feed:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, *FAST[:4], "--stale", "3s") as relay:
            status, headers, body = get()
            check(status == 503 and b"not this week" in body and body.count(b"\n") == 1 and
                  headers["content-length"] == str(len(body)),
                  f"an old week: {status} {body!r}")
            print(f"an old week: 503 {body.decode().strip()}")
            feed.serve(week())
            relay.wait_for(lambda f: served_reason(f)[0] == 200, "this week's fetch", 10)
            feed.answer(503)
            facts = relay.wait_for(lambda f: served_reason(f)[0] == 503, "--stale", 15)
            reason = served_reason(facts)[1]
            check("longer than --stale" in reason and "HTTP 503" in reason, reason)
            check(get()[0] == 503, "the calendar is still served")
            print(f"the feed failing past --stale: 503 {reason}")


CASES = scenarios(bad_arguments, output_read_in_part, port_taken, loopback_and_paths, one_relay_per_state,
                  nginx_master_killed, relay_killed, unit_runs_the_relay,
                  new_options_apply_at_once, default_state_directory, config_passes_nginx_test,
                  out_of_date_gives_503,
                  timeout=300, own_network=True, platforms=("linux",))

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
