"""The relay against answers of the wrong week and a machine shared with others: real nginx,
the relay's own fetcher and an HTTPS feed of ours, each case in a network of its own.

A live relay serves the week that contains today, or a 503 with the reason; an answer of
another week, or one the library could not read whole, never takes this week's place; a date
of any year is refused or kept, never the relay's end; two starts at once make one relay; and
the feed's key is on no long-running command line nor on the page."""
import datetime
import fcntl
import os
import signal
import subprocess
import threading
import time

from relay_driver import (FAST, LAUNCHER, ON_WINDOWS, Relay, Scratch, check, get, main,
                          run_launcher, served_reason)
from relay_feed import Feed
from relay_weeks import event_xml, this_monday, week
from scenario_registry import scenarios


def feed_text(day):
    return day.strftime("%m-%d-%Y")


def with_event(body, date_text, time_text="8:30am"):
    """The week with one more event, dated `date_text` as the feed writes dates."""
    extra = event_xml(this_monday(), time_text, "USD", "High", "Added")
    extra = extra.replace(feed_text(this_monday()), date_text).encode("latin-1")
    return body.replace(b"</weeklyevents>", extra + b"</weeklyevents>")


def other_weeks_never_replace_this_one(_):
    """After a good fetch of this week, each answer of another week, or with an event the
    library cannot read, is refused by name: refresh says "refused", exit 1, the status keeps
    the reason, and the terminals keep getting this week."""
    monday = this_monday()
    sunday = monday - datetime.timedelta(days=1)
    after_next = monday + datetime.timedelta(days=14)
    last = week(monday - datetime.timedelta(days=7))
    good = week()
    # (what the feed answers, its body, words the refusal must hold)
    answers = [
        ("the week after next", week(after_next),
         f"the feed answered {feed_text(after_next)} to"
         f" {feed_text(after_next + datetime.timedelta(days=6))}, not this week"),
        ("last week's", last, f"the feed answered {feed_text(monday - datetime.timedelta(days=7))}"
                              f" to {feed_text(sunday)}, not this week"),
        ("this week with one event in 2099", with_event(good, "01-07-2099"),
         "not this week"),
        ("this week with an event of year 1", with_event(good, "01-01-0001"),
         "not this week"),
        ("this week with one date in another format",
         good.replace(feed_text(monday).encode(), monday.strftime("%Y-%m-%d").encode(), 1),
         "event 1"),
    ]
    with Scratch() as scratch, Feed(good) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--fresh", "1h",
                   "--stale", "2h") as relay:
            check(get()[2] == good, "this week was not served")
            for what, body, words in answers:
                feed.serve(body)
                code, out, err = relay.refresh()
                check(code == 1 and out.startswith("refused: ") and words in out,
                      f"{what}: refresh answered {code} {out!r} {err!r}; expected a refusal"
                      f" naming {words!r}")
                facts = relay.status()
                refused = facts["feed"]["lastRefused"]
                check(words in refused["reason"] and facts["serving"]["status"] == 200 and
                      refused.get("first") and refused.get("last"),
                      f"{what}: the status says {facts}")
                check(facts["week"]["currentEvents"] == 10,
                      f"{what}: the status does not count the served week: {facts['week']}")
                check(get()[2] == good, f"{what}: the terminals no longer get this week")
                print(f"{what}: {out.strip()}")
        # The archive holds nothing that stops a later start.
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate) as relay:
            check(get()[0] == 200 or served_reason(relay.status())[0] == 503,
                  "the relay did not start again on its archive")


def next_week_counts_when_the_week_turns(_):
    """An answer of next week is accepted beside this week's copy and served after it; an
    answer of this week only never takes next week's copy away."""
    monday = this_monday()
    this_week = week(tag=" (this)")
    next_week = week(monday + datetime.timedelta(days=7), tag=" (next)")
    with Scratch() as scratch, Feed(this_week) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--fresh", "1h") \
                as relay:
            feed.serve(next_week)
            code, out, _ = relay.refresh()
            check(code == 0 and out.startswith("published: "), f"next week: {code} {out!r}")
            body = get()[2]
            check(b"Retail Sales m/m (this)" in body and b"Retail Sales m/m (next)" in body and
                  body.index(b"(this)") < body.index(b"(next)"),
                  "this week and next are not both served, this week first")
            facts = relay.status()
            check(facts["week"]["next"] is not None, f"the status knows no next week: {facts}")


