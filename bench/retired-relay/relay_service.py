"""`calendar-relay run`: the relay itself, in the foreground (what `start` runs in the background
and what the systemd unit runs).

It holds the state directory's lock for as long as it runs, fetches the feed on its own schedule
in a thread of its own, has the probe check every answer before it is archived, publishes the
served calendar (or the 503 of an out-of-date one) from the archive, keeps the status page
current, and runs nginx, starting it again when it dies.
"""
import datetime
import json
import os
import queue
import select
import signal
import socket
import threading
import time

import nginx_process
import own_processes
from calendar_probe import ProbeError
from feed_fetch import fetch, tls_context
from fetch_schedule import delay_after, retry_after_seconds
from relay_config import ConfigError, shown_duration
from relay_settings import SETTINGS_NAME, version
from served_calendar import ServedFiles, files_to_serve, one_line, out_of_date, today_in
from state_directory import Lock, StateError, open_state
from status_page import page, serving_text
from week_archive import Archive

FETCH_RECORD_NAME = "fetches.json"
STATUS_NAME = "status.json"
PID_NAME = "relay.pid"
LOG_NAME = "relay.log"
TICK_S = 0.5
RECORD_EVERY_S = 5.0
NGINX_RETRY_S = (1, 2, 5, 10, 30)


class Refusal(ConfigError):
    """Nothing was started: exit status 2."""


def iso(epoch):
    if epoch is None:
        return None
    return datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc).strftime(
        "%Y-%m-%dT%H:%M:%SZ")


def notify_systemd(message):
    """Tells systemd (Type=notify) that the relay serves, when systemd started it."""
    address = os.environ.get("NOTIFY_SOCKET")
    if not address:
        return
    if address.startswith("@"):
        address = "\0" + address[1:]
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM) as sock:
            sock.sendto(message.encode(), address)
    except OSError:
        pass


