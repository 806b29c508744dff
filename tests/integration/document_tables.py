"""The tables of the README and the host guide, as the checks of their messages and exports read
them: a table is found by its first header cells, and each row is its cells with its line
number."""
import os
import sys

DOCUMENTS = ["README.md", os.path.join("docs", "host-guide.md")]


def cells(line):
    return [cell.strip() for cell in line.strip().strip("|").split("|")]


def find_table(path, first_cells):
    """(header cells, [(line number, cells), ...]) of the document's first table whose header
    begins with `first_cells`; (None, []) when it has none."""
    with open(path, encoding="utf-8") as document:
        lines = document.read().splitlines()
    for at, line in enumerate(lines):
        if line.startswith("|") and cells(line)[:len(first_cells)] == first_cells:
            rows = []
            for number, row in enumerate(lines[at + 2:], start=at + 3):
                if not row.startswith("|"):
                    break
                rows.append((number, cells(row)))
            return cells(line), rows
    return None, []


def check_documents(root, check_document, passed_line):
    """Runs check_document(root, name) on every document, prints each problem (or, when there
    are none, `passed_line`), and gives the exit status."""
    problems = []
    for name in DOCUMENTS:
        try:
            problems += check_document(root, name)
        except OSError as problem:
            problems.append(f"{name}: {problem.strerror}")
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(passed_line)
    return 1 if problems else 0
