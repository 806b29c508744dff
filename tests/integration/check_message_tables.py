"""Checks the failure-message tables of the README and the host guide against the library's
table of download failures (newsfilter/download_failure.h), as check_export_docs.py does for
the export tables.

Each document holds one table whose first column is "message": one row per failure, in the
library's order, the message written as the library writes it (in backticks, <status> standing
for the number of the status), and a column "behind the relay" that says on every row what the
message means when the calendar host is the calendar relay.
"""
import argparse
import os
import re
import sys

from document_tables import DOCUMENTS, check_documents, find_table

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FAILURES = os.path.join("newsfilter", "download_failure.h")
RELAY_COLUMN = "behind the relay"


def library_messages(root):
    """The messages of the library's failure rows, in order."""
    with open(os.path.join(root, FAILURES), encoding="utf-8") as header:
        text = header.read()
    rows = re.search(r"#define QUILLON_DOWNLOAD_FAILURES\(X\)(.*?)\n\n", text, re.S)
    if rows is None:
        raise RuntimeError(f"no QUILLON_DOWNLOAD_FAILURES in {FAILURES}")
    return re.findall(r'X\(\w+, "([^"]*)"\)', rows.group(1))


def check_document(root, name, messages):
    path = os.path.join(root, name)
    header, rows = find_table(path, ["message"])
    if header is None:
        return [f"{name}: no table whose first column is 'message'"]
    problems = []
    relay = header.index(RELAY_COLUMN) if RELAY_COLUMN in header else None
    if relay is None:
        problems.append(f"{name}: the message table has no column '{RELAY_COLUMN}'")
    written = []
    for number, row in rows:
        shown = re.fullmatch(r"`([^`]*)`", row[0])
        if shown is None:
            problems.append(f"{name}:{number}: the message {row[0]!r} is not one text in backticks")
            continue
        written.append(shown.group(1))
        if shown.group(1) not in messages:
            problems.append(f"{name}:{number}: '{shown.group(1)}' is no message of the library")
        if len(row) != len(header):
            problems.append(f"{name}:{number}: {len(row)} cells, the header has {len(header)}")
        elif relay is not None and not row[relay]:
            problems.append(f"{name}:{number}: '{shown.group(1)}' does not say what it means"
                            f" {RELAY_COLUMN}")
    for message in messages:
        if message not in written:
            problems.append(f"{name}: no row for '{message}'")
    if not problems and written != messages:
        problems.append(f"{name}: the rows are in the order {written}, the library's is {messages}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source-dir", default=ROOT, help="the project's sources")
    options = parser.parse_args()
    try:
        messages = library_messages(options.source_dir)
    except (OSError, RuntimeError) as problem:
        print(f"check_message_tables: {problem}", file=sys.stderr)
        return 1
    return check_documents(
        options.source_dir, lambda root, name: check_document(root, name, messages),
        f"message tables of {', '.join(DOCUMENTS)}: the library's {len(messages)} messages")

if __name__ == "__main__":
    sys.exit(main())
