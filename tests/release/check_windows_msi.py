"""Checks the Windows relay's MSI as a user receives it: its tables (x64, per machine, the fixed
upgrade code, the service stopped and removed with the program but never started, the service
kept through an upgrade), its files against the zip's relay, and Wine's msiexec installing it
into Program Files, removing it again (with a service calendar-relay registered and without),
replacing it by a newer version's MSI, refusing it over that newer one, and keeping the service
when an upgrade removes it.

Wine's msiexec removes the old version during an upgrade without telling it so (Windows sets
UPGRADINGPRODUCTCODE for that removal), so under Wine an upgrade removes the service as well. The
check stands in for Windows there: it removes the old version with UPGRADINGPRODUCTCODE set, as
Windows does, and sees the service kept.

  check_windows_msi.py MSI --zip ZIP

The installs change the Wine prefix: run it with a wineserver of its own over a private view of
the prepared prefix (unshare --net --mount tests/support/in_own_network --wine), as the zip's
check runs.
"""
import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

from release_checks import ROOT, run, run_checks

sys.path.insert(0, os.path.join(ROOT, "packaging"))
import build_windows_msi as msi_layout  # noqa: E402

MSI_NAME = re.compile(r"corvanth-quillon-([0-9]+)\.([0-9]+)\.([0-9]+)-windows-relay\.msi$")
ZIP_TOP = re.compile(r"(corvanth-quillon-[0-9.]+-windows)\.zip$")
INSTALLED = "C:\\Program Files\\calendar-relay"
SERVICE = "calendar-relay"
# The ServiceControl events (msidbServiceControlEvent...): stopped on install and on removal,
# deleted on removal, never started and never deleted on install.
STOP, UNINSTALL_STOP, UNINSTALL_DELETE = 0x2, 0x20, 0x80
START, DELETE, UNINSTALL_START = 0x1, 0x8, 0x10
COMPONENT_64BIT = 0x100
# What msiexec answers: success, and a fatal error (as a downgrade's launch condition is), of
# which a Unix parent sees the low byte alone.
SUCCESS, FATAL = 0, 1603 & 0xFF
WINE_LIMIT_S = 200


def table(msi, name):
    """The rows of one of the MSI's tables, as dictionaries of its columns."""
    code, out, err = run(["msiinfo", "export", msi, name])
    if code != 0:
        raise RuntimeError(f"msiinfo export {name}: {err.strip()}")
    lines = out.splitlines()
    columns = lines[0].split("\t")
    return [dict(zip(columns, line.split("\t"))) for line in lines[3:]]


def packed(guid):
    """A product code as Windows Installer names its registry keys: each group's hex digits
    reversed, and the last two groups' bytes each swapped."""
    digits = guid.strip("{}").split("-")
    tail = "".join(digits[3:])
    return (digits[0][::-1] + digits[1][::-1] + digits[2][::-1] +
            "".join(tail[i + 1] + tail[i] for i in range(0, len(tail), 2))).upper()


