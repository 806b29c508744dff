"""A new user's road on Windows, from the zip and the host guide, under Wine: the relay installed
as a service by the guide's own `install` line (only the feed's URL is ours), the checker of
each architecture saying "Quillon read the calendar", the page; the 503 road, with the relay's
reason and the library's message; port 80 held by another program; and `uninstall`, then
`uninstall --purge`; and with the MSI: installed, the same `install` line run from Program
Files, and the MSI's removal taking the service with the program.

  check_windows_road.py ZIP [--msi MSI]

Run it in a network, a wineserver and a CA bundle of its own:
unshare --net --mount tests/support/in_own_network --wine tests/support/with_windows_trust ...
(the feed's CA joins the machine's store, as the guide says to do with a private CA).
"""
import argparse
import datetime
import http.server
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zipfile

from release_checks import ROOT, run_checks

sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from relay_driver import get  # noqa: E402
from relay_feed import Feed  # noqa: E402
from relay_week_rules import many_weeks_csv  # noqa: E402
from relay_weeks import this_monday, week  # noqa: E402

COMMAND_LIMIT_S = 200
STATE = "drive_c/ProgramData/calendar-relay"
PROGRAM_FILES = "drive_c/Program Files/calendar-relay"
SERVICE_KEY = "HKLM\\System\\CurrentControlSet\\Services\\calendar-relay"
EVENT_SOURCE_KEY = SERVICE_KEY.replace("calendar-relay", "EventLog\\Application\\calendar-relay")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(program, *arguments, cwd=None):
    """(exit status, output) of one Windows program, its output through a file: a service the
    first Wine program of a wineserver starts would hold a pipe open."""
    environment = dict(os.environ, WINEDEBUG="-all", no_proxy="localhost,127.0.0.1,::1",
                       NO_PROXY="localhost,127.0.0.1,::1")
    environment.pop("DISPLAY", None)
    with tempfile.TemporaryFile("w+", errors="replace") as output:
        process = subprocess.Popen(["wine", program, *arguments], cwd=cwd, env=environment,
                                   stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        try:
            code = process.wait(COMMAND_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = None
        output.seek(0)
        text = output.read().replace("\r\n", "\n")
    print(f"  $ {os.path.basename(program)} {' '.join(arguments)}  -> {code}")
    for line in text.splitlines():
        print(f"    {line}")
    return code, text


def trust(certificate):
    """The feed's CA in the machine's store: the bundle Wine's store is read from."""
    with open(certificate) as f, open(os.environ["WINDOWS_RELAY_TRUST"], "a") as bundle:
        bundle.write("\n" + f.read())


def guide_install_line(guide):
    """The guide's `install` line of its three steps, as words."""
    with open(guide) as f:
        for line in f:
            if line.strip().startswith("calendar-relay.exe install "):
                return shlex.split(line.strip())[1:]
    raise AssertionError("the host guide gives no calendar-relay.exe install line")


class PortHolder:
    """Another program's web server on 127.0.0.1:80, for other URLs."""

    def __enter__(self):
        self.server = http.server.HTTPServer(("127.0.0.1", 80),
                                             http.server.SimpleHTTPRequestHandler)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *exc):
        self.server.shutdown()
        self.server.server_close()


class Road:
    def __init__(self, archive, scratch, feed):
        with zipfile.ZipFile(archive) as unpacked:
            unpacked.extractall(scratch)
            top = unpacked.namelist()[0].split("/")[0]
        self.root = os.path.join(scratch, top)
        self.feed = feed
        self.relay = os.path.join(self.root, "x64", "calendar-relay.exe")
        self.prefix = os.environ["WINEPREFIX"]
        # The terminals' libraries folders, one of each kind, with the DLLs copied in (step 1).
        self.libraries = {}
        for arch in ("x86", "x64"):
            folder = os.path.join(scratch, f"terminal-{arch}", "Libraries")
            os.makedirs(folder)
            for dll in ("Corvanth.dll", "Quillon.dll"):
                shutil.copy(os.path.join(self.root, arch, dll), folder)
            self.libraries[arch] = folder

    def install_words(self):
        words = guide_install_line(os.path.join(self.root, "host-guide.md"))
        at = words.index("--upstream")
        words[at + 1] = self.feed.url
        return words

    def command(self, *arguments):
        return wine(self.relay, *arguments, cwd=os.path.dirname(self.relay))

    def checker(self, arch):
        return wine(os.path.join(self.root, arch, "quillon-check.exe"),
                    windows_path(self.libraries[arch]))

    def three_steps(self):
        """Step 2 as the guide writes it, then step 3 for both kinds of terminal."""
        code, out = self.command(*self.install_words())
        problems = [] if code == 0 and "serves the calendar" in out else \
            [f"install answered {code}: {out!r}"]
        if problems:
            return problems
        for arch in ("x86", "x64"):
            code, out = self.checker(arch)
            if code != 0 or "Quillon read the calendar" not in out:
                problems.append(f"{arch}\\quillon-check.exe answered {code}: {out[-600:]!r}")
        return problems

    def service_answers(self):
        """Installed: the status, the calendar, the page and its picture, the access to the
        state, stop and start again through the service manager."""
        problems = []
        code, out = self.command("status")
        if code != 0 or "running" not in out.splitlines()[0]:
            problems.append(f"status answered {code}: {out!r}")
        # The week, in the terminal's clock the guide's line names.
        status, _, body = get()
        if status != 200 or b"Retail Sales m/m" not in body or b"</weeklyevents>" not in body:
            problems.append(f"the calendar's path answered {status} with {body[:200]!r}")
        status, headers, page = get("/")
        if status != 200 or "text/html" not in headers.get("content-type", ""):
            problems.append(f"the page answered {status} {headers}")
        # An import of past weeks, from an administrator's prompt: the running service reads its
        # archive again through its control pipe.
        csv = os.path.join(os.path.dirname(self.root), "past.csv")
        with open(csv, "w") as f:
            f.write(many_weeks_csv(2))
        code, out = self.command("import", windows_path(csv))
        if code != 0 or "events added" not in out:
            problems.append(f"import answered {code}: {out!r}")
        first = (this_monday() - datetime.timedelta(weeks=2)).isoformat()
        deadline = time.monotonic() + 20
        while True:
            code, out = self.command("status")
            if re.search(rf"^archive: .* from {first} ", out, re.MULTILINE) or \
                    time.monotonic() > deadline:
                break
            time.sleep(0.5)
        if not re.search(rf"^archive: .* from {first} ", out, re.MULTILINE):
            problems.append(f"the running service does not count the weeks from {first}: {out!r}")
        for step in (("stop",), ("start",)):
            began = time.monotonic()
            code, out = self.command(*step)
            print(f"  {step[0]} took {time.monotonic() - began:.1f} s")
            if code != 0:
                problems.append(f"{step[0]} answered {code}: {out!r}")
        if get()[0] != 200:
            problems.append("the calendar is not served after stop and start")
        if not os.path.isfile(os.path.join(self.prefix, PROGRAM_FILES, "calendar-relay.exe")):
            problems.append("install put no program into Program Files")
        # What install set in the service manager and the Event Log: the program alone on the
        # service's command line (no option, no key), an account other than LocalSystem, and
        # automatic start. (Wine takes the recovery install sets but keeps it nowhere to see.)
        code, out = wine("reg", "query", SERVICE_KEY)
        if code != 0 or "--service" not in out or "--upstream" in out or \
                "LocalSystem" in out or not re.search(r"Start\s+REG_DWORD\s+0x2\b", out):
            problems.append(f"the service's registration: {out!r}")
        code, out = wine("reg", "query", EVENT_SOURCE_KEY)
        if code != 0 or "EventMessageFile" not in out:
            problems.append(f"the Event Log's source is not registered: {out!r}")
        return problems

    def no_calendar_road(self):
        """A feed that answers 503 from the start: the relay serves its own 503 with the
        reason, which the checker quotes beside the library's message; exit status 3."""
        problems = []
        self.command("uninstall", "--purge")
        self.feed.answer(status=503)
        code, out = self.command(*self.install_words())
        if code != 0 or "serves 503" not in out:
            return [f"install on a failing feed answered {code}: {out!r}"]
        code, out = self.checker("x64")
        if code != 3 or not re.search(r'the calendar relay answered 503: "no calendar yet: '
                                      r'[^"]*HTTP 503', out):
            problems.append(f"the checker on the relay's 503 answered {code}: {out[-800:]!r}")
        if "the library showed the message" not in out:
            problems.append("the checker does not show the library's message")
        self.feed.answer()
        return problems

    def port_80_taken(self):
        """Another program holds port 80: install says so in one line, exit 2, and registers
        nothing; it installs once the port is free."""
        self.command("uninstall", "--purge")
        with PortHolder():
            code, out = self.command(*self.install_words())
            lines = [line for line in out.splitlines() if line.strip()]
            problems = [] if code == 2 and len(lines) == 1 and "port 80" in lines[0] and \
                "taken" in lines[0] else [f"install beside port 80's holder: {code} {out!r}"]
            code, out = self.command("status")
            if code != 3:
                problems.append(f"something runs after the refused install: {code} {out!r}")
        return problems

    def removal(self):
        """uninstall keeps the state and says where; --purge removes it; the program goes."""
        code, out = self.command(*self.install_words())
        if code != 0:
            return [f"install answered {code}: {out!r}"]
        problems = []
        state = os.path.join(self.prefix, STATE)
        code, out = self.command("uninstall")
        if code != 0 or "C:\\ProgramData\\calendar-relay" not in out or \
                not os.path.isdir(os.path.join(state, "archive")):
            problems.append(f"uninstall answered {code}: {out!r}")
        if get_or_none() is not None:
            problems.append("port 80 still answers after uninstall")
        if os.path.exists(os.path.join(self.prefix, PROGRAM_FILES, "calendar-relay.exe")):
            problems.append("uninstall left the program in Program Files")
        if wine("reg", "query", SERVICE_KEY)[0] == 0:
            problems.append("uninstall left the service registered")
        code, out = self.command("uninstall", "--purge")
        if code != 0 or os.path.exists(state):
            problems.append(f"uninstall --purge answered {code}, the state "
                            f"{'is still there' if os.path.exists(state) else 'is gone'}")
        return problems


    def msi_road(self, msi):
        """The MSI, then the guide's install line from Program Files (the program installs
        itself where it already is); the MSI's files put in again over the running service,
        which runs again after; msiexec /x removes the program and the service and keeps the
        state."""
        code, out = wine("msiexec", "/qn", "/i", windows_path(msi))
        if code != 0:
            return [f"msiexec /i answered {code}: {out!r}"]
        installed = os.path.join(self.prefix, PROGRAM_FILES, "calendar-relay.exe")
        code, out = wine(installed, *self.install_words(),
                         cwd=os.path.dirname(installed))
        problems = [] if code == 0 and "serves the calendar" in out else \
            [f"install from Program Files answered {code}: {out!r}"]
        before = re.search(r"running \(pid (\d+)\)", out)
        if get_or_none() is None or get()[0] != 200:
            problems.append("the calendar is not served after the MSI and install")
        # The MSI again over the running service, its files replaced (as an upgrade replaces
        # them): the service is stopped for it and started again with what it keeps.
        code, out = wine("msiexec", "/qn", "/i", windows_path(msi), "REINSTALL=ALL",
                         "REINSTALLMODE=vamus")
        if code != 0:
            problems.append(f"msiexec /i REINSTALL=ALL answered {code}: {out!r}")
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and (get_or_none() or (0,))[0] != 200:
            time.sleep(0.5)
        if (get_or_none() or (0,))[0] != 200:
            problems.append("the service was not started again after the MSI replaced it")
        code, out = self.command("status")
        after = re.search(r"running \(pid (\d+)\)", out)
        if code != 0 or not before or not after or before.group(1) == after.group(1):
            problems.append(f"status after the MSI's reinstall answered {code}: {out!r}; the "
                            "service was to be another process, started again")
        code, out = wine("msiexec", "/qn", "/x", windows_path(msi))
        if code != 0:
            problems.append(f"msiexec /x answered {code}: {out!r}")
        if os.path.exists(installed):
            problems.append("the MSI's removal left the program")
        if get_or_none() is not None:
            problems.append("port 80 still answers after the MSI's removal")
        if not os.path.isdir(os.path.join(self.prefix, STATE, "archive")):
            problems.append("the MSI's removal took the archive")
        self.command("uninstall", "--purge")
        return problems


def get_or_none():
    try:
        return get(timeout=5)
    except OSError:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("archive")
    parser.add_argument("--msi", help="the relay's MSI")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="check-road-") as scratch, Feed(week()) as feed:
        trust(feed.certificate)
        road = Road(options.archive, scratch, feed)
        checks = [
            ("road.three_steps", road.three_steps),
            ("road.service_answers", road.service_answers),
            ("road.no_calendar", road.no_calendar_road),
            ("road.port_80_taken", road.port_80_taken),
            ("road.removal", road.removal),
        ]
        if options.msi:
            checks.append(("road.msi_then_install", lambda: road.msi_road(options.msi)))
        return run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
