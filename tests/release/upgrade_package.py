"""Upgrades the Debian package over a running relay of its previous version, as a user who
installed the relay before it was one program would, and purges it at the end:

- the previous version's package, made from the given one: the relay of earlier versions (its
  launcher, its modules, its nginx.conf.in and a VERSION) in place of the program, a lower
  version, python3 among its dependencies;
- that package installed with apt, and in a network of its own its relay started as root on an
  imported week, serving it on port 80;
- the given package installed over it while it runs: port 80 serves the same week all the
  while; then the new `calendar-relay status` finds the relay still running, `stop` stops it,
  and the new relay started offline takes the state directory over as the old one left it and
  serves the same week at once; nothing of the earlier relay is left beside the program;
- purge: nothing of ours is left, no file, folder, user, group or process.

It shares install_package.py's care for the machine: one install test at a time (the same
lock), no packaged service starting while apt runs, port 80 only in a network of its own, and
nothing run where the machine already has the package or anything of the relay's.

  upgrade_package.py PACKAGE.deb
"""
import argparse
import contextlib
import datetime
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import traceback
import xml.etree.ElementTree as ElementTree

import install_package as install
from install_package import STATE, alive, apt, layout, system
from release_checks import ROOT, run, run_checks

import build_deb  # packaging/ is on the path: install_package put it there

RETIRED_RELAY = os.path.join(ROOT, "bench", "retired-relay")
# Debian runs its own Python, whatever an `env python3` of root's would find.
SYSTEM_PYTHON = b"#!/usr/bin/python3\n"
# dpkg orders "1.1.0~python1" before "1.1.0".
OLD_VERSION_SUFFIX = "~python1"
RELAY_PROGRAM = f"/{layout.RELAY_HOME}/calendar-relay"
# How long the steps in the network may take: apt may wait up to five minutes for its lock.
NETWORK_STEPS_S = 900
# The pause between two requests to port 80 while the package is upgraded.
POLL_PAUSE_S = 0.1
# The day of the imported week's one event, and the Sunday its week begins with.
FIRST_DAY = datetime.datetime.strptime(
    ElementTree.fromstring(install.WEEK).find("event/date").text, "%m-%d-%Y").date()
FIRST_SUNDAY = FIRST_DAY - datetime.timedelta(days=(FIRST_DAY.weekday() + 1) % 7)
# A feed in the network of its own, where nothing listens: the fetch fails at once.
UNSERVED_FEED = "https://localhost:9/week.xml"
# How long the relay may take to write what its first fetch came to.
FETCH_RECORD_WAIT_S = 60
# The steps run in the network of their own, in this order.
NETWORK_STEPS = ["old_relay_serves", "upgrade_keeps_serving", "new_status_finds_old_relay",
                 "new_stop_stops_old_relay", "new_relay_takes_over", "old_relay_files_gone"]


def deb_field(package, field):
    code, out, err = run(["dpkg-deb", "-f", package, field])
    if code != 0:
        raise RuntimeError(f"dpkg-deb -f {package} {field}: {err.strip()}")
    return out.strip()


def installed_version():
    code, out = system("dpkg-query", "-W", "-f=${Version}", layout.PACKAGE)
    return out.strip() if code == 0 else ""


def fetch_record():
    """The state's fetches.json, read as JSON; empty when there is none to read."""
    try:
        with open(os.path.join(STATE, "fetches.json")) as f:
            record = json.load(f)
    except (OSError, ValueError):
        return {}
    return record if isinstance(record, dict) else {}


def archive_entries():
    """The archive's entries, without its lock and the files the relay keeps beside them."""
    archive = os.path.join(STATE, "archive")
    names = os.listdir(archive) if os.path.isdir(archive) else []
    return sorted(name for name in names if name.endswith(".xml"))


def served_events(body):
    """The week's events as the served document holds them, each its fields in order; None when
    it is no calendar document."""
    try:
        root = ElementTree.fromstring(body)
    except ElementTree.ParseError:
        return None
    return sorted(tuple((field.tag, (field.text or "").strip()) for field in event)
                  for event in root.iter("event"))


