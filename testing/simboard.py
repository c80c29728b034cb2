"""A simulated board on a pseudo-terminal, shared by the tests of every module.

One `SimBoard` owns a pseudo-terminal and plays the board behind it: the tool
opens `board.device` by name with its own pyserial port objects, as often and
at whatever baud rates it likes (the board keeps a slave descriptor open, so
the terminal never hangs up between opens). The board is one of:

- "off": held in reset (reset pin low); it swallows whatever arrives.
- "rom": the boot ROM. It answers the download protocol's preambles
  (00 D3 02 2B selects the plain framing, AA D3 02 2B the CRC framing) and,
  once a preamble exchange has synchronised it, the download frames; a head
  transfer may follow a detection attempt's preamble exchange without a
  preamble of its own. When it has received an agent (a TIM transfer with the
  head, then an OBM transfer with the body) whose head and body check out, it
  starts the agent at the baud rate the head's baud-rate control asks for
  (bit 15 set, bits 14-0 in hundreds of bit/s; without it the rate the ROM ran
  at).
- "agent": the RAM agent. It echoes the preamble CD D3 02 2B and answers the
  agent commands (erase, memory read and write, 64 KiB block read, efuse read
  and burn, burn trigger, burn status, chip reset) from the board's flash and
  efuse models. After a burn trigger for an identifier it also takes a
  download in the CRC framing (preamble AA D3 02 2B, Done answered with the
  agent's identifiers): the head transfer, then the body transfers, which it
  writes to flash at the head's burn address. The burn status is 0 when the
  received body matches its head (size and SHA-256, head hash), 0xE2 when it
  does not or no whole head arrived, 0xE1 when no trigger armed it; asked
  again at once (its answer lost), it gives the same answer. With
  `lenient_burn_status` it is 0 whatever arrived (a `burn_status` fault still
  applies): an agent that does not look back, so that only the tool decides
  whether an image is complete.
- "firmware": the application. It answers the AT reset text (`at_text`,
  matched case-insensitively anywhere in what arrives) with `at_reply` and
  restarts into the boot ROM.

Reset lines: DTR drives the reset pin, RTS the boot pin; a line asserted
pulls its pin low. A pseudo-terminal has no modem lines, so `PinSerial`, a
test subclass of serial.Serial, forwards the levels to the board registered
for its port name. Releasing the reset pin starts the board by the boot pin:
low gives the boot ROM, high the firmware (the boot ROM when
`boot_high_to_rom` is set). A chip reset by the agent restarts the board the
same way, by the boot pin as the port holds it (with both lines released:
the firmware).
With `wired` off the port's lines reach no pin: the board keeps running
whatever the tool does with them, as a board whose reset circuit is not
connected.

The external reset program is this file run as a script:
`<python> simboard.py reset --ctl <dir> --portnum <port> [--cfgfile <path>]`
(`board.reset_command()` gives the part before --portnum). It asks the board
of that port, through a UNIX socket in <dir>, to reset; the board restarts
into its boot ROM and the script exits 0, or the board tells it to exit with
`extern_exit` or to hang (`extern_hang`) without resetting.

Boards in a process of their own: `<python> simboard.py serve --boards N
[--ctl <dir>] [--pace]` starts N boards in their firmware, prints
"ctl <dir>", "reset <command>" (the external reset program's command for
them), "board <i> <device>" for each and "ready", then answers requests on
its standard input, one a line: "flash <i> <addr> <size>" is answered with
"sha256 <hex>" of that stretch of board i's flash. It stops the boards and
exits at the end of its input, at "stop", or on SIGINT or SIGTERM; exit
status 1 when a board's threads met an exception. `BoardProcess` starts and
talks to it. A tool in another process opens the boards' devices with the
plain serial.Serial, whose lines reach no board there: reset them through
the external reset program.

Baud checks (`check_baud`, on by default): the agent takes bytes only at its
baud rate, the firmware only at `at_baud`, the boot ROM only at `rom_baud`
when that is set; bytes at another rate are dropped as line noise.

Faults, switchable at any time: `rom_silent`, `agent_silent`, `agent_nack`
(command code the agent refuses), `wrong_image` (the armed agent selects
another identifier), `burn_status` (image identifier -> status the agent
reports), `reset_marker` ("rom" or "agent": the preamble is answered with the
reset marker), and `rom_options` (passed to each boot's `RomLogic`: finer
faults of the boot ROM). `agent_nack` is a command code, whose every frame
is refused, or a pair (command code, index): only the frame of that code
with that count (from 0, since the agent started) is refused.
A slow agent: `late_answer`, a dict, holds back the answer to the frame of
command code "cmd" (any agent command when not given) whose count since the
agent started (from 0, by command code when "cmd" is given) is "index"
(default 0) for "delay" seconds, and every answer to a later command frame
for "then" seconds (default 0); the answer to a repeat (a frame with the
code and sequence number of the one before it) only once the tool has moved
on: "then" seconds after it has written more. The agent answers in order: it
takes the next frame off the line only once the answer before it is out, so
a late answer delays those queued behind it, and the first attempt of a
command and its repeat are both answered. While it holds an answer back the
board counts as waiting for input (`settle()` does not wait for it).
With "apart" set, its receiver echoes the preamble apart from its command
loop: while an answer is held back, a preamble that arrives is echoed at
once, and a command frame waits behind the held answer (an agent that still
owes an answer when a new process synchronises with it).
`pace` makes the board move bytes no faster than the terminal's baud rate
allows, 10 bits a byte.

Damage on the wire: `damage_frame`, a dict, changes one byte of chosen
download frames the armed agent receives before it takes them: those with
command code "cmd" whose count since the burn trigger (from 0, by command
code) is "index" or one of the "times" (default 1) after it, and only after
the trigger for identifier "image" when that is given; the byte at "offset"
(default 3: the second identifier byte, so the agent's own command check
refuses the frame) is XORed with "xor" (default 0xFF). `noise` is the chance
that a burst of bytes on the line (what one read of the board takes, or one
answer it sends) gets one byte changed, at random, in both directions (a
pair: received, sent); `noise_seed` seeds it. A burst rather than a byte:
at a few percent a byte, no 8 KiB data frame would ever arrive whole. The
bursts a read takes depend on timing, so a seed repeats a run closely but
not byte for byte.

The board runs in threads of the process that made it; `stop()` ends them
and raises the first exception they met. Nothing here depends on pytest.
"""

