"""The relay against every way a feed answers badly: real nginx, the relay's own fetcher and an
HTTPS feed of ours with its own CA, each case in a network of its own.

No bad answer ever replaces the good copy: the terminals keep getting the same bytes, and the
reason goes to the status. The relay also fetches a feed that is slow to answer, stops reading
an endless one at 8 MiB, waits out a Retry-After, and looks the feed's name up at each fetch.
"""
import os
import subprocess
import sys
import time

from relay_driver import FAST, ON_WINDOWS, Relay, Scratch, check, get, main, served_reason
from relay_feed import Feed, gzipped
from relay_weeks import document, week
from scenario_registry import scenarios

UNDATED = document(["<event><title>Retail Sales</title><country>USD</country>"
                    "<date>02-30-2026</date><time>8:30am</time><impact>High</impact></event>\n"])
# (what the feed sends, the shape of its answer, words the reason must hold)
BAD_ANSWERS = [
    ("a chunked body cut mid-way", {"shape": "chunked_cut"}, "ended before its end"),
    ("a close-delimited body cut mid-way", {"shape": "close_cut"}, "no calendar to keep"),
    ("an empty 200", {"body": b""}, "no calendar to keep"),
    ("an HTML login page sent as text/plain",
     {"body": b"<html><body><form>Please log in</form></body></html>",
      "content_type": "text/plain"}, "no calendar to keep"),
    ("an XML error page",
     {"body": b'<?xml version="1.0"?>\n<error><code>500</code><message>try later</message>'
              b"</error>\n"}, "no calendar to keep"),
    ("gzip garbage", {"body": os.urandom(3000), "encoding": "gzip"}, "gzip body does not decode"),
    ("a gzip body cut mid-way", {"body": gzipped(week())[:300], "encoding": "gzip"},
     "ends before its end"),
    ("an encoding the relay does not read", {"body": week(), "encoding": "br"},
     "encoded as 'br'"),
    ("a body whose only event has no valid date", {"body": UNDATED}, "no event has a real date"),
    ("206 Partial Content", {"status": 206, "body": week()[:100],
                             "headers": [("Content-Range", "bytes 0-99/9999")]}, "HTTP 206"),
    ("301 to another address", {"status": 301, "shape": "status",
                                "headers": [("Location", "https://elsewhere.example/week.xml")]},
     "to https://elsewhere.example/week.xml"),
    ("429 with Retry-After", {"status": 429, "shape": "status",
                              "headers": [("Retry-After", "120")]}, "HTTP 429"),
    ("503", {"status": 503}, "HTTP 503"),
    ("a body over 8 MiB", {"body": week()[:-16] + b" " * (8 << 20) + b"</weeklyevents>\n"},
     "larger than 8 MiB"),
]
# What the Windows relay says instead: WinHTTP hands a chunked body cut short over as if it
# ended (under Wine), and the relay's check of the document refuses it as cut short.
WINDOWS_WORDS = {"a chunked body cut mid-way": "it is cut short"}


def archive_files(state):
    folder = os.path.join(state, "archive")
    found = {}
    for name in sorted(os.listdir(folder)):
        if name.endswith(".xml"):
            with open(os.path.join(folder, name), "rb") as f:
                found[name] = f.read()
    return found


def bad_answers_keep_the_copy(_):
    """After a good fetch, each bad answer fails the fetch with its reason in the status, and
    the terminals keep getting the same calendar; a good gzip body is then taken."""
    good = week()
    with Scratch() as scratch, Feed(good) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--fresh", "1h",
                   "--stale", "2h") as relay:
            status, _, served = get()
            check(status == 200 and served == good, f"the good week was not served: {status}")
            archived = archive_files(state)
            for what, shape, words in BAD_ANSWERS:
                if ON_WINDOWS:
                    words = WINDOWS_WORDS.get(what, words)
                feed.answer(**shape)
                code, out, err = relay.refresh()
                check(code == 1 and out.startswith("fetch failed: ") and words in out,
                      f"{what}: refresh answered {code} {out!r} {err!r}, expected a failure"
                      f" naming {words!r}")
                facts = relay.status()
                failure = facts["feed"]["lastFailure"]["reason"]
                check(words in failure, f"{what}: the status says {failure!r}")
                check(facts["serving"]["status"] == 200, f"{what}: the status serves"
                      f" {facts['serving']}")
                status, headers, body = get()
                check(status == 200 and body == good and headers["content-length"] ==
                      str(len(good)), f"{what}: the terminals got {status}, {len(body)} bytes")
                check(archive_files(state) == archived, f"{what}: the archive changed")
                print(f"{what}: refused ({failure})")
            feed.answer(body=gzipped(week(tag=" (2)")), encoding="gzip")
            code, out, _ = relay.refresh()
            check(code == 0 and get()[2] == week(tag=" (2)"),
                  f"a good gzip body was not taken: {code} {out!r}")


def slow_feed_is_fetched(_):
    """A feed that takes 25 s to answer is still fetched (the whole fetch may take 60 s)."""
    with Scratch() as scratch, Feed(week()) as feed:
        feed.answer(delay_s=25)
        started = time.monotonic()
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate) as relay:
            print(f"start returned after {time.monotonic() - started:.1f} s")
            check(get()[0] == 200, f"the slow feed's week is not served: {relay.status()}")