# The previous version's package.

def rewritten_control(text, version, stage):
    """The control file with the earlier version, python3 among the dependencies and the size of
    what the earlier package installs."""
    lines = []
    for line in text.splitlines():
        if line.startswith("Version:"):
            line = f"Version: {version}"
        elif line.startswith("Depends:"):
            depends = [part.strip() for part in line.split(":", 1)[1].split(",")]
            line = "Depends: " + ", ".join(depends + ["python3"])
        elif line.startswith("Installed-Size:"):
            line = f"Installed-Size: {build_deb.installed_kib(stage)}"
        lines.append(line)
    return "\n".join(lines) + "\n"


def make_old_package(package, version, folder):
    """The package of the relay of earlier versions, made from the given package: its launcher
    (run by the system's Python), its modules, nginx.conf.in and VERSION in place of the program.
    The maintainer scripts stay the given package's: they serve both."""
    stage = os.path.join(folder, "old")
    code, _, err = run(["dpkg-deb", "-R", package, stage])
    if code != 0:
        raise RuntimeError(f"dpkg-deb -R {package}: {err.strip()}")
    os.chmod(stage, 0o755)
    home = os.path.join(stage, layout.RELAY_HOME)
    os.remove(os.path.join(home, "calendar-relay"))
    with open(os.path.join(RETIRED_RELAY, "calendar-relay"), "rb") as f:
        first, rest = f.readline(), f.read()
    if not first.startswith(b"#!"):
        raise RuntimeError(f"{RETIRED_RELAY}/calendar-relay does not start with #!")
    with open(os.path.join(home, "calendar-relay"), "wb") as f:
        f.write(SYSTEM_PYTHON + rest)
    os.chmod(os.path.join(home, "calendar-relay"), 0o755)
    for name in sorted(os.listdir(RETIRED_RELAY)):
        if name.endswith(".py") or name == "nginx.conf.in":
            shutil.copyfile(os.path.join(RETIRED_RELAY, name), os.path.join(home, name))
            os.chmod(os.path.join(home, name), 0o644)
    with open(os.path.join(home, "VERSION"), "w") as f:
        f.write(f"{version}\n")
    os.chmod(os.path.join(home, "VERSION"), 0o644)
    control = os.path.join(stage, "DEBIAN", "control")
    with open(control) as f:
        text = f.read()
    with open(control, "w") as f:
        f.write(rewritten_control(text, version, stage))
    with open(os.path.join(stage, "DEBIAN", "md5sums"), "w") as f:
        f.write(build_deb.md5sums_text(stage))
    architecture = deb_field(package, "Architecture")
    old = os.path.join(folder, f"{layout.PACKAGE}_{version}_{architecture}.deb")
    code, _, err = run(["dpkg-deb", "--root-owner-group", "--build", stage, old])
    if code != 0:
        raise RuntimeError(f"dpkg-deb --build: {err.strip()}")
    shutil.rmtree(stage)
    return old


# The parent: the package made, installed and purged; the steps in the network run by a child.

