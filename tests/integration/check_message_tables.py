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

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
FAILURES = os.path.join("newsfilter", "download_failure.h")
DOCUMENTS = ["README.md", os.path.join("docs", "host-guide.md")]
RELAY_COLUMN = "behind the relay"


def library_messages(root):
    """The messages of the library's failure rows, in order."""
    with open(os.path.join(root, FAILURES), encoding="utf-8") as header:
        text = header.read()
    rows = re.search(r"#define QUILLON_DOWNLOAD_FAILURES\(X\)(.*?)\n\n", text, re.S)
    if rows is None:
        raise RuntimeError(f"no QUILLON_DOWNLOAD_FAILURES in {FAILURES}")
    return re.findall(r'X\(\w+, "([^"]*)"\)', rows.group(1))


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def message_table(path):
    """(header cells, [(line number, cells), ...]) of the document's table of messages."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    for at, line in enumerate(lines):
        if line.startswith("|") and cells(line)[0] == "message":
            rows = []
            for number, row in enumerate(lines[at + 2:], start=at + 3):
                if not row.startswith("|"):
                    break
                rows.append((number, cells(row)))
            return cells(line), rows
    return None, []


def check_document(root, name, messages):
    path = os.path.join(root, name)
    header, rows = message_table(path)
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
    problems = []
    for name in DOCUMENTS:
        try:
            problems += check_document(options.source_dir, name, messages)
        except OSError as problem:
            problems.append(f"{name}: {problem.strerror}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"message tables of {', '.join(DOCUMENTS)}: the library's {len(messages)} messages")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
