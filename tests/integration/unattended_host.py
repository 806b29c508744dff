"""Quillon's DLL in a host where nobody dismisses a message box: an unattended machine. The
harness's stand-in for MessageBoxA is told to block, as a box that stays open for hours;
Initialize must still return, the queries must go on answering from the last good week, a
failure while the box is open must open no second one, and the host must be able to unload
the DLL meanwhile without a crash or a hang. A day change is made by moving the harness's
time zone (the DLLs take local time from the C runtime the harness shares with them)."""
import sys
import time

from calendar_servers import Nginx
from harness_driver import HarnessError, Harnesses, main
from scenario_registry import scenarios
from quillon_scenarios import WEEK, near

# EUR, High, 12-14-2026 1:00pm in the fixture week.
WEEK_EVENT = ("2026.12.14 12:45", "EURUSD", "High", 15, 5)
# Two zones 26 hours apart: each switch between them is another local day of the month.
ZONES = ("XXX+12", "XXX-14")
# Initialize with no server ends within a second or two; this only guards against a hang.
HANG_GUARD_S = 30
RESIDENCE_WAIT_S = 10


class Day:
    """Moves the harness's local day on, by switching between the two zones."""

    def __init__(self, harness):
        self.harness = harness
        self.zone = 0
        self._set()

    def _set(self):
        if self.harness.send("timezone", ZONES[self.zone]) != "ok":
            raise HarnessError("the harness cannot set the time zone here")

    def next(self):
        self.zone = 1 - self.zone
        self._set()


def initialize(h):
    answer = h.call("Initialize", timeout=HANG_GUARD_S)
    if answer != "void":
        raise HarnessError(f"Initialize answered {answer}")


def block_boxes(h, block):
    if h.send("boxes", "block" if block else "return") != "ok":
        raise HarnessError("the harness cannot hold message boxes open here")


def good_week_then_box_left_open(h):
    """The fixture week, then a new day whose refresh fails and leaves its box open."""
    day = Day(h)
    with Nginx(WEEK):
        initialize(h)
    near(h, 1, *WEEK_EVENT)
    block_boxes(h, True)
    day.next()
    initialize(h)  # no server: the failure's box opens, and nobody closes it
    h.expect_messages(["Send request failed."])
    return day


def wait_until_resident(h, library, expected):
    deadline = time.monotonic() + RESIDENCE_WAIT_S
    while h.send("resident", library) != expected:
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return True


def box_left_open(o):
    with Harnesses(o) as hs:
        h = hs.start("A")
        day = good_week_then_box_left_open(h)
        # The box is still open: the queries answer from the last good week.
        near(h, 1, *WEEK_EVENT)
        near(h, 0, "2026.12.14 12:44", "EUR", "High", 15, 0)
        # Another day's failure, while the box is open, opens no second one.
        day.next()
        initialize(h)
        h.expect_messages([])
        near(h, 1, *WEEK_EVENT)
        # Once the box is closed, a later day's failure shows one again. Its thread lets go of
        # the one-box rule as it ends, a moment after the click, so a failure that comes within
        # that moment may still find it open: each try is another day, until one is shown.
        block_boxes(h, False)
        h.expect_messages([])
        deadline = time.monotonic() + RESIDENCE_WAIT_S
        shown = []
        while not shown and time.monotonic() < deadline:
            day.next()
            initialize(h)
            shown = h.messages()
        if shown != ["Send request failed."]:
            raise HarnessError(f"after the box was closed, a new day's failure showed {shown}")


def unload_while_box_open(o):
    library = o.library
    with Harnesses(o) as hs:
        h = hs.start("A")
        good_week_then_box_left_open(h)
        # The host unloads the DLL while the box is open: the box's thread keeps it loaded.
        h.send("unload", timeout=HANG_GUARD_S)
        if h.send("resident", library) != "yes":
            raise HarnessError("the DLL was unloaded under its open box")
        # A load meanwhile gets the same DLL back, with its calendar.
        h.load(library)
        near(h, 1, *WEEK_EVENT)
        # The box is closed: the host's next unload is complete, and a load is a fresh start.
        block_boxes(h, False)
        h.send("unload", timeout=HANG_GUARD_S)
        if not wait_until_resident(h, library, "no"):
            raise HarnessError(f"the DLL stayed loaded {RESIDENCE_WAIT_S} s after its box closed")
        h.load(library)
        near(h, 0, *WEEK_EVENT)


# Each serves on loopback port 80 (or needs it free) in a network of its own. Only the DLLs
# show boxes; the Linux library writes its notices to standard error.
SCENARIOS = scenarios(box_left_open, unload_while_box_open, timeout=300, own_network=True,
                      platforms=("win32", "win64"))

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