class UpgradeTest(install.InstallTest):
    def __init__(self, package, scratch, lock):
        super().__init__(package, scratch, lock)
        self.version = deb_field(self.package, "Version")
        self.old_version = self.version + OLD_VERSION_SUFFIX
        self.old_package = None
        self.network = None  # the child's report once it ran

    def old_package_made(self):
        """The previous version's package, made from the given one: dpkg orders it before, it
        needs python3, and it holds the earlier relay where the program was."""
        self.old_package = make_old_package(self.package, self.old_version, self.scratch)
        problems = []
        code, _, _ = run(["dpkg", "--compare-versions", self.old_version, "lt", self.version])
        if code != 0:
            problems.append(f"dpkg does not order {self.old_version} before {self.version}")
        if deb_field(self.old_package, "Version") != self.old_version:
            problems.append(f"the package's version is {deb_field(self.old_package, 'Version')}")
        if "python3" not in deb_field(self.old_package, "Depends").split(", "):
            problems.append("the package does not depend on python3")
        _, listing, _ = run(["dpkg-deb", "-c", self.old_package])
        home = f"./{layout.RELAY_HOME}/"
        held = {line.split()[-1][len(home):] for line in listing.splitlines()
                if line.split()[-1].startswith(home) and line.split()[-1] != home}
        for name in ("calendar-relay", "relay_control.py", "nginx.conf.in", "VERSION"):
            if name not in held:
                problems.append(f"the package has no {home}{name}: {sorted(held)}")
        print(f"  {os.path.basename(self.old_package)}")
        return problems

    def old_package_installs(self):
        """apt installs the previous version's package: its relay answers --version from the
        system's PATH, run by the system's Python."""
        self.before = install.our_paths()
        if not os.path.lexists(install.POLICY):
            # No packaged service starts while apt runs (nginx would take port 80).
            with open(install.POLICY, "w") as f:
                f.write("#!/bin/sh\nexit 101\n")
            os.chmod(install.POLICY, 0o755)
            self.made.append(install.POLICY)
        self.lock.mark(True)
        code, out = apt("install", self.old_package)
        if code != 0:
            return [f"apt-get install: exit {code}: {out[-2000:]}"]
        problems = []
        if installed_version() != self.old_version:
            problems.append(f"dpkg says version {installed_version()!r} is installed")
        with open(RELAY_PROGRAM, "rb") as f:
            if f.readline() != SYSTEM_PYTHON:
                problems.append(f"{RELAY_PROGRAM} is not run by {SYSTEM_PYTHON.decode().strip()}")
        code, out = system("calendar-relay", "--version")
        if code != 0 or out.strip() != f"calendar-relay {self.old_version}":
            problems.append(f"calendar-relay --version: exit {code}, {out.strip()!r}")
        else:
            print(f"  {out.strip()}")
        return problems

    def network_step(self, name):
        """One step of those in the network of their own: the child runs them all the first
        time one is asked for, and reports each."""
        if self.network is None:
            self.network = self.run_network_steps()
        step = self.network["steps"].get(name)
        if step is None:
            return [f"the step did not run in the network: {self.network['ended']}"]
        for note in step["notes"]:
            print(f"  {note}")
        return step["problems"]

    def run_network_steps(self):
        week = os.path.join(self.scratch, "week.xml")
        with open(week, "wb") as f:
            f.write(install.WEEK)
        # Readable by root alone: the import reads it before it gives up root's rights.
        os.chmod(week, 0o600)
        os.chmod(self.scratch, 0o700)
        results = os.path.join(self.scratch, "network-steps.json")
        try:
            code, out = system("unshare", "--net", "--mount", "--", install.OWN_NETWORK,
                               sys.executable, os.path.abspath(__file__), "--in-network",
                               results, "--week", week, self.package, timeout=NETWORK_STEPS_S)
            ended = f"exit {code}: {out[-2000:]}"
        except subprocess.TimeoutExpired:
            ended = f"the steps did not end within {NETWORK_STEPS_S} s"
        try:
            with open(results) as f:
                report = json.load(f)
        except (OSError, ValueError):
            report = {"steps": {}, "pids": []}
        self.relay_pids = report["pids"]
        report["ended"] = ended
        return report

    def checks(self):
        network = [(f"upgrade.{name}", lambda name=name: self.network_step(name))
                   for name in NETWORK_STEPS]
        return [("upgrade.old_package_made", self.old_package_made),
                ("upgrade.old_package_installs", self.old_package_installs),
                *network,
                ("upgrade.purge_leaves_nothing", self.purge_leaves_nothing)]


# The child, in a network of its own: the old relay served, the upgrade, the new relay.

