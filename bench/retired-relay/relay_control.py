"""The commands that start, stop, ask and feed a relay: start (the relay in the background),
stop, status, refresh, import and config. A running relay is found by its state directory: it
holds the directory's lock, and its pid and start time are recorded there, so no other process
is ever signalled."""
import json
import os
import select
import signal
import subprocess
import sys
import time

import nginx_process
import own_processes
import packaged_user
from calendar_import import import_files, read_files
from calendar_probe import Probe, find_probe
from relay_config import check_path, parse_zone
from relay_service import PID_NAME, STATUS_NAME, Refusal, Service
from relay_settings import Settings, default_state, recorded_calendar_zone, recorded_settings
from state_directory import Lock, StateMissing, open_state
from status_page import serving_text, status_lines
from week_archive import Archive

RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar-relay")
# The first fetch may take its whole minute, nginx its start and the probe its checks.
START_LIMIT_S = 150
STOP_LIMIT_S = 30
REFRESH_LIMIT_S = 100
NOT_RUNNING = 3


class Failure(Exception):
    """The relay or nginx failed: exit status 1."""


def as_state_owner(options, argv):
    """Root's command on the packaged relay's state directory runs as the relay's own user:
    start and run again in this process, keeping only the right to bind port 80; the other
    commands switch here, import once it has read its files."""
    path = check_path(os.path.abspath(options.state or default_state()), "--state")
    user = packaged_user.owner_to_become(path)
    if user is None:
        return
    if options.command in ("start", "run"):
        packaged_user.run_again_as(user, argv)
    if options.command == "import":
        options.contents = read_files(options.files)
    packaged_user.become(user)


def checked_start(options):
    """The settings of start and run, with everything they need found and checked."""
    settings = Settings(options)
    probe = Probe(find_probe(RELAY))
    probe.check_zones(settings.zones)
    nginx_process.nginx_binary()
    return settings, probe


def state_of(options, create=False):
    """The state directory of a command that does not start nginx (start checks that nginx's
    workers may enter it)."""
    path = check_path(os.path.abspath(options.state or default_state()), "--state")
    return open_state(path, create=create)


def running_relay(state):
    """The recorded identity of the relay that runs from `state`, or None."""
    try:
        lock = Lock(state, create=False)
    except FileNotFoundError:
        return None
    try:
        if not lock.held_elsewhere():
            return None
    finally:
        lock.close()
    data = state.read(PID_NAME, 4096)
    try:
        record = json.loads(data) if data else None
    except ValueError:
        record = None
    return record if record and own_processes.is_same(record) else {"pid": None}


def start(options, arguments):
    settings, _ = checked_start(options)
    user = nginx_process.worker_user()
    state = open_state(settings.state, worker_user=user[0] if user else None)
    relay = running_relay(state)
    if relay is not None:
        raise Refusal(f"a relay already runs from {state.path} (pid {relay['pid']}): stop it"
                      " first")
    ended = nginx_process.end_leftovers(state)
    nginx_process.check_port_free()
    log = state.open_file("relay.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    ready_r, ready_w = os.pipe2(os.O_CLOEXEC)
    command = [sys.executable, RELAY, "run", *arguments, "--ready-fd", str(ready_w)]
    child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                             pass_fds=(ready_w,), start_new_session=True)
    os.close(ready_w)
    os.close(log)
    answer = read_ready(ready_r, child)
    if ended:
        print(f"ended {ended} nginx processes a relay of {state.path} had left")
    if answer.get("status") == 0:
        print(answer["message"])
        return 0
    print(f"calendar-relay: {answer.get('message', 'the relay ended at once (see relay.log)')}",
          file=sys.stderr)
    return answer.get("status", 1)


def read_ready(fd, child):
    """The one line the relay writes when it serves or when it could not start."""
    data = b""
    deadline = time.monotonic() + START_LIMIT_S
    with os.fdopen(fd, "rb", buffering=0) as ready:
        while b"\n" not in data and time.monotonic() < deadline:
            if not select.select([ready], [], [], 0.5)[0]:
                if child.poll() is not None:
                    break
                continue
            piece = ready.read(4096)
            if not piece:
                break
            data += piece
    try:
        return json.loads(data.split(b"\n", 1)[0])
    except ValueError:
        if child.poll() is None:
            return {"status": 1, "message": f"the relay did not start within {START_LIMIT_S} s"
                                            " (see relay.log in its state directory)"}
        return {"status": 1, "message": "the relay ended at once (see relay.log in its state"
                                        " directory)"}


