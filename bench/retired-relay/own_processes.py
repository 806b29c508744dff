"""The relay's own processes, told apart from every other on the machine.

A process is named by its pid and its start time (from /proc), so a pid that the system gave
to another program since is never signalled. The relay ends only processes it started itself
(nginx's master and the workers that master made) or that the system handed back to it.
"""
import ctypes
import os
import signal
import time

PR_SET_CHILD_SUBREAPER = 36


def stat_fields(pid):
    """The fields of /proc/PID/stat after the command name, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            text = f.read().decode("latin-1")
    except OSError:
        return None
    # The command name is in parentheses and may hold anything, spaces included.
    return text[text.rfind(")") + 2:].split()


def start_time(pid):
    """When the process began, in clock ticks since boot; None when it is gone."""
    fields = stat_fields(pid)
    return int(fields[19]) if fields and fields[0] != "Z" else None


def parent_of(pid):
    fields = stat_fields(pid)
    return int(fields[1]) if fields else None


def program_of(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe"))
    except OSError:
        return None


def identity(pid):
    """{"pid", "start"} of a running process, or None."""
    started = start_time(pid)
    return None if started is None else {"pid": pid, "start": started}


def is_same(record, program=None):
    """Whether the process of a record still runs (and runs `program`, when given)."""
    try:
        pid, started = int(record["pid"]), int(record["start"])
    except (KeyError, TypeError, ValueError):
        return False
    if pid <= 1 or start_time(pid) != started:
        return False
    return program is None or program_of(pid) in (program, None)


def all_pids():
    return [int(name) for name in os.listdir("/proc") if name.isdigit()]


def children_of(pid):
    return [child for child in all_pids() if parent_of(child) == pid]


def become_subreaper():
    """Processes whose parent dies under the relay (nginx's workers, when its master is
    killed) are handed to the relay, not to init, so the relay can end them."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        return libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) == 0
    except (OSError, AttributeError):
        return False


def reap(pid):
    """Collects a child of ours that ended, so it leaves no zombie."""
    try:
        os.waitpid(pid, os.WNOHANG)
    except ChildProcessError:
        pass


def reap_zombies(keep=()):
    """Collects the children of the relay that ended and that no one else waits for (workers
    handed to it after their master died)."""
    try:
        if os.waitid(os.P_ALL, 0, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None:
            return  # no child has ended: no need to read every process's state
    except ChildProcessError:
        return
    for child in children_of(os.getpid()):
        fields = stat_fields(child)
        if child not in keep and fields and fields[0] == "Z":
            reap(child)


def end_processes(records, program=None, grace_s=10.0):
    """Ends each recorded process that still is the one recorded: SIGTERM, then SIGKILL after
    the grace time. Returns how many were ended."""
    alive = [r for r in records if is_same(r, program)]
    for record in alive:
        signal_process(record, signal.SIGTERM)
    deadline = time.monotonic() + grace_s
    while time.monotonic() < deadline:
        for record in alive:
            reap(record["pid"])
        if not any(is_same(r) for r in alive):
            return len(alive)
        time.sleep(0.05)
    for record in alive:
        signal_process(record, signal.SIGKILL)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and any(is_same(r) for r in alive):
        for record in alive:
            reap(record["pid"])
        time.sleep(0.05)
    return len(alive)


def signal_process(record, number):
    if is_same(record):
        try:
            os.kill(record["pid"], number)
        except ProcessLookupError:
            pass