import argparse
import array
import copy
import fcntl
import hashlib
import json
import os
import pty
import random
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import tty
import zlib

import serial

from velkor_standins import platform_module

Calvex = platform_module("Calvex")
Sendral = platform_module("Sendral")

# -- wire constants ---------------------------------------------------------

P0 = bytes.fromhex("00d3022b")            # download preamble, plain framing
P1 = bytes.fromhex("aad3022b")            # download preamble, CRC framing
MARKER = bytes.fromhex("2b02d3ee")        # what a board that restarts puts on the line
AG_PREAMBLE = bytes.fromhex("cdd3022b")   # agent preamble
TIM, OBM = 0x54494D48, 0x4F424D49
DL_CID = b"\xcd\x32"
AG_CID = b"\x4c\xb3"

ERASE, MEM_READ, MEM_WRITE, BLK_READ = 0x10, 0x21, 0x22, 0x24
EFUSE_READ, EFUSE_BURN, BURN_ONE, BURN_STATUS, SYS_RESET = 0x31, 0x32, 0x42, 0x44, 0xAA
RESET_WORDS = bytes([0x5A, 0x7A] * 4)

NOT_ARMED_STATUS = 0xE1    # burn status without a burn trigger
BAD_IMAGE_STATUS = 0xE2    # the received body does not match its head
REFUSED = 0x99             # NACK code of a command the agent does not take
AGENT_CHUNK = 0x2000       # buffer the armed agent announces per data head

AT_TEXT = "at+kwzrst=delay,200"
AT_REPLY = b"\r\nOK\r\n"
HEAD_LEN = 272

_TCGETS2 = 0x802C542A
_SETTLE_GRACE = 0.003      # lets the terminal hand the board's last bytes on