class NetworkSteps:
    """The steps that need one running relay across the upgrade, so one network: each step's
    problems and notes are written to the results file as soon as it ends, with the pids of
    every relay process seen, for the parent to report (and to stop, should anything fail)."""

    def __init__(self, package, week, results):
        self.package = os.path.abspath(package)
        self.version = deb_field(self.package, "Version")
        self.old_version = self.version + OLD_VERSION_SUFFIX
        self.week = week
        self.results = results
        self.report = {"steps": {}, "pids": []}
        self.old_relay = None
        self.old_pids = []
        self.served = None  # what the old relay served on port 80
        self.notes = []

    def save(self):
        partial = self.results + ".partial"
        with open(partial, "w") as f:
            json.dump(self.report, f)
        os.replace(partial, self.results)

    def seen(self, pids):
        self.report["pids"] += [pid for pid in pids if pid not in self.report["pids"]]
        self.save()

    def run(self):
        # The earlier relay compiles its modules beside them when root runs it, as on a user's
        # machine, so the upgrade is seen to remove what it compiled.
        os.environ.pop("PYTHONDONTWRITEBYTECODE", None)
        for name in NETWORK_STEPS:
            self.notes = []
            printed = io.StringIO()
            try:
                with contextlib.redirect_stdout(printed):
                    problems = getattr(self, name)()
            except Exception:
                problems = [f"the step broke:\n{traceback.format_exc()}"]
            notes = self.notes + [line for line in printed.getvalue().splitlines() if line]
            self.report["steps"][name] = {"problems": problems, "notes": notes}
            self.save()
            if problems:
                return 1
        return 0

    def relay_facts(self):
        """What `calendar-relay status --json` says, without --state; a problem when it says
        nothing readable."""
        code, out = system("calendar-relay", "status", "--json")
        try:
            return code, json.loads(out), []
        except ValueError:
            return code, {}, [f"calendar-relay status --json: exit {code}, {out.strip()!r}"]

    def old_relay_serves(self):
        """Root imports a week, has the earlier relay try its feed (nothing answers in this
        network, so it records a failed fetch) and starts it again offline, all without
        --state: it serves the week on port 80 from the packaged state directory, and its
        status finds it."""
        problems = []
        code, out = system("calendar-relay", "import", self.week)
        if code != 0:
            problems.append(f"calendar-relay import: exit {code}, {out.strip()!r}")
        problems += self.old_relay_records_a_fetch()
        code, out = system("calendar-relay", "start", "--offline")
        if code != 0:
            problems.append(f"calendar-relay start --offline: exit {code}, {out.strip()!r}")
        code, facts, unreadable = self.relay_facts()
        problems += unreadable
        if facts and (code != 0 or not facts.get("running") or facts.get("state") != STATE):
            problems.append(f"status without --state: exit {code}, {facts}")
        self.old_relay = facts.get("pid")
        if self.old_relay:
            self.old_pids = install.relay_processes(self.old_relay)
            self.seen(self.old_pids)
            if len([pid for pid in self.old_pids if alive(pid)]) < 3:
                problems.append(f"the relay and its nginx are not all running: {self.old_pids}")
        status, body = install.fetch_calendar()
        if status != 200 or served_events(body) is None or b"CPI m/m" not in body:
            problems.append(f"port 80 answers {status}: {body[:200]!r}")
        else:
            self.served = body
        code, out = system("calendar-relay", "--version")
        if out.strip() != f"calendar-relay {self.old_version}":
            problems.append(f"calendar-relay --version: {out.strip()!r}")
        if not os.path.isdir(f"/{layout.RELAY_HOME}/__pycache__"):
            problems.append(f"the relay run by root compiled no modules in /{layout.RELAY_HOME}")
        self.notes.append(f"{out.strip()} serves the week, pid {self.old_relay}")
        return problems

    def old_relay_records_a_fetch(self):
        """The earlier relay started on a feed nobody serves, until it has written what its
        fetch came to, then stopped: so its state holds fetches.json as a relay in use has."""
        code, out = system("calendar-relay", "start", "--upstream", UNSERVED_FEED)
        if code != 0:
            return [f"calendar-relay start --upstream {UNSERVED_FEED}: exit {code},"
                    f" {out.strip()!r}"]
        deadline = time.monotonic() + FETCH_RECORD_WAIT_S
        while fetch_record().get("lastFetch") is None and time.monotonic() < deadline:
            time.sleep(0.2)
        record = fetch_record()
        code, out = system("calendar-relay", "stop")
        problems = [] if code == 0 else [f"calendar-relay stop: exit {code}, {out.strip()!r}"]
        if record.get("lastFetch") is None:
            problems.append(f"the relay wrote no fetch to fetches.json: {record}")
        else:
            self.notes.append(f"fetches.json: {json.dumps(record, sort_keys=True)}")
        return problems

    def upgrade_keeps_serving(self):
        """apt installs the given package over the running relay: port 80 serves the same
        week, byte for byte, whenever it is asked while apt runs and after; the same relay
        still runs."""
        home = f"/{layout.RELAY_HOME}"
        self.notes.append(f"before the upgrade {home} holds {', '.join(sorted(os.listdir(home)))}")
        outcome = []
        worker = threading.Thread(target=lambda: outcome.append(apt("install", self.package)))
        worker.start()
        answers = []
        while True:
            upgraded = not worker.is_alive()
            answers.append((upgraded, *install.fetch_calendar()))
            if upgraded:
                break
            time.sleep(POLL_PAUSE_S)
        worker.join()
        code, out = outcome[0]
        problems = [] if code == 0 else [f"apt-get install: exit {code}: {out[-2000:]}"]
        during = [answer for answer in answers if not answer[0]]
        wrong = [(status, body[:120]) for _, status, body in answers
                 if status != 200 or body != self.served]
        if not during:
            problems.append("port 80 was never asked while apt ran")
        if wrong:
            problems.append(f"{len(wrong)} of {len(answers)} answers of port 80 were not the week"
                            f" served before: {wrong[:3]}")
        self.notes.append(f"port 80 served the week {len(answers) - len(wrong)} times of"
                          f" {len(answers)}, {len(during)} of them while apt ran")
        if installed_version() != self.version or install.package_status() != \
                "install ok installed":
            problems.append(f"dpkg says {install.package_status()!r}, version"
                            f" {installed_version()!r}")
        code, out = system("calendar-relay", "--version")
        if out.strip() != f"calendar-relay {self.version}":
            problems.append(f"calendar-relay --version after the upgrade: {out.strip()!r}")
        stopped = [pid for pid in self.old_pids if not alive(pid)]
        if stopped:
            problems.append(f"the old relay's processes {stopped} ended during the upgrade")
        return problems

    def new_status_finds_old_relay(self):
        """The upgraded `calendar-relay status`, without --state, finds the relay that still
        runs from before the upgrade."""
        code, facts, problems = self.relay_facts()
        if facts and (code != 0 or not facts.get("running") or facts.get("state") != STATE or
                      facts.get("pid") != self.old_relay):
            problems.append(f"status finds no running relay of pid {self.old_relay}: exit {code},"
                            f" {facts}")
        return problems

    def new_stop_stops_old_relay(self):
        """The upgraded `calendar-relay stop` stops the earlier relay and its nginx: none of
        their processes is left, and nothing answers on port 80."""
        code, out = system("calendar-relay", "stop")
        problems = [] if code == 0 else [f"calendar-relay stop: exit {code}, {out.strip()!r}"]
        left = [pid for pid in self.old_pids if alive(pid)]
        if left:
            problems.append(f"the old relay's processes {left} still run after stop")
        status, body = install.fetch_calendar()
        if status != 0:
            problems.append(f"port 80 still answers {status} after stop: {body[:200]!r}")
        self.notes.append(out.strip())
        return problems

    def new_relay_takes_over(self):
        """The upgraded relay started offline, without --state, takes over the state directory
        as the earlier relay left it: it serves the same week at once, as its own user; the
        archive entry named by the week's first event's date becomes the entry of its Sunday;
        what fetches.json says of the earlier relay's fetch stays."""
        problems = []
        left = archive_entries()
        before = fetch_record()
        old_entry, weekly_entry = f"{FIRST_DAY}.imported.xml", f"{FIRST_SUNDAY}.imported.xml"
        if left != [old_entry]:
            problems.append(f"the earlier relay left the archive {left}, not [{old_entry!r}]")
        for name in ("fetches.json", "settings.json"):
            if not os.path.isfile(os.path.join(STATE, name)):
                problems.append(f"the earlier relay left no {name}")
        code, out = system("calendar-relay", "start", "--offline")
        if code != 0 or f"from {STATE}" not in out:
            problems.append(f"calendar-relay start --offline: exit {code}, {out.strip()!r}")
        status, body = install.fetch_calendar()
        if status != 200 or served_events(body) != served_events(self.served):
            problems.append(f"port 80 answers {status}, not the week served before: "
                            f"{body[:300]!r}")
        code, facts, unreadable = self.relay_facts()
        problems += unreadable
        relay = facts.get("pid")
        if facts and (code != 0 or not facts.get("running") or facts.get("state") != STATE or
                      relay in self.old_pids):
            problems.append(f"status finds no new relay: exit {code}, {facts}")
        if relay:
            pids = install.relay_processes(relay)
            self.seen(pids)
            user = install.user_entry()
            owners = {pid: os.stat(f"/proc/{pid}").st_uid for pid in pids if alive(pid)}
            if user is None or set(owners.values()) != {user.pw_uid} or len(owners) < 3:
                problems.append(f"the relay and its nginx do not all run as"
                                f" {layout.SYSTEM_USER}: {owners}")
        kept = archive_entries()
        if kept != [weekly_entry]:
            problems.append(f"the archive holds {kept} after the start, not [{weekly_entry!r}]")
        after = fetch_record()
        for key in ("failures", "lastFailure"):
            if after.get(key) != before.get(key):
                problems.append(f"fetches.json's {key} was {before.get(key)!r}, is now"
                                f" {after.get(key)!r}")
        last_before, last_after = before.get("lastFetch") or {}, after.get("lastFetch") or {}
        changed = [key for key in last_before if last_after.get(key) != last_before[key]]
        if changed:
            problems.append(f"fetches.json's lastFetch was {last_before}, is now {last_after}")
        self.notes.append(f"archive: {', '.join(left)} became {', '.join(kept)}")
        return problems

    def old_relay_files_gone(self):
        """Nothing of the earlier relay is left beside the program: no module, no compiled
        module, no nginx.conf.in, no VERSION."""
        home = f"/{layout.RELAY_HOME}"
        problems = []
        held = sorted(os.listdir(home))
        if held != ["calendar-relay"]:
            problems.append(f"{home} holds {held}")
        with open(RELAY_PROGRAM, "rb") as f:
            if f.read(4) != b"\x7fELF":
                problems.append(f"{RELAY_PROGRAM} is not the program")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    parser.add_argument("--in-network", metavar="RESULTS", help=argparse.SUPPRESS)
    parser.add_argument("--week", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.in_network:
        return NetworkSteps(options.package, options.week, options.in_network).run()
    if os.geteuid() != 0:
        print("upgrade_package: installing a package needs root", file=sys.stderr)
        return 1
    with install.MachineLock() as lock, \
            tempfile.TemporaryDirectory(prefix="upgrade-package-") as scratch:
        test = UpgradeTest(options.package, scratch, lock)
        in_the_way = test.in_the_way()
        if in_the_way:
            print("FAILED upgrade.machine_is_clean: " + "; ".join(in_the_way))
            return 1
        try:
            return run_checks(test.checks(), stop_at_first_failure=True)
        finally:
            test.clean_up()


if __name__ == "__main__":
    sys.exit(main())
