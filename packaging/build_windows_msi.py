"""Builds the Windows relay's MSI with wixl (Debian's msitools): x64, per machine, installing
calendar-relay.exe and its zone data into "Program Files\\calendar-relay". Its removal stops and
removes the service calendar-relay with the program; the service itself, its failure actions
and the state directory's access list are the program's own `install`. A newer version's MSI
replaces an older one (one upgrade code for every version); an older one is refused over a newer.
Prints the MSI's path.

  build_windows_msi.py --relay RELAY --version VERSION --out FOLDER [--name NAME]

RELAY is the 64-bit build's calendar_relay component installed on its own (x64/calendar-relay.exe
and x64/tzdata/).
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import uuid
import xml.etree.ElementTree as ElementTree

PROGRAM = "calendar-relay.exe"
ZONE_FOLDER = "tzdata"
SERVICE = "calendar-relay"
FOLDER = "calendar-relay"
PRODUCT_NAME = "Corvanth and Quillon calendar relay"
MANUFACTURER = "The Corvanth and Quillon developers"
# Fixed for every version: Windows Installer finds the installed relay by it, and a new version's
# MSI removes that one before it installs itself.
UPGRADE_CODE = "{6A4F2C1E-8B3D-4E57-A0C9-1D2E3F4A5B6C}"
# The components keep their codes across versions: their files never move.
PROGRAM_COMPONENT = "{3E9B7A21-5C4D-4F68-8E1A-2B3C4D5E6F70}"
ZONE_COMPONENT = "{8C1D2E3F-4A5B-4C6D-9E7F-0A1B2C3D4E5F}"
# One product code per version, derived from it: the same version's MSI built twice is the same
# product (Windows Installer says it is installed already rather than installing it twice).
PRODUCT_NAMESPACE = uuid.UUID(UPGRADE_CODE)
WIX = "http://schemas.microsoft.com/wix/2006/wi"


class BuildError(Exception):
    pass


def product_code(version):
    return "{" + str(uuid.uuid5(PRODUCT_NAMESPACE, f"calendar-relay {version}")).upper() + "}"


def msi_version(version):
    """MAJOR.MINOR.PATCH, each within Windows Installer's bounds (255.255.65535)."""
    match = re.fullmatch(r"([0-9]+)\.([0-9]+)\.([0-9]+)", version)
    if not match or int(match[1]) > 255 or int(match[2]) > 255 or int(match[3]) > 65535:
        raise BuildError(f"version {version!r} is not MAJOR.MINOR.PATCH within 255.255.65535")
    return version


def zone_files(relay):
    folder = os.path.join(relay, "x64", ZONE_FOLDER)
    if not os.path.isdir(folder):
        raise BuildError(f"{relay} has no x64/{ZONE_FOLDER}/")
    names = sorted(name for name in os.listdir(folder)
                   if os.path.isfile(os.path.join(folder, name)))
    if not names:
        raise BuildError(f"{folder} is empty")
    for name in names:
        if not re.fullmatch(r"[A-Za-z0-9_.-]{1,60}", name):
            raise BuildError(f"{folder} holds a file named {name!r}, which the MSI cannot name")
    return [(name, f"x64/{ZONE_FOLDER}/{name}") for name in names]


def element(parent, tag, **attributes):
    return ElementTree.SubElement(parent, f"{{{WIX}}}{tag}", attributes)


