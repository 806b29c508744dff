"""quillon-check against DLLs a terminal could not use: each fault is named in words, on a line
marked PROBLEM, and the check ends with exit status 1, a crash inside a DLL included."""
import argparse
import os
import subprocess
import sys
import tempfile

from harness_driver import HarnessError, run_scenario
from scenario_registry import answer_list, scenarios

CHECKER_LIMIT_S = 120


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_checker(options, folder):
    """(exit status, output) of the checker on a folder, under Wine."""
    command = [*options.runner.split(), options.checker, windows_path(folder)]
    environment = dict(os.environ)
    environment.pop("DISPLAY", None)
    # A file, not a pipe: Wine's own services may inherit a pipe and hold it open.
    with tempfile.TemporaryFile("w+", errors="replace") as output:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.STDOUT, env=environment,
                              timeout=CHECKER_LIMIT_S)
        output.seek(0)
        return done.returncode, output.read()


def expect(options, folder, sayings):
    code, output = run_checker(options, folder)
    print(output)
    missing = [text for text in sayings if text not in output]
    if code != 1 or missing or "Result: both DLLs" in output:
        raise HarnessError(f"exit {code} (expected 1), missing {missing}:\n{output}")


def faulty_exports_named(options):
    """A DLL with an export missing, one answering wrongly, one that removes no arguments (x86)
    and one that crashes: each is named, the crash with the export it happened in."""
    sayings = ["PROBLEM: exports missing: getuTCCIStatusDll",
               "PROBLEM: getTCCIStatusDll(0, 3, 4, 2, EMPTY) = 7, where 2 is right",
               "PROBLEM: Corvanth.dll crashed in UnLockEA (exception 0xC0000005)",
               "Result: a DLL crashed"]
    if options.architecture == "x86":
        sayings.append("PROBLEM: getArrowStatusDll left 20 bytes of its arguments on the stack")
    expect(options, options.faulty, sayings)


def missing_and_foreign_files_named(options):
    """A folder without the DLLs, and one whose DLLs are no DLLs, are said to be so."""
    with tempfile.TemporaryDirectory() as empty:
        expect(options, empty, [f"PROBLEM: not found: {windows_path(empty)}\\Corvanth.dll",
                                f"PROBLEM: not found: {windows_path(empty)}\\Quillon.dll"])
    with tempfile.TemporaryDirectory() as foreign:
        for name in ("Corvanth.dll", "Quillon.dll"):
            with open(os.path.join(foreign, name), "w") as f:
                f.write("not a library\n")
        expect(options, foreign, [f"{windows_path(foreign)}\\Corvanth.dll is not a DLL",
                                  f"{windows_path(foreign)}\\Quillon.dll is not a DLL",
                                  "Result: 2 problems"])


CASES = scenarios(faulty_exports_named, missing_and_foreign_files_named, timeout=300,
                  platforms=("win32", "win64"))


def main():
    if answer_list(CASES):
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--checker", required=True)
    parser.add_argument("--faulty", required=True, help="the folder of the faulty Corvanth.dll")
    parser.add_argument("--runner", default="wine")
    parser.add_argument("--architecture", choices=("x86", "x64"), required=True)
    parser.add_argument("--case", required=True, choices=sorted(CASES))
    options = parser.parse_args()
    return run_scenario(CASES, options.case, options)


if __name__ == "__main__":
    sys.exit(main())
