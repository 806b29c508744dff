"""Checks a built library's export table (and, for a DLL, its import table).

The exports are those of the library's export list (see cmake/exports.cmake). A DLL must
carry its own file name, exactly the listed exports under bare names, numbered from 1 in the
order listed (ascending byte order), and import only from system DLLs. A shared object must
export exactly the listed names. Given a version, a DLL's version resource must carry it and
the DLL's own file name. Given the public header, it must declare exactly the listed exports,
each with the listed result and argument kinds.
"""
import argparse
import re
import subprocess
import sys

SYSTEM_DLLS = {"KERNEL32.dll", "msvcrt.dll"}
# The C spelling of each argument kind of the export lists.
C_KINDS = {"int": "int", "double": "real", "const char*": "text"}
DECLARATION = re.compile(r"\b(int|void)\s+[A-Z]+_CALL\s+(\w+)\s*\(([^)]*)\)\s*;")


def read_export_list(path):
    """{name: (result, [kind, ...])} in the list's order."""
    exports = {}
    with open(path) as f:
        for line in f:
            fields = line.split("#", 1)[0].split()
            if fields:
                exports[fields[0]] = (fields[1], fields[2:])
    return exports


def header_declarations(path):
    """{name: (result, [kind, ...])} of the exports the C header declares."""
    with open(path) as f:
        text = re.sub(r"/\*.*?\*/", " ", f.read(), flags=re.S)
    declared = {}
    for result, name, parameters in DECLARATION.findall(text):
        kinds = []
        for parameter in parameters.split(","):
            parameter = " ".join(parameter.replace("*", "* ").split())
            if parameter == "void":
                continue
            spelled = next((c for c in C_KINDS if parameter.startswith(c + " ")), None)
            kinds.append(C_KINDS.get(spelled, f"unknown '{parameter}'"))
        declared[name] = (result, kinds)
    return declared


def check_header(options, listed):
    problems = []
    declared = header_declarations(options.header)
    for name, shape in listed.items():
        if name not in declared:
            problems.append(f"{options.header} does not declare {name}")
        elif declared[name] != shape:
            problems.append(f"{options.header} declares {name} as {declared[name]}, the export"
                            f" list as {shape}")
    for name in sorted(set(declared) - set(listed)):
        problems.append(f"{options.header} declares {name}, which the export list lacks")
    return problems


def pe_tables(path):
    arch = subprocess.run(["file", "-b", path], capture_output=True, text=True).stdout
    objdump = "x86_64-w64-mingw32-objdump" if "x86-64" in arch else "i686-w64-mingw32-objdump"
    dump = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    name = re.search(r"^Name\s+[0-9a-fA-F]+\s+(\S+)$", dump, re.M)
    base = re.search(r"^Ordinal Base\s+(\d+)", dump, re.M)
    table = dump.split("[Ordinal/Name Pointer] Table", 1)
    exports = re.findall(r"^\s+\[\s*(\d+)\]\s+(\S+)$", table[1], re.M) if len(table) > 1 else []
    imports = re.findall(r"^\s+DLL Name: (\S+)$", dump, re.M)
    return (name.group(1) if name else None, int(base.group(1)) if base else None,
            [(int(i), n) for i, n in exports], imports)


def check_dll(options):
    problems = []
    dll_name, base, exports, imports = pe_tables(options.library)
    if dll_name != options.dll_name:
        problems.append(f"DLL name {dll_name!r}, expected {options.dll_name!r}")
    if base != 1:
        problems.append(f"ordinal base {base}, expected 1")
    names = [n for _, n in sorted(exports)]
    if names != options.exports:
        problems.append(f"exports {names}, expected exactly {options.exports}")
    if options.exports != sorted(options.exports, key=lambda s: s.encode()):
        problems.append("the expected exports are not in ascending byte order")
    allowed = {d.lower() for d in SYSTEM_DLLS | set(options.allow_imports)}
    foreign = sorted(d for d in set(imports) if d.lower() not in allowed)
    if foreign:
        problems.append(f"imports from non-system DLLs: {foreign}")
    return problems


def version_value(path, key):
    """A string of the DLL's version resource: UTF-16 key, padding, UTF-16 value."""
    data = open(path, "rb").read()
    at = data.find((key + "\0").encode("utf-16-le"))
    if at < 0:
        return None
    at += 2 * (len(key) + 1)
    while data[at:at + 2] == b"\0\0":
        at += 2
    end = data.find(b"\0\0", at)
    while end >= 0 and (end - at) % 2:
        end = data.find(b"\0\0", end + 1)
    return data[at:end].decode("utf-16-le", "replace")


def check_version(options):
    problems = []
    for key, expected in (("OriginalFilename", options.dll_name),
                          ("FileVersion", options.version), ("ProductVersion", options.version)):
        found = version_value(options.library, key)
        if found != expected:
            problems.append(f"version resource {key} is {found!r}, expected {expected!r}")
    return problems


def check_shared_object(options):
    dump = subprocess.run(["nm", "-D", "--defined-only", options.library],
                          capture_output=True, text=True, check=True).stdout
    names = sorted(line.split()[-1] for line in dump.splitlines()
                   if re.match(r"^\S+\s+[TtWi]\s", line))
    if names != sorted(options.exports):
        return [f"exported functions {names}, expected exactly {sorted(options.exports)}"]
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--library", required=True)
    parser.add_argument("--dll-name", required=True)
    parser.add_argument("--export-list", required=True, help="the library's export list")
    parser.add_argument("--header", help="the public C header that declares the exports")
    parser.add_argument("--allow-imports", nargs="*", default=[])
    parser.add_argument("--version", help="the version the DLL's version resource must carry")
    options = parser.parse_args()
    listed = read_export_list(options.export_list)
    options.exports = list(listed)
    is_pe = options.library.lower().endswith(".dll")
    problems = check_dll(options) if is_pe else check_shared_object(options)
    if is_pe and options.version:
        problems += check_version(options)
    if options.header:
        problems += check_header(options, listed)
    for problem in problems:
        print(f"{options.library}: {problem}", file=sys.stderr)
    if not problems:
        print(f"{options.library}: export table as required")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