def source_text(relay, version):
    """The WiX source of the MSI: the program and its zone data, each a component of its own. Its
    files are named relative to RELAY, where wixl runs: it finds no file by an absolute path."""
    program = f"x64/{PROGRAM}"
    if not os.path.isfile(os.path.join(relay, program)):
        raise BuildError(f"{relay} has no x64/{PROGRAM}: is the 64-bit build's calendar-relay "
                         "target built?")
    ElementTree.register_namespace("", WIX)
    wix = ElementTree.Element(f"{{{WIX}}}Wix")
    product = element(wix, "Product", Id=product_code(version), Name=PRODUCT_NAME,
                      Language="1033", Version=msi_version(version), Manufacturer=MANUFACTURER,
                      UpgradeCode=UPGRADE_CODE)
    element(product, "Package", InstallerVersion="500", Compressed="yes",
            InstallScope="perMachine", Description=f"{PRODUCT_NAME} {version}")
    element(product, "MajorUpgrade",
            DowngradeErrorMessage="A newer version of the calendar relay is installed already.")
    # The old version's removal during an upgrade keeps the service (it only stops it): the new
    # program lands at the same path, and the service the user set up goes on naming it.
    sequence = element(product, "InstallExecuteSequence")
    element(sequence, "DeleteServices", Sequence="2000").text = \
        "VersionNT AND NOT UPGRADINGPRODUCTCODE"
    # A service the upgrade stopped is started again by the new program, with the options and
    # archive it keeps; with no service installed (a first install) `start` refuses, and that is
    # ignored. Not waited for: the service's start may take its first fetch's minute.
    element(sequence, "Custom", Action="StartKeptService", After="StartServices").text = \
        'NOT REMOVE="ALL"'
    element(product, "CustomAction", Id="StartKeptService", FileKey="program",
            ExeCommand="start", Execute="deferred", Impersonate="no", Return="asyncNoWait")
    element(product, "Media", Id="1", Cabinet="relay.cab", EmbedCab="yes")
    element(product, "Property", Id="ARPNOMODIFY", Value="1")
    element(product, "Property", Id="ARPCOMMENTS",
            Value=f'Then, from an administrator prompt: "%ProgramFiles%\\{FOLDER}\\{PROGRAM}" '
                  "install --upstream URL --calendar-zone ZONE --terminal-zone ZONE")

    root = element(product, "Directory", Id="TARGETDIR", Name="SourceDir")
    program_files = element(root, "Directory", Id="ProgramFiles64Folder")
    install = element(program_files, "Directory", Id="INSTALLDIR", Name=FOLDER)
    component = element(install, "Component", Id="Program", Guid=PROGRAM_COMPONENT, Win64="yes")
    element(component, "File", Id="program", Name=PROGRAM, Source=program, KeyPath="yes")
    # Stopped before its files are replaced or removed; removed with the program. Not started:
    # until the program's `install` ran there is no service to start.
    element(component, "ServiceControl", Id="Service", Name=SERVICE, Stop="both",
            Remove="uninstall", Wait="yes")
    zones = element(install, "Directory", Id="ZONEDIR", Name=ZONE_FOLDER)
    zone_component = element(zones, "Component", Id="ZoneData", Guid=ZONE_COMPONENT, Win64="yes")
    for index, (name, path) in enumerate(zone_files(relay)):
        element(zone_component, "File", Id=f"zone{index}", Name=name, Source=path,
                KeyPath="yes" if index == 0 else "no")
    feature = element(product, "Feature", Id="Relay", Title=PRODUCT_NAME, Level="1")
    element(feature, "ComponentRef", Id="Program")
    element(feature, "ComponentRef", Id="ZoneData")
    ElementTree.indent(wix)
    return '<?xml version="1.0" encoding="utf-8"?>\n' + ElementTree.tostring(wix, "unicode") + "\n"


def build(relay, version, out, name):
    text = source_text(relay, version)
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, f"{name}.msi")
    partial = path + ".part"
    with tempfile.TemporaryDirectory(prefix="relay-msi-") as scratch:
        source = os.path.join(scratch, "calendar-relay.wxs")
        with open(source, "w", encoding="utf-8") as f:
            f.write(text)
        try:
            done = subprocess.run(["wixl", "--arch", "x64", "--output", os.path.abspath(partial),
                                   source], capture_output=True, text=True, cwd=relay)
        except FileNotFoundError:
            raise BuildError("wixl is missing (Debian's package wixl: scripts/install-deps)")
        # wixl warns on the standard error for attributes it ignores; any word from it is a
        # change of what it makes, so it fails the build rather than passing unread.
        if done.returncode != 0 or done.stderr.strip():
            if os.path.exists(partial):
                os.remove(partial)
            raise BuildError(f"wixl: exit {done.returncode}: {done.stderr.strip()}")
    os.replace(partial, path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--relay", required=True,
                        help="the 64-bit build's calendar_relay component, installed on its own")
    parser.add_argument("--version", required=True, help="the product's version, MAJOR.MINOR.PATCH")
    parser.add_argument("--out", required=True, help="where the MSI is written")
    parser.add_argument("--name", help="the MSI's name, without .msi "
                        "(default: corvanth-quillon-VERSION-windows-relay)")
    options = parser.parse_args()
    name = options.name or f"corvanth-quillon-{options.version}-windows-relay"
    try:
        print(os.path.abspath(build(options.relay, options.version, options.out, name)))
    except (BuildError, OSError) as error:
        print(f"build_windows_msi: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