class Service:
    def __init__(self, settings, probe):
        self.settings = settings
        self.probe = probe
        self.user = nginx_process.worker_user()
        self.stopping = False
        self.fetch_asked = False
        self.republish_asked = False
        self.fetching = None
        self.results = queue.Queue()
        self.next_fetch = None
        self.wait_note = ""
        self.served_key = None
        self.serving = None
        self.published = None
        self.nginx = None
        self.nginx_restarts = 0
        self.nginx_problem = ""
        self.nginx_retry_at = None
        self.last_record = 0.0
        self.facts_written = None
        self.context = None
        self.picture = None
        self.history_state = {"served": 0, "leftOut": []}

    # The relay's life.

    def run(self, ready):
        """Runs until SIGTERM or SIGINT; `ready(status, message)` is called once, when it
        serves (0) or when it could not start (1 or 2)."""
        settings = self.settings
        self.wakeup_r, self.wakeup_w = os.pipe2(os.O_NONBLOCK | os.O_CLOEXEC)
        signal.set_wakeup_fd(self.wakeup_w)
        for number, handler in ((signal.SIGTERM, self.on_stop), (signal.SIGINT, self.on_stop),
                                (signal.SIGUSR1, self.on_refresh), (signal.SIGHUP, self.on_hup)):
            signal.signal(number, handler)
        try:
            self.begin()
        except ConfigError as refusal:
            ready(2, str(refusal))
            return 2
        except nginx_process.NginxFailed as failure:
            ready(1, str(failure))
            self.end()
            return 1
        try:
            if self.settings.feed is not None and not self.stopping:
                self.fetch_at_once()
            self.update()
            message = (f"calendar relay running (pid {os.getpid()}) from {settings.state}:"
                       f" http://localhost/ffcal_week_this.xml serves"
                       f" {serving_text(self.facts())}")
            ready(0, message)
            notify_systemd("READY=1\nSTATUS=" + one_line(serving_text(self.facts()), 200))
            self.log(message)
            while not self.stopping:
                self.wait(TICK_S)
                self.step()
        finally:
            self.end()
        return 0

    def begin(self):
        settings = self.settings
        self.state = open_state(settings.state, worker_user=self.user[0] if self.user else None)
        self.lock = Lock(self.state)
        if not self.lock.take():
            raise Refusal(f"a relay already runs from {self.state.path}: stop it first")
        self.state.remove_stale_temporaries()
        self.state.write(PID_NAME, json.dumps(own_processes.identity(os.getpid())).encode())
        self.log_fd = self.state.open_file(LOG_NAME, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
        nginx_process.end_leftovers(self.state)
        nginx_process.check_port_free()
        own_processes.become_subreaper()
        if settings.ca_pem is not None or (settings.feed and settings.feed.scheme == "https"):
            self.context = tls_context(settings.ca_pem)
        self.state.write(SETTINGS_NAME, json.dumps(settings.record(), indent=1).encode())
        self.www = self.state.subdirectory("www", 0o711 if self.user else 0o700)
        self.www.remove_stale_temporaries()
        self.served = ServedFiles(self.www, self.probe)
        self.archive = Archive(self.state, self.probe)
        with self.archive.lock():
            self.archive.scan()
        self.record = self.read_fetch_record()
        self.update()
        self.nginx = nginx_process.Nginx(self.state, self.user)
        self.nginx.prepare()
        self.nginx.start()

    def end(self):
        if self.fetching is not None:
            self.fetching.join(1)
        if self.nginx is not None:
            self.nginx.stop()
        if getattr(self, "served", None) is not None:
            try:
                self.served.unavailable("the calendar relay is stopped")
            except OSError:
                pass
        if getattr(self, "state", None) is not None:
            self.write_facts(stopped=True)
            self.state.remove(PID_NAME)
            self.log("calendar relay stopped")

    def on_stop(self, *_):
        self.stopping = True

    def on_refresh(self, *_):
        self.fetch_asked = True

    def on_hup(self, *_):
        self.republish_asked = True

    def wait(self, limit_s):
        try:
            select.select([self.wakeup_r], [], [], limit_s)
            while os.read(self.wakeup_r, 512):
                pass
        except (BlockingIOError, InterruptedError):
            pass

    def step(self):
        self.watch_nginx()
        while not self.results.empty():
            self.fetched(*self.results.get())
        if self.republish_asked:
            self.republish_asked = False
            with self.archive.lock():
                self.archive.scan()
        live = self.settings.feed is not None
        if live and self.fetching is None and (
                self.fetch_asked or time.monotonic() >= self.next_fetch):
            self.fetch_asked = False
            self.start_fetch()
        self.update()

    def log(self, line):
        fd = getattr(self, "log_fd", None)
        if fd is not None:
            os.write(fd, f"{iso(time.time())} {line}\n".encode("utf-8", "replace"))

    # Fetching.

    def start_fetch(self):
        started = time.time()
        feed, context = self.settings.feed, self.context
        user_agent = f"calendar-relay/{version()}"

        def work():
            self.results.put((fetch(feed, context, user_agent), started))
            try:
                os.write(self.wakeup_w, b"f")
            except OSError:
                pass

        self.fetching = threading.Thread(target=work, daemon=True)
        self.fetching.start()

    def fetch_at_once(self):
        """The fetch at start: `start` returns after its outcome is published."""
        self.start_fetch()
        while not self.stopping:
            self.wait(TICK_S)
            if not self.results.empty():
                self.fetched(*self.results.get())
                return

    def fetched(self, outcome, started):
        self.fetching = None
        now = time.time()
        record = self.record
        reason = outcome.reason
        if outcome.ok:
            try:
                check = self.probe.check(outcome.body)
            except (ProbeError, OSError) as error:
                check, reason = None, f"the feed's answer could not be checked: {error}"
            if check is not None and not check.keep:
                reason = f"the feed's answer is no calendar to keep: {check.reason}"
            elif check is not None:
                try:
                    with self.archive.lock():
                        name = self.archive.store(outcome.body, check)
                    record["lastGood"] = {"at": now, "entry": name, "events": check.events,
                                          "week": check.first_date.isoformat()}
                except (StateError, OSError) as error:
                    reason = f"the checked calendar could not be archived: {error}"
        retry_after = None
        self.wait_note = ""
        if reason:
            record["failures"] = record.get("failures", 0) + 1
            record["lastFailure"] = {"at": now, "reason": one_line(reason)}
            waited = retry_after_seconds(outcome.retry_after, now)
            if waited is not None:
                retry_after = waited[0]
                self.wait_note = (f"the feed asked to wait {shown_duration(retry_after)}" +
                                  (" (at most a day is waited)" if waited[1] else ""))
        else:
            record["failures"] = 0
        delay = delay_after(not reason, record["failures"], self.settings.fresh_s,
                            self.settings.retry_s, retry_after)
        self.next_fetch = time.monotonic() + delay
        record["nextFetchAt"] = now + delay
        record["lastFetch"] = {"startedAt": started, "endedAt": now, "ok": not reason,
                               "reason": one_line(reason)}
        self.state.write(FETCH_RECORD_NAME, json.dumps(record).encode())
        self.update()
        self.log("fetch failed: " + one_line(reason) if reason else
                 "fetch ok: " + serving_text(self.facts()))

    def read_fetch_record(self):
        data = self.state.read(FETCH_RECORD_NAME, 1 << 20)
        try:
            record = json.loads(data) if data else {}
        except ValueError:
            record = {}
        record = record if isinstance(record, dict) else {}
        # The options of this start apply to the copy on disk: the first fetch is now.
        self.next_fetch = time.monotonic()
        return record

    # What is served.

    def current_week(self):
        weeks = self.archive.weeks()
        if self.settings.feed is None:
            return weeks[-1] if weeks else None
        good = self.record.get("lastGood")
        return self.archive.week_with(good["entry"]) if good else None

    def decision(self):
        """("calendar", files, current week) or ("unavailable", reason, None)."""
        week = self.current_week()
        live = self.settings.feed is not None
        failure = self.record.get("lastFailure")
        last_failed = failure and not (self.record.get("lastFetch") or {}).get("ok", False)
        if week is None or (live and week.fetched is None):
            if not live:
                return "unavailable", "the archive holds no week to serve (import one)", None
            why = failure["reason"] if last_failed else "the first fetch has not finished"
            return "unavailable", f"no calendar yet: {why}", None
        if live:
            now = time.time()
            current = week.fetched
            reason = out_of_date(today_in(self.settings.zones[0], now), current.first_date,
                                 current.last_date, self.record["lastGood"]["at"], now,
                                 self.settings.stale_s)
            if reason:
                if last_failed:
                    reason += f"; the last fetch failed: {failure['reason']}"
                return "unavailable", reason, None
        return "calendar", files_to_serve(self.archive.weeks(), week, self.settings.history), week

    def update(self):
        """Publishes what should be served now, when it changed, and the facts."""
        kind, detail, week = self.decision()
        if kind == "calendar":
            try:
                stamps = tuple((path, os.stat(path).st_mtime_ns) for path in detail)
            except FileNotFoundError:
                # An entry went away under the relay: read the archive anew, decide again.
                with self.archive.lock():
                    self.archive.scan()
                return
            key = (kind, stamps)
        else:
            key = (kind, detail)
        if key != self.served_key:
            self.publish(kind, detail, week)
            self.served_key = key
        self.write_facts()

    def publish_leaving_out(self, files, current):
        """Publishes the files; an archived week before the current one that the probe cannot
        publish (in the new zones, say) is left out, and named in the status, rather than
        taking the whole calendar down with it."""
        files, refused = list(files), {}
        while True:
            try:
                return self.served.publish(files, self.settings.zones), refused
            except ProbeError as error:
                culprit = next((f for f in files if f not in current.files and f in str(error)),
                               None)
                if culprit is None:
                    raise
                refused[os.path.basename(culprit)] = one_line(str(error))
                files.remove(culprit)
                self.log(f"left out of the served document: {one_line(str(error))}")

    def publish(self, kind, detail, week):
        picture = None
        if kind == "calendar":
            try:
                (published, served), refused = self.publish_leaving_out(detail, week)
            except (ProbeError, StateError, OSError) as error:
                self.served.unavailable(f"the calendar could not be published: {error}")
                self.serving = {"status": 503, "reason": one_line(
                    f"the calendar could not be published: {error}")}
                self.published = None
                self.log(f"publish failed: {one_line(str(error))}")
                return
            self.published = published
            self.history_state = self.history_served(published, week)
            self.history_state["refused"] = refused
            self.serving = {"status": 200, "events": served.events,
                            "firstDate": str(served.first_date), "lastDate": str(served.last_date),
                            "weeks": self.history_state["served"] + 1}
            current = week.fetched or week.imported
            countries = "".join(sorted({e.get("country", "") for e in current.check.event_list}))
            picture = self.probe.week_picture(current.path, self.settings.zones, countries)
        else:
            self.served.unavailable(detail)
            self.serving = {"status": 503, "reason": one_line(detail)}
            self.published = None
        self.picture = picture

    # The facts of the status page and of `status --json`.

    def facts(self):
        settings = self.settings
        record = getattr(self, "record", {})
        facts = {"version": version(), "pid": os.getpid(), "state": settings.state,
                 "mode": "offline" if settings.feed is None else "live",
                 "updatedAt": iso(time.time()), "serving": self.serving}
        if settings.feed is not None:
            good, failure = record.get("lastGood"), record.get("lastFailure")
            facts["feed"] = {
                "url": settings.feed.shown_url,
                "lastGoodFetch": good and {"at": iso(good["at"]), "week": good["week"],
                                           "events": good["events"]},
                "lastFailure": failure and {"at": iso(failure["at"]),
                                            "reason": failure["reason"]},
                "failuresInARow": record.get("failures", 0),
                "nextFetch": None if self.fetching else iso(record.get("nextFetchAt")),
                "waitNote": self.wait_note,
                "lastFetch": record.get("lastFetch")}
        else:
            facts["feed"] = None
        calendar, terminal = settings.zones
        if calendar is not None:
            facts["zones"] = {"calendar": str(calendar), "terminal": str(terminal),
                              "example": self.published.example if self.published else None}
        else:
            facts["zones"] = None
        archive = getattr(self, "archive", None)
        weeks = archive.weeks() if archive else []
        facts["archive"] = {"weeks": len(weeks),
                            "firstDate": str(weeks[0].first_date) if weeks else None,
                            "lastDate": str(weeks[-1].last_date) if weeks else None,
                            "problems": dict(archive.problems) if archive else {}}
        facts["history"] = self.history_facts()
        facts["nginx"] = {"pid": self.nginx.pid if self.nginx else None,
                          "restarts": self.nginx_restarts, "problem": self.nginx_problem}
        return facts

    def history_served(self, published, current):
        """How many weeks before the current one the document holds, and which it left out."""
        week_of_file = {path: w.sunday for w in self.archive.weeks() for path in w.files}
        included = {}
        for entry in published.files:
            sunday = week_of_file.get(entry["file"])
            if sunday is not None and sunday != current.sunday:
                included[sunday] = included.get(sunday, False) or bool(entry["included"])
        return {"served": sum(1 for v in included.values() if v),
                "leftOut": [str(s) for s in sorted(included) if not included[s]]}

    def history_facts(self):
        history = self.settings.history
        served = self.history_state if self.published else {"served": 0, "leftOut": [],
                                                             "refused": {}}
        return {"asked": "all" if history is None else history, **served}

    def write_facts(self, stopped=False):
        facts = self.facts()
        if stopped:
            facts["stopped"] = True
        comparable = {k: v for k, v in facts.items() if k != "updatedAt"}
        if comparable == self.facts_written:
            return
        self.facts_written = comparable
        self.state.write(STATUS_NAME, json.dumps(facts, indent=1).encode())
        if not stopped and getattr(self, "served", None) is not None and self.serving:
            self.served.page(page(facts, self.picture is not None), self.picture)

    # nginx.

    def watch_nginx(self):
        nginx = self.nginx
        now = time.monotonic()
        if nginx.running():
            if now - self.last_record >= RECORD_EVERY_S:
                self.last_record = now
                nginx.record()
            own_processes.reap_zombies(keep=(nginx.pid,))
            return
        if self.nginx_retry_at is None:
            self.nginx_restarts += 1
            self.nginx_problem = f"nginx ended; restarted at {iso(time.time())}"
            self.log("nginx ended: ending what is left of it and starting it again")
            nginx.stop()
            self.nginx_retry_at = now
        if now < self.nginx_retry_at:
            return
        try:
            nginx_process.check_port_free()
            nginx.prepare()
            nginx.start()
            self.nginx_retry_at = None
            self.last_record = now
        except (ConfigError, nginx_process.NginxFailed) as error:
            self.nginx_problem = f"nginx could not be started again: {error}"
            self.log(self.nginx_problem)
            attempt = min(self.nginx_restarts, len(NGINX_RETRY_S)) - 1
            self.nginx_retry_at = now + NGINX_RETRY_S[max(0, attempt)]
