"""Drives host harness processes: one line per command, one line per answer.

A harness is started with the runner given (``wine`` for the Windows builds,
nothing natively) and loads our library by file name, as the trading terminal
does. Several harnesses may run at once, which is how the lock is tested
across processes.
"""
import argparse
import os
import queue
import subprocess
import sys
import threading
import time

from scenario_registry import answer_list

ANSWER_TIMEOUT_S = 60
# How long a notice may take to be recorded after the call that caused it: usually, and at most.
MESSAGE_SETTLE_S = 0.2
MESSAGE_WAIT_S = 10


# The exit status of a scenario that could not apply here (CTest's SKIP_RETURN_CODE for the
# scenarios registered with skip=SKIPPED).
SKIPPED = 77


class Skipped(Exception):
    """The scenario could not check what it is for on this run (a machine too slow, say)."""


class HarnessError(AssertionError):
    pass


class Harness:
    def __init__(self, options, name="harness"):
        self.name = name
        command = options.runner.split() + [os.path.abspath(options.harness)]
        environment = dict(os.environ)
        # The calendar server is on loopback: never reach it through a proxy,
        # and never let a message box wait for a click.
        environment["no_proxy"] = environment["NO_PROXY"] = "localhost,127.0.0.1,::1"
        environment.pop("DISPLAY", None)
        self.runner = options.runner
        self.process = subprocess.Popen(
            command,
            env=environment,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            cwd=os.path.dirname(os.path.abspath(options.harness)),
        )
        self.stderr_lines = []
        self.stderr_seen = 0  # how many of them messages() has handed out
        self.answers = queue.Queue()
        threading.Thread(target=self._pump, args=(self.process.stdout, self.answers), daemon=True).start()
        threading.Thread(target=self._pump_stderr, daemon=True).start()

    @staticmethod
    def _pump(stream, sink):
        for line in stream:
            sink.put(line.rstrip("\r\n"))
        sink.put(None)

    def _pump_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.append(line.rstrip("\r\n"))

    def send(self, *fields, timeout=ANSWER_TIMEOUT_S):
        line = "\t".join(str(f) for f in fields)
        try:
            self.process.stdin.write(line + "\n")
            self.process.stdin.flush()
        except BrokenPipeError:
            raise HarnessError(f"{self.name}: harness is gone before '{line}'")
        try:
            answer = self.answers.get(timeout=timeout)
        except queue.Empty:
            raise HarnessError(f"{self.name}: no answer to '{line}' within {timeout} s")
        if answer is None:
            raise HarnessError(f"{self.name}: harness ended at '{line}': {self.stderr_lines[-5:]}")
        return answer

    def call(self, export, *arguments, **kw):
        answer = self.send("call", export, *arguments, **kw)
        if answer.startswith(("stack-drift", "error", "missing")):
            raise HarnessError(f"{self.name}: {export}{arguments}: {answer}")
        return answer

    def expect(self, expected, export, *arguments, **kw):
        answer = self.call(export, *arguments, **kw)
        if answer != str(expected):
            raise HarnessError(f"{self.name}: {export}{arguments} answered {answer}, expected {expected}")

    def messages(self):
        """The texts the library showed to the user since the last call, oldest first.

        The Windows harness records the library's message boxes; natively the library
        writes each notice as one line on standard error. Either comes a moment after the
        call that caused it (a DLL shows its box on a thread of its own; standard error is
        read by a thread of ours), so this waits that moment first."""
        time.sleep(MESSAGE_SETTLE_S)
        answer = self.send("messages")
        if answer != "n/a":
            count, *texts = answer.split("\t")
            if int(count) != len(texts):
                raise HarnessError(f"{self.name}: malformed messages answer {answer!r}")
            return texts
        lines = self.stderr_lines[self.stderr_seen:]
        self.stderr_seen += len(lines)
        return lines

    def expect_messages(self, expected):
        shown = self.messages()
        # On a busy machine a box may take longer still: waited for, up to a bound.
        deadline = time.monotonic() + MESSAGE_WAIT_S
        while len(shown) < len(expected) and time.monotonic() < deadline:
            shown += self.messages()
        if shown != list(expected):
            raise HarnessError(f"{self.name}: the library showed {shown}, expected {list(expected)}")

    def load(self, library):
        answer = self.send("load", library)
        if answer != "ok":
            raise HarnessError(f"{self.name}: load {library}: {answer}")

    def kill(self):
        self.process.kill()
        self.process.wait()

    def close(self):
        if self.process.poll() is None:
            try:
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=30)
            except (BrokenPipeError, subprocess.TimeoutExpired):
                self.kill()


class Harnesses:
    """Starts harnesses on demand and makes sure none outlives the scenario."""

    def __init__(self, options):
        self.options = options
        self.started = []

    def start(self, name, load=True):
        harness = Harness(self.options, name)
        self.started.append(harness)
        if load:
            harness.load(self.options.library)
        return harness

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for harness in self.started:
            harness.close()


def main(scenarios, description):
    """Runs the scenario the command line names, or lists them all (see scenario_registry)."""
    if answer_list(scenarios):
        return 0
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--harness", required=True, help="path of the host harness executable")
    parser.add_argument("--runner", default="", help="program that runs the harness, e.g. wine")
    parser.add_argument("--library", required=True, help="file name (or path) the harness loads")
    parser.add_argument("--scenario", required=True, choices=sorted(scenarios))
    parser.add_argument("extra", nargs="*", help="scenario-specific values")
    options = parser.parse_args()
    return run_scenario(scenarios, options.scenario, options)


def run_scenario(scenarios, name, options):
    """Runs one scenario: its verdict as one line, and the exit status."""
    try:
        scenarios[name](options)
    except HarnessError as error:
        print(f"FAILED {name}: {error}", file=sys.stderr)
        return 1
    except Skipped as reason:
        print(f"skipped {name}: {reason}")
        return SKIPPED
    print(f"passed {name}")
    return 0