def start_without_a_copy_of_this_week(_):
    """With no copy of this week, the calendar's path answers 503 with the reason, whatever
    other week the feed answered."""
    old = week(this_monday() - datetime.timedelta(days=21))
    with Scratch() as scratch, Feed(old) as feed:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, *FAST):
            status, headers, body = get()
            check(status == 503 and b"not this week" in body and body.count(b"\n") == 1 and
                  headers["content-length"] == str(len(body)), f"{status} {body!r}")
            print(f"an old week only: 503 {body.decode().strip()}")


def two_starts_at_once(_):
    """Two starts on one state directory at once: one relay serves, the other start exits 2
    and leaves the winner alone."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        results = []

        def start():
            results.append(run_launcher("start", "--state", state, "--upstream", feed.url,
                                        "--ca", feed.certificate))

        starters = [threading.Thread(target=start) for _ in range(2)]
        for starter in starters:
            starter.start()
        for starter in starters:
            starter.join()
        try:
            codes = sorted(code for code, _, _ in results)
            check(codes == [0, 2], f"the two starts answered {results}")
            refused = next(err for code, _, err in results if code == 2)
            check("already runs" in refused, f"the second start said {refused!r}")
            check(get()[2] == week(), "the winner does not serve")
        finally:
            run_launcher("stop", "--state", state)


def the_feeds_key_stays_hidden(_):
    """The feed's URL with its key comes from --upstream-file; no process of the relay has it
    on its command line, and the page and the status show only the scheme, host and port."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        url = feed.url + "?key=secret-of-the-feed"
        upstream = os.path.join(scratch, "upstream")
        with open(upstream, "w") as f:
            f.write(url + "\n")
        with Relay(state, "--upstream-file", upstream, "--ca", feed.certificate) as relay:
            check(get()[2] == week(), "the week is not served")
            command_lines = subprocess.run(["ps", "-eo", "args"], capture_output=True,
                                           text=True).stdout
            check("secret-of-the-feed" not in command_lines, "the key is on a command line")
            page = get("/")[2].decode("utf-8", "replace")
            shown = relay.status()["feed"]["url"]
            check("secret" not in page and "secret" not in str(relay.status()),
                  "the key is on the page or in the status")
            check(shown == f"https://{feed.host}:{feed.port}", f"the status shows {shown!r}")
        with open(os.path.join(state, "settings.json")) as f:
            check("secret-of-the-feed" in f.read(), "the settings lost the URL")
        # On Windows the state's access list keeps others out (Wine shows none: see the host
        # guide's note), not the file's mode.
        check(ON_WINDOWS or
              oct(os.stat(os.path.join(state, "settings.json")).st_mode & 0o777) == "0o600",
              "settings.json is readable by others")


def unreadable_www_keeps_serving(_):
    """A write that fails (here: the page, its file made a directory) never ends the relay:
    it goes on serving, says why in the status, and tries again."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, *FAST) as relay:
            check(get()[2] == week(), "the week is not served")
            page = os.path.join(state, "www", "status.html")
            os.remove(page)
            os.mkdir(page)
            feed.serve(week(tag=" (2)"))
            facts = relay.wait_for(lambda f: f.get("writeProblem"), "a write problem", 20)
            check(get()[2] == week(tag=" (2)"), "the new week is not served")
            print(f"write problem: {facts['writeProblem']}")
            os.rmdir(page)
            relay.wait_for(lambda f: not f.get("writeProblem"), "the write again", 20)


def many_weeks_csv(weeks):
    """A CSV file of `weeks` weeks before this one, a few events a day."""
    rows = ["date,time,currency,impact,title,forecast,previous"]
    first = this_monday() - datetime.timedelta(weeks=weeks)
    for day in range(weeks * 7):
        date = (first + datetime.timedelta(days=day)).isoformat()
        rows += [f"{date},{hour:02d}:30,USD,High,Event {day} {hour},1.0%,0.9%"
                 for hour in range(8, 16)]
    return "\n".join(rows) + "\n"


def archive_entries(state):
    folder = os.path.join(state, "archive")
    return sorted(name for name in os.listdir(folder) if name.endswith(".xml")
                  and not name.startswith("."))


def staged_weeks(state):
    """The weeks an import has staged beside the archive's entries, not yet kept."""
    folder = os.path.join(state, "archive")
    if not os.path.isdir(folder):
        return []
    return [name for name in os.listdir(folder) if name.startswith(".staged-")]


