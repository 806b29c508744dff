"""The release checks' common frame: each check is a function that returns the problems it
found (an empty list when there are none); each is run and reported on a line of its own,
"passed NAME" or "FAILED NAME: problem", which is what scripts/test counts."""
import os
import subprocess
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run_checks(checks, stop_at_first_failure=False):
    """Runs (name, function) pairs in order; exit status 0 when every one passed. Checks that
    are steps of one road stop at the first that fails: the rest would only fail after it."""
    failed = 0
    for name, check in checks:
        if failed and stop_at_first_failure:
            print(f"FAILED {name}: not run, an earlier step failed")
            failed += 1
            continue
        try:
            problems = check()
        except Exception:  # a fault of the check itself is a failure with its whole story
            problems = [f"the check broke:\n{traceback.format_exc()}"]
        if problems:
            failed += 1
            print(f"FAILED {name}: {problems[0]}")
            for problem in problems[1:]:
                print(f"  {problem}")
        else:
            print(f"passed {name}")
        sys.stdout.flush()
    return 1 if failed else 0


def run(command, **options):
    """(exit status, standard output, standard error) of a command, never raising for its
    status."""
    done = subprocess.run(command, capture_output=True, text=True, **options)
    return done.returncode, done.stdout, done.stderr
