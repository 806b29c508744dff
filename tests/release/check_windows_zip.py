"""Checks the Windows zip as a user receives it: its parts against the libraries' export lists
(each DLL's architecture, export table, imports and version, each header, a checker for each
architecture that imports system DLLs alone), the 64-bit relay beside its zone data, the guides'
links, SHA256SUMS, and each architecture's quillon-check run under Wine against the zip's own
DLLs, with nothing on port 80, with a relay serving a week or no week, and with answers the
library refuses; the checker reads the calendar itself and must say what answered.

  check_windows_zip.py ZIP --probe QUILLON_PROBE

Port 80 is the calendar's: run it in a network of its own with a wineserver of its own
(unshare --net --mount tests/support/in_own_network --wine), a Wine prefix prepared.
"""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tempfile
import zipfile

from release_checks import ROOT, run, run_checks

sys.path.insert(0, os.path.join(ROOT, "tests", "integration"))
from check_export_table import pe_tables, read_export_list  # noqa: E402
from check_release import LIBRARIES, QUILLON_IMPORTS, check_table  # noqa: E402
from calendar_servers import FaultServer  # noqa: E402
from guide_links import broken_links  # noqa: E402
from relay_driver import Relay, Scratch, get, run_launcher, use_probe  # noqa: E402

ZIP_NAME = re.compile(r"(corvanth-quillon-([0-9.]+)(?:-host-[A-Za-z0-9._-]+)?-windows)\.zip$")
ARCHITECTURES = {"x86": "Intel 80386", "x64": "x86-64"}
CHECKER = "quillon-check.exe"
# wininet.dll: the checker reads the calendar itself with the library's own internet client.
CHECKER_IMPORTS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "wininet.dll"}
DOCUMENTS = ["host-guide.md", "relay.md", "week-example.png", "LICENSE", "SHA256SUMS"]
GUIDES = ["host-guide.md", "relay.md"]
# The Windows relay, 64-bit only (a 32-bit terminal on 64-bit Windows uses it too), and the
# zone files it reads from the folder beside it (calendar/windows_zones.cmake).
RELAY = "x64/calendar-relay.exe"
ZONE_FILES = ["africa", "antarctica", "asia", "australasia", "backward", "etcetera", "europe",
              "northamerica", "southamerica", "leapseconds", "version", "windowsZones.xml"]
RELAY_PARTS = [RELAY, *(f"x64/tzdata/{name}" for name in ZONE_FILES)]
# The week the relay serves, and what the checker asks of it.
WEEK = (b"<weeklyevents><event><title>CPI m/m</title><country>USD</country>"
        b"<date>03-11-2026</date><time>8:30am</time><impact>High</impact></event>"
        b"<event><title>Rate Statement</title><country>EUR</country>"
        b"<date>03-11-2026</date><time>1:45pm</time><impact>Medium</impact></event>"
        b"</weeklyevents>\n")
NEAR = ["--moment", "2026.03.11 08:15", "--currencies", "USD", "--importance", "High",
        "--before", "30", "--after", "15"]
FAR = ["--moment", "2026.03.11 10:00", "--currencies", "USD", "--importance", "High",
       "--before", "30", "--after", "15"]
CHECKER_LIMIT_S = 200
# What the checker says of the moment when none was given, and never when one was.
CLOCK_NOTE = "is this machine's clock, not the terminal's"
NOTHING_ON_PORT_80 = ("nothing answers on port 80 of this machine: is the calendar relay running?"
                      " (calendar-relay.exe status)")
# A reason of control bytes and more than a line: the checker quotes it printable and cut.
UNRULY_REASON = b"relay\x1b[31m down\x07\r\nsince " + b"x" * 300 + b"\n"


def raw_answer(status_line, body):
    return (status_line.encode() + b"\r\nContent-Type: text/plain\r\nContent-Length: "
            + str(len(body)).encode() + b"\r\n\r\n" + body)


