"""Checks the Debian package against the release bundle it was made from, without installing
it: its files, links and folders against the list the package layout makes of the bundle's
install tree, their owners, modes and contents, the control fields (the version the bundle
carries, a dependency for every library the probe links), the conffiles and checksums, the
maintainer scripts, the relay run from the unpacked package, and lintian's verdict.

  check_package.py PACKAGE.deb --bundle corvanth-quillon-VERSION.tar.gz
"""
import argparse
import gzip
import hashlib
import io
import os
import re
import subprocess
import sys
import tarfile
import tempfile

from release_checks import ROOT, run, run_checks

sys.path.insert(0, os.path.join(ROOT, "packaging"))
import deb_layout as layout  # noqa: E402


def unpack_bundle(archive, into):
    with tarfile.open(archive) as bundle:
        try:
            bundle.extractall(into, filter="data")
        except TypeError:  # a Python without extraction filters; the bundle is our own
            bundle.extractall(into)
    (top,) = os.listdir(into)
    return os.path.join(into, top)


def bundle_files(tree):
    found = []
    for folder, _, files in os.walk(tree):
        found += [os.path.relpath(os.path.join(folder, name), tree) for name in files]
    return found


def package_members(package):
    """{path: TarInfo} of the package's data, paths without the leading "./"."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", package], capture_output=True,
                          check=True).stdout
    members = {}
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        for member in archive.getmembers():
            path = member.name[2:] if member.name.startswith("./") else member.name
            if path not in ("", "."):
                members[path.rstrip("/")] = member
    return members


def parent_folders(paths):
    folders = set()
    for path in paths:
        parts = path.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    return folders


class PackageCheck:
    def __init__(self, package, bundle_archive, scratch):
        self.package = package
        self.tree = unpack_bundle(bundle_archive, os.path.join(scratch, "bundle"))
        self.unpacked = os.path.join(scratch, "package")
        subprocess.run(["dpkg-deb", "-x", package, self.unpacked], check=True)
        self.members = package_members(package)
        with open(os.path.join(self.tree, "relay", "VERSION")) as f:
            self.version = f.readline().strip()

    def content(self, path):
        """The bytes of a packaged file; None when the package has no such file."""
        try:
            with open(os.path.join(self.unpacked, path), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def files_as_laid_out(self):
        """Every file, link and folder where the layout puts the bundle's install tree, and
        nothing else; all root's, each with its mode."""
        placed, unplaced = layout.placed(bundle_files(self.tree))
        problems = [f"the bundle's {name} is neither packaged nor left out by the layout"
                    for name in unplaced]
        files = layout.package_files(bundle_files(self.tree))
        links = dict(layout.LINKS)
        folders = parent_folders([*files, *links])
        for path, mode in sorted(files.items()):
            member = self.members.get(path)
            if member is None or not member.isfile():
                problems.append(f"{path} is missing")
            elif member.mode != mode:
                problems.append(f"{path} has mode {member.mode:o}, not {mode:o}")
        for path, target in links.items():
            member = self.members.get(path)
            if member is None or not member.issym() or member.linkname != target:
                problems.append(f"{path} is not a link to {target}")
        for path in sorted(folders):
            member = self.members.get(path)
            if member is None or not member.isdir() or member.mode != 0o755:
                problems.append(f"{path}/ is not a folder of mode 755")
        for path in sorted(set(self.members) - set(files) - set(links) - folders):
            problems.append(f"{path} is in the package, but the layout puts nothing there")
        for path, member in self.members.items():
            if (member.uname, member.gname, member.uid, member.gid) != ("root", "root", 0, 0):
                problems.append(f"{path} belongs to {member.uname}:{member.gname}, not root:root")
        return problems

    def contents_as_sources(self):
        """Each file is its source: the bundle's file (the programs stripped and still
        working), the packaging file, the guide compressed."""
        problems = []
        placed, _ = layout.placed(bundle_files(self.tree))
        for path, (name, _, change) in placed.items():
            with open(os.path.join(self.tree, name), "rb") as f:
                source = f.read()
            packaged = self.content(path)
            if packaged is None:
                problems.append(f"{path} is missing")
            elif change == "strip":
                problems += self.stripped_program(path)
            elif packaged != source:
                problems.append(f"{path} differs from the bundle's {name}")
        for source, path, _ in layout.FROM_SOURCES:
            with open(os.path.join(ROOT, source), "rb") as f:
                if self.content(path) != f.read():
                    problems.append(f"{path} differs from {source}")
        for source, path in layout.DOCS:
            with open(os.path.join(ROOT, source), "rb") as f:
                if gzip.decompress(self.content(path) or b"") != f.read():
                    problems.append(f"{path} is not {source} compressed")
        for tool, path, _ in layout.MAN_PAGES:
            page = gzip.decompress(self.content(path) or b"").decode()
            if not page.startswith(f".TH {tool.upper()} 1") or self.version not in page:
                problems.append(f"{path} is not the manual page of {tool} {self.version}")
        return problems

    def stripped_program(self, path):
        binary = os.path.join(self.unpacked, path)
        code, out, err = run([binary, "--version"])
        problems = [] if code == 0 and self.version in out else [
            f"{path} --version: exit {code}, {(out + err).strip()!r}"]
        code, sections, _ = run(["readelf", "-S", "-W", binary])
        if code != 0 or ".symtab" in sections:
            problems.append(f"{path} is not stripped")
        return problems

    def control_fields(self):
        """The control file's fields: this version and architecture, a maintainer and a
        description, and a dependency for what the relay needs and for every library the
        programs link; no Python."""
        fields = dict(
            re.findall(r"^([A-Za-z-]+): ?(.*)$", run(["dpkg-deb", "-f", self.package])[1], re.M))
        architecture = run(["dpkg", "--print-architecture"])[1].strip()
        problems = []
        for name, expected in (("Package", layout.PACKAGE), ("Version", self.version),
                               ("Architecture", architecture)):
            if fields.get(name) != expected:
                problems.append(f"{name}: {fields.get(name)!r}, not {expected!r}")
        for name in ("Maintainer", "Description", "Installed-Size", "Section", "Priority"):
            if not fields.get(name):
                problems.append(f"no {name} field")
        if os.path.basename(self.package) != f"{layout.PACKAGE}_{self.version}_{architecture}.deb":
            problems.append(f"{os.path.basename(self.package)} is not named"
                            f" {layout.PACKAGE}_VERSION_ARCH.deb")
        depends = {re.split(r"[ (:]", part.strip())[0]
                   for part in fields.get("Depends", "").split(",") if part.strip()}
        needed = list(layout.DEPENDS)
        for program in layout.PROGRAMS:
            needed += self.linked_packages(program)
        problems += [f"Depends names no {name}" for name in needed if name not in depends]
        problems += [f"Depends names {name}" for name in depends if name.startswith("python")]
        return problems

    def linked_packages(self, path):
        """The Debian packages that hold the libraries the binary links, as dpkg knows them."""
        code, dynamic, _ = run(["readelf", "-d", "-W", os.path.join(self.unpacked, path)])
        needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
        cache = run(["ldconfig", "-p"])[1]
        packages = []
        for library in needed:
            found = re.search(rf"^\s*{re.escape(library)} \(libc6,x86-64[^)]*\) => (\S+)$",
                              cache, re.M)
            if not found:
                continue  # the dynamic loader itself
            owner = run(["dpkg", "-S", os.path.realpath(found.group(1))])[1]
            if not owner:
                owner = run(["dpkg", "-S", found.group(1)])[1]
            packages += [name.split(":")[0] for name in owner.split(":", 1)[0].split(", ")
                         if name]
        return packages

    def control_files(self):
        """The conffiles, the checksums of every other file, and the maintainer scripts as in
        the sources, each a shell script sh reads."""
        problems = []
        with tempfile.TemporaryDirectory() as control:
            subprocess.run(["dpkg-deb", "-e", self.package, control], check=True)
            with open(os.path.join(control, "conffiles")) as f:
                conffiles = f.read().split()
            if conffiles != layout.CONFFILES:
                problems.append(f"conffiles {conffiles}, not {layout.CONFFILES}")
            listed = {}
            with open(os.path.join(control, "md5sums")) as f:
                for line in f:
                    digest, path = line.rstrip("\n").split("  ", 1)
                    listed[path] = digest
            for path, member in self.members.items():
                if not member.isfile() or f"/{path}" in layout.CONFFILES:
                    continue
                digest = hashlib.md5(self.content(path)).hexdigest()
                if listed.pop(path, None) != digest:
                    problems.append(f"md5sums has no right checksum of {path}")
            problems += [f"md5sums lists {path}, which the package has not" for path in listed]
            for name in layout.MAINTAINER_SCRIPTS:
                script = os.path.join(control, name)
                with open(script, "rb") as f, \
                        open(os.path.join(ROOT, "packaging", "deb", name), "rb") as source:
                    if f.read() != source.read():
                        problems.append(f"{name} differs from packaging/deb/{name}")
                if os.stat(script).st_mode & 0o777 != 0o755:
                    problems.append(f"{name} is not of mode 755")
                code, _, err = run(["sh", "-n", script])
                if code != 0:
                    problems.append(f"{name} is no shell script sh can read: {err.strip()}")
        return problems

    def relay_from_the_package(self):
        """The packaged relay runs: its version, and the configuration it serves with."""
        relay = os.path.join(self.unpacked, layout.RELAY_HOME, "calendar-relay")
        problems = []
        code, out, err = run([relay, "--version"])
        if code != 0 or out.strip() != f"calendar-relay {self.version}":
            problems.append(f"calendar-relay --version: exit {code}, {(out + err).strip()!r}")
        with tempfile.TemporaryDirectory() as scratch:
            code, out, err = run([relay, "config", "--state", os.path.join(scratch, "state")])
        if code != 0 or "listen 127.0.0.1:80" not in out:
            problems.append(f"calendar-relay config: exit {code}, {err.strip()!r}")
        return problems

    def lintian(self):
        """lintian finds no error (its other findings are shown)."""
        code, out, err = run(["lintian", "--fail-on", "error", "--pedantic", self.package])
        findings = [line for line in (out + err).splitlines()
                    if line and not line.startswith("running with root privileges")]
        for finding in findings:
            print(f"  lintian: {finding}")
        return [] if code == 0 else [f"lintian: exit {code}", *findings]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("package")
    parser.add_argument("--bundle", required=True, help="the release tar.gz")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="check-package-") as scratch:
        check = PackageCheck(options.package, options.bundle, scratch)
        return run_checks([
            ("package.files_as_laid_out", check.files_as_laid_out),
            ("package.contents_as_sources", check.contents_as_sources),
            ("package.control_fields", check.control_fields),
            ("package.control_files", check.control_files),
            ("package.relay_from_the_package", check.relay_from_the_package),
            ("package.lintian", check.lintian),
        ])


if __name__ == "__main__":
    sys.exit(main())
