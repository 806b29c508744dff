"""The relay's status page as a person sees it: http://localhost/ drawn by headless Chromium,
its text read from the DOM Chromium built, and the week's picture found drawn in the
screenshot. In a network of its own."""
import os
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "probe"))

from headless_chromium import FLAGS, find_chromium  # noqa: E402
from png_pixels import read_png  # noqa: E402
from relay_driver import Relay, Scratch, check, main  # noqa: E402
from relay_feed import Feed  # noqa: E402
from relay_weeks import week  # noqa: E402
from scenario_registry import scenarios  # noqa: E402

WIDTH, HEIGHT = 1280, 1400
HIGH_IMPACT_RED = (0xd6, 0x27, 0x28)


def chromium(url, *what):
    """Runs headless Chromium on the page: its standard output."""
    with tempfile.TemporaryDirectory(prefix="relay-chromium-") as profile:
        command = [find_chromium(), *FLAGS, f"--user-data-dir={profile}",
                   f"--window-size={WIDTH},{HEIGHT}",
                   *what]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # Chromium's sandbox refuses to start as root
        done = subprocess.run([*command, url], capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)
    check(done.returncode == 0, f"chromium exited {done.returncode}: {done.stderr[-1500:]}")
    return done.stdout


def page_in_chromium(_):
    """The page tells what the terminals get, the feed, the last good fetch, the last failure
    and its reason, the next fetch, the zones with a worked example from the served week and the
    archive's range, and shows the week's picture."""
    with Scratch() as scratch, Feed(week()) as feed:
        with Relay(os.path.join(scratch, "state"), "--upstream", feed.url, "--ca",
                   feed.certificate, "--calendar-zone", "America/New_York", "--terminal-zone",
                   "America/New_York+07:00") as relay:
            feed.answer(503)
            relay.refresh()
            facts = relay.status()
            dom = chromium("http://localhost/", "--dump-dom")
            shot = os.path.join(scratch, "page.png")
            chromium("http://localhost/", f"--screenshot={shot}")
            with urllib.request.urlopen("http://localhost/week.svg", timeout=10) as answer:
                picture = answer.read().decode("utf-8")
        text = " ".join(dom.replace("<", " <").split())
        first, last = facts["serving"]["firstDate"], facts["serving"]["lastDate"]
        example = facts["zones"]["example"]
        day, clock = example["calendar"].split()
        tday, tclock = example["terminal"].split()
        wanted = [
            f"get the calendar: 11 events from {first} to {last}",
            f"https://localhost:{feed.port}",
            "last good fetch",
            f"the week of {facts['feed']['lastGoodFetch']['week']}, 11 events",
            "last failure", "the feed answered HTTP 503",
            "next fetch",
            f"{clock} on {day} in America/New_York is {tclock} on {tday} at the terminal",
            "calendar America/New_York, terminal America/New_York+07:00",
            "archive", "2 weeks, from",
        ]
        for words in wanted:
            check(words in text, f"the page lacks {words!r}: {text[:3000]}")
        check("shape=weekly" not in text and "/feeds/week" not in text,
              "the page shows the feed's path or query")
        check(clock == "08:30" and tclock == "15:30", f"the worked example: {example}")
        # Drawn from the week as the terminals get it, already in their clock, so the picture
        # tells the script to pass the terminal's time as it stands.
        # (the heading wraps where it is long, so its parts are looked for one by one)
        check("times in the terminal's clock, America/New_York+07:00;" in picture and
              "the feed's clock America/New_York" in picture and "hover" not in picture,
              f"the picture does not name the clocks as the page does: {picture[:600]}")
        with open(shot, "rb") as f:
            image = read_png(f.read())
        red = sum(1 for y in range(0, image.height, 2) for x in range(0, image.width, 2)
                  if image.pixel(x, y) == HIGH_IMPACT_RED)
        print(f"the page in Chromium: every fact found; {red} sampled pixels of the picture's"
              " High-impact bars")
        check(red > 20, "the week's picture is not drawn on the page")


CASES = scenarios(page_in_chromium, timeout=300, own_network=True, platforms=("linux",))

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
