"""Test doubles shared by the module tests: a scriptable fake port and a
capture of the log manager's output. The simulated board behind a real
pyserial port on a pseudo-terminal is in simboard.py."""

import logging
import threading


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
