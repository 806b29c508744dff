"""Installs the Debian package on this machine as a user would, as root with its dependencies
from Debian through apt, and removes it again:

- install: the maintainer script names a unit of the same name written by hand (and an older
  relay earlier on PATH) with the steps to remove them; `calendar-relay --version` and
  `quillon-probe --version`; the system user, the state directory the relay accepts, the conffile;
- the packaged relay, in a network of its own: a week imported and served as root starts it,
  the relay runs as its own user, and `status` without --state finds it;
- remove: the relay stops, and the state, the user and the configuration stay;
- purge: nothing of ours is left, no file, folder, user, group or process.

Other tests run at the same time, so nothing of this disturbs them: packaged services do not
start while apt runs (a policy-rc.d says so, and systemd does not run here), the relay serves
port 80 only in a network of its own, and whatever happens the package is purged at the end.
It refuses to run where the machine already has the package or anything of the relay's in its
places, so it never removes what a user of the machine keeps there.

  install_package.py PACKAGE.deb
"""
import argparse
import fcntl
import json
import os
import grp
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from release_checks import ROOT, run, run_checks

sys.path.insert(0, os.path.join(ROOT, "packaging"))
import deb_layout as layout  # noqa: E402

SYSTEM_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
CONFIG = layout.CONFFILES[0]
UNIT = next(path for _, path, _ in layout.FROM_SOURCES if path.endswith(".service"))
STATE = layout.STATE_DIRECTORY
HAND_WRITTEN_UNIT = "/etc/systemd/system/calendar-relay.service"
OLDER_RELAY = "/usr/local/bin/calendar-relay"
# How the test's own stand-ins for a user's unit and older relay are known again, should a run
# be killed before it removed them.
STAND_IN_MARK = b"# A stand-in for a unit written by hand, made by the package install test.\n"
STAND_IN_TARGET = "/nonexistent/package-install-test/calendar-relay"
POLICY = "/usr/sbin/policy-rc.d"
# One install test at a time on a machine (several worktrees run their suites at once). The
# lock file also says when an install test's package is on the machine, so a run killed before
# its clean-up is cleaned up by the next.
LOCK = "/run/lock/quillon-relay-install-test"
LOCK_WAIT_S = 900
INSTALLED_MARK = b"installed by the install test\n"
OWN_NETWORK = os.path.join(ROOT, "tests", "support", "in_own_network")
# What the snapshots search: the places a package or its scripts leave things.
SEARCHED = ["/etc", "/usr", "/var"]
NOT_SEARCHED = ["/var/tmp"]
OUR_NAMES = ["*calendar-relay*", "*quillon*"]
WEEK = (b"<weeklyevents><event><title>CPI m/m</title><country>USD</country>"
        b"<date>03-11-2026</date><time>8:30am</time><impact>High</impact></event>"
        b"</weeklyevents>\n")


def system(*command, **options):
    """(exit status, output) of a command with the system's own PATH, output and errors joined."""
    environment = dict(os.environ, PATH=SYSTEM_PATH, DEBIAN_FRONTEND="noninteractive")
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          env=environment, **options)
    return done.returncode, done.stdout


def package_status():
    code, out = system("dpkg-query", "-W", "-f=${Status}", layout.PACKAGE)
    return out.strip() if code == 0 else "not-installed"


def installed():
    return package_status() not in ("not-installed", "unknown ok not-installed",
                                    "purge ok not-installed")


def apt(*arguments):
    """apt-get's exit status and output; the lines of our maintainer scripts are shown."""
    code, out = system("apt-get", "-y", "-q", "--no-install-recommends",
                       "-o", "DPkg::Lock::Timeout=300", *arguments)
    said = False
    for line in out.splitlines():
        said = line.startswith(("calendar-relay:", "calendar relay")) or (
            said and line.startswith("  "))
        if said:
            print(f"  apt-get {arguments[0]}: {line}")
    return code, out


def our_paths():
    """Every path in the searched places whose name is one of ours."""
    prune = []
    for folder in NOT_SEARCHED:
        prune += ["-path", folder, "-prune", "-o"]
    names = []
    for pattern in OUR_NAMES:
        names += ["-o", "-name", pattern] if names else ["-name", pattern]
    done = subprocess.run(["find", *SEARCHED, "-xdev", *prune, "(", *names, ")", "-print"],
                          capture_output=True, text=True)
    return set(done.stdout.split())


def remove_stand_ins():
    """Removes the test's stand-ins for a user's own unit and older relay, and nothing else."""
    try:
        with open(HAND_WRITTEN_UNIT, "rb") as f:
            if f.read(len(STAND_IN_MARK)) == STAND_IN_MARK:
                os.remove(HAND_WRITTEN_UNIT)
    except OSError:
        pass
    if os.path.islink(OLDER_RELAY) and os.readlink(OLDER_RELAY) == STAND_IN_TARGET:
        os.remove(OLDER_RELAY)


