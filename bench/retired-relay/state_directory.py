"""The relay's state directory, kept safe on a machine shared with other users.

The directory and each of its parents must belong to the user running the relay (or to root)
and be writable by nobody else, so no one else can swap a file between the relay's writing it
and nginx's reading it (a parent owned by root with the sticky bit, such as /tmp, is fine).
Every file is opened relative to the directory's own descriptor and never through a symbolic
link, and every file the relay writes is written whole into a new file and renamed into place.
"""
import errno
import fcntl
import grp
import os
import pwd
import secrets
import stat

from relay_config import ConfigError

NO_FOLLOW = os.O_NOFOLLOW | os.O_CLOEXEC


class StateError(ConfigError):
    """The state directory, or a file in it, is not one the relay may use."""


class StateMissing(StateError):
    """There is no state directory (yet)."""


def user_name(uid):
    try:
        return pwd.getpwuid(uid).pw_name
    except KeyError:
        return f"uid {uid}"


def check_owned(path, info, option, is_state):
    """Refuses a directory another user could change."""
    me = os.geteuid()
    if info.st_uid not in (me, 0):
        raise StateError(f"{option}: {path} belongs to {user_name(info.st_uid)}, not to root or"
                         f" {user_name(me)}: another user could change what the relay reads")
    writable = info.st_mode & (stat.S_IWGRP | stat.S_IWOTH)
    sticky_root = info.st_uid == 0 and info.st_mode & stat.S_ISVTX and not is_state
    if writable and not sticky_root:
        raise StateError(f"{option}: {path} may be written by other users (mode"
                         f" {stat.S_IMODE(info.st_mode):o}): choose a directory only you can write")


def check_tree(real_path, option):
    """Checks every directory from / down to real_path that exists; the missing rest are made
    by the relay itself."""
    parts = [p for p in real_path.split("/") if p]
    path = "/"
    for depth in range(len(parts) + 1):
        if depth:
            path = os.path.join(path, parts[depth - 1])
        try:
            info = os.lstat(path)
        except FileNotFoundError:
            return
        if not stat.S_ISDIR(info.st_mode):
            raise StateError(f"{option}: {path} is not a directory")
        check_owned(path, info, option, is_state=depth == len(parts))


def workers_can_enter(real_path, user, option):
    """nginx's workers (another user when the relay runs as root) must enter the directory."""
    if user is None:
        return
    entry = pwd.getpwnam(user)
    groups = {entry.pw_gid} | {g.gr_gid for g in grp.getgrall() if user in g.gr_mem}
    path = real_path
    while True:
        info = os.stat(path)
        if info.st_uid == entry.pw_uid:
            allowed = info.st_mode & 0o100
        elif info.st_gid in groups:
            allowed = info.st_mode & 0o010
        else:
            allowed = info.st_mode & 0o001
        if not allowed:
            raise StateError(f"{option}: nginx's workers (user {user}) cannot enter {path}:"
                             " choose a directory outside it")
        if path == "/":
            return
        path = os.path.dirname(path)