def state_size(state):
    return sum(os.lstat(os.path.join(d, f)).st_size for d, _, files in os.walk(state)
               for f in files)


def peak_memory_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def endless_feed_is_cut(_):
    """A feed that sends for ever costs the relay 8 MiB of reading and nothing on disk; the
    good copy stays. Prints what the relay read, kept on disk and held in memory."""
    with Scratch() as scratch, Feed(week()) as feed:
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate, "--stale", "2h") \
                as relay:
            pid = relay.pid()
            disk_before, memory_before = state_size(state), peak_memory_kib(pid)
            sent_before = feed.sent
            feed.answer(shape="endless")
            code, out, _ = relay.refresh()
            time.sleep(0.5)
            sent = feed.sent - sent_before
            grown = state_size(state) - disk_before
            memory_after = peak_memory_kib(pid)
            print(f"endless feed: the relay read 8 MiB and hung up; the feed got"
                  f" {sent / 2**20:.1f} MiB out before it noticed")
            print(f"endless feed: the state directory grew by {grown} bytes (logs and status);"
                  f" the relay's peak memory grew by {(memory_after - memory_before) / 1024:.1f}"
                  f" MiB ({memory_before / 1024:.1f} -> {memory_after / 1024:.1f} MiB)")
            check(code == 1 and "larger than 8 MiB" in out, f"refresh: {code} {out!r}")
            check(get()[2] == week(), "the good copy is no longer served")
            check(sent < 64 << 20, f"the relay read {sent} bytes of an endless body")
            check(grown < 1 << 20, f"the state directory grew by {grown} bytes")


def retry_after_is_waited(_):
    """After a 429 with Retry-After the relay does not ask before it; after other failures it
    asks again after --retry, doubled."""
    with Scratch() as scratch, Feed(week()) as feed:
        feed.answer(429, headers=[("Retry-After", "4")])
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, "--fresh", "1h", "--retry", "1s") as relay:
            first = feed.request_times[0]
            facts = relay.status()
            check("wait 4 s" in facts["feed"]["waitNote"], f"status: {facts['feed']}")
            time.sleep(5.5)
            check(len(feed.request_times) >= 2, "no fetch after the Retry-After")
            waited = feed.request_times[1] - first
            print(f"after 429 with Retry-After: 4 the next fetch came {waited:.1f} s later")
            check(waited >= 3.9, f"the relay asked again after {waited:.1f} s")
            status, reason = served_reason(relay.status())
            check(status == 503 and "HTTP 429" in reason, f"serving {status} {reason!r}")


def name_resolved_at_each_fetch(_):
    """A feed name that does not resolve when the relay starts is a failed fetch, retried,
    and fetched once it resolves (the test's own hosts file, in its own mount namespace)."""
    host = "calendar-feed.test"
    with Scratch() as scratch, Feed(week(), host=host) as feed:
        hosts = os.path.join(scratch, "hosts")
        resolver = os.path.join(scratch, "resolv.conf")
        with open(hosts, "w") as f:
            f.write("127.0.0.1 localhost\n")
        open(resolver, "w").close()
        for mine, system in ((hosts, "/etc/hosts"), (resolver, "/etc/resolv.conf")):
            subprocess.run(["mount", "--bind", mine, system], check=True)
        try:
            with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                       feed.certificate, *FAST) as relay:
                status, reason = served_reason(relay.status())
                check(status == 503 and f"{host} does not resolve" in reason,
                      f"before the name resolves: {status} {reason!r}")
                with open(hosts, "a") as f:
                    f.write(f"127.0.0.1 {host}\n")
                relay.wait_for(lambda facts: served_reason(facts)[0] == 200,
                               "a fetch once the name resolves", 20)
                check(get()[2] == week(), "the week is not served")
        finally:
            for system in ("/etc/hosts", "/etc/resolv.conf"):
                subprocess.run(["umount", system])


def untrusted_certificate(_):
    """Without --ca the feed's own certificate is not trusted: nothing is fetched, the status
    says why and the terminals get 503 with the reason."""
    with Scratch() as scratch, Feed(week()) as feed, \
            Relay(os.path.join(scratch, "state"), "--upstream", feed.url) as relay:
        status, headers, body = get()
        # Under Wine, WinHTTP tells an untrusted certificate only as a failed TLS channel.
        words = b"TLS connection to the feed failed" if ON_WINDOWS else b"certificate is not trusted"
        check(status == 503 and words in body and not feed.requests,
              f"the relay answered {status} {body!r}; the feed saw {feed.requests}")
        check(body.count(b"\n") == 1, f"the reason is not one line: {body!r}")
        check(words.decode() in relay.status()["feed"]["lastFailure"]["reason"],
              "the status does not name the certificate")


# The same cases for the Windows relay under Wine, but the one that reads the relay's memory
# from /proc.
CASES = {**scenarios(bad_answers_keep_the_copy, slow_feed_is_fetched, retry_after_is_waited,
                     name_resolved_at_each_fetch, untrusted_certificate,
                     timeout=300, own_network=True, platforms=("linux", "win64")),
         **scenarios(endless_feed_is_cut, timeout=300, own_network=True, platforms=("linux",))}

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
