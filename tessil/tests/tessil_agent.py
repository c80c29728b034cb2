"""A simulated RAM agent speaking the agent command protocol on the master
side of a pseudo-terminal, for end-to-end tests against a real pyserial port.

It echoes the preamble word, checks every command frame the way the agent
firmware does (identifier bytes, length CRC-8, CRC-32; a NACK with the
matching transport code otherwise) and answers every command of the agent
operations from a memory model, an efuse store and a burn trigger/status
pair.
"""

import struct
import zlib

import Calvex
import Sendral
import testkit

from tessil_wire import crc8, rsp_frame

PREAMBLE = bytes.fromhex("CDD3022B")
RESET_WORDS = bytes([0x5A, 0x7A] * 4)

ERASE, MEM_READ, MEM_WRITE, BLK_READ = 0x10, 0x21, 0x22, 0x24
EFUSE_READ, EFUSE_BURN, BURN_ONE, BURN_STATUS, SYS_RESET = 0x31, 0x32, 0x42, 0x44, 0xAA

# Status the agent reports for a burn status request that no trigger armed.
NOT_ARMED_STATUS = 0xE1


class SimAgent(testkit.PtyPeer):
    def __init__(self, master_fd, irregular_reset=False):
        super().__init__(master_fd)
        self.mem = {}                      # address -> byte; flash reads 0xFF when erased
        self.efuse = bytes(Calvex.EFuseReadRspCellLen)
        self.armed = None                  # image identifier of the last burn trigger
        self.irregular_reset = irregular_reset
        self.frames = []                   # (command, payload) of every well-formed frame
        self.nacks = []                    # transport codes sent back
        self.preambles = 0
        self.resets = 0

    # -- memory model --
    def read_mem(self, addr, n):
        return bytes(self.mem.get(a, 0xFF) for a in range(addr, addr + n))

    def write_mem(self, addr, data):
        for i, b in enumerate(data):
            self.mem[addr + i] = b

    # -- wire --
    def reply(self, cmd, seq, data=b"", status=0, lenbyte=None, fcs=None):
        self.send(rsp_frame(cmd, data, status=status, seq=seq, lenbyte=lenbyte, fcs=fcs))

    def refuse(self, cmd, seq, code):
        self.nacks.append(code)
        self.reply(cmd, seq, struct.pack("<I", code), status=1)

    def drain(self):
        while self.recv_some(4096, timeout=0.05):
            pass

    def serve(self):
        while True:
            head = self.recv_exact(4)
            if head == PREAMBLE:
                self.preambles += 1
                self.send(PREAMBLE)
                continue
            head += self.recv_exact(4)
            cmd, seq, cid, ncid = head[:4]
            length = int.from_bytes(head[4:7], "little")
            if crc8(head[4:7]) != head[7]:
                # The length cannot be trusted: drop whatever else came.
                self.drain()
                self.refuse(cmd, seq, Sendral.LenCrcCheckError)
                continue
            payload = self.recv_exact(length)
            fcs = struct.unpack("<I", self.recv_exact(4))[0]
            if (cid, ncid) != (0x4C, 0xB3):
                self.refuse(cmd, seq, Sendral.CommandIDError)
                continue
            if zlib.crc32(head[:7] + b"\x00" + payload) & 0xFFFFFFFF != fcs:
                self.refuse(cmd, seq, Sendral.CrcCheckError)
                continue
            self.frames.append((cmd, payload))
            self.command(cmd, seq, payload)

    def command(self, cmd, seq, payload):
        if cmd == ERASE:
            length, addr = struct.unpack("<II", payload)
            for a in range(addr, addr + length):
                self.mem.pop(a, None)
            self.reply(cmd, seq)
        elif cmd == MEM_READ:
            length, addr = struct.unpack("<II", payload)
            self.reply(cmd, seq, self.read_mem(addr, length))
        elif cmd == MEM_WRITE:
            length, addr = struct.unpack("<II", payload[:8])
            self.write_mem(addr, payload[8:8 + length])
            self.reply(cmd, seq)
        elif cmd == BLK_READ:
            _, addr = struct.unpack("<II", payload)
            self.reply(cmd, seq, self.read_mem(addr, 0x10000), lenbyte=0xFA)
        elif cmd == EFUSE_READ:
            self.reply(cmd, seq, self.efuse)
        elif cmd == EFUSE_BURN:
            # Fuses only ever change from 0 to 1.
            self.efuse = bytes(a | b for a, b in zip(self.efuse, payload))
            self.reply(cmd, seq)
        elif cmd == BURN_ONE:
            self.armed = struct.unpack("<I", payload)[0]
            self.reply(cmd, seq)
        elif cmd == BURN_STATUS:
            status = 0 if self.armed is not None else NOT_ARMED_STATUS
            self.armed = None
            self.reply(cmd, seq, struct.pack("<I", status))
        elif cmd == SYS_RESET:
            self.resets += 1
            if self.irregular_reset:
                # What a chip restarting under the reply looks like: a length
                # byte out of range and a broken check word.
                self.reply(cmd, seq, RESET_WORDS, lenbyte=0x80, fcs=0x0BADF00D)
            else:
                self.reply(cmd, seq, RESET_WORDS)
        else:
            self.refuse(cmd, seq, 0x99)
