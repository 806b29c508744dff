"""Corvanth loaded by the host harness: the signal exports through their real
calling convention, and the single-instance lock across threads and processes
with real kernel objects."""
import sys

from harness_driver import HarnessError, Harnesses, main
from scenario_registry import scenarios


def expect_nonzero(harness, export):
    answer = harness.call(export)
    if answer == "0":
        raise HarnessError(f"{harness.name}: {export} answered 0, expected nonzero")


def fresh_name(h):
    # A stale object under the lock's name (left by an earlier run on a
    # platform where it outlives its handles) would change every answer.
    h.send("drop-name")


def signals(o):
    with Harnesses(o) as hs:
        h = hs.start("A")
        drift = h.send("selfcheck")
        if drift != "n/a" and int(drift) == 0:
            raise HarnessError("the stack check cannot see a callee that leaves its arguments")
        for expected, args in [
            (0, (0, 1, 1)), (-1, (1, "empty", 1.2345)), (1, (1, 1.2345, 1.2345)),
            (0, (1, 0, "empty")), (0, (1, -0.5, "empty")), (1, (1, "inf", "empty")),
            (-1, (1, "nan", 3)), (0, (1, "empty", "empty")), (1, (1, 2147483646.0, "empty")),
        ]:
            h.expect(expected, "getArrowStatusDll", *args)
        for expected_flag, expected_zero, args in [
            (1, 1, (0, "empty", "empty", 1)), (1, 1, ("nan", "empty", "empty", "empty")),
            (-1, -1, ("empty", -5, 1, "empty")), (0, 0, ("empty", "empty", 5, "empty")),
            (1, 2, (1, 2, 5, "empty")), (-1, -2, ("-0", "inf", "empty", "-inf")),
            (0, 0, (1, 2, 5, 6)), (0, 0, (1, 2, "empty", "empty")),
        ]:
            h.expect(expected_flag, "getTCCIStatusDll", 7, *args)
            h.expect(expected_zero, "getTCCIStatusDll", 0, *args)
            for ignored in (0, 7, -1):
                h.expect(expected_zero, "getuTCCIStatusDll", ignored, *args)


def one_process(o):
    with Harnesses(o) as hs:
        h = hs.start("A")
        fresh_name(h)
        h.expect(0, "UnLockEA")  # nothing to give back yet
        h.expect(1, "LockEA")
        h.expect(0, "LockEA")  # the slot is in use
        expect_nonzero(h, "UnLockEA")
        h.expect(0, "UnLockEA")  # spent
        h.expect(0, "LockEA")  # spent for the rest of this load
        # A new load starts with an empty slot, and the lock was given back.
        h.send("unload")
        h.load(o.library)
        h.expect(1, "LockEA")
        expect_nonzero(h, "UnLockEA")


def two_processes(o):
    with Harnesses(o) as hs:
        a, b = hs.start("A"), hs.start("B")
        fresh_name(a)
        a.expect(1, "LockEA")
        b.expect(0, "LockEA")
        expect_nonzero(b, "UnLockEA")  # closes its own handle, though it never held the lock
        c = hs.start("C")
        c.expect(0, "LockEA")  # A still holds it
        expect_nonzero(a, "UnLockEA")


def release_frees(o):
    # The lock is really given back: B keeps the mutex open, so it survives
    # A's unlock, and a third process can take it.
    with Harnesses(o) as hs:
        a, b = hs.start("A"), hs.start("B")
        fresh_name(a)
        a.expect(1, "LockEA")
        b.expect(0, "LockEA")
        expect_nonzero(a, "UnLockEA")
        c = hs.start("C")
        c.expect(1, "LockEA")
        expect_nonzero(c, "UnLockEA")


def name_held_by_other_object(o):
    with Harnesses(o) as hs:
        holder = hs.start("holder", load=False)
        fresh_name(holder)
        if holder.send("hold-name") != "ok":
            raise HarnessError("could not give the name to another object")
        a = hs.start("A")
        a.expect(0, "LockEA")
        a.expect(0, "LockEA")
        a.expect(0, "UnLockEA")  # the slot stayed empty
        holder.send("drop-name")
        a.expect(1, "LockEA")  # each call tries again
        expect_nonzero(a, "UnLockEA")


def abandoned(o):
    with Harnesses(o) as hs:
        a, b = hs.start("A"), hs.start("B")
        fresh_name(a)
        a.expect(1, "LockEA")
        b.expect(0, "LockEA")  # keeps a handle, so the mutex outlives A
        a.kill()
        c = hs.start("C")
        c.expect(0, "LockEA")  # found abandoned; C's thread owns it now
        d = hs.start("D")
        d.expect(0, "LockEA")
        expect_nonzero(c, "UnLockEA")  # gives it back
        e = hs.start("E")
        e.expect(1, "LockEA")
        expect_nonzero(e, "UnLockEA")


def threads(o):
    with Harnesses(o) as hs:
        a = hs.start("A")
        fresh_name(a)
        answer = a.send("threads", 8, "LockEA")
        if answer != "0 0 0 0 0 0 0 1":
            raise HarnessError(f"8 threads at once answered {answer}")
        answer = a.send("threads", 4, "UnLockEA")
        zeros = answer.split().count("0")
        if zeros != 3:
            raise HarnessError(f"4 threads unlocking at once answered {answer}")


SCENARIOS = {
    **scenarios(signals, timeout=600),
    # The lock scenarios share the one mutex name, so they run one at a time.
    **scenarios(one_process, two_processes, release_frees, name_held_by_other_object, abandoned,
                threads, timeout=600, lock="corvanth_mutex"),
}

if __name__ == "__main__":
    sys.exit(main(SCENARIOS, __doc__))
