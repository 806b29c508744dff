"""The relay on a machine shared with other users: a state directory another user could change
is refused, nothing is written through a symbolic link (or a hard link), and a served file
swapped for a link is never served. Each case in a network of its own (a refused start must
start nothing on port 80)."""
import os
import pwd
import sys

from relay_driver import (Relay, Scratch, check, expect_one_line_refusal, get, main,
                          run_launcher)
from relay_feed import Feed
from relay_weeks import week
from scenario_registry import scenarios

OTHER = pwd.getpwnam("nobody")


def contents(folder):
    return sorted(os.listdir(folder)) if os.path.isdir(folder) else None


def make(path, mode, owner=None):
    os.makedirs(path, exist_ok=True)
    os.chmod(path, mode)
    if owner is not None:
        os.chown(path, owner.pw_uid, owner.pw_gid)
    return path


def state_directory_attacks(_):
    """Each state directory whose own or parent's owner or mode lets another user change it is
    refused with one line, and nothing is written into it; a root-owned sticky parent is fine."""
    with Scratch() as scratch, Feed(week()) as feed:
        feed_options = ["--upstream", feed.url, "--ca", feed.certificate]

        def others_state():
            return make(os.path.join(scratch, "others"), 0o700, OTHER)

        def open_to_all():
            return make(os.path.join(scratch, "open"), 0o777)

        def open_to_group():
            return make(os.path.join(scratch, "group"), 0o770)

        def in_others_parent():
            return os.path.join(make(os.path.join(scratch, "p1"), 0o755, OTHER), "state")

        def in_open_parent():
            return os.path.join(make(os.path.join(scratch, "p2"), 0o777), "state")

        def in_others_sticky_parent():
            return os.path.join(make(os.path.join(scratch, "p3"), 0o1777, OTHER), "state")

        def through_a_link():
            target = others_state()
            link = os.path.join(scratch, "link")
            os.symlink(target, link)
            return link

        def through_anothers_link():
            # A link another user made (in /tmp, say) to a directory root would accept.
            target = make(os.path.join(scratch, "roots"), 0o700)
            link = os.path.join(scratch, "their-link")
            os.symlink(target, link)
            os.lchown(link, OTHER.pw_uid, OTHER.pw_gid)
            return link

        def through_a_dangling_link():
            link = os.path.join(scratch, "dangling")
            os.symlink(os.path.join(scratch, "made-through-the-link"), link)
            return os.path.join(link, "state")

        attacks = [
            (others_state, "belongs to nobody"),
            (open_to_all, "may be written by other users (mode 777)"),
            (open_to_group, "may be written by other users (mode 770)"),
            (in_others_parent, "p1 belongs to nobody"),
            (in_open_parent, "p2 may be written by other users"),
            (in_others_sticky_parent, "p3 belongs to nobody"),
            (through_a_link, "others belongs to nobody"),
            (through_anothers_link, "their-link is a symbolic link of nobody"),
            (through_a_dangling_link, "dangling is a dangling symbolic link"),
        ]
        for setup, words in attacks:
            state = setup()
            real = os.path.realpath(state)
            before = contents(real)
            for command in (["start", *feed_options], ["import", __file__], ["status"]):
                expect_one_line_refusal([command[0], "--state", state, *command[1:]], words)
            check(contents(real) == before, f"{setup.__name__}: the relay wrote into {real}:"
                                            f" {contents(real)}")
            check(not os.path.exists(os.path.join(scratch, "made-through-the-link")),
                  f"{setup.__name__}: the relay made what a dangling link names")
            print(f"{setup.__name__}: refused ({words})")
        check(not feed.requests, "a refused start fetched the feed")
        sticky = make(os.path.join(scratch, "tmp-like"), 0o1777)
        with Relay(os.path.join(sticky, "state"), *feed_options):
            check(get()[2] == week(), "a state directory in a root-owned sticky directory")


# (name in the state directory, what it is made as, what the relay does with it). nginx writes
# no log file of its own (its errors go to the relay's bounded log), so links planted where it
# once wrote are left alone, and never written through.
PLANTED = [
    ("relay.log", "symlink", "refused"),
    ("error.log", "symlink", "ignored"),
    ("access.log", "symlink", "ignored"),
    ("relay.lock", "symlink", "refused"),
    ("fetches.json", "symlink", "refused"),
    ("relay.log", "hardlink", "refused"),
    ("www", "dirlink", "refused"),
    ("archive", "dirlink", "refused"),
    ("nginx.conf", "symlink", "replaced"),
    ("settings.json", "symlink", "replaced"),
    ("status.json", "symlink", "replaced"),
]


def links_never_followed(_):
    """A link planted in the state directory is refused with one line, replaced by a file of
    the relay's or left alone; what it points at is never written."""
    with Scratch() as scratch, Feed(week()) as feed:
        feed_options = ["--upstream", feed.url, "--ca", feed.certificate]
        victim = os.path.join(scratch, "victim")
        victim_folder = make(os.path.join(scratch, "victim-folder"), 0o755)
        for name, kind, outcome in PLANTED:
            with open(victim, "w") as f:
                f.write("precious\n")
            state = make(os.path.join(scratch, f"state-{name}-{kind}"), 0o700)
            planted = os.path.join(state, name)
            if kind == "symlink":
                os.symlink(victim, planted)
            elif kind == "hardlink":
                os.link(victim, planted)
            else:
                os.symlink(victim_folder, planted)
            if outcome == "refused":
                expect_one_line_refusal(["start", "--state", state, *feed_options], name)
            else:
                with Relay(state, *feed_options):
                    check(get()[2] == week(), f"{name}: not served")
                if outcome == "replaced":
                    check(not os.path.islink(planted), f"{name}: still a link")
            with open(victim) as f:
                check(f.read() == "precious\n", f"{name} ({kind}): the relay wrote through it")
            check(contents(victim_folder) == [], f"{name} ({kind}): the relay wrote into the"
                                                 f" folder it points at")
            print(f"{name} as a {kind}: {outcome}")


def swapped_file_not_served(_):
    """A served file swapped for a link to another file is not served (nginx serves no file
    through a link), and the relay's next publication puts its own file back."""
    with Scratch() as scratch, Feed(week()) as feed:
        secret = os.path.join(scratch, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the terminals\n")
        os.chmod(secret, 0o644)
        state = os.path.join(scratch, "state")
        with Relay(state, "--upstream", feed.url, "--ca", feed.certificate) as relay:
            for name, path in (("ffcal_week_this.xml", "/ffcal_week_this.xml"),
                               ("status.html", "/"), ("week.svg", "/week.svg")):
                served = os.path.join(state, "www", name)
                os.remove(served)
                os.symlink(secret, served)
                status, _, body = get(path)
                check(b"not for the terminals" not in body, f"{path} served the linked file")
                print(f"{name} swapped for a link: {path} answers {status}")
            feed.serve(week(tag=" again"))
            code, out, _ = relay.refresh()
            check(code == 0 and get()[2] == week(tag=" again"),
                  f"the relay did not publish its own file again: {code} {out!r}")
            check(not os.path.islink(os.path.join(state, "www", "ffcal_week_this.xml")),
                  "the link is still in place")
        code, out, _ = run_launcher("status", "--state", state)
        check(code == 3, f"status after stop: {code}")


CASES = scenarios(state_directory_attacks, links_never_followed, swapped_file_not_served,
                  timeout=300, own_network=True, platforms=("linux",))

if __name__ == "__main__":
    sys.exit(main(CASES, __doc__))