def imports_never_hold_up_the_relay(_):
    """While an import holds the archive's lock (here: for ever), the relay starts, fetches,
    publishes and decides as ever; a killed import leaves nothing, and the same import then
    runs whole."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        os.makedirs(os.path.join(state, "archive"), mode=0o700)
        os.chmod(state, 0o700)
        held = os.open(os.path.join(state, "archive", ".lock"), os.O_RDWR | os.O_CREAT, 0o600)
        fcntl.flock(held, fcntl.LOCK_EX)
        try:
            with Relay(state, "--upstream", feed.url, "--ca", feed.certificate,
                       "--fresh", "1h") as relay:
                check(get()[2] == week(), "the relay did not serve while the lock was held")
                feed.serve(week(tag=" (2)"))
                code, out, _ = relay.refresh()
                check(code == 0 and get()[2] == week(tag=" (2)"),
                      f"a fetch waited for the import: {code} {out!r}")
        finally:
            os.close(held)
        # All or nothing: a good file given with a refused one adds nothing.
        path = os.path.join(scratch, "many.csv")
        with open(path, "w") as f:
            f.write(many_weeks_csv(300))
        bad = os.path.join(scratch, "bad.csv")
        with open(bad, "w") as f:
            f.write("date,time,currency,impact,title\n2026-02-30,08:30,USD,High,CPI\n")
        before = archive_entries(state)
        code, out, err = run_launcher("import", "--state", state, path, bad)
        check(code == 2 and "bad.csv" in err and archive_entries(state) == before,
              f"a refused file beside a good one: {code} {err!r}"
              f" {sorted(set(archive_entries(state)) - set(before))}")
        # Killed on its way, it leaves nothing; the same import then runs whole.
        for attempt, weeks in enumerate((300, 900, 2700)):
            fresh = os.path.join(scratch, f"import-{attempt}")
            with open(path, "w") as f:
                f.write(many_weeks_csv(weeks))
            importing = subprocess.Popen([LAUNCHER, "import", "--state", fresh, path],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline and importing.poll() is None and \
                    not staged_weeks(fresh):
                time.sleep(0.002)
            importing.kill()
            importing.wait()
            if importing.returncode == 0:
                continue  # it ended before it could be killed: a larger file
            check(archive_entries(fresh) == [],
                  f"a killed import left entries: {archive_entries(fresh)[:5]}")
            code, out, err = run_launcher("import", "--state", fresh, path)
            events = weeks * 7 * 8
            check(code == 0 and f"{path}: {events} events, {events} added" in out,
                  f"the same import again: {code} {out[:300]!r} {err!r}")
            folder = os.path.join(fresh, "archive")
            check(not any(name.startswith(".") and name != ".lock"
                          for name in os.listdir(folder)),
                  f"the import left files of its own: {os.listdir(folder)}")
            return
        check(False, "no import could be killed on its way")


def a_bad_history_week_is_left_out(_):
    """In a state directory whose path is not ASCII, an archived week before this one that
    cannot be served in the terminal's clock is left out and named; this week is served."""
    zones = ["--calendar-zone", "America/New_York", "--terminal-zone", "Europe/Athens"]
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "état-du-relais")
        odd_monday = this_monday() - datetime.timedelta(days=14)
        odd = os.path.join(scratch, "odd.xml")
        with open(odd, "wb") as f:
            f.write(week(odd_monday, events=[(0, "08:30", "USD", "High", "Odd time")]))
        code, out, err = run_launcher("import", "--state", state, "--calendar-zone",
                                      "America/New_York", odd)
        check(code == 0, f"import: {code} {out!r} {err!r}")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--history", "all",
                   *zones) as relay:
            status, _, body = get()
            facts = relay.status()
            odd_sunday = str(odd_monday - datetime.timedelta(days=1))
            check(status == 200 and b"Odd time" not in body and
                  odd_sunday in facts["history"]["refused"], f"{status} {facts['history']}")


