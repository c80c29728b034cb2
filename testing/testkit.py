"""Test doubles shared by the module tests: a scriptable fake port, a
capture of the log manager's output, and the damage a noisy line or a broken
file does to bytes, for the property tests. The simulated board behind a real
pyserial port on a pseudo-terminal is in simboard.py."""

import collections
import logging
import os
import threading
import types

from hypothesis import strategies as st


class FakePort:
    """Scriptable stand-in for an open serial port.

    Every write is recorded in `written`. What the peer answers is queued in
    the input buffer: either by `on_write(data)` returning bytes, or, without
    it, by taking the next entry of `replies` (bytes, or None for silence).
    `reads` records (n, timeout) for every read.

    With `budget`, a read or write beyond that many in all raises
    `RunawayExchange`: an exchange that would never end fails the test
    instead of hanging it.
    """

    def __init__(self, replies=None, on_write=None, timeout=1.0, budget=None):
        self.budget = budget
        self.written = []
        self.reads = []
        self.rx = bytearray()
        self.replies = list(replies or [])
        self.on_write = on_write
        self.timeout = timeout
        self.flushes = 0
        self.input_flushes = 0

    def _spend(self):
        if self.budget is not None and len(self.written) + len(self.reads) >= self.budget:
            raise RunawayExchange("%d reads and writes and still going" % self.budget)

    def write(self, data):
        self._spend()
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
        self._spend()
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


class RunawayExchange(AssertionError):
    """A scripted port was used past its budget."""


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


def record_args(**fields):
    """An argument record with what Image's head builders and loader read."""
    base = dict(imgid=0x444B4249, agbaud=0, ghash=0, oxbpkg=0, sysburnaddr=0x80000, use_key_union=0,
                keyfile="", pubkeyfile="", privkeyfile="", keyfilebl="", pubkeyfilebl="",
                privkeyfilebl="", headpath="", bodypath="", pullup_qspi=0)
    base.update(fields)
    return types.SimpleNamespace(**base)


def image_record(folder, imgtype, body, **head_fields):
    """An Image record of the type with its body file in folder, its head
    built by Image from head_fields (the agent head for "agentboot") and its
    data loaded."""
    import Image

    path = os.path.join(str(folder), imgtype + ".bin")
    with open(path, "wb") as f:
        f.write(body)
    rec = Image.ImageInfo()
    rec.InitInfo(record_args(bodypath=path), imgtype)
    build = rec.GenAgImgHdBuf if imgtype == "agentboot" else rec.GenImgHdBuf
    assert build(record_args(**head_fields)) == 0
    assert rec.LoadImage(record_args()) == 0
    return rec


class Damage(collections.namedtuple("Damage", "kind at value")):
    """One change that a noisy line or a broken file makes to bytes: "flip"
    puts another value in the byte at `at` (modulo the length; into an empty
    piece it puts one byte), "cut" keeps fewer bytes than there are (`at`
    modulo the length), "extend" appends the bytes `value`."""

    def __call__(self, data):
        data = bytearray(data or b"")
        if self.kind == "flip":
            if not data:
                return bytes([self.value])
            data[self.at % len(data)] ^= self.value
        elif self.kind == "cut":
            del data[self.at % len(data) if data else 0:]
        else:
            data += self.value
        return bytes(data)


def damages(max_extra=16):
    """Strategy of single Damage values."""
    return st.one_of(
        st.builds(Damage, st.just("flip"), st.integers(0, 1 << 20), st.integers(1, 255)),
        st.builds(Damage, st.just("cut"), st.integers(0, 1 << 20), st.none()),
        st.builds(Damage, st.just("extend"), st.none(), st.binary(min_size=1, max_size=max_extra)))


def damaged(pieces, max_extra=16):
    """Strategy: bytes drawn from `pieces` with one Damage done to them."""
    return st.tuples(pieces, damages(max_extra)).map(lambda t: t[1](t[0]))


def shown(path):
    """A file name as the tool writes it in a log line: its bytes (os.fsencode)
    as UTF-8, a byte that is not UTF-8 escaped ("\\xe9"), and so is a NUL
    byte ("\\x00")."""
    return os.fsencode(path).decode("utf-8", "backslashreplace").replace("\0", "\\x00")


def raw_nul(texts):
    """The texts (log lines) that carry a NUL byte as it is."""
    return [t for t in texts if "\0" in t]


README = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "README.md")


def readme_block(after):
    """The indented block of the README that follows the first text `after`
    (blank lines before it skipped): its lines, each without the indent."""
    with open(README, encoding="utf-8") as f:
        rest = f.read().split(after, 1)[1].splitlines()
    while rest and not rest[0].strip():
        rest.pop(0)
    block = []
    for line in rest:
        if not line.startswith("    "):
            break
        block.append(line[4:])
    return block
