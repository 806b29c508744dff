"""Unpacks a release archive and checks it as a user would receive it: every
part present, every checksum right, each library's export table (and each
DLL's imports and version resource) and public header as its export list
requires, each Quillon built for the calendar host the archive's name says
(localhost unless it ends in -host-NAME), and the calendar relay working from
the bundle with the bundle's own quillon-probe."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
CHECK_TABLE = os.path.join(HERE, "..", "integration", "check_export_table.py")

# Each library's export list in the sources, and its header in the bundle.
LIBRARIES = {
    "Corvanth": (os.path.join(ROOT, "signal", "Corvanth.exports"), "include/corvanth.h"),
    "Quillon": (os.path.join(ROOT, "newsfilter", "Quillon.exports"), "include/quillon.h"),
}
QUILLON_IMPORTS = ["KERNEL32.dll", "USER32.dll", "WININET.dll", "msvcrt.dll"]
RELAY_PARTS = ["relay/calendar-relay", "relay/calendar-relay.service", "relay/VERSION", "relay.md"]
# A week the bundle's relay imports.
RELAY_WEEK = (b"<weeklyevents><event><title>CPI m/m</title><country>USD</country>"
              b"<date>03-11-2026</date><time>8:30am</time><impact>High</impact></event>"
              b"</weeklyevents>\n")
ARCHIVE_NAME = re.compile(r"(corvanth-quillon-([0-9.]+)(?:-host-([A-Za-z0-9._-]+))?)\.tar\.gz$")


def check_sums(root):
    problems = []
    listed = set()
    with open(os.path.join(root, "SHA256SUMS")) as sums:
        for line in sums:
            digest, name = line.rstrip("\n").split("  ", 1)
            listed.add(name)
            with open(os.path.join(root, name), "rb") as f:
                if hashlib.sha256(f.read()).hexdigest() != digest:
                    problems.append(f"checksum of {name} does not match")
    # The .so names without the full version are symbolic links to the listed file.
    present = {os.path.relpath(os.path.join(d, f), root)
               for d, _, files in os.walk(root) for f in files
               if not os.path.islink(os.path.join(d, f))} - {"SHA256SUMS"}
    for name in sorted(present - listed):
        problems.append(f"{name} is not in SHA256SUMS")
    return problems


def check_table(path, dll_name, export_list, header, version, imports=()):
    command = [sys.executable, CHECK_TABLE, "--library", path, "--dll-name", dll_name,
               "--export-list", export_list, "--header", header]
    if path.endswith(".dll"):
        command += ["--version", version]
        if imports:
            command += ["--allow-imports", *imports]
    result = subprocess.run(command, capture_output=True, text=True)
    return [] if result.returncode == 0 else [result.stderr.strip()]


def check_calendar_host(path, host):
    """The library asks `host`: the name is built in as UTF-16 text."""
    with open(path, "rb") as f:
        built = f.read()
    return [] if host.encode("utf-16-le") in built else [f"{path} is not built for calendar host {host}"]


def check_relay(root, version):
    """The bundled relay, run as a user would from the bundle: its version, the nginx
    configuration it prints, and an import."""
    launcher = os.path.join(root, "relay", "calendar-relay")
    if not os.access(launcher, os.X_OK):
        return ["relay/calendar-relay is not executable"]
    environment = {k: v for k, v in os.environ.items() if k != "QUILLON_PROBE"}
    problems = []
    with tempfile.TemporaryDirectory() as scratch:
        state = os.path.join(scratch, "state")
        week = os.path.join(scratch, "week.xml")
        with open(week, "wb") as f:
            f.write(RELAY_WEEK)
        runs = [(["--version"], f"calendar-relay {version}"),
                (["config", "--state", state], "listen 127.0.0.1:80"),
                (["import", week, "--state", state], "1 events, 1 added")]
        for arguments, expected in runs:
            result = subprocess.run([launcher, *arguments], capture_output=True, text=True,
                                    env=environment)
            if result.returncode != 0 or expected not in result.stdout:
                problems.append(f"relay/calendar-relay {arguments[0]} failed:"
                                f" {(result.stderr or result.stdout).strip()}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("archive")
    options = parser.parse_args()
    match = ARCHIVE_NAME.search(options.archive)
    if not match:
        print(f"{options.archive}: not a release archive name", file=sys.stderr)
        return 1
    top, version, host = match.groups()
    host = host.replace("_", ":") if host else "localhost"
    problems = []
    with tempfile.TemporaryDirectory() as unpacked:
        with tarfile.open(options.archive) as archive:
            try:
                archive.extractall(unpacked, filter="data")
            except TypeError:  # a Python without extraction filters; the archive is our own
                archive.extractall(unpacked)
        root = os.path.join(unpacked, top)
        headers = [header for _, header in LIBRARIES.values()]
        for part in ("x86", "x64", "linux", "include", "host-guide.md", "LICENSE", "SHA256SUMS",
                     *headers, *RELAY_PARTS):
            if not os.path.exists(os.path.join(root, part)):
                problems.append(f"{part} is missing")
        if not problems:
            problems += check_sums(root)
            for library, (export_list, header) in LIBRARIES.items():
                imports = QUILLON_IMPORTS if library == "Quillon" else ()
                header = os.path.join(root, header)
                for arch in ("x86", "x64"):
                    dll = os.path.join(root, arch, f"{library}.dll")
                    problems += check_table(dll, f"{library}.dll", export_list, header, version,
                                            imports)
                    if library == "Quillon":
                        problems += check_calendar_host(dll, host)
                so = os.path.join(root, "linux", f"lib{library}.so.{version}")
                if not os.path.exists(so):
                    problems.append(f"linux/lib{library}.so.{version} is missing")
                else:
                    problems += check_table(so, f"lib{library}.so", export_list, header, version)
                    if library == "Quillon":
                        problems += check_calendar_host(so, host)
            problems += check_relay(root, version)
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{options.archive}: {'as required' if not problems else 'NOT as required'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