def user_entry():
    try:
        return pwd.getpwnam(layout.SYSTEM_USER)
    except KeyError:
        return None


def group_entry():
    try:
        return grp.getgrnam(layout.SYSTEM_USER)
    except KeyError:
        return None


def processes_of(uid):
    found = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                if os.stat(f"/proc/{name}").st_uid == uid:
                    found.append(int(name))
            except OSError:
                pass
    return found


def children_of(pid):
    found = []
    for name in os.listdir("/proc"):
        try:
            with open(f"/proc/{name}/stat") as f:
                if name.isdigit() and int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                    found.append(int(name))
        except (OSError, ValueError, IndexError):
            pass
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def relay_processes(relay):
    """The relay, the nginx master it runs (under setpriv's name for a moment) and its workers."""
    pids = [relay]
    for parent in (relay, *children_of(relay)):
        pids += [pid for pid in children_of(parent) if pid not in pids]
    pids += [pid for master in pids[1:] for pid in children_of(master) if pid not in pids]
    return pids


class MachineLock:
    """The machine's one install test: waited for, then held for as long as the test runs."""

    def __enter__(self):
        self.fd = os.open(LOCK, os.O_RDWR | os.O_CREAT | os.O_CLOEXEC, 0o644)
        deadline = time.monotonic() + LOCK_WAIT_S
        while True:
            try:
                fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                return self
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise TimeoutError(f"another install test held {LOCK} for {LOCK_WAIT_S} s")
                time.sleep(1)

    def __exit__(self, *exc):
        os.close(self.fd)

    def mark(self, installed):
        os.ftruncate(self.fd, 0)
        if installed:
            os.pwrite(self.fd, INSTALLED_MARK, 0)

    def marked(self):
        return os.pread(self.fd, 256, 0) == INSTALLED_MARK


