"""Builds the Windows zip from the release bundle: x86/ and x64/ (both DLLs and the checker of
that architecture), the C headers, the host guide, the licence and SHA256SUMS of them all, in
one folder named as the zip. Prints the zip's path.

  build_windows_zip.py --tree BUNDLE --name NAME --out FOLDER
"""
import argparse
import hashlib
import os
import sys
import time
import zipfile

# What the zip takes from the bundle: these folders whole, and these files.
FOLDERS = ("x86", "x64", "include")
FILES = ("host-guide.md", "LICENSE")
SUMS = "SHA256SUMS"


def zip_members(tree):
    """The bundle's files the zip holds, as paths relative to it, in byte order."""
    missing = [name for name in (*FOLDERS, *FILES) if not os.path.exists(os.path.join(tree, name))]
    if missing:
        raise FileNotFoundError(f"the bundle has no {', '.join(missing)}")
    members = list(FILES)
    for folder in FOLDERS:
        for parent, _, files in os.walk(os.path.join(tree, folder)):
            members += [os.path.relpath(os.path.join(parent, name), tree) for name in files]
    return sorted(members)


def sums_text(tree, members):
    lines = []
    for name in members:
        with open(os.path.join(tree, name), "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name}\n")
    return "".join(lines)


def entry(path, when, mode):
    info = zipfile.ZipInfo(path, date_time=time.gmtime(when)[:6])
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def build(tree, name, out):
    members = zip_members(tree)
    when = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"{name}.zip")
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for member in members:
            with open(os.path.join(tree, member), "rb") as f:
                data = f.read()
            mode = 0o755 if member.endswith((".dll", ".exe")) else 0o644
            archive.writestr(entry(f"{name}/{member}", when, mode), data)
        archive.writestr(entry(f"{name}/{SUMS}", when, 0o644), sums_text(tree, members))
    os.replace(partial, path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the unpacked release bundle")
    parser.add_argument("--name", required=True, help="the zip's name, without .zip")
    parser.add_argument("--out", required=True, help="where the zip is written")
    options = parser.parse_args()
    try:
        print(os.path.abspath(build(options.tree, options.name, options.out)))
    except OSError as error:
        print(f"build_windows_zip: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