def a_full_disk_at_start_says_so(_):
    """A start on a full disk is refused with one line that says so, and leaves nothing
    running."""
    with Scratch() as scratch, Feed(week()) as feed:
        disk = os.path.join(scratch, "disk")
        os.mkdir(disk)
        # This case runs in a mount namespace of its own: the small disk is its alone.
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0711", "tmpfs", disk],
                       check=True)
        try:
            filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
            try:
                while os.write(filler, b"x" * 4096):
                    pass
            except OSError:
                pass
            os.close(filler)
            code, out, err = run_launcher("start", "--state", os.path.join(disk, "state"),
                                          "--upstream", feed.url, "--ca", feed.certificate)
            lines = err.splitlines()
            if ON_WINDOWS and code == 0:
                # Wine finds room for the small files of the start: the relay then runs, and
                # its line and the terminals' 503 name the full disk.
                status, _, body = get()
                check(status == 503 and b"Disk full" in body and "Disk full" in out,
                      f"start on a full disk: {out!r}; the terminals got {status} {body!r}")
                run_launcher("stop", "--state", os.path.join(disk, "state"))
                lines = out.splitlines()
            else:
                check(code in (1, 2) and len(lines) == 1 and
                      ("No space left on device" in lines[0] or "Disk full" in lines[0]),
                      f"start on a full disk: {code} {out!r} {err!r}")
            code, _, _ = run_launcher("status", "--state", os.path.join(disk, "state"))
            check(code == 3, f"something runs after the refused start: {code}")
            print(f"a full disk: {lines[0]}")
        finally:
            run_launcher("stop", "--state", os.path.join(disk, "state"))
            subprocess.run(["umount", "-l", disk], check=False)


def ctrl_c_ends_with_130(_):
    """Ctrl-C ends a command that waits (refresh, during a slow fetch) quietly with exit status
    130, as shells count it; a relay run in the foreground stops whole first, nginx with it."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--fresh", "1h"):
            feed.answer(delay_s=20)
            waiting = subprocess.Popen([LAUNCHER, "refresh", "--state", state],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(1)
            waiting.send_signal(signal.SIGINT)
            out, err = waiting.communicate(timeout=30)
            check(waiting.returncode == 130 and err == "",
                  f"refresh after Ctrl-C: {waiting.returncode} {out!r} {err!r}")
            feed.answer()
        options = f"--upstream {feed.url} --ca {feed.certificate} --state {state}"
        running = subprocess.Popen([LAUNCHER, "run"], stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True,
                                   env={**os.environ, "CALENDAR_RELAY_OPTIONS": options})
        first = running.stdout.readline()
        if not first:
            running.wait(30)
        check(first.startswith("calendar relay running"),
              f"run said {first!r} {running.stderr.read() if not first else ''}")
        running.send_signal(signal.SIGINT)
        check(running.wait(30) == 130, f"run after Ctrl-C: {running.returncode}")
        code, out, _ = run_launcher("status", "--state", state)
        check(code == 3, f"the relay still runs after Ctrl-C: {out!r}")
        try:
            get(timeout=2)
            answered = True
        except OSError:
            answered = False
        check(not answered, "port 80 still answers after Ctrl-C")


# The same cases for the Windows relay under Wine, but those of nginx's files, of the archive's
# flock and of signals.
CASES = {**scenarios(other_weeks_never_replace_this_one, next_week_counts_when_the_week_turns,
                     start_without_a_copy_of_this_week, two_starts_at_once,
                     the_feeds_key_stays_hidden, a_bad_history_week_is_left_out,
                     a_full_disk_at_start_says_so,
                     timeout=300, own_network=True, platforms=("linux", "win64")),
         **scenarios(unreadable_www_keeps_serving, imports_never_hold_up_the_relay,
                     ctrl_c_ends_with_130, timeout=300, own_network=True, platforms=("linux",))}

if __name__ == "__main__":
    raise SystemExit(main(CASES, __doc__))
