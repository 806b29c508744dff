"""Builds the Windows zip from the release bundle and the Windows relay: x86/ and x64/ (both DLLs
and the checker of that architecture), the relay with its zone data in x64/, the C headers, the
host guide with its picture, the relay guide, the licence and SHA256SUMS of them all, in one
folder named as the zip. Prints the zip's path.

  build_windows_zip.py --tree BUNDLE --relay RELAY --name NAME --out FOLDER

RELAY is the 64-bit build's calendar_relay component installed on its own (x64/calendar-relay.exe
and x64/tzdata/): the bundle keeps it out, as the tar.gz does not ship it.
"""
import argparse
import hashlib
import os
import sys
import time
import zipfile

# What the zip takes from the bundle: these folders whole, and these files (the guides side by
# side with the host guide's picture, so that their links resolve in the unpacked zip).
FOLDERS = ("x86", "x64", "include")
FILES = ("host-guide.md", "relay.md", "week-example.png", "LICENSE")
# What it takes from the relay's component: the program and the zone data it reads beside it.
RELAY_PARTS = ("x64/calendar-relay.exe", "x64/tzdata")
SUMS = "SHA256SUMS"


def files_under(tree, names):
    """The files of the named files and folders of a tree, as paths relative to it."""
    missing = [name for name in names if not os.path.exists(os.path.join(tree, name))]
    if missing:
        raise FileNotFoundError(f"{tree} has no {', '.join(missing)}")
    found = []
    for name in names:
        path = os.path.join(tree, name)
        if os.path.isfile(path):
            found.append(name)
        for parent, _, files in os.walk(path):
            found += [os.path.relpath(os.path.join(parent, file), tree) for file in files]
    return found


def zip_members(tree, relay):
    """The zip's files, as {path in the zip: path on disk}, in byte order of their zip paths."""
    members = {name: os.path.join(tree, name) for name in files_under(tree, (*FOLDERS, *FILES))}
    if not os.path.isfile(os.path.join(relay, RELAY_PARTS[0])):
        raise FileNotFoundError(f"{relay} has no {RELAY_PARTS[0]}: the 64-bit build's "
                                "calendar-relay target is not built")
    for name in files_under(relay, RELAY_PARTS):
        if name in members:
            raise FileExistsError(f"both the bundle and the relay's component hold {name}")
        members[name] = os.path.join(relay, name)
    return dict(sorted(members.items()))


def sums_text(members):
    lines = []
    for name, path in members.items():
        with open(path, "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {name.replace(os.sep, '/')}\n")
    return "".join(lines)


def entry(path, when, mode):
    info = zipfile.ZipInfo(path, date_time=time.gmtime(when)[:6])
    info.external_attr = mode << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    return info


def build(tree, relay, name, out):
    members = zip_members(tree, relay)
    when = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"{name}.zip")
    partial = path + ".part"
    with zipfile.ZipFile(partial, "w") as archive:
        for member, source in members.items():
            with open(source, "rb") as f:
                data = f.read()
            mode = 0o755 if member.endswith((".dll", ".exe")) else 0o644
            archive.writestr(entry(f"{name}/{member.replace(os.sep, '/')}", when, mode), data)
        archive.writestr(entry(f"{name}/{SUMS}", when, 0o644), sums_text(members))
    os.replace(partial, path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the unpacked release bundle")
    parser.add_argument("--relay", required=True,
                        help="the 64-bit build's calendar_relay component, installed on its own")
    parser.add_argument("--name", required=True, help="the zip's name, without .zip")
    parser.add_argument("--out", required=True, help="where the zip is written")
    options = parser.parse_args()
    try:
        print(os.path.abspath(build(options.tree, options.relay, options.name, options.out)))
    except OSError as error:
        print(f"build_windows_zip: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
