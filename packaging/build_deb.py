"""Builds the Debian package quillon-relay from the Linux install tree, with dpkg-deb and
nothing from the network: the files where deb_layout.py puts them, the control file (its
library dependencies from dpkg-shlibdeps), the conffile list, the checksums and the maintainer
scripts. Prints the package's path.

  build_deb.py --tree INSTALL_TREE --out FOLDER
"""
import argparse
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

import deb_layout as layout
from man_page import man_page

SOURCES = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SCRIPTS = os.path.join(SOURCES, "packaging", "deb")


class BuildError(Exception):
    pass


def tree_files(tree):
    """The install tree's regular files and links, as paths relative to it."""
    found = []
    for folder, _, files in os.walk(tree):
        found += [os.path.relpath(os.path.join(folder, name), tree) for name in files]
    return found


def stage_path(stage, path):
    target = os.path.join(stage, path)
    os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
    return target


def copy_changed(source, target, change):
    if change == "strip":
        subprocess.run(["strip", "--remove-section=.comment", "--remove-section=.note", "-o",
                        target, source], check=True)
    else:
        shutil.copyfile(source, target)


def write_gzip(target, data):
    """Compressed as Debian's tools do it: best compression, no name and no time inside."""
    with open(target, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9,
                                                  filename="", mtime=0) as f:
        f.write(data)


def copyright_text():
    """The licence in Debian's machine-readable copyright format."""
    with open(os.path.join(SOURCES, "LICENSE")) as f:
        lines = f.read().splitlines()
    holder = next(line for line in lines if line.startswith("Copyright"))
    holder = holder.replace("Copyright (c) ", "").replace("Copyright ", "")
    start = next(i for i, line in enumerate(lines) if line.startswith("Permission"))
    body = "\n".join(f" {line}" if line.strip() else " ." for line in lines[start:])
    return ("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
            "Upstream-Name: corvanth-quillon\n\n"
            f"Files: *\nCopyright: {holder}\nLicense: Expat\n{body}\n")


def changelog_text(version):
    when = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    date = time.strftime("%a, %d %b %Y %H:%M:%S +0000", time.gmtime(when))
    return (f"{layout.PACKAGE} ({version}) stable; urgency=medium\n\n"
            f"  * Release {version} of Corvanth and Quillon: calendar-relay and quillon-probe.\n\n"
            f" -- {layout.MAINTAINER}  {date}\n")


def help_text(stage, tool):
    """What the staged tool says of itself: its --help."""
    program = next(path for path in layout.PROGRAMS if os.path.basename(path) == tool)
    done = subprocess.run([os.path.join(stage, program), "--help"],
                          capture_output=True, text=True)
    if done.returncode != 0 or not done.stdout.strip():
        raise BuildError(f"{tool} --help failed: {done.stderr.strip()}")
    return done.stdout


def write_man_pages(stage, version):
    see_also = [f"/usr/share/doc/{layout.PACKAGE}/relay.md.gz",
                f"/usr/share/doc/{layout.PACKAGE}/host-guide.md.gz"]
    for tool, path, summary in layout.MAN_PAGES:
        page = man_page(tool, summary, help_text(stage, tool), version, see_also)
        write_gzip(stage_path(stage, path), page.encode())


def library_dependencies(binaries):
    """The packages of the libraries the binaries link, with their versions, as dpkg-shlibdeps
    finds them on this machine (one run for all, so each package is named once)."""
    with tempfile.TemporaryDirectory() as scratch:
        os.mkdir(os.path.join(scratch, "debian"))
        with open(os.path.join(scratch, "debian", "control"), "w") as f:
            f.write(f"Source: {layout.PACKAGE}\n\nPackage: {layout.PACKAGE}\nArchitecture: any\n")
        done = subprocess.run(["dpkg-shlibdeps", "-O", *binaries], cwd=scratch,
                              capture_output=True, text=True)
    if done.returncode != 0:
        raise BuildError(f"dpkg-shlibdeps {' '.join(binaries)}: {done.stderr.strip()}")
    line = next((l for l in done.stdout.splitlines() if l.startswith("shlibs:Depends=")), "")
    return [part.strip() for part in line.split("=", 1)[-1].split(",") if part.strip()]


def installed_kib(stage):
    total = 0
    for folder, _, files in os.walk(stage):
        if os.path.relpath(folder, stage).split(os.sep)[0] == "DEBIAN":
            continue
        for name in files:
            path = os.path.join(folder, name)
            total += 1 if os.path.islink(path) else (os.path.getsize(path) + 1023) // 1024
    return total