def wine(*arguments):
    """(exit status, output) of one Wine program. The output goes to a file, not a pipe: the
    first program of a wineserver starts Wine's services, which would keep a pipe open."""
    with tempfile.TemporaryFile("w+", errors="replace") as output:
        process = subprocess.Popen(["wine", *arguments], stdin=subprocess.DEVNULL, stdout=output,
                                   stderr=subprocess.STDOUT)
        try:
            code = process.wait(WINE_LIMIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
            code = None
        output.seek(0)
        return code, output.read().replace("\r", "")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def relative_files(folder):
    return sorted(os.path.relpath(os.path.join(parent, name), folder)
                  for parent, _, files in os.walk(folder) for name in files)


class MsiCheck:
    def __init__(self, msi, archive, scratch):
        match = MSI_NAME.search(os.path.basename(msi))
        if not match:
            raise ValueError(f"{msi} is not named corvanth-quillon-VERSION-windows-relay.msi")
        self.msi = msi
        self.version = ".".join(match.groups())
        self.scratch = scratch
        # The zip's relay and zone data, as the MSI must install them.
        top = ZIP_TOP.search(os.path.basename(archive))[1]
        with zipfile.ZipFile(archive) as unpacked:
            unpacked.extractall(os.path.join(scratch, "zip"))
        self.relay = os.path.join(scratch, "zip", top)
        self.expected = os.path.join(scratch, "expected")
        shutil.copytree(os.path.join(self.relay, "x64", "tzdata"),
                        os.path.join(self.expected, "tzdata"))
        shutil.copy2(os.path.join(self.relay, "x64", msi_layout.PROGRAM), self.expected)
        self.product = self.property("ProductCode")
        self.next_msi = None
        self.next_expected = None
        prefix = os.environ.get("WINEPREFIX") or os.path.expanduser("~/.wine")
        self.program_files = os.path.join(prefix, "drive_c", "Program Files", "calendar-relay")

    def property(self, name):
        values = [row["Value"] for row in table(self.msi, "Property") if row["Property"] == name]
        return values[0] if values else None

    # The MSI as built.

    def tables(self):
        """x64 and per machine, the version of its name, the fixed upgrade code, one product
        code per version; the program's folder under the 64-bit Program Files, each component
        64-bit; the service stopped on install and removal, deleted on removal, never started by
        the MSI itself but by the new program's `start`; its deletion skipped while an upgrade
        removes the old version."""
        problems = []
        expected = {"ProductVersion": self.version, "ALLUSERS": "1",
                    "UpgradeCode": msi_layout.UPGRADE_CODE,
                    "ProductCode": msi_layout.product_code(self.version)}
        for name, value in expected.items():
            if self.property(name) != value:
                problems.append(f"property {name} is {self.property(name)!r}, not {value!r}")
        summary = run(["msiinfo", "suminfo", self.msi])[1]
        if not re.search(r"^Template: x64;", summary, re.MULTILINE):
            problems.append(f"the summary's platform is not x64: {summary!r}")
        directories = {row["Directory"]: row for row in table(self.msi, "Directory")}
        folder = directories.get("INSTALLDIR", {})
        if folder.get("Directory_Parent") != "ProgramFiles64Folder" or \
                folder.get("DefaultDir") != msi_layout.FOLDER:
            problems.append(f"the program's folder is {folder}, not calendar-relay under "
                            "ProgramFiles64Folder")
        for component in table(self.msi, "Component"):
            if not int(component["Attributes"]) & COMPONENT_64BIT:
                problems.append(f"component {component['Component']} is not 64-bit")
        controls = table(self.msi, "ServiceControl")
        if [row["Name"] for row in controls] != [SERVICE]:
            problems.append(f"the MSI controls the services {[r['Name'] for r in controls]}")
        for row in controls:
            event = int(row["Event"])
            if event & (STOP | UNINSTALL_STOP | UNINSTALL_DELETE) != \
                    STOP | UNINSTALL_STOP | UNINSTALL_DELETE or \
                    event & (START | DELETE | UNINSTALL_START):
                problems.append(f"service {row['Name']}: events {event:#x}, not stop on install "
                                "and removal and delete on removal alone")
        if table(self.msi, "ServiceInstall"):
            problems.append("the MSI installs a service itself: the program's install does that")
        sequence = {row["Action"]: row["Condition"]
                    for row in table(self.msi, "InstallExecuteSequence")}
        actions = {row["Action"]: row for row in table(self.msi, "CustomAction")}
        start = actions.get("StartKeptService", {})
        if start.get("Source") != "program" or start.get("Target") != "start" or \
                'NOT REMOVE="ALL"' not in sequence.get("StartKeptService", ""):
            problems.append(f"the new program does not start a kept service again: {start}")
        if "NOT UPGRADINGPRODUCTCODE" not in sequence.get("DeleteServices", ""):
            problems.append(f"DeleteServices runs during an upgrade's removal too: "
                            f"{sequence.get('DeleteServices')!r}")
        return problems

    def files(self):
        """The MSI holds the zip's relay and zone data, byte for byte, and nothing else."""
        unpacked = os.path.join(self.scratch, "extracted")
        code, _, err = run(["msiextract", "-C", unpacked, self.msi])
        if code != 0:
            return [f"msiextract: {err.strip()}"]
        return self.same_files(os.path.join(unpacked, msi_layout.FOLDER), self.expected,
                               "the MSI")

    def same_files(self, found, expected, where):
        problems = []
        have = relative_files(found) if os.path.isdir(found) else []
        want = relative_files(expected)
        problems += [f"{where} lacks {name}" for name in want if name not in have]
        problems += [f"{where} holds {name}, which is no part of the relay" for name in have
                     if name not in want]
        problems += [f"{where}'s {name} differs from the zip's" for name in want
                     if name in have and not filecmp.cmp(os.path.join(found, name),
                                                         os.path.join(expected, name), False)]
        return problems

    # Under Wine.

    def msiexec(self, action, msi):
        code, output = wine("msiexec", "/qn", action, windows_path(msi))
        print(f"  $ msiexec /qn {action} {os.path.basename(msi)}: exit {code}")
        return code, output

    def registered(self, product):
        return wine("reg", "query",
                    f"HKLM\\Software\\Classes\\Installer\\Products\\{packed(product)}")[0] == 0

    def service_registered(self):
        code, output = wine("sc", "query", SERVICE)
        return code == 0 and f"SERVICE_NAME: {SERVICE}" in output

    def register_service(self):
        code, output = wine("sc", "create", SERVICE, "binPath=",
                            f"{INSTALLED}\\{msi_layout.PROGRAM}")
        return [] if code == 0 and self.service_registered() else [
            f"sc create {SERVICE}: exit {code}, {output.strip()!r}"]

    def installed_as(self, product, expected, msi):
        """After an install: msiexec succeeded (checked by the caller), the product is
        registered and Program Files holds exactly the files of its MSI."""
        problems = [] if self.registered(product) else [f"{os.path.basename(msi)} is not "
                                                        "registered as installed"]
        return problems + self.same_files(self.program_files, expected, INSTALLED)

    def removed(self, product):
        problems = [f"{INSTALLED} is still there"] if os.path.exists(self.program_files) else []
        if self.registered(product):
            problems.append("the product is still registered as installed")
        return problems

    def install_and_remove(self):
        """Installed with no service registered: the files land in Program Files; removed:
        they are gone, and so is the folder."""
        code, output = self.msiexec("/i", self.msi)
        if code != SUCCESS:
            return [f"msiexec /i: exit {code}, {output[-400:]!r}"]
        problems = self.installed_as(self.product, self.expected, self.msi)
        code, output = self.msiexec("/x", self.msi)
        if code != SUCCESS:
            return problems + [f"msiexec /x: exit {code}, {output[-400:]!r}"]
        return problems + self.removed(self.product)

    def build_next_version(self):
        """The next version's MSI, made by the same builder from the same files but for one
        that differs, so that its own files are seen to land."""
        major, minor, patch = (int(part) for part in self.version.split("."))
        version = f"{major}.{minor}.{patch + 1}"
        relay = os.path.join(self.scratch, "next")
        shutil.copytree(os.path.join(self.relay, "x64"), os.path.join(relay, "x64"))
        with open(os.path.join(relay, "x64", "tzdata", "version"), "a") as f:
            f.write("next\n")
        self.next_msi = msi_layout.build(relay, version, self.scratch,
                                         f"corvanth-quillon-{version}-windows-relay")
        self.next_product = msi_layout.product_code(version)
        self.next_expected = os.path.join(self.scratch, "next-expected")
        shutil.copytree(self.expected, self.next_expected)
        shutil.copy2(os.path.join(relay, "x64", "tzdata", "version"),
                     os.path.join(self.next_expected, "tzdata", "version"))

    def install_with_a_service(self):
        """Installed again, and the service registered as the program's install would, naming
        the installed program."""
        code, output = self.msiexec("/i", self.msi)
        if code != SUCCESS:
            return [f"msiexec /i: exit {code}, {output[-400:]!r}"]
        return self.installed_as(self.product, self.expected, self.msi) + self.register_service()

    def upgrade_replaces_the_old_version(self):
        """The next version's MSI replaces this one: this product is no longer registered, the
        next one is, and Program Files holds the next one's files. (Under Wine the service goes
        with the old version: see upgrade_removal_keeps_the_service. It is registered again for
        the steps after this one.)"""
        self.build_next_version()
        code, output = self.msiexec("/i", self.next_msi)
        if code != SUCCESS:
            return [f"msiexec /i of the next version: exit {code}, {output[-400:]!r}"]
        problems = self.installed_as(self.next_product, self.next_expected, self.next_msi)
        if self.registered(self.product):
            problems.append("the old version is still registered beside the new one")
        if not self.service_registered():
            problems += self.register_service()
        return problems

    def downgrade_refused(self):
        """This MSI over the next version: refused, and the next version stays as it was."""
        code, output = self.msiexec("/i", self.msi)
        problems = [] if code == FATAL else [f"the older MSI over the newer: exit {code}, "
                                             f"not {FATAL} (1603's low byte)"]
        problems += self.installed_as(self.next_product, self.next_expected, self.next_msi)
        if self.registered(self.product):
            problems.append("the older version is registered after it was refused")
        return problems

    def removal_takes_the_service(self):
        """The next version removed: its files, its folder and the service are gone."""
        code, output = self.msiexec("/x", self.next_msi)
        if code != SUCCESS:
            return [f"msiexec /x: exit {code}, {output[-400:]!r}"]
        problems = self.removed(self.next_product)
        if self.service_registered():
            problems.append(f"the service {SERVICE} is still registered")
        return problems

    def upgrade_removal_keeps_the_service(self):
        """Installed with the service registered, then removed as an upgrade removes it on
        Windows (UPGRADINGPRODUCTCODE naming the new product): the files go, the service stays,
        stopped, for the new version's program at the same path."""
        problems = self.install_with_a_service()
        if problems:
            return problems
        code, output = wine("msiexec", "/qn", "/x", windows_path(self.msi),
                            f"UPGRADINGPRODUCTCODE={self.next_product}")
        print(f"  $ msiexec /qn /x {os.path.basename(self.msi)} "
              f"UPGRADINGPRODUCTCODE={self.next_product}: exit {code}")
        if code != SUCCESS:
            return [f"msiexec /x as an upgrade: exit {code}, {output[-400:]!r}"]
        problems = self.removed(self.product)
        if not self.service_registered():
            problems.append(f"the removal by an upgrade removed the service {SERVICE}")
        code, output = wine("sc", "delete", SERVICE)
        if code != 0:
            problems.append(f"sc delete {SERVICE}: exit {code}, {output.strip()!r}")
        return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("msi")
    parser.add_argument("--zip", required=True, help="the Windows zip of the same release")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="check-msi-") as scratch:
        check = MsiCheck(options.msi, options.zip, scratch)
        if run_checks([("msi.tables", check.tables), ("msi.files", check.files)]):
            return 1
        if run_checks([("msi.install_and_remove", check.install_and_remove)]):
            return 1
        return run_checks([
            ("msi.install_with_a_service", check.install_with_a_service),
            ("msi.upgrade_replaces_the_old_version", check.upgrade_replaces_the_old_version),
            ("msi.downgrade_refused", check.downgrade_refused),
            ("msi.removal_takes_the_service", check.removal_takes_the_service),
            ("msi.upgrade_removal_keeps_the_service", check.upgrade_removal_keeps_the_service),
        ], stop_at_first_failure=True)


if __name__ == "__main__":
    sys.exit(main())
