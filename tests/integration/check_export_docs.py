"""Checks the export tables of the README and the host guide against the libraries' export
lists (signal/Corvanth.exports, newsfilter/Quillon.exports), as check_message_tables.py does for
the failure messages.

Each document holds one table whose first columns are "library" and "export" and one of whose
columns begins with "bytes removed": one row per export of each list (the export in backticks),
whose bytes removed are the x86 stack bytes of the list's argument kinds (int and text 4, real
8, as cmake/exports.cmake counts them).
"""
import argparse
import os
import re
import sys

from check_export_table import read_export_list
from document_tables import DOCUMENTS, check_documents, find_table

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
EXPORT_LISTS = {
    "Corvanth": os.path.join("signal", "Corvanth.exports"),
    "Quillon": os.path.join("newsfilter", "Quillon.exports"),
}
KIND_BYTES = {"int": 4, "real": 8, "text": 4}


def listed_exports(root):
    """{(library, export): bytes removed on x86}, from every export list."""
    exports = {}
    for library, name in EXPORT_LISTS.items():
        for export, (_, kinds) in read_export_list(os.path.join(root, name)).items():
            unknown = [kind for kind in kinds if kind not in KIND_BYTES]
            if unknown:
                raise RuntimeError(f"{name}: {export} has arguments of no known kind: {unknown}")
            exports[(library, export)] = sum(KIND_BYTES[kind] for kind in kinds)
    return exports


def check_document(root, name, exports):
    header, rows = find_table(os.path.join(root, name), ["library", "export"])
    if header is None:
        return [f"{name}: no table whose first columns are 'library' and 'export'"]
    removed = next((at for at, title in enumerate(header) if title.startswith("bytes removed")),
                   None)
    if removed is None:
        return [f"{name}: the export table has no column 'bytes removed'"]
    problems = []
    written = set()
    for number, row in rows:
        shown = re.fullmatch(r"`(\w+)`", row[1]) if len(row) == len(header) else None
        if shown is None:
            problems.append(f"{name}:{number}: not a row of {len(header)} cells with the export"
                            " in backticks")
            continue
        key = (row[0], shown.group(1))
        if key not in exports:
            problems.append(f"{name}:{number}: {key[0]} has no export {key[1]} in its list")
        elif key in written:
            problems.append(f"{name}:{number}: a second row for {key[1]}")
        elif row[removed] != str(exports[key]):
            problems.append(f"{name}:{number}: {key[1]} removes {exports[key]} bytes by its"
                            f" list, the table says {row[removed]!r}")
        written.add(key)
    for library, export in exports:
        if (library, export) not in written:
            problems.append(f"{name}: no row for {library}'s {export}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source-dir", default=ROOT, help="the project's sources")
    options = parser.parse_args()
    try:
        exports = listed_exports(options.source_dir)
    except (OSError, RuntimeError, IndexError) as problem:
        print(f"check_export_docs: the export lists cannot be read: {problem}", file=sys.stderr)
        return 1
    return check_documents(
        options.source_dir, lambda root, name: check_document(root, name, exports),
        f"export tables of {', '.join(DOCUMENTS)}: the {len(exports)} listed exports")

if __name__ == "__main__":
    sys.exit(main())
