"""The packaged relay's own system user.

The Debian package runs the relay as the system user `calendar-relay`, which owns the state
directory /var/lib/calendar-relay. Root's commands on a state directory of that user's run as
that user: root never writes into a directory another user controls, nor signals the processes
that user's files name. A relay root starts there runs as that user too, with nothing of root's
but the right to bind port 80.
"""
import os
import pwd
import shutil
import sys

SYSTEM_USER = "calendar-relay"
PACKAGED_STATE = "/var/lib/calendar-relay"
RELAY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "calendar-relay")


class SwitchFailed(Exception):
    """Root could not take on the relay user's identity."""


def system_user():
    """The relay's system user, or None where no package made one."""
    try:
        entry = pwd.getpwnam(SYSTEM_USER)
    except KeyError:
        return None
    return entry if entry.pw_uid != 0 else None


def is_system_user():
    user = system_user()
    return user is not None and os.geteuid() == user.pw_uid


def owner_to_become(state_path):
    """The system user, when root works on a state directory that belongs to it; else None."""
    if os.geteuid() != 0:
        return None
    user = system_user()
    if user is None:
        return None
    try:
        info = os.stat(os.path.realpath(state_path))
    except OSError:
        return None
    return user if info.st_uid == user.pw_uid else None


def become(user):
    """Switches this process to the user for good: its groups, its group, then the user."""
    try:
        os.initgroups(user.pw_name, user.pw_gid)
        os.setresgid(user.pw_gid, user.pw_gid, user.pw_gid)
        os.setresuid(user.pw_uid, user.pw_uid, user.pw_uid)
    except OSError as error:
        raise SwitchFailed(f"cannot act as {user.pw_name}: {error.strerror}")
    os.environ.update(HOME=user.pw_dir, USER=user.pw_name, LOGNAME=user.pw_name)


def run_again_as(user, argv):
    """Runs the same command again as the user, keeping only CAP_NET_BIND_SERVICE (for port 80),
    in this very process: its pid stays, as systemd's notification needs. Never returns."""
    setpriv = shutil.which("setpriv") or "/usr/bin/setpriv"
    capability = "-all,+net_bind_service"
    command = [setpriv, f"--reuid={user.pw_uid}", f"--regid={user.pw_gid}", "--init-groups",
               f"--inh-caps={capability}", f"--ambient-caps={capability}",
               f"--bounding-set={capability}", "--", sys.executable, RELAY, *argv]
    environment = dict(os.environ, HOME=user.pw_dir, USER=user.pw_name, LOGNAME=user.pw_name)
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execve(setpriv, command, environment)
    except OSError as error:
        raise SwitchFailed(f"cannot run the relay as {user.pw_name} ({setpriv}:"
                           f" {error.strerror})")
