"""Unpacks a release archive and checks it as a user would receive it: every
part present, every checksum right, and each library's export table (and each
DLL's imports and version resource) as required."""
import argparse
import hashlib
import os
import re
import subprocess
import sys
import tarfile
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CHECK_TABLE = os.path.join(HERE, "..", "integration", "check_export_table.py")

LIBRARIES = {
    "Corvanth": ["LockEA", "UnLockEA", "getArrowStatusDll", "getTCCIStatusDll",
                 "getuTCCIStatusDll"],
    "Quillon": ["Initialize", "IsNearEvent"],
}
QUILLON_IMPORTS = ["KERNEL32.dll", "USER32.dll", "WININET.dll", "msvcrt.dll"]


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


def check_table(path, dll_name, exports, version, imports=()):
    command = [sys.executable, CHECK_TABLE, "--library", path, "--dll-name", dll_name,
               "--exports", *exports]
    if path.endswith(".dll"):
        command += ["--version", version]
        if imports:
            command += ["--allow-imports", *imports]
    result = subprocess.run(command, capture_output=True, text=True)
    return [] if result.returncode == 0 else [result.stderr.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("archive")
    options = parser.parse_args()
    match = re.search(r"corvanth-quillon-([0-9.]+)\.tar\.gz$", options.archive)
    if not match:
        print(f"{options.archive}: not a release archive name", file=sys.stderr)
        return 1
    version = match.group(1)
    problems = []
    with tempfile.TemporaryDirectory() as unpacked:
        with tarfile.open(options.archive) as archive:
            try:
                archive.extractall(unpacked, filter="data")
            except TypeError:  # a Python without extraction filters; the archive is our own
                archive.extractall(unpacked)
        root = os.path.join(unpacked, f"corvanth-quillon-{version}")
        for part in ("x86", "x64", "linux", "include", "host-guide.md", "LICENSE", "SHA256SUMS",
                     "include/corvanth.h", "include/quillon.h"):
            if not os.path.exists(os.path.join(root, part)):
                problems.append(f"{part} is missing")
        if not problems:
            problems += check_sums(root)
            for library, exports in LIBRARIES.items():
                imports = QUILLON_IMPORTS if library == "Quillon" else ()
                for arch in ("x86", "x64"):
                    problems += check_table(os.path.join(root, arch, f"{library}.dll"),
                                            f"{library}.dll", exports, version, imports)
                so = os.path.join(root, "linux", f"lib{library}.so.{version}")
                if not os.path.exists(so):
                    problems.append(f"linux/lib{library}.so.{version} is missing")
                else:
                    problems += check_table(so, f"lib{library}.so", exports, version)
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{options.archive}: {'as required' if not problems else 'NOT as required'}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
