"""quillon-probe run the way a person runs it, for the probe's test drivers: its exit status, its
output read as ASCII, as lines or as JSON, and the checks that every case makes of a run."""
import argparse
import json
import subprocess

from scenario_registry import answer_list


class ProbeFailure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise ProbeFailure(message)


class Run:
    """One run of the probe. `stdin` is bytes to feed it or a file to read from."""

    def __init__(self, probe, args, stdin=None, timeout=120):
        feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
        done = subprocess.run([probe, *args], capture_output=True, timeout=timeout, **feed)
        self.args = args
        self.code = done.returncode
        self.out = done.stdout
        self.err = done.stderr.decode("latin-1")

    def text(self):
        try:
            return self.out.decode("ascii")
        except UnicodeDecodeError as error:
            raise ProbeFailure(f"{self.args}: output is not ASCII: {error}")

    def lines(self):
        return self.text().splitlines()

    def json(self):
        return json.loads(self.text())

    def expect_ok(self):
        check(self.code == 0, f"{self.args}: exit {self.code}, stderr {self.err!r}")
        check(self.err == "", f"{self.args}: unexpected stderr {self.err!r}")
        return self

    def expect_usage_error(self, fragment):
        """Exit status 2, nothing written, and one line on standard error that names it."""
        check(self.code == 2, f"{self.args}: exit {self.code}, stderr {self.err!r}")
        check(self.out == b"", f"{self.args}: wrote {self.out[:80]!r}")
        check(self.err.endswith("\n") and self.err.count("\n") == 1,
              f"{self.args}: not one line: {self.err!r}")
        check(self.err.startswith("quillon-probe: ") and fragment in self.err,
              f"{self.args}: {self.err!r} lacks {fragment!r}")


def main(cases, description):
    """The driver's command line: --list for CMake, or --probe PATH --case NAME to run one case."""
    if answer_list(cases):
        return 0
    parser = argparse.ArgumentParser(description=description.splitlines()[0])
    parser.add_argument("--probe", required=True, help="path of the built quillon-probe")
    parser.add_argument("--case", required=True, choices=sorted(cases))
    o = parser.parse_args()
    try:
        cases[o.case](o)
    except ProbeFailure as failure:
        print(f"FAIL {o.case}: {failure}")
        return 1
    print(f"ok {o.case}")
    return 0