class Directory:
    """One directory of the state, held open; every name is looked up inside it."""

    def __init__(self, fd, path):
        self.fd, self.path = fd, path

    def file_path(self, name):
        return os.path.join(self.path, name)

    def subdirectory(self, name, mode=0o700):
        """The subdirectory `name`, made when missing; a symbolic link there is refused."""
        try:
            os.mkdir(name, mode, dir_fd=self.fd)
        except FileExistsError:
            pass
        try:
            fd = os.open(name, os.O_RDONLY | os.O_DIRECTORY | NO_FOLLOW, dir_fd=self.fd)
        except OSError as error:
            why = "a symbolic link" if error.errno == errno.ELOOP else error.strerror
            raise StateError(f"{self.file_path(name)} is not a directory of the relay's ({why})")
        info = os.fstat(fd)
        if info.st_uid != os.geteuid():
            os.close(fd)
            raise StateError(f"{self.file_path(name)} belongs to {user_name(info.st_uid)}")
        os.fchmod(fd, mode)
        return Directory(fd, self.file_path(name))

    def entry(self, name):
        """lstat of `name`, or None."""
        try:
            return os.lstat(name, dir_fd=self.fd)
        except FileNotFoundError:
            return None

    def names(self):
        return os.listdir(self.fd)

    def open_file(self, name, flags, mode=0o600):
        """A regular file, never through a symbolic link; refused with one line otherwise."""
        try:
            fd = os.open(name, flags | NO_FOLLOW, mode, dir_fd=self.fd)
        except OSError as error:
            if error.errno == errno.ELOOP:
                raise StateError(f"{self.file_path(name)} is a symbolic link: the relay writes no"
                                 " file through one (remove it)")
            raise
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode) or info.st_nlink > 1:
            os.close(fd)
            raise StateError(f"{self.file_path(name)} is not a plain file of the relay's"
                             " (remove it)")
        return fd

    def read(self, name, limit):
        """The bytes of `name` (at most `limit`), or None when it does not exist."""
        try:
            fd = self.open_file(name, os.O_RDONLY)
        except FileNotFoundError:
            return None
        with os.fdopen(fd, "rb") as f:
            data = f.read(limit + 1)
        if len(data) > limit:
            raise StateError(f"{self.file_path(name)} is larger than {limit} bytes")
        return data

    def new_file(self, name):
        """(descriptor, temporary name) of a new file beside `name`, for replace_with."""
        temporary = f".{name}.{secrets.token_hex(6)}.new"
        fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | NO_FOLLOW, 0o600,
                     dir_fd=self.fd)
        return fd, temporary

    def replace_with(self, temporary, name, mode=0o600):
        """Puts the written temporary file in place of `name`, in one step."""
        fd = os.open(temporary, os.O_RDONLY | NO_FOLLOW, dir_fd=self.fd)
        try:
            os.fchmod(fd, mode)
            os.fsync(fd)
        finally:
            os.close(fd)
        os.rename(temporary, name, src_dir_fd=self.fd, dst_dir_fd=self.fd)
        os.fsync(self.fd)

    def write(self, name, data, mode=0o600):
        """Writes `name` whole: a reader sees the old file or the new one, never a part."""
        fd, temporary = self.new_file(name)
        try:
            with os.fdopen(fd, "wb") as f:
                f.write(data)
            self.replace_with(temporary, name, mode)
        except BaseException:
            self.remove(temporary)
            raise

    def remove(self, name):
        try:
            os.unlink(name, dir_fd=self.fd)
            return True
        except FileNotFoundError:
            return False

    def plain_file(self, name, mode=0o600):
        """Makes sure `name` is a plain file the relay owns (nginx appends its logs to it)."""
        os.close(self.open_file(name, os.O_WRONLY | os.O_CREAT | os.O_APPEND, mode))

    def remove_stale_temporaries(self):
        for name in self.names():
            if name.startswith(".") and name.endswith(".new"):
                self.remove(name)

    def close(self):
        os.close(self.fd)


def open_state(path, option="--state", create=True, worker_user=None):
    """The state directory at `path`, checked, made when missing and `create` is set."""
    real = os.path.realpath(path)
    check_tree(real, option)
    if not os.path.isdir(real):
        if not create:
            raise StateMissing(f"{option}: {path} does not exist")
        os.makedirs(real, mode=0o700)
        check_tree(real, option)
    fd = os.open(real, os.O_RDONLY | os.O_DIRECTORY | NO_FOLLOW)
    info = os.fstat(fd)
    if info.st_uid not in (os.geteuid(), 0):
        os.close(fd)
        raise StateError(f"{option}: {real} changed hands while being opened")
    if worker_user is not None:
        # Entered (never listed) by the unprivileged workers.
        os.fchmod(fd, 0o711)
        workers_can_enter(real, worker_user, option)
    return Directory(fd, real)


class Lock:
    """One relay per state directory: an exclusive lock on its lock file, held while it runs.
    The descriptor is not inherited, so nginx never keeps the lock after the relay is gone."""

    NAME = "relay.lock"

    def __init__(self, directory, create=True):
        self.fd = directory.open_file(self.NAME, os.O_RDWR | os.O_CREAT if create else os.O_RDONLY)

    def take(self):
        try:
            fcntl.flock(self.fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return True
        except BlockingIOError:
            return False

    def held_elsewhere(self):
        """Whether another process holds it (tried and given back at once)."""
        if self.take():
            fcntl.flock(self.fd, fcntl.LOCK_UN)
            return False
        return True

    def close(self):
        os.close(self.fd)
