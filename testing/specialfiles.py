"""Entries that are no regular file, put where the tool expects a file (a
configuration, an image, a head file), and calls run on a thread of their
own with a bounded wait, so that a test of a call that must not block on
such an entry fails, and does not hang, if it does block. Nothing here
depends on pytest or on the tool's modules."""

import contextlib
import errno
import os
import resource
import socket
import threading
import time

# kind -> what the tool's log line gives as the reason it reads nothing.
REASONS = {
    "fifo": "is not a regular file (a FIFO)",
    "char device": "is not a regular file (a character device)",
    "socket": "is not a regular file (a socket)",
    "directory": "is a directory",
}

# A name that holds a NUL byte names no file. As a kind of make(): a FIFO
# at the path, named by the path followed by a NUL byte and more (name()),
# so that whatever cuts the name at the NUL opens the FIFO and waits there.
NUL_NAME = "nul name"
NUL_REASON = "its name holds a NUL byte"


def make(kind, path):
    """Puts an entry of `kind` (a key of REASONS, or NUL_NAME) at `path`
    (text or bytes); the character device is /dev/zero, reached through a
    symbolic link. Returns a function that removes what it made."""
    path = os.fspath(path)
    if kind in ("fifo", NUL_NAME):
        os.mkfifo(path)
    elif kind == "char device":
        os.symlink("/dev/zero", path)
    elif kind == "directory":
        os.mkdir(path)
        return lambda: os.rmdir(path)
    elif kind == "socket":
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.bind(path)

        def remove():
            sock.close()
            os.unlink(path)
        return remove
    else:
        raise ValueError(kind)
    return lambda: os.unlink(path)


def name(kind, path):
    """The name that gives the tool the entry of `kind` made at `path`."""
    if kind != NUL_NAME:
        return path
    return path + (b"\0.old" if isinstance(path, bytes) else "\0.old")


def reason(kind):
    """What the tool's log line gives as the reason it reads nothing."""
    return NUL_REASON if kind == NUL_NAME else REASONS[kind]


def fifo_of(kind, path):
    """The FIFO made for `kind` at `path`, or None."""
    return path if kind in ("fifo", NUL_NAME) else None


class Bounded:
    """fn(*args) on a thread of its own, started at once. wait(limit) gives
    True when it has ended within `limit` seconds; then `result` is its
    result, or `error` what it raised."""

    def __init__(self, fn, *args):
        self.result, self.error = None, None
        self.thread = threading.Thread(target=self._run, args=(fn, args), daemon=True)
        self.started = time.monotonic()
        self.thread.start()

    def _run(self, fn, args):
        try:
            self.result = fn(*args)
        except BaseException as exc:  # noqa: BLE001 - handed to the test
            self.error = exc

    def wait(self, limit):
        self.thread.join(max(0.0, self.started + limit - time.monotonic()))
        return not self.thread.is_alive()

    def outcome(self):
        """The result; what the call raised is raised here."""
        assert not self.thread.is_alive()
        if self.error is not None:
            raise self.error
        return self.result


def release_fifo_readers(path, until, limit=10.0):
    """Lets go of whoever waits to open the FIFO at `path` to read: opens
    and closes its writing end again and again (each reader that waited
    then reads an end of file) until `until()` is true or `limit` seconds
    have passed. For a test whose call blocked on a FIFO, so that the call
    ends and the run goes on."""
    deadline = time.monotonic() + limit
    while not until() and time.monotonic() < deadline:
        try:
            fd = os.open(path, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as exc:
            if exc.errno not in (errno.ENXIO, errno.ENOENT):
                raise
        else:
            os.close(fd)
        time.sleep(0.01)


def release_fifo_writers(path, until, limit=10.0):
    """Lets go of whoever waits to open the FIFO at `path` to write: holds
    its reading end open, reading and dropping what comes, until `until()`
    is true or `limit` seconds have passed. For a test whose call blocked
    writing to a FIFO, so that the call ends and the run goes on."""
    deadline = time.monotonic() + limit
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        while not until() and time.monotonic() < deadline:
            try:
                os.read(fd, 1 << 16)
            except BlockingIOError:
                pass
            time.sleep(0.01)
    finally:
        os.close(fd)


def settle(call, limit, fifo=None):
    """Waits up to `limit` seconds for the Bounded `call`; when it has not
    ended by then, frees it from the FIFO `fifo` (if given) and waits for it
    a little more, so that nothing is left running. Returns True when it
    ended within `limit`."""
    if call.wait(limit):
        return True
    if fifo is not None:
        release_fifo_readers(fifo, lambda: not call.thread.is_alive())
    call.wait(limit + 10)
    return False


def _address_space():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1]) * 1024
    return None


@contextlib.contextmanager
def memory_cap(headroom=1 << 30):
    """Caps the process's address space at what it uses now plus
    `headroom` bytes for the scope: a call that reads without end (from
    /dev/zero, say) then fails with MemoryError in its own thread instead of
    taking the machine's memory and the test run with it."""
    used = _address_space()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    if used is None:
        yield
        return
    cap = used + headroom
    if hard != resource.RLIM_INFINITY:
        cap = min(cap, hard)
    resource.setrlimit(resource.RLIMIT_AS, (cap, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
