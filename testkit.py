"""Test doubles shared by the module tests: a scriptable fake port, a
capture of the log manager's output, and a peer behind a real pyserial port
on a pseudo-terminal."""

import logging
import os
import pty
import select
import threading
import time
import tty

import serial


class FakePort:
    """Scriptable stand-in for an open serial port.

    Every write is recorded in `written`. What the peer answers is queued in
    the input buffer: either by `on_write(data)` returning bytes, or, without
    it, by taking the next entry of `replies` (bytes, or None for silence).
    `reads` records (n, timeout) for every read.
    """

    def __init__(self, replies=None, on_write=None, timeout=1.0):
        self.written = []
        self.reads = []
        self.rx = bytearray()
        self.replies = list(replies or [])
        self.on_write = on_write
        self.timeout = timeout
        self.flushes = 0
        self.input_flushes = 0

    def write(self, data):
        data = bytes(data)
        self.written.append(data)
        if self.on_write is not None:
            reply = self.on_write(data)
        elif self.replies:
            reply = self.replies.pop(0)
        else:
            reply = None
        if reply:
            self.rx += reply
        return len(data)

    def feed(self, data):
        self.rx += data

    def read(self, n=1):
        self.reads.append((n, self.timeout))
        out = bytes(self.rx[:n])
        del self.rx[:n]
        return out

    @property
    def in_waiting(self):
        return len(self.rx)

    def flush(self):
        self.flushes += 1

    def flushInput(self):
        self.input_flushes += 1
        self.rx.clear()

    reset_input_buffer = flushInput


class LogCapture(logging.Handler):
    """Collects (module, level, text) of everything written through Travim."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.records = []
        self._lock = threading.Lock()

    def emit(self, record):
        mod = getattr(record, "travim_module", None)
        with self._lock:
            self.records.append((mod, record.levelname.lower(), record.getMessage()))

    def texts(self, module=None, level=None):
        return [t for (m, lv, t) in list(self.records)
                if (module is None or m == module) and (level is None or lv == level)]

    def clear(self):
        with self._lock:
            self.records.clear()


def open_pty_serial(baudrate=115200, timeout=1.0, port_class=serial.Serial):
    """A real pyserial port on the slave side of a pseudo-terminal.

    Returns (port, master_fd); the caller plays the board on master_fd.
    """
    master, slave = pty.openpty()
    tty.setraw(master)
    name = os.ttyname(slave)
    port = port_class(port=None, baudrate=baudrate, bytesize=8, parity="N",
                      stopbits=1, timeout=timeout)
    port.port = name
    port.open()
    os.close(slave)
    return port, master


class PtyPeer:
    """Base of simulated boards: runs `serve()` in a thread against the
    master side of a pseudo-terminal. Subclasses implement `serve` with
    `recv_exact`, `recv_some` and `send`; every wait polls `stopping`, so
    `stop()` always ends the thread."""

    def __init__(self, master_fd):
        self.fd = master_fd
        self.stopping = threading.Event()
        self.errors = []
        self.thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.thread.start()
        return self

    def _run(self):
        try:
            self.serve()
        except _Stopped:
            pass
        except Exception as exc:  # surfaced by stop()
            self.errors.append(exc)

    def serve(self):
        raise NotImplementedError

    def _wait_readable(self, deadline):
        while not self.stopping.is_set():
            left = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
            if left <= 0:
                return False
            r, _, _ = select.select([self.fd], [], [], left)
            if r:
                return True
        raise _Stopped()

    def recv_some(self, n=4096, timeout=None):
        """Up to n bytes; b"" when nothing arrives within timeout seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        if not self._wait_readable(deadline):
            return b""
        try:
            return os.read(self.fd, n)
        except OSError:
            raise _Stopped()

    def recv_exact(self, n, timeout=None):
        buf = bytearray()
        deadline = None if timeout is None else time.monotonic() + timeout
        while len(buf) < n:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            chunk = self.recv_some(n - len(buf), left)
            if not chunk and deadline is not None:
                break
            buf += chunk
        return bytes(buf)

    def send(self, data):
        view = memoryview(bytes(data))
        while view:
            written = os.write(self.fd, view)
            view = view[written:]

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=5)
        try:
            os.close(self.fd)
        except OSError:
            pass
        if self.errors:
            raise self.errors[0]


class _Stopped(Exception):
    pass