# Answers the library refuses, served as they are, and what the checker must say of each.
REFUSED_ANSWERS = [
    ("503 with an unruly reason", raw_answer("HTTP/1.1 503 Service Unavailable", UNRULY_REASON),
     ['the calendar relay answered 503: "relay [31m down since xxx', 'xxx..."']),
    ("200 without events", raw_answer("HTTP/1.1 200 OK", b"<weeklyevents></weeklyevents>\n"),
     ['HTTP 200, 30 bytes, but the library refuses it: "The calendar held no events."']),
    ("404", raw_answer("HTTP/1.1 404 Not Found", b"404 Not Found\n"),
     ["the calendar relay answered HTTP 404, and the library reads only a 200 (it says"
      ' "The calendar host answered HTTP 404.")']),
]

def windows_path(path):
    """The path as Wine's Z: drive shows the machine's root."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def export_names(library):
    return list(read_export_list(LIBRARIES[library][0]))


class ZipCheck:
    def __init__(self, archive, scratch):
        match = ZIP_NAME.search(os.path.basename(archive))
        if not match:
            raise ValueError(f"{archive} is not named corvanth-quillon-VERSION-windows.zip")
        self.top, self.version = match.groups()
        self.archive = archive
        with zipfile.ZipFile(archive) as unpacked:
            self.names = unpacked.namelist()
            unpacked.extractall(scratch)
        self.root = os.path.join(scratch, self.top)

    def expected_parts(self):
        """The zip's files, from the export lists: each library's DLL and the checker in both
        architectures, the relay and its zone data in x64/, each library's header, the guides,
        the licence and the checksums."""
        parts = [*DOCUMENTS, *RELAY_PARTS, *(header for _, header in LIBRARIES.values())]
        for arch in ARCHITECTURES:
            parts += [f"{arch}/{library}.dll" for library in LIBRARIES] + [f"{arch}/{CHECKER}"]
        return sorted(parts)

    def parts(self):
        """Every part, in one folder named as the zip, and nothing else."""
        found = sorted(name[len(self.top) + 1:] for name in self.names
                       if not name.endswith("/"))
        problems = [f"{name} is outside {self.top}/" for name in self.names
                    if not name.startswith(self.top + "/")]
        expected = self.expected_parts()
        problems += [f"{name} is missing" for name in expected if name not in found]
        problems += [f"{name} is in the zip, but no part of it" for name in found
                     if name not in expected]
        return problems

    def sums(self):
        """SHA256SUMS names every other file, each with its right checksum."""
        problems = []
        listed = set()
        with open(os.path.join(self.root, "SHA256SUMS")) as sums:
            for line in sums:
                digest, name = line.rstrip("\n").split("  ", 1)
                listed.add(name)
                path = os.path.join(self.root, name)
                if not os.path.isfile(path):
                    problems.append(f"SHA256SUMS names {name}, which the zip has not")
                    continue
                with open(path, "rb") as f:
                    if hashlib.sha256(f.read()).hexdigest() != digest:
                        problems.append(f"the checksum of {name} does not match")
        others = set(self.expected_parts()) - {"SHA256SUMS"}
        problems += [f"SHA256SUMS does not name {name}" for name in sorted(others - listed)]
        return problems

    def binaries(self):
        """Each DLL and checker is of its folder's architecture; each DLL has the export
        table, imports and version of its export list, each header declares that list, and
        the checkers import system DLLs alone."""
        problems = []
        for arch, machine in ARCHITECTURES.items():
            for library, (export_list, header) in LIBRARIES.items():
                dll = os.path.join(self.root, arch, f"{library}.dll")
                problems += self.machine_of(dll, machine)
                imports = QUILLON_IMPORTS if library == "Quillon" else ()
                problems += check_table(dll, f"{library}.dll", export_list,
                                        os.path.join(self.root, header), self.version, imports)
            checker = os.path.join(self.root, arch, CHECKER)
            problems += self.machine_of(checker, machine)
            foreign = [name for name in pe_tables(checker)[3] if name.lower() not in
                       CHECKER_IMPORTS]
            if foreign:
                problems.append(f"{arch}/{CHECKER} imports non-system DLLs: {foreign}")
        return problems

    def relay(self):
        """The relay is a 64-bit program that imports no DLL Windows lacks (no MinGW runtime
        left dynamic), beside zone data that names its release."""
        path = os.path.join(self.root, RELAY)
        problems = self.machine_of(path, ARCHITECTURES["x64"])
        system = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "windows", "system32")
        if not os.path.isdir(system):
            return problems + [f"no prepared WINEPREFIX to find the system DLLs in ({system})"]
        known = {name.lower() for name in os.listdir(system)}
        foreign = [name for name in pe_tables(path)[3] if name.lower() not in known]
        if foreign:
            problems.append(f"{RELAY} imports DLLs that Windows has not: {foreign}")
        with open(os.path.join(self.root, "x64", "tzdata", "version"), "rb") as f:
            if not re.fullmatch(rb"[0-9]{4}[a-z]\n?", f.read()):
                problems.append("x64/tzdata/version names no zone release")
        return problems

    def links(self):
        """The guides' links to each other, to their headings and to the picture resolve in
        the unpacked zip."""
        return [problem for guide in GUIDES for problem in broken_links(self.root, guide)]

    def machine_of(self, path, machine):
        described = run(["file", "-b", path])[1]
        return [] if machine in described else [
            f"{os.path.relpath(path, self.root)} is not for {machine}: {described.strip()}"]

    # The checker, under Wine.

    def checker(self, arch, *arguments, folder=None):
        """(exit status, output) of one run of the architecture's checker, on its folder of the
        zip unless another is named."""
        environment = dict(os.environ, no_proxy="localhost,127.0.0.1,::1",
                           NO_PROXY="localhost,127.0.0.1,::1")
        environment.pop("DISPLAY", None)
        command = ["wine", windows_path(os.path.join(self.root, arch, CHECKER)),
                   windows_path(folder or os.path.join(self.root, arch)), *arguments]
        # The output goes to a file, not a pipe: the first Wine program of a wineserver starts
        # Wine's own services, which inherit its pipes and keep them open after it ends.
        with tempfile.TemporaryFile("w+", errors="replace") as output:
            process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=output,
                                       stderr=subprocess.STDOUT, env=environment)
            try:
                code = process.wait(CHECKER_LIMIT_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
                code = None
            output.seek(0)
            text = output.read()
        shown = [argument.replace(windows_path(self.root) + "\\", "") for argument in command[2:]]
        print(f"  $ {arch}\\{CHECKER} {' '.join(shown)}")
        for line in text.splitlines():
            print(f"    {line}")
        return code, text

    def common_sayings(self, arch):
        """What every run on the zip's own DLLs says, whatever the calendar."""
        sayings = [f"(version {self.version}.0)", "LockEA() = 1: the lock was free",
                   "UnLockEA() = 1: the lock's handle was closed, and the lock given back"]
        for library in LIBRARIES:
            names = export_names(library)
            sayings.append(f"exports: {', '.join(names)}: all {len(names)} found")
        sayings.append("every call left the stack pointer where it was" if arch == "x86" else
                       "x64 has a single calling convention")
        return sayings

    def expect(self, arch, arguments, status, sayings, unsaid=()):
        code, output = self.checker(arch, *arguments)
        problems = [] if code == status else [f"{arch}: exit {code}, not {status}"]
        problems += [f"{arch} does not say {text!r}" for text in sayings if text not in output]
        problems += [f"{arch} says {text!r}" for text in unsaid if text in output]
        controls = sorted({c for c in output if c < " " and c not in "\n\t"})
        if controls:
            problems.append(f"{arch} prints control bytes {controls!r}")
        if "PROBLEM" in output and status != 1:
            problems.append(f"{arch} reports a PROBLEM")
        return problems

    def without_a_relay(self):
        """Nothing on port 80: both DLLs load and answer, Initialize shows "Send request
        failed.", the query answers 0 and the checker's own reading finds nothing on the port,
        exit status 3; the lock the run before gave back is free again. Without --moment the
        checker says the moment is this machine's clock; with it, it does not."""
        problems = []
        for arch in ARCHITECTURES:
            problems += self.expect(arch, NEAR, 3, [
                *self.common_sayings(arch),
                'the library showed the message "Send request failed."',
                '"2026.03.11 08:15", "USD", "High", 30, 15) = 0', NOTHING_ON_PORT_80],
                unsaid=[CLOCK_NOTE])
            problems += self.expect(arch, [], 3, [
                CLOCK_NOTE, 'give --moment "YYYY.MM.DD HH:MM" with the terminal\'s time',
                NOTHING_ON_PORT_80])
        return problems

    def with_a_relay_serving_a_week(self):
        """A relay serves a week: no message, the query near its event answers 1 and one far
        from it 0, exit status 0."""
        problems = []
        with Scratch() as scratch:
            state = os.path.join(scratch, "state")
            week = os.path.join(scratch, "week.xml")
            with open(week, "wb") as f:
                f.write(WEEK)
            code, out, err = run_launcher("import", week, "--state", state)
            if code != 0:
                return [f"calendar-relay import: exit {code}, {err.strip()}"]
            with Relay(state, "--offline"):
                for arch in ARCHITECTURES:
                    read = "no message was shown: the library read the calendar"
                    kept = ": the library keeps 2 events of it"
                    near = ('the event near the moment: "CPI m/m", "USD", impact "High", at'
                            ' 2026.03.11 08:30 (its date "03-11-2026" and time "8:30am" as the'
                            ' library reads them)')
                    problems += self.expect(arch, NEAR, 0, [
                        *self.common_sayings(arch), read,
                        '"2026.03.11 08:15", "USD", "High", 30, 15) = 1', kept, near],
                        unsaid=[CLOCK_NOTE])
                    problems += self.expect(arch, FAR, 0, [
                        read, '"2026.03.11 10:00", "USD", "High", 30, 15) = 0', kept],
                        unsaid=["the event near the moment"])
        return problems

    def with_a_relay_serving_no_week(self):
        """A relay with no week to serve answers 503 with its reason, which the checker
        quotes; exit status 3."""
        problems = []
        with Scratch() as scratch:
            with Relay(os.path.join(scratch, "state"), "--offline"):
                status, _, body = get()
                if status != 503:
                    return [f"a relay without a week answers {status}, not 503"]
                reason = body.decode().strip()
                for arch in ARCHITECTURES:
                    problems += self.expect(arch, NEAR, 3, [
                        f'the calendar relay answered 503: "{reason}"'])
        return problems

    def answers_the_library_refuses(self):
        """Answers the library refuses, each served as it is: the checker says why in the
        library's words, or quotes the 503's reason printable and cut to a line; exit 3."""
        problems = []
        for name, answer, sayings in REFUSED_ANSWERS:
            with FaultServer(("raw", answer)):
                for arch in ARCHITECTURES:
                    problems += [f"{name}: {problem}"
                                 for problem in self.expect(arch, NEAR, 3, sayings)]
        return problems

    def mistakes_said_plainly(self):
        """The other architecture's folder is named as such (exit 1), a bad option is refused
        with its reason (exit 2)."""
        problems = []
        for arch, other in (("x86", "x64"), ("x64", "x86")):
            code, output = self.checker(arch, folder=os.path.join(self.root, other))
            kind = "64-bit (x64)" if other == "x64" else "32-bit (x86)"
            if code != 1 or f"Corvanth.dll is a {kind} DLL" not in output or \
                    f"{other}\\{CHECKER} checks these" not in output:
                problems.append(f"{arch} on {other}/: exit {code}, {output[-400:]!r}")
        code, output = self.checker("x86", "--importance", "Urgent")
        if code != 2 or '--importance "Urgent" is not Low, Medium or High' not in output:
            problems.append(f"--importance Urgent: exit {code}, {output[-300:]!r}")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("archive")
    parser.add_argument("--probe", required=True, help="the quillon-probe the relay checks with")
    options = parser.parse_args()
    use_probe(options.probe)
    with tempfile.TemporaryDirectory(prefix="check-zip-") as scratch:
        check = ZipCheck(options.archive, scratch)
        static = [("zip.parts", check.parts), ("zip.sums", check.sums),
                  ("zip.binaries", check.binaries), ("zip.relay", check.relay),
                  ("zip.guide_links", check.links)]
        if run_checks(static):
            return 1
        return run_checks([
            ("zip.checker_without_a_relay", check.without_a_relay),
            ("zip.checker_with_a_relay_serving_a_week", check.with_a_relay_serving_a_week),
            ("zip.checker_with_a_relay_serving_no_week", check.with_a_relay_serving_no_week),
            ("zip.checker_on_answers_the_library_refuses", check.answers_the_library_refuses),
            ("zip.checker_says_mistakes_plainly", check.mistakes_said_plainly),
        ])


if __name__ == "__main__":
    sys.exit(main())