def control_text(version, depends, stage):
    architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                  text=True, check=True).stdout.strip()
    description = "\n".join(f" {line}" for line in layout.DESCRIPTION.splitlines())
    return (f"Package: {layout.PACKAGE}\nVersion: {version}\nArchitecture: {architecture}\n"
            f"Maintainer: {layout.MAINTAINER}\nInstalled-Size: {installed_kib(stage)}\n"
            f"Depends: {', '.join(depends)}\nSection: {layout.SECTION}\nPriority: optional\n"
            f"Description: {layout.SUMMARY}\n{description}\n")


def md5sums_text(stage):
    """Every file's checksum but the conffiles', which dpkg keeps apart."""
    lines = []
    conffiles = {path.lstrip("/") for path in layout.CONFFILES}
    for folder, _, files in sorted(os.walk(stage)):
        for name in sorted(files):
            path = os.path.join(folder, name)
            relative = os.path.relpath(path, stage)
            if relative.startswith("DEBIAN") or relative in conffiles or os.path.islink(path):
                continue
            with open(path, "rb") as f:
                lines.append(f"{hashlib.md5(f.read()).hexdigest()}  {relative}")
    return "\n".join(lines) + "\n"


def stage_package(tree, stage, version):
    files, unplaced = layout.placed(tree_files(tree))
    if unplaced:
        raise BuildError(f"the install tree holds files the package layout does not name:"
                         f" {', '.join(unplaced)} (packaging/deb_layout.py)")
    for path, (name, mode, change) in files.items():
        target = stage_path(stage, path)
        copy_changed(os.path.join(tree, name), target, change)
        os.chmod(target, mode)
    for source, path, mode in layout.FROM_SOURCES:
        target = stage_path(stage, path)
        shutil.copyfile(os.path.join(SOURCES, source), target)
        os.chmod(target, mode)
    for source, path in layout.DOCS:
        with open(os.path.join(SOURCES, source), "rb") as f:
            write_gzip(stage_path(stage, path), f.read())
    copyright_path, changelog_path = layout.GENERATED_DOCS
    with open(stage_path(stage, copyright_path), "w") as f:
        f.write(copyright_text())
    write_gzip(stage_path(stage, changelog_path), changelog_text(version).encode())
    write_man_pages(stage, version)
    for path, target in layout.LINKS:
        os.symlink(target, stage_path(stage, path))
    for folder, _, _ in os.walk(stage):
        os.chmod(folder, 0o755)


def write_control(stage, version):
    control = os.path.join(stage, "DEBIAN")
    os.mkdir(control, 0o755)
    depends = library_dependencies([os.path.join(stage, program) for program in layout.PROGRAMS])
    depends += layout.DEPENDS
    with open(os.path.join(control, "control"), "w") as f:
        f.write(control_text(version, depends, stage))
    with open(os.path.join(control, "conffiles"), "w") as f:
        f.write("".join(f"{path}\n" for path in layout.CONFFILES))
    with open(os.path.join(control, "md5sums"), "w") as f:
        f.write(md5sums_text(stage))
    for name in ("control", "conffiles", "md5sums"):
        os.chmod(os.path.join(control, name), 0o644)
    for name in layout.MAINTAINER_SCRIPTS:
        shutil.copyfile(os.path.join(SCRIPTS, name), os.path.join(control, name))
        os.chmod(os.path.join(control, name), 0o755)


def build(tree, out):
    with open(os.path.join(tree, "relay", "VERSION")) as f:
        version = f.readline().strip()
    with tempfile.TemporaryDirectory(prefix="quillon-relay-deb-") as scratch:
        stage = os.path.join(scratch, layout.PACKAGE)
        os.mkdir(stage, 0o755)
        stage_package(tree, stage, version)
        write_control(stage, version)
        architecture = subprocess.run(["dpkg", "--print-architecture"], capture_output=True,
                                      text=True, check=True).stdout.strip()
        os.makedirs(out, exist_ok=True)
        package = os.path.join(out, f"{layout.PACKAGE}_{version}_{architecture}.deb")
        done = subprocess.run(["dpkg-deb", "--root-owner-group", "--build", stage, package],
                              capture_output=True, text=True)
        if done.returncode != 0:
            raise BuildError(f"dpkg-deb: {done.stderr.strip()}")
    return package


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tree", required=True, help="the Linux install tree (the bundle)")
    parser.add_argument("--out", required=True, help="where the package is written")
    options = parser.parse_args()
    try:
        print(os.path.abspath(build(options.tree, options.out)))
    except (BuildError, OSError, subprocess.CalledProcessError) as error:
        print(f"build_deb: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