def crc8(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8C if crc & 1 else crc >> 1
    return crc


def agent_rsp_frame(cmd, data=b"", status=0, seq=0, cid=0x4C, ncid=0xB3, lenbyte=None, fcs=None):
    """An agent reply: fixed part, data, CRC-32 over both."""
    lb = len(data) if lenbyte is None else lenbyte
    body = bytes([cmd, seq, cid, ncid, status, lb & 0xFF]) + data
    if fcs is None:
        fcs = zlib.crc32(body) & 0xFFFFFFFF
    return body + struct.pack("<I", fcs)


def dl_rsp_frame(cmd, seq=0, data=b"", step=0, status=0, cid=DL_CID[0], ncid=DL_CID[1], length=None):
    """A download-protocol reply; in the CRC framing with its CRC-32."""
    fix = bytes([cmd, seq, cid, ncid, status, len(data) if length is None else length]) + data
    if step:
        fix += struct.pack("<I", zlib.crc32(fix))
    return fix


def image_ok(head, body, imageid=None):
    """Whether a received head and body belong together: the head hash, the
    body size and SHA-256, and, when given, the head's image identifier."""
    if len(head) < HEAD_LEN:
        return False
    if hashlib.sha256(head[:32] + bytes(32) + head[64:]).digest() != head[32:64]:
        return False
    ident, _, _, size = struct.unpack_from("<IIII", head, 64)
    if imageid is not None and ident != imageid:
        return False
    return size == len(body) and hashlib.sha256(body).digest() == head[96:128]


def head_baud(head):
    """The agent baud rate a head's baud-rate control asks for, or None."""
    ctrl = struct.unpack_from("<H", head, 22)[0]
    return (ctrl & 0x7FFF) * 100 if ctrl & 0x8000 else None


# -- models -----------------------------------------------------------------

class Flash:
    """Sparse memory of the board; erased bytes read 0xFF."""

    PAGE = 0x1000

    def __init__(self):
        self._pages = {}
        self._lock = threading.Lock()

    def _walk(self, addr, n):
        pos = 0
        while pos < n:
            page, off = divmod(addr + pos, self.PAGE)
            take = min(self.PAGE - off, n - pos)
            yield page, off, pos, take
            pos += take

    def read(self, addr, n):
        out = bytearray(b"\xff" * n)
        with self._lock:
            for page, off, pos, take in self._walk(addr, n):
                p = self._pages.get(page)
                if p is not None:
                    out[pos:pos + take] = p[off:off + take]
        return bytes(out)

    def write(self, addr, data):
        data = bytes(data)
        with self._lock:
            for page, off, pos, take in self._walk(addr, len(data)):
                p = self._pages.setdefault(page, bytearray(b"\xff" * self.PAGE))
                p[off:off + take] = data[pos:pos + take]

    def erase(self, addr, n):
        with self._lock:
            for page, off, pos, take in self._walk(addr, n):
                if take == self.PAGE:
                    self._pages.pop(page, None)
                elif page in self._pages:
                    self._pages[page][off:off + take] = b"\xff" * take


class RomLogic:
    """The download protocol's receiving side: answers whole preambles and
    frames, keeps what it received as (image id, bytes) per transfer in
    `transfers`. Serves the boot ROM and the armed agent's receiver.

    Finer faults (`misbehave`): silent_preamble, silent=cmd, nack=cmd,
    reset_once=cmd, reset_preamble, wrong_id=n (transfer index), short_head.

    A transfer's size is the remaining length its first data head announces.
    Once that much has arrived, a further data head is refused (a NACK, its
    remaining length noted in `refused`): a sender that does not stop at the
    end of its image fails at once instead of sending empty pieces for ever.

    A frame that fails its check is refused and changes nothing. A command
    sent again because its answer was lost is answered again but not taken
    twice: a data command with the sequence number and data of the last one
    taken, a done command after the one that ended the transfer, an image
    selection within the same transfer (answered with the same identifier).
    """

    def __init__(self, select_ids=(TIM, OBM), chunk=4096, agent_done=False, step=0, **misbehave):
        self.select_ids = list(select_ids)
        self.chunk = chunk              # int, or a list taken one per data head
        self.agent_done = agent_done    # answer Done with the agent's identifiers
        self.step = step
        self.mis = misbehave
        self.transfers = []
        self.heads = []                 # remaining lengths announced by data heads
        self.refused = []               # ... by data heads after the whole image
        self.size = None                # the current transfer's size (its first data head)
        self.seqs = []                  # sequence numbers of the data commands
        self.preambles = []
        self.frames = []
        self.cur = [None, bytearray()]  # [image id, bytes] of the current transfer
        self._last_data = None          # (sequence number, data) of the last data command taken
        self._closed = False            # a done command ended the current transfer
        self._disc = 0

    # -- preamble --
    def preamble(self, pre):
        self.preambles.append(pre)
        if self.mis.get("reset_preamble"):
            return MARKER
        if self.mis.get("silent_preamble"):
            return None
        self.step = 0 if pre == P0 else 1
        return pre

    # -- frames --
    def length_ok(self, lenb):
        return self.step == 0 or crc8(lenb[:3]) == lenb[3]

    def length_of(self, lenb):
        if self.step == 0:
            return struct.unpack("<I", lenb)[0]
        assert crc8(lenb[:3]) == lenb[3], "length crc"
        return int.from_bytes(lenb[:3], "little")

    def has_fcs(self, cmd):
        return self.step != 0 or cmd == 0x32

    def frame(self, frame):
        self.frames.append(frame)
        cmd, seq = frame[0], frame[1]
        n = self.length_of(frame[4:8])
        data = frame[8:8 + n]
        if self.step:
            ok = struct.unpack("<I", frame[8 + n:12 + n])[0] == zlib.crc32(frame[:7] + b"\0" + data)
        elif cmd == 0x32:
            ok = struct.unpack("<I", frame[8 + n:12 + n])[0] == sum(frame[:8 + n]) & 0xFFFFFFFF
        else:
            ok = True
        assert frame[2:4] == DL_CID
        if self.mis.get("silent") == cmd:
            return None
        if self.mis.get("reset_once") == cmd:
            del self.mis["reset_once"]
            return MARKER
        status = 0 if ok and self.mis.get("nack") != cmd else 1
        out = b""
        rseq = (seq + 1) % 256 if cmd == 0x32 else seq
        cid, ncid = AG_CID if cmd == 0x3A and self.agent_done and self.step else DL_CID
        if cmd == 0x32:
            self.seqs.append(seq)
        if not ok or (cmd == 0x31 and len(data) < 4):
            # A frame that fails its check (or a data head without its
            # length) changes nothing.
            return dl_rsp_frame(cmd, rseq, b"", self.step, 1, cid, ncid)
        if cmd == 0x20:
            self.cur = [None, bytearray()]
            self.size = None
            self._last_data = None
            self._closed = False
            out = b"BOOTROM-V1.0"
        elif cmd == 0x21:
            # A repeated selection (its answer lost) is answered as before.
            ident = self.cur[0]
            if ident is None:
                ident = self.select_ids.pop(0) if len(self.select_ids) > 1 else self.select_ids[0]
                if self.mis.get("wrong_id") == len(self.transfers):
                    ident ^= 0xFF
            self.cur[0] = ident
            out = struct.pack("<I", ident)
        elif cmd == 0x31 and self.size is not None and len(self.cur[1]) >= self.size:
            self.refused.append(struct.unpack("<I", data)[0])
            status = 1
        elif cmd == 0x31:
            self.heads.append(struct.unpack("<I", data)[0])
            if self.size is None and status == 0:
                self.size = self.heads[-1]
            size = self.chunk.pop(0) if isinstance(self.chunk, list) else self.chunk
            out = struct.pack("<I", size)[:2] if self.mis.get("short_head") else struct.pack("<I", size)
        elif cmd == 0x32:
            # A data command sent again (its answer lost) is the last one
            # taken, sequence number and data: it is not taken twice.
            if status == 0 and (seq, data) != self._last_data:
                self.cur[1] += data
                self._last_data = (seq, data)
        elif cmd == 0x3A:
            # So is a done command after the one that ended the transfer.
            if status == 0 and not self._closed:
                self.transfers.append((self.cur[0], bytes(self.cur[1])))
                self._closed = True
        elif cmd == 0x40:
            self._disc += 1
            if self._disc % 2:  # answer the pair once
                return None
        return dl_rsp_frame(cmd, rseq, out, self.step, status, cid, ncid)


class AgentLogic:
    """The agent's command protocol over the board's flash and efuse models.

    Kept for tests: `frames` (command, payload) of every well-formed frame,
    `nacks` (transport codes sent back), `preambles`, `resets`, `armed` (the
    identifier of the last burn trigger, until its burn status is asked),
    `receiver` (the download receiver of the armed image)."""

    def __init__(self, board, baud=None, irregular_reset=False):
        self.board = board
        self.baud = baud                   # the only rate it listens at; None: any
        self.irregular_reset = irregular_reset
        self.frames = []
        self.nacks = []
        self.preambles = 0
        self.resets = 0
        self.armed = None
        self.receiver = None
        self._burn = None                  # [head, burn address, body received]
        self._counts = {}                  # download frames received since the trigger, by command
        self._status_sent = None           # the burn status just answered, until another command
        self.counts = {}                   # well-formed command frames taken, by command code
        self._late_seen = False            # the late answer of `late_answer` has been held back
        self._last_frame = None            # (code, sequence) of the command frame answered last

    # -- memory model --
    def read_mem(self, addr, n):
        return self.board.flash.read(addr, n)

    def write_mem(self, addr, data):
        self.board.flash.write(addr, data)

    @property
    def efuse(self):
        return self.board.efuse

    # -- command frames --
    def refuse(self, cmd, seq, code):
        self.nacks.append(code)
        return agent_rsp_frame(cmd, struct.pack("<I", code), status=1, seq=seq)

    def check(self, head, payload, fcs):
        """A NACK for a frame that fails the agent's checks, else None."""
        cmd, seq = head[0], head[1]
        if head[2:4] != AG_CID:
            return self.refuse(cmd, seq, Sendral.CommandIDError)
        if zlib.crc32(head[:7] + b"\x00" + payload) & 0xFFFFFFFF != fcs:
            return self.refuse(cmd, seq, Sendral.CrcCheckError)
        return None

    def command(self, cmd, seq, payload):
        """The reply to one well-formed command frame; a chip reset also
        restarts the board once the reply is out (`self.board` does that)."""
        self.frames.append((cmd, payload))
        index = self.counts.get(cmd, 0)
        self.counts[cmd] = index + 1
        repeat, self._status_sent = self._status_sent, None
        if self.board.agent_nack in (cmd, (cmd, index)):
            return self.refuse(cmd, seq, REFUSED)
        data, extra = b"", {}
        if cmd == ERASE:
            length, addr = struct.unpack("<II", payload)
            self.board.flash.erase(addr, length)
        elif cmd == MEM_READ:
            length, addr = struct.unpack("<II", payload)
            data = self.read_mem(addr, length)
        elif cmd == MEM_WRITE:
            length, addr = struct.unpack("<II", payload[:8])
            self.write_mem(addr, payload[8:8 + length])
        elif cmd == BLK_READ:
            _, addr = struct.unpack("<II", payload)
            data, extra = self.read_mem(addr, 0x10000), dict(lenbyte=0xFA)
        elif cmd == EFUSE_READ:
            data = self.board.efuse
        elif cmd == EFUSE_BURN:
            # Fuses only ever change from 0 to 1.
            self.board.efuse = bytes(a | b for a, b in zip(self.board.efuse, payload))
        elif cmd == BURN_ONE:
            self.arm(struct.unpack("<I", payload)[0])
        elif cmd == BURN_STATUS:
            # Asked again at once (its answer lost): the same answer.
            self._status_sent = self.burn_status() if repeat is None else repeat
            data = struct.pack("<I", self._status_sent)
        elif cmd == SYS_RESET:
            self.resets += 1
            data = RESET_WORDS
            if self.irregular_reset:
                # What a chip restarting under the reply looks like: a length
                # byte out of range and a broken check word.
                extra = dict(lenbyte=0x80, fcs=0x0BADF00D)
        else:
            return self.refuse(cmd, seq, REFUSED)
        return agent_rsp_frame(cmd, data, seq=seq, **extra)

    # -- armed image reception --
    def arm(self, imgid):
        self.armed = imgid
        chosen = imgid ^ 0xFF if self.board.wrong_image else imgid
        self.receiver = RomLogic(select_ids=[TIM, chosen], chunk=AGENT_CHUNK, agent_done=True, step=1)
        self._burn = None
        self._counts = {}

    def download_frame(self, frame):
        ended = len(self.receiver.transfers)
        reply = self.receiver.frame(frame)
        if len(self.receiver.transfers) > ended:
            ident, data = self.receiver.transfers[-1]
            if ident == TIM and len(data) >= HEAD_LEN:
                self._burn = [data, struct.unpack_from("<I", data, 68)[0], bytearray()]
            elif self._burn is not None:
                head, addr, body = self._burn
                self.board.flash.write(addr + len(body), data)
                body += data
        return reply

    def burn_status(self):
        if self.armed is None:
            return NOT_ARMED_STATUS
        status = self.board.burn_status.get(self.armed, 0)
        whole = self._burn is not None and image_ok(self._burn[0], bytes(self._burn[2]))
        if not status and not whole and not self.board.lenient_burn_status:
            status = BAD_IMAGE_STATUS
        self.armed, self.receiver = None, None
        return status

    def answer_delay(self, cmd, seq, taken, spec):
        """(seconds, after_more) by which the answer to the command frame
        just read (code `cmd`, sequence `seq`; `taken`: it passed the
        agent's checks and was counted) is held back by `spec`, the board's
        `late_answer`. after_more: the seconds count only from when the tool
        has written more, which holds the answer to a repeat until the tool
        has moved on."""
        repeat = self._last_frame == (cmd, seq)
        self._last_frame = (cmd, seq)
        if not spec:
            return 0, False
        if self._late_seen:
            return spec.get("then", 0), repeat
        want = spec.get("cmd")
        if not taken or want not in (None, cmd):
            return 0, False
        count = sum(self.counts.values()) if want is None else self.counts[cmd]
        if count - 1 != spec.get("index", 0):
            return 0, False
        self._late_seen = True
        return spec["delay"], False

    def damage(self, frame, spec):
        """`frame` (a download frame the armed receiver is about to take)
        with one byte changed when `spec` (the board's `damage_frame`)
        chooses it, else None. Frames are counted by command code from the
        burn trigger on."""
        cmd = frame[0]
        index = self._counts.get(cmd, 0)
        self._counts[cmd] = index + 1
        if not spec or spec.get("image", self.armed) != self.armed or spec["cmd"] != cmd:
            return None
        if not spec["index"] <= index < spec["index"] + spec.get("times", 1):
            return None
        out = bytearray(frame)
        at = spec.get("offset", 3)
        out[at] ^= spec.get("xor", 0xFF)
        return bytes(out)


# -- the board --------------------------------------------------------------

BOARDS = {}          # real path of a board's device -> board
_BOARDS_LOCK = threading.Lock()


def board_for(port):
    """The started board behind a port name (a symlink to it included)."""
    if not port:
        return None
    return BOARDS.get(os.path.realpath(port))


def control_path(ctl_dir, port):
    name = hashlib.sha1(os.path.realpath(port).encode()).hexdigest()[:16]
    return os.path.join(ctl_dir, name + ".sock")


class _Reset(Exception):
    """The board restarted: the running handler ends."""


class _Stopped(Exception):
    pass


class SimBoard:
    """One simulated board: `SimBoard(start, ctl_dir, **settings).start()`,
    then `stop()`.

    `start` is the mode it powers up in ("firmware", as with both reset
    lines released; "rom" or "agent" to begin there); `ctl_dir` the folder
    of the control sockets of the external reset program (None: no socket).
    The settings (`SETTINGS`, the module text explains them) stay attributes
    that a test may change at any time.

    Read-outs: `device`, `mode`, `boots` (modes entered, in order), `flash`
    (`Flash`), `efuse` (bytes), `rom` and `agent` (the logic of the current
    or last boot ROM and agent run), `at_requests`, `extern_calls`,
    `dropped`; `port_baud()` the rate the tool set; `settle()` waits until
    the board has answered everything written to it, `wait_extern_calls()`
    until the external reset program has reached it."""

    SETTINGS = dict(
        check_baud=True, rom_baud=None, at_baud=9600, at_text=AT_TEXT, at_reply=AT_REPLY,
        boot_high_to_rom=False, wired=True, pace=False, rom_options={}, agent_options={},
        # faults
        rom_silent=False, agent_silent=False, agent_nack=None, wrong_image=False,
        burn_status={}, reset_marker=None, extern_exit=0, extern_hang=False,
        lenient_burn_status=False, damage_frame=None, noise=0, noise_seed=0, late_answer=None,
    )

    def __init__(self, start="firmware", ctl_dir=None, **settings):
        unknown = set(settings) - set(self.SETTINGS)
        if unknown:
            raise TypeError("unknown board settings: %s" % ", ".join(sorted(unknown)))
        for k, v in self.SETTINGS.items():
            setattr(self, k, copy.deepcopy(settings.get(k, v)))
        self.start_mode = start
        self.ctl_dir = ctl_dir
        self.flash = Flash()
        self.efuse = bytes(Calvex.EFuseReadRspCellLen)
        self.mode = None
        self.boots = []              # every mode the board entered, in order
        self.rom = None              # RomLogic of the current or last boot ROM run
        self.agent = None            # AgentLogic of the current or last agent run
        self.at_requests = []        # what the firmware had received when it took the AT text
        self.extern_calls = []       # {"argv", "portnum", "cfgfile"} of each external reset
        self.dropped = 0             # bytes dropped for a wrong baud rate
        self.errors = []

        self._master, self._slave = pty.openpty()
        tty.setraw(self._master)
        os.set_blocking(self._master, False)
        self.device = os.ttyname(self._slave)
        self._lock = threading.Lock()
        self._cond = threading.Condition(self._lock)
        self._gen = 0
        self._my_gen = 0
        self._rx = bytearray()
        self._reset_low = False
        self._boot_low = False
        self._waiting = False
        self._consumed = 0           # bytes the board took off the line
        self._expected = 0           # bytes the tool's PinSerial ports wrote
        self._wire_in = self._wire_out = 0.0
        self._stopping = threading.Event()
        self._wake_r, self._wake_w = os.pipe()   # readable once the board stops
        self._threads = []
        self._sock = None
        self._noise_rng = None       # (seed, random.Random) of `noise`

    # -- life cycle --
    def start(self):
        with self._lock:
            self._enter(self.start_mode, drain=False)
        with _BOARDS_LOCK:
            BOARDS[os.path.realpath(self.device)] = self
        self._spawn(self._serve)
        if self.ctl_dir is not None:
            path = control_path(self.ctl_dir, self.device)
            self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self._sock.bind(path)
            self._sock.listen(4)
            self._sock.settimeout(0)
            self._spawn(self._serve_control)
        return self

    def _spawn(self, target):
        def run():
            try:
                target()
            except _Stopped:
                pass
            except Exception as exc:  # raised again by stop()
                self.errors.append(exc)
        t = threading.Thread(target=run, daemon=True, name="simboard")
        self._threads.append(t)
        t.start()

    def stop(self):
        """Ends the board, its port and its threads; a second call only
        raises again what the first found (a test may stop a board before
        its fixture does)."""
        if self._stopping.is_set():
            if self.errors:
                raise self.errors[0]
            return
        self._stopping.set()
        os.write(self._wake_w, b"x")
        for t in self._threads:
            t.join(timeout=5)
        with _BOARDS_LOCK:
            if BOARDS.get(os.path.realpath(self.device)) is self:
                del BOARDS[os.path.realpath(self.device)]
        if self._sock is not None:
            self._sock.close()
            try:
                os.unlink(control_path(self.ctl_dir, self.device))
            except OSError:
                pass
        for fd in (self._master, self._slave, self._wake_r, self._wake_w):
            try:
                os.close(fd)
            except OSError:
                pass
        stuck = [t for t in self._threads if t.is_alive()]
        if stuck:
            self.errors.append(RuntimeError("simulated board thread did not end"))
        if self.errors:
            raise self.errors[0]

    def open_port(self, baudrate=115200, timeout=1.0):
        """A port on the board made with `serial.Serial` as it stands (the
        fixture's PinSerial), lines released before it opens."""
        port = serial.Serial(port=None, baudrate=baudrate, bytesize=8, parity="N", stopbits=1, timeout=timeout)
        port.dtr = False
        port.rts = False
        port.port = self.device
        port.open()
        return port

    def reset_command(self):
        """The external reset program's command text for this board's
        control directory; the tool appends --portnum and --cfgfile."""
        return "%s %s reset --ctl %s" % (shlex.quote(sys.executable),
                                         shlex.quote(os.path.abspath(__file__)), shlex.quote(self.ctl_dir))

    def port_baud(self):
        """The baud rate the tool last set on the terminal."""
        buf = array.array("i", [0] * 64)
        fcntl.ioctl(self._master, _TCGETS2, buf)
        return buf[10]

    # -- what the tool's side does --
    def set_line(self, name, asserted):
        """A modem line of the tool's port changed: DTR drives the reset
        pin, RTS the boot pin; asserted pulls the pin low."""
        if not self.wired:
            return
        with self._lock:
            if name == "rts":
                self._boot_low = bool(asserted)
                return
            was_low, self._reset_low = self._reset_low, bool(asserted)
            if self._reset_low and not was_low:
                self._enter("off")
            elif was_low and not self._reset_low:
                self._enter(self._boot_mode())

    def note_written(self, n):
        with self._lock:
            self._expected += n
            self._cond.notify_all()

    def settle(self, timeout=1.0):
        """Wait until the board has taken every byte the tool wrote and waits
        for more; False when that did not happen within timeout seconds."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while not (self._waiting and not self._rx and self._consumed >= self._expected):
                left = deadline - time.monotonic()
                if left <= 0 or self._stopping.is_set() or not self._threads[0].is_alive():
                    return False
                self._cond.wait(min(left, 0.05))
        self._stopping.wait(_SETTLE_GRACE)
        return True

    def wait_extern_calls(self, n=1, timeout=30.0):
        """Wait until the external reset program has reached the board `n`
        times in all (each request is in `extern_calls` before it is
        answered); False when that did not happen within timeout seconds."""
        with self._cond:
            return self._cond.wait_for(lambda: len(self.extern_calls) >= n, timeout)

    # -- state changes (self._lock held) --
    def _boot_mode(self):
        return "rom" if self._boot_low or self.boot_high_to_rom else "firmware"

    def _enter(self, mode, drain=True, agent_baud=None):
        self.mode = mode
        self._gen += 1
        self.boots.append(mode)
        self._rx.clear()
        if drain:
            while self._read_locked():
                pass
        if mode == "rom":
            self.rom = RomLogic(**copy.deepcopy(self.rom_options))
        elif mode == "agent":
            options = dict(self.agent_options)
            if agent_baud:
                options["baud"] = agent_baud
            self.agent = AgentLogic(self, **options)
        self._cond.notify_all()

    def _switch(self, mode, **kw):
        """The board itself moves on (agent started, firmware restarted)."""
        with self._lock:
            if self._gen == self._my_gen:
                self._enter(mode, drain=False, **kw)
        raise _Reset()

    # -- bytes --
    def _read_locked(self):
        try:
            data = os.read(self._master, 65536)
        except (BlockingIOError, InterruptedError):
            return b""
        except OSError:
            raise _Stopped()
        self._consumed += len(data)
        return data

    def _expected_baud(self):
        if self.mode == "agent":
            return self.agent.baud
        return {"rom": self.rom_baud, "firmware": self.at_baud}.get(self.mode)

    def _pace(self, attr, n):
        if not self.pace or not n:
            return
        now = time.monotonic()
        due = max(now, getattr(self, attr)) + n * 10.0 / max(self.port_baud(), 1)
        setattr(self, attr, due)
        if self._stopping.wait(due - now):
            raise _Stopped()

    def recv_some(self, n=4096, timeout=None):
        """Up to n bytes; b"" when nothing arrives within timeout seconds."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            with self._lock:
                if self._gen != self._my_gen:
                    raise _Reset()
                if self._rx:
                    out = bytes(self._rx[:n])
                    del self._rx[:n]
                    return out
                data = self._read_locked()
                if not data:
                    self._waiting = True
                    self._cond.notify_all()
                else:
                    self._waiting = False
                    want = self._expected_baud()
                    if self.check_baud and want and self.port_baud() != want:
                        self.dropped += len(data)
                        continue
            if data:
                self._pace("_wire_in", len(data))
                data = self._noisy(data, 0)
                with self._lock:
                    if self._gen == self._my_gen:
                        self._rx += data
                continue
            if self._stopping.is_set():
                raise _Stopped()
            left = 0.05 if deadline is None else min(0.05, deadline - time.monotonic())
            if left <= 0:
                return b""
            select.select([self._master, self._wake_r], [], [], left)

    def _unread(self, data):
        with self._lock:
            if self._gen == self._my_gen:
                self._rx[0:0] = data

    def _noisy(self, data, way):
        """`data`, one burst of bytes on the line (what one read took, or one
        answer; `way` 0: received by the board, 1: sent by it), with one of
        its bytes changed at random by the chance `noise` gives that way."""
        rate = self.noise[way] if isinstance(self.noise, (tuple, list)) else self.noise
        if not rate or not data:
            return data
        if self._noise_rng is None or self._noise_rng[0] != self.noise_seed:
            self._noise_rng = (self.noise_seed, random.Random(self.noise_seed))
        rng = self._noise_rng[1]
        if rng.random() >= rate:
            return data
        out = bytearray(data)
        out[rng.randrange(len(out))] ^= rng.randrange(1, 256)
        return bytes(out)

    def recv_exact(self, n, timeout=None):
        buf = bytearray()
        deadline = None if timeout is None else time.monotonic() + timeout
        while len(buf) < n:
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                break
            buf += self.recv_some(n - len(buf), left)
        return bytes(buf)

    def _hold(self, seconds, after_more=False, apart=False):
        """Hold an answer back: the board counts as waiting for input
        meanwhile, and takes nothing off the line but, with `apart`, the
        preambles it echoes (`_echo_preambles`). after_more: first until the
        tool has written something the board has not taken yet (a tool in
        another process too: its bytes wait on the terminal)."""
        if seconds <= 0 and not after_more:
            return
        with self._lock:
            self._waiting = True
            self._cond.notify_all()
            while after_more and not (self._rx or self._expected > self._consumed or self._input_waits()):
                if self._stopping.is_set():
                    raise _Stopped()
                self._cond.wait(0.05)
        if apart:
            self._echo_preambles(time.monotonic() + seconds)
        elif self._stopping.wait(seconds):
            raise _Stopped()

    def _input_waits(self):
        return bool(select.select([self._master], [], [], 0)[0])

    def _echo_preambles(self, until):
        """The agent's receiver until `until`: it echoes each preamble at
        once; anything else stays on the line for the command loop, which
        the receiver then leaves alone until the time is up."""
        while True:
            left = until - time.monotonic()
            if left <= 0:
                return
            head = self.recv_exact(4, timeout=left)
            if head != AG_PREAMBLE:
                self._unread(head)
                break
            self.agent.preambles += 1
            self.send(AG_PREAMBLE)
            with self._lock:
                self._waiting = True
        if self._stopping.wait(max(0.0, until - time.monotonic())):
            raise _Stopped()

    def drain(self):
        while self.recv_some(4096, timeout=0.05):
            pass

    def send(self, data):
        # Busy on the line until it looks for input again: a long answer after
        # a held one must not pass for waiting, or an instant pause of the
        # tool would not let it finish.
        with self._lock:
            self._waiting = False
        data = memoryview(self._noisy(bytes(data), 1))
        self._pace("_wire_out", len(data))
        while data:
            with self._lock:
                if self._gen != self._my_gen:
                    raise _Reset()
                try:
                    n = os.write(self._master, data)
                except BlockingIOError:
                    n = 0
            data = data[n:]
            if data:
                if self._stopping.is_set():
                    raise _Stopped()
                select.select([self._wake_r], [self._master], [], 0.05)

    # -- the board's own thread --
    def _serve(self):
        while not self._stopping.is_set():
            with self._lock:
                self._my_gen = self._gen
                mode = self.mode
            try:
                getattr(self, "_run_" + mode)()
            except _Reset:
                pass

    def _run_off(self):
        while True:
            self.recv_some()

    def _run_firmware(self):
        seen = b""
        want = self.at_text.lower().encode()
        while True:
            seen = (seen + self.recv_some())[-4096:]
            if want in seen.lower():
                self.at_requests.append(seen)
                self.send(self.at_reply)
                self._switch("rom")

    def _read_dl_frame(self, head, logic):
        """The rest of a download frame after its first four bytes, or None
        when its length cannot be trusted (the input is dropped) or the frame
        did not arrive whole."""
        lenb = self.recv_exact(4, timeout=2)
        if len(lenb) < 4 or not logic.length_ok(lenb):
            self.drain()
            return None
        n = logic.length_of(lenb)
        want = n + (4 if logic.has_fcs(head[0]) else 0)
        rest = self.recv_exact(want, timeout=2)
        if len(rest) < want:
            return None
        return head + lenb + rest

    def _run_rom(self):
        rom = self.rom
        synced = False
        window = b""
        while True:
            if synced:
                head = self.recv_exact(4)
            else:
                # Hunt for a preamble; nothing else counts before it.
                window = (window + self.recv_some(1))[-4:]
                if window not in (P0, P1):
                    continue
                head, window = window, b""
            if head in (P0, P1):
                self.recv_exact(4, timeout=2)     # its second copy
                reply = MARKER if self.reset_marker == "rom" else rom.preamble(head)
                synced = synced or reply == head
            elif head[2:4] != DL_CID:
                # Noise: the ROM loses step and waits for a preamble.
                synced = False
                self.drain()
                continue
            else:
                frame = self._read_dl_frame(head, rom)
                if frame is None:
                    synced = False
                    continue
                reply = rom.frame(frame)
            if reply and not self.rom_silent:
                self.send(reply)
            if head[0] == 0x3A and len(rom.transfers) >= 2:
                (hid, hbytes), (bid, body) = rom.transfers[-2:]
                if (hid, bid) == (TIM, OBM) and image_ok(hbytes, body, OBM):
                    self._switch("agent", agent_baud=head_baud(hbytes) or self.port_baud())

    def _run_agent(self):
        ag = self.agent
        damaged = False
        while True:
            head = self.recv_exact(4)
            redo, damaged = damaged, False
            if self.agent_silent:
                continue
            if head == AG_PREAMBLE:
                ag.preambles += 1
                self.send(AG_PREAMBLE)
                continue
            if ag.receiver is not None and head == P1:
                self.recv_exact(4, timeout=2)
                self.send(MARKER if self.reset_marker == "agent" else ag.receiver.preamble(P1))
                continue
            if ag.receiver is not None and head[2:4] == DL_CID:
                frame = self._read_dl_frame(head, ag.receiver)
                bad = None if frame is None or redo else ag.damage(frame, self.damage_frame)
                if bad is not None:
                    # Taken again from the line, as if it had arrived so.
                    self._unread(bad)
                    damaged = True
                    continue
                reply = None if frame is None else ag.download_frame(frame)
                if reply:
                    self.send(reply)
                continue
            self._agent_command(ag, head + self.recv_exact(4))

    def _agent_command(self, ag, head):
        cmd, seq = head[0], head[1]
        if crc8(head[4:7]) != head[7]:
            # The length cannot be trusted: drop whatever else came.
            self.drain()
            self.send(ag.refuse(cmd, seq, Sendral.LenCrcCheckError))
            return
        payload = self.recv_exact(int.from_bytes(head[4:7], "little"))
        fcs = struct.unpack("<I", self.recv_exact(4))[0]
        refusal = ag.check(head, payload, fcs)
        reply = refusal or ag.command(cmd, seq, payload)
        self._hold(*ag.answer_delay(cmd, seq, refusal is None, self.late_answer),
                   apart=bool(self.late_answer and self.late_answer.get("apart")))
        self.send(reply)
        if cmd == SYS_RESET and reply[4] == 0:
            with self._lock:
                mode = self._boot_mode()
            self._switch(mode)

    # -- external reset program --
    def _serve_control(self):
        while not self._stopping.is_set():
            select.select([self._sock, self._wake_r], [], [], 0.05)
            try:
                conn, _ = self._sock.accept()
            except (BlockingIOError, socket.timeout):
                continue
            except OSError:
                return
            with conn:
                conn.settimeout(2)
                req = json.loads(conn.makefile("rb").readline())
                conn.sendall(json.dumps(self._extern_reset(req)).encode() + b"\n")

    def _extern_reset(self, req):
        with self._lock:
            self.extern_calls.append(req)
            self._cond.notify_all()
            if self.extern_hang:
                return {"hang": True}
            if self.extern_exit:
                return {"exit": self.extern_exit}
            self._enter("off")
            self._enter("rom")
        return {"exit": 0}


# -- the port class of the tests --------------------------------------------

_Serial = serial.Serial      # the library's class, whatever a test puts in its place


class PinSerial(_Serial):
    """serial.Serial that forwards its DTR and RTS levels to the board of its
    port name (when opened, and at once while open) and records, in order,
    into `PinSerial.events`: ("open", port, baud), ("close", port, None),
    ("baud", port, rate) for a change while open, ("dtr", port, asserted),
    ("rts", port, asserted) for every setting, open or not, and
    ("write", port, bytes)."""

    events = []

    def _note(self, kind, value):
        PinSerial.events.append((kind, self.port, value))

    def open(self):
        super().open()
        self._note("open", self.baudrate)

    def close(self):
        was_open = self.is_open
        super().close()
        if was_open:
            self._note("close", None)

    @_Serial.baudrate.setter
    def baudrate(self, value):
        _Serial.baudrate.fset(self, value)
        if self.is_open:
            self._note("baud", value)

    @_Serial.dtr.setter
    def dtr(self, value):
        self._note("dtr", bool(value))
        _Serial.dtr.fset(self, value)

    @_Serial.rts.setter
    def rts(self, value):
        self._note("rts", bool(value))
        _Serial.rts.fset(self, value)

    def _update_dtr_state(self):
        board = board_for(self.port)
        if board is not None:
            board.set_line("dtr", self._dtr_state)

    def _update_rts_state(self):
        board = board_for(self.port)
        if board is not None:
            board.set_line("rts", self._rts_state)

    def write(self, data):
        data = bytes(data)
        self._note("write", data)
        n = super().write(data)
        board = board_for(self.port)
        if board is not None:
            board.note_written(len(data))
        return n


# -- the external reset program ---------------------------------------------

def reset_main(argv):
    p = argparse.ArgumentParser(prog="simboard.py reset", description="reset a simulated board")
    p.add_argument("--ctl", required=True, help="control directory of the boards")
    p.add_argument("--portnum", required=True, help="port name of the board")
    p.add_argument("--cfgfile", help="configuration file of the tool")
    a = p.parse_args(argv)
    req = {"argv": argv, "portnum": a.portnum, "cfgfile": a.cfgfile}
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(control_path(a.ctl, a.portnum))
            s.sendall(json.dumps(req).encode() + b"\n")
            reply = json.loads(s.makefile("rb").readline())
    except (OSError, ValueError) as exc:
        print("simboard reset: no board answers for %s: %s" % (a.portnum, exc), file=sys.stderr)
        return 2
    while reply.get("hang"):
        time.sleep(3600)
    return int(reply.get("exit", 0))


# -- boards in a process of their own ----------------------------------------

def serve_main(argv):
    p = argparse.ArgumentParser(prog="simboard.py serve", description="run simulated boards until stopped")
    p.add_argument("--boards", type=int, default=1, help="number of boards (default 1)")
    p.add_argument("--ctl", help="control directory for the external reset program (default: a new one in /tmp)")
    p.add_argument("--pace", action="store_true", help="move bytes no faster than the baud rate the tool set")
    a = p.parse_args(argv)
    ctl = a.ctl or tempfile.mkdtemp(prefix="simboard-")
    os.makedirs(ctl, exist_ok=True)
    # SIGTERM ends the process the way the end of the input does.
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(0))
    boards = []
    try:
        for _ in range(a.boards):
            boards.append(SimBoard(ctl_dir=ctl, pace=a.pace).start())
        print("ctl %s" % ctl)
        print("reset %s" % boards[0].reset_command())
        for i, board in enumerate(boards):
            print("board %d %s" % (i, board.device))
        print("ready", flush=True)
        for line in sys.stdin:
            words = line.split()
            if words == ["stop"]:
                break
            try:
                if words[:1] != ["flash"] or len(words) != 4:
                    raise ValueError("unknown request %r" % line.strip())
                i, addr, size = (int(w, 0) for w in words[1:])
                print("sha256 %s" % hashlib.sha256(boards[i].flash.read(addr, size)).hexdigest(), flush=True)
            except (ValueError, IndexError) as exc:
                print("error %s" % exc, flush=True)
    except KeyboardInterrupt:
        pass
    finally:
        failed = 0
        for i, board in enumerate(boards):
            try:
                board.stop()
            except Exception as exc:
                print("simboard serve: board %d: %r" % (i, exc), file=sys.stderr)
                failed = 1
        if a.ctl is None:
            shutil.rmtree(ctl, ignore_errors=True)
    return failed