class InstallTest:
    def __init__(self, package, scratch, lock):
        self.package = os.path.abspath(package)
        self.scratch = scratch
        self.lock = lock
        self.made = []  # paths this test made outside its scratch folder
        self.relay_pids = []
        self.version = self.package.rsplit("_", 2)[1]
        self.before = set()
        self.install_output = ""

    # Before and after.

    def in_the_way(self):
        """What the machine already has that the test would change or remove."""
        remove_stand_ins()
        if installed():
            if self.lock.marked():
                # An earlier run of this test was killed before its own clean-up.
                print(f"  purging the {layout.PACKAGE} an earlier install test left")
                code, out = apt("purge", layout.PACKAGE)
                if code == 0:
                    self.lock.mark(False)
                else:
                    return [f"an earlier run's {layout.PACKAGE} could not be purged: {out[-500:]}"]
            else:
                return [f"{layout.PACKAGE} is installed on this machine"]
        problems = [f"{path} exists" for path in (STATE, CONFIG) if os.path.lexists(path)]
        if user_entry() or group_entry():
            problems.append(f"the user or group {layout.SYSTEM_USER} exists")
        return problems

    def clean_up(self):
        for pid in self.relay_pids:
            if alive(pid):
                os.kill(pid, signal.SIGKILL)
        if installed():
            apt("purge", layout.PACKAGE)
        if not installed():
            self.lock.mark(False)
        remove_stand_ins()
        for path in self.made:
            if os.path.lexists(path):
                os.remove(path)

    # The steps, each a check.

    def install(self):
        """apt installs it (its dependencies from Debian); the maintainer script names the unit
        written by hand and the older relay on PATH, each with the step to remove it."""
        self.before = our_paths()
        made = []
        if not os.path.lexists(HAND_WRITTEN_UNIT) and os.path.isdir(os.path.dirname(
                HAND_WRITTEN_UNIT)):
            with open(os.path.join(ROOT, "relay", "calendar-relay.service"), "rb") as f, \
                    open(HAND_WRITTEN_UNIT, "wb") as unit:
                unit.write(STAND_IN_MARK + f.read())
            made.append(HAND_WRITTEN_UNIT)
        if not os.path.lexists(OLDER_RELAY) and os.path.isdir(os.path.dirname(OLDER_RELAY)):
            os.symlink(STAND_IN_TARGET, OLDER_RELAY)
            made.append(OLDER_RELAY)
        if not os.path.lexists(POLICY):
            # No packaged service starts while apt runs (nginx would take port 80).
            with open(POLICY, "w") as f:
                f.write("#!/bin/sh\nexit 101\n")
            os.chmod(POLICY, 0o755)
            self.made.append(POLICY)
        self.lock.mark(True)
        code, out = apt("install", self.package)
        self.install_output = out
        problems = [] if code == 0 else [f"apt-get install: exit {code}: {out[-2000:]}"]
        remove_stand_ins()
        expected = []
        if HAND_WRITTEN_UNIT in made:
            expected += [f"{HAND_WRITTEN_UNIT}, a unit written by hand, takes the place of the"
                         " packaged one",
                         f"sudo rm {HAND_WRITTEN_UNIT}"]
        if OLDER_RELAY in made:
            expected += [f"sudo rm {OLDER_RELAY}"]
        problems += [f"the install does not say {text!r}" for text in expected if text not in out]
        return problems

    def installed_as_laid_out(self):
        """Both tools answer --version from the system's PATH; the relay's system user, its
        state directory and the conffile are as the relay and dpkg need them."""
        problems = []
        for tool in ("calendar-relay", "quillon-probe"):
            code, out = system(tool, "--version")
            if code != 0 or out.strip() != f"{tool} {self.version}":
                problems.append(f"{tool} --version: exit {code}, {out.strip()!r}")
            else:
                print(f"  {out.strip()}")
        user = user_entry()
        if user is None:
            return problems + [f"no user {layout.SYSTEM_USER}"]
        if not 0 < user.pw_uid < 1000 or user.pw_shell != "/usr/sbin/nologin" or \
                user.pw_dir != STATE:
            problems.append(f"{layout.SYSTEM_USER} is no system user of {STATE}: {user}")
        info = os.lstat(STATE)
        if not os.path.isdir(STATE) or info.st_uid != user.pw_uid or info.st_mode & 0o777 != 0o700:
            problems.append(f"{STATE}: owner {info.st_uid}, mode {info.st_mode & 0o777:o}")
        info = os.lstat(CONFIG)
        if info.st_uid != 0 or info.st_mode & 0o777 != 0o600:
            problems.append(f"{CONFIG}: owner {info.st_uid}, mode {info.st_mode & 0o777:o}")
        code, out = system("dpkg-query", "-W", "-f=${Conffiles}", layout.PACKAGE)
        if CONFIG not in out:
            problems.append(f"dpkg does not keep {CONFIG} as a conffile: {out!r}")
        # Another user cannot read the packaged relay's state: it is told where it is.
        code, out = system("setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                           "--reset-env", "calendar-relay", "status")
        if code != 3 or f"the packaged relay's state is {STATE}: sudo calendar-relay status" \
                not in out:
            problems.append(f"calendar-relay status as nobody: exit {code}, {out.strip()!r}")
        if shutil.which("systemd-analyze"):
            # The unit as systemd reads it, with the relay and its user in place (no systemd
            # needs to run for this).
            code, out = system("systemd-analyze", "verify", f"/{UNIT}")
            if code != 0 or out.strip():
                problems.append(f"systemd-analyze verify {UNIT}: exit {code}, {out.strip()!r}")
        return problems

    def packaged_relay_serves(self):
        """Root imports a week and starts the relay without --state: it runs as its own user
        from the packaged state directory, serves the week on port 80, and status finds it."""
        week = os.path.join(self.scratch, "week.xml")
        with open(week, "wb") as f:
            f.write(WEEK)
        # Readable by root alone: the import reads it before it gives up root's rights.
        os.chmod(week, 0o600)
        os.chmod(self.scratch, 0o700)
        code, out = system("unshare", "--net", "--mount", "--", OWN_NETWORK, sys.executable,
                           os.path.abspath(__file__), "--serve-week", week, self.package)
        report = {}
        for line in out.splitlines():
            if line.startswith("{"):
                report = json.loads(line)
        self.relay_pids = report.get("pids", [])
        return [] if code == 0 and report.get("problems") == [] else [
            f"the packaged relay: exit {code}", *(report.get("problems") or [out[-2000:]])]

    def remove_stops_the_relay(self):
        """apt-get remove stops the running relay and its nginx; the state directory (its
        archive), the user and the configuration stay until a purge."""
        if not self.relay_pids:
            return ["no relay ran to be stopped"]
        code, out = apt("remove", layout.PACKAGE)
        problems = [] if code == 0 else [f"apt-get remove: exit {code}: {out[-2000:]}"]
        left = [pid for pid in self.relay_pids if alive(pid)]
        if left:
            problems.append(f"the relay's processes {left} still run after the removal")
        if "calendar relay stopped (/var/lib/calendar-relay)" not in out:
            problems.append(f"the removal does not say the relay stopped: {out[-1500:]}")
        if package_status() != "deinstall ok config-files":
            problems.append(f"after the removal dpkg says {package_status()!r}")
        for path in ("/usr/bin/calendar-relay", "/usr/bin/quillon-probe", layout.RELAY_HOME):
            if os.path.lexists(os.path.join("/", path)):
                problems.append(f"{path} is still there after the removal")
        archive = os.path.join(STATE, "archive")
        if not os.path.isdir(archive) or not os.listdir(archive):
            problems.append(f"the removal did not keep {archive}")
        if user_entry() is None or not os.path.exists(CONFIG):
            problems.append("the removal did not keep the user and the configuration")
        return problems

    def purge_leaves_nothing(self):
        """apt-get purge leaves nothing of ours: the same paths of our names as before the
        install, no user, group, process, state directory or configuration."""
        user = user_entry()
        code, out = apt("purge", layout.PACKAGE)
        problems = [] if code == 0 else [f"apt-get purge: exit {code}: {out[-2000:]}"]
        if installed():
            problems.append(f"after the purge dpkg says {package_status()!r}")
        if user_entry() or group_entry():
            problems.append(f"the user or group {layout.SYSTEM_USER} is left")
        if user is not None and processes_of(user.pw_uid):
            problems.append(f"processes of uid {user.pw_uid} are left: "
                            f"{processes_of(user.pw_uid)}")
        left = sorted(our_paths() - self.before)
        problems += [f"{path} is left" for path in left]
        return problems


def serve_week(week, package):
    """In a network of its own: imports the week and starts the packaged relay as root, without
    --state, then reports on one JSON line what it saw and the pids to stop."""
    version = package.rsplit("_", 2)[1]
    problems = []
    pids = []
    code, out = system("calendar-relay", "import", week)
    if code != 0 or "1 events, 1 added" not in out:
        problems.append(f"calendar-relay import: exit {code}, {out.strip()!r}")
    code, out = system("calendar-relay", "start", "--offline")
    if code != 0 or f"from {STATE}" not in out:
        problems.append(f"calendar-relay start --offline: exit {code}, {out.strip()!r}")
    code, out = system("calendar-relay", "status", "--json")
    try:
        facts = json.loads(out)
    except ValueError:
        facts = {}
        problems.append(f"calendar-relay status --json: exit {code}, {out.strip()!r}")
    if facts and (code != 0 or not facts.get("running") or facts.get("state") != STATE):
        problems.append(f"status without --state: exit {code}, {facts}")
    user = user_entry()
    relay = facts.get("pid")
    if relay:
        pids = relay_processes(relay)
        owners = {pid: os.stat(f"/proc/{pid}").st_uid for pid in pids if alive(pid)}
        if user is None or set(owners.values()) != {user.pw_uid} or len(owners) < 3:
            problems.append(f"the relay and its nginx do not all run as {layout.SYSTEM_USER}:"
                            f" {owners}")
    status, body = fetch_calendar()
    if status != 200 or b"CPI m/m" not in body:
        problems.append(f"port 80 answers {status}: {body[:200]!r}")
    code, out = system("calendar-relay", "--version")
    if out.strip() != f"calendar-relay {version}":
        problems.append(f"calendar-relay --version: {out.strip()!r}")
    print(json.dumps({"problems": problems, "pids": pids}))
    return 0


def fetch_calendar():
    import socket
    try:
        with socket.create_connection(("127.0.0.1", 80), timeout=30) as connection:
            connection.sendall(b"GET /ffcal_week_this.xml HTTP/1.0\r\nHost: localhost\r\n\r\n")
            answer = b""
            while piece := connection.recv(65536):
                answer += piece
    except OSError as error:
        return 0, str(error).encode()
    head, _, body = answer.partition(b"\r\n\r\n")
    try:
        return int(head.split()[1]), body
    except (IndexError, ValueError):
        return 0, answer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    parser.add_argument("--serve-week", metavar="FILE", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.serve_week:
        return serve_week(options.serve_week, options.package)
    if os.geteuid() != 0:
        print("install_package: installing a package needs root", file=sys.stderr)
        return 1
    with MachineLock() as lock, tempfile.TemporaryDirectory(prefix="install-package-") as scratch:
        test = InstallTest(options.package, scratch, lock)
        in_the_way = test.in_the_way()
        if in_the_way:
            print("FAILED install.machine_is_clean: " + "; ".join(in_the_way))
            return 1
        try:
            return run_checks(stop_at_first_failure=True, checks=[
                ("install.install", test.install),
                ("install.installed_as_laid_out", test.installed_as_laid_out),
                ("install.packaged_relay_serves", test.packaged_relay_serves),
                ("install.remove_stops_the_relay", test.remove_stops_the_relay),
                ("install.purge_leaves_nothing", test.purge_leaves_nothing),
            ])
        finally:
            test.clean_up()


if __name__ == "__main__":
    sys.exit(main())