def run(options):
    settings, probe = checked_start(options)
    service = Service(settings, probe)

    if options.ready_fd is not None:
        ready_fd = options.ready_fd

        def ready(status, message):
            nonlocal ready_fd
            if ready_fd is None:
                return
            try:
                os.write(ready_fd, (json.dumps({"status": status, "message": message}) +
                                    "\n").encode())
                os.close(ready_fd)
            except OSError:
                pass
            ready_fd = None
    else:
        def ready(status, message):
            print(message if status == 0 else f"calendar-relay: {message}",
                  file=sys.stdout if status == 0 else sys.stderr, flush=True)

    return service.run(ready)


def packaged_hint(options):
    """For a user whose own default state directory does not exist, where the packaged relay's
    is: it belongs to that relay's user, so root's commands reach it."""
    if options.state or os.geteuid() == 0 or not os.path.isdir(packaged_user.PACKAGED_STATE):
        return ""
    return (f"; the packaged relay's state is {packaged_user.PACKAGED_STATE}:"
            f" sudo calendar-relay {options.command}")


def stop(options):
    try:
        state = state_of(options)
    except StateMissing:
        print(f"calendar relay not running ({options.state or default_state()})"
              f"{packaged_hint(options)}")
        return 0
    relay = running_relay(state)
    if relay is not None and not relay["pid"]:
        raise Failure(f"a relay holds the lock of {state.path}, but its pid is not recorded")
    if relay is not None:
        os.kill(relay["pid"], signal.SIGTERM)
        deadline = time.monotonic() + STOP_LIMIT_S
        while time.monotonic() < deadline and running_relay(state) is not None:
            time.sleep(0.05)
        if running_relay(state) is not None:
            raise Failure(f"the relay (pid {relay['pid']}) did not stop within {STOP_LIMIT_S} s")
        nginx_process.end_leftovers(state)
        print(f"calendar relay stopped ({state.path})")
        return 0
    ended = nginx_process.end_leftovers(state)
    note = f"; ended {ended} nginx processes it had left" if ended else ""
    print(f"calendar relay not running ({state.path}){note}")
    return 0


def read_facts(state):
    data = state.read(STATUS_NAME, 16 << 20)
    try:
        return json.loads(data) if data else {}
    except ValueError:
        return {}


def status(options):
    try:
        state = state_of(options)
    except StateMissing as problem:
        if options.json:
            print(json.dumps({"running": False, "problem": str(problem) + packaged_hint(options)}))
        else:
            print(f"calendar relay: not running ({problem}){packaged_hint(options)}")
        return NOT_RUNNING
    relay = running_relay(state)
    facts = read_facts(state)
    running = relay is not None
    if options.json:
        print(json.dumps({"running": running, "state": state.path, **facts,
                          "pid": relay["pid"] if relay else None}, indent=1))
    else:
        for line in status_lines(facts, running, relay["pid"] if relay else None, state.path):
            print(line)
    return 0 if running else NOT_RUNNING


def refresh(options):
    state = state_of(options)
    relay = running_relay(state)
    if relay is None or not relay["pid"]:
        print(f"calendar-relay: no relay runs from {state.path}", file=sys.stderr)
        return NOT_RUNNING
    if recorded_settings(state).get("offline"):
        raise Refusal("the relay runs --offline: it has no feed to fetch")
    asked = time.time()
    os.kill(relay["pid"], signal.SIGUSR1)
    deadline = time.monotonic() + REFRESH_LIMIT_S
    while time.monotonic() < deadline:
        facts = read_facts(state)
        last = ((facts.get("feed") or {}).get("lastFetch")) or {}
        if last.get("startedAt", 0) >= asked - 0.001 and last.get("endedAt"):
            if last.get("ok"):
                print(f"published: {serving_text(facts)}")
                return 0
            print(f"fetch failed: {last.get('reason')}; the copy stays, terminals get"
                  f" {serving_text(facts)}")
            return 1
        time.sleep(0.1)
    raise Failure(f"the relay did not report a fetch within {REFRESH_LIMIT_S} s")


def import_command(options):
    state = state_of(options, create=True)
    probe = Probe(find_probe(RELAY))
    archive_zone = recorded_calendar_zone(state)
    given = parse_zone(options.calendar_zone, "--calendar-zone") if options.calendar_zone \
        else None
    zones = (given, archive_zone) if given and archive_zone and given != archive_zone \
        else (None, None)
    if given:
        probe.check_zones((given, given))
    for line in import_files(options.files, Archive(state, probe), probe, zones,
                             getattr(options, "contents", None)):
        print(line)
    relay = running_relay(state)
    if relay is not None and relay["pid"]:
        # The running relay reads the archive anew and serves what was added.
        os.kill(relay["pid"], signal.SIGHUP)
    return 0


def config(options):
    path = check_path(os.path.abspath(options.state or default_state()), "--state")
    sys.stdout.write(nginx_process.render(path, nginx_process.worker_user()))
    return 0