class BoardProcess:
    """Simulated boards in a child process (this file's `serve`), made by
    `BoardProcess(boards, ctl_dir=None, pace=False)` and ended by `stop()`
    (or a with block).

    `devices` (board i's device name), `ctl_dir`, `reset_command` (the
    external reset program's command, to which the tool appends --portnum);
    `flash_sha256(i, addr, size)` asks the child for the SHA-256 of that
    stretch of board i's flash. The child's standard error is this
    process's."""

    def __init__(self, boards=1, ctl_dir=None, pace=False):
        cmd = [sys.executable, os.path.abspath(__file__), "serve", "--boards", str(boards)]
        cmd += ["--ctl", ctl_dir] if ctl_dir else []
        cmd += ["--pace"] if pace else []
        self._proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1)
        self.devices = []
        self.ctl_dir = self.reset_command = None
        for line in self._proc.stdout:
            word, _, rest = line.rstrip("\n").partition(" ")
            if word == "ready":
                return
            if word == "ctl":
                self.ctl_dir = rest
            elif word == "reset":
                self.reset_command = rest
            elif word == "board":
                self.devices.append(rest.split(" ", 1)[1])
        self.stop()
        raise RuntimeError("the simulated boards did not start")

    def flash_sha256(self, board, addr, size):
        self._proc.stdin.write("flash %d %d %d\n" % (board, addr, size))
        self._proc.stdin.flush()
        word, _, rest = self._proc.stdout.readline().strip().partition(" ")
        if word != "sha256":
            raise RuntimeError("the simulated boards answered %r" % (word + " " + rest))
        return rest

    def stop(self, timeout=15):
        """Ends the child; its exit status (1: a board's threads failed)."""
        try:
            self._proc.stdin.close()
        except OSError:
            pass
        try:
            return self._proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            return self._proc.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def main(argv):
    if argv[:1] == ["reset"]:
        return reset_main(argv[1:])
    if argv[:1] == ["serve"]:
        return serve_main(argv[1:])
    print("usage: simboard.py reset --ctl DIR --portnum PORT [--cfgfile PATH]\n"
          "       simboard.py serve [--boards N] [--ctl DIR] [--pace]", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
