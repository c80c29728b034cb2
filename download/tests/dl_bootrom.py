"""A simulated boot ROM (or armed agent) speaking the download protocol.

`RomLogic` answers whole preambles and frames; `FakeRom` drives it from a
FakePort's writes; `BootRomPeer` drives it from a pseudo-terminal behind a
real pyserial port. Both keep what they received as (image id, bytes) per
transfer in `transfers`.
"""

import struct
import zlib

import pytest

import testkit
from testkit import PtyPeer

from dl_testwire import crc8, rsp_frame

P0 = bytes.fromhex("00d3022b")
P1 = bytes.fromhex("aad3022b")
MARKER = bytes.fromhex("2b02d3ee")
TIM, OBM = 0x54494D48, 0x4F424D49


class RomLogic:
    def __init__(self, select_ids=(TIM, OBM), chunk=4096, agent_done=False, step=0, **misbehave):
        self.select_ids = list(select_ids)
        self.chunk = chunk              # int, or a list taken one per data head
        self.agent_done = agent_done    # answer Done with the agent's identifiers
        self.step = step
        self.mis = misbehave            # silent_preamble, silent=cmd, nack=cmd, reset_once=cmd,
        self.transfers = []             # reset_preamble, wrong_id=n, short_head
        self.heads = []                 # remaining lengths announced by data heads
        self.seqs = []                  # sequence numbers of the data commands
        self.preambles = []
        self.frames = []
        self.cur = None
        self._pre_half = None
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
        assert frame[2:4] == b"\xcd\x32"
        if self.mis.get("silent") == cmd:
            return None
        if self.mis.get("reset_once") == cmd:
            del self.mis["reset_once"]
            return MARKER
        status = 0 if ok and self.mis.get("nack") != cmd else 1
        out = b""
        rseq = seq
        cid, ncid = 0xCD, 0x32
        if cmd == 0x20:
            self.cur = [None, bytearray()]
            out = b"BOOTROM-V1.0"
        elif cmd == 0x21:
            ident = self.select_ids.pop(0) if len(self.select_ids) > 1 else self.select_ids[0]
            if self.mis.get("wrong_id") == len(self.transfers):
                ident ^= 0xFF
            self.cur[0] = ident
            out = struct.pack("<I", ident)
        elif cmd == 0x31:
            self.heads.append(struct.unpack("<I", data)[0])
            size = self.chunk.pop(0) if isinstance(self.chunk, list) else self.chunk
            out = struct.pack("<I", size)[:2] if self.mis.get("short_head") else struct.pack("<I", size)
        elif cmd == 0x32:
            self.seqs.append(seq)
            if status == 0:
                self.cur[1] += data
            rseq = (seq + 1) % 256
        elif cmd == 0x3A:
            self.transfers.append((self.cur[0], bytes(self.cur[1])))
            if self.agent_done and self.step:
                cid, ncid = 0x4C, 0xB3
        elif cmd == 0x40:
            self._disc += 1
            if self._disc % 2:  # answer the pair once
                return None
        return rsp_frame(cmd, rseq, out, self.step, status, cid, ncid)


class FakeRom(RomLogic):
    """on_write for testkit.FakePort: every write is one preamble copy or one frame."""

    def __call__(self, data):
        if data in (P0, P1):
            if self._pre_half is None:
                self._pre_half = data
                return None
            self._pre_half = None
            return self.preamble(data)
        return self.frame(data)


class BootRomPeer(PtyPeer):
    def __init__(self, master_fd, **kw):
        super().__init__(master_fd)
        self.rom = RomLogic(**kw)

    def serve(self):
        rom = self.rom
        while True:
            head = self.recv_exact(4)
            if head in (P0, P1):
                self.recv_exact(4, timeout=2)
                reply = rom.preamble(head)
            else:
                lenb = self.recv_exact(4, timeout=2)
                n = rom.length_of(lenb)
                rest = self.recv_exact(n + (4 if rom.has_fcs(head[0]) else 0), timeout=2)
                reply = rom.frame(head + lenb + rest)
            if reply:
                self.send(reply)


@pytest.fixture
def board():
    """Factory of simulated boards: each call opens a real pyserial port on a
    pseudo-terminal with a boot ROM behind it and returns (port, rom logic);
    everything is closed at the end of the test."""
    opened = []

    def make(**kw):
        port, master = testkit.open_pty_serial(timeout=0.2)
        peer = BootRomPeer(master, **kw).start()
        opened.append((port, peer))
        return port, peer.rom

    yield make
    for port, peer in opened:
        port.close()
        peer.stop()
