"""What is written from the field table (newsfilter/calendar_fields.h) outside the code that
reads it at build time: the fuzzers' dictionary and the fixture weeks. A field added to the
table without them fails here, naming what to change.

Each case is one CTest test: field_table_users.py --case NAME.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
DICTIONARY = os.path.join(ROOT, "fuzz", "calendar.dict")
SHOWN_DICTIONARY = "fuzz/calendar.dict"
FIXTURES = os.path.join(ROOT, "tests", "fixtures")
GENERATOR = os.path.join(FIXTURES, "make_calendar_week.py")
FIXTURE_FILES = ("calendar_week.xml", "calendar_week_cdata.xml")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))

from calendar_fields import TEXT_FIELDS  # noqa: E402
from scenario_registry import answer_list, scenarios  # noqa: E402


class Mismatch(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Mismatch(message)


def dictionary_values(path):
    """The quoted values of a libFuzzer dictionary, its \\\\, \\" and \\xNN escapes undone."""
    values = []
    with open(path, encoding="ascii") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            found = re.fullmatch(r'\w*\s*=\s*"((?:[^"\\]|\\.)*)"', line)
            check(found, f"{path}:{number}: not a dictionary entry: {line!r}")
            values.append(re.sub(r"\\(x[0-9a-fA-F]{2}|.)",
                                 lambda m: chr(int(m.group(1)[1:], 16)) if len(m.group(1)) == 3
                                 else m.group(1), found.group(1)))
    return values


def fuzz_dictionary(_):
    """Both tags of every field are in the dictionary, and no tag of a name that is no field."""
    values = set(dictionary_values(DICTIONARY))
    for field in TEXT_FIELDS:
        for tag in (f"<{field}>", f"</{field}>"):
            check(tag in values, f"{SHOWN_DICTIONARY} lacks {tag}: add "
                  f"{field}_open=\"<{field}>\" and {field}_close=\"</{field}>\"")
    for value in values:
        tag = re.fullmatch(r"</?(\w+)>", value)
        check(not tag or tag.group(1) in (*TEXT_FIELDS, "event"),
              f"{SHOWN_DICTIONARY} has {value}, a tag of no field of the table")


def fixtures(_):
    """The fixture weeks are what their generator writes today, and hold every field."""
    with tempfile.TemporaryDirectory() as folder:
        subprocess.run([sys.executable, GENERATOR, "--out", folder], check=True, timeout=60)
        for name in FIXTURE_FILES:
            with open(os.path.join(folder, name), "rb") as f:
                written = f.read()
            with open(os.path.join(FIXTURES, name), "rb") as f:
                committed = f.read()
            check(written == committed, f"tests/fixtures/{name} is not what make_calendar_week.py "
                  "writes: rerun it and commit both files")
            for field in TEXT_FIELDS:
                check(f"<{field}>".encode() in committed, f"tests/fixtures/{name} has no <{field}>")


CASES = scenarios(fuzz_dictionary, fixtures, timeout=60, platforms=("linux",))


def main():
    if answer_list(CASES):
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    options = parser.parse_args()
    try:
        CASES[options.case](options)
    except Mismatch as mismatch:
        print(f"FAIL {options.case}: {mismatch}")
        return 1
    print(f"ok {options.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
