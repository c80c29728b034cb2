"""Stand-in for the efuse payload module.

Layout (ours, kept small):
- Efuse values are EFUSE_WORDS unsigned 32-bit words, little-endian, so the
  value bytes are EFuseReadRspCellLen (32) bytes long. The same bytes are an
  efuse binary file, the data of a valid efuse read reply and the payload of
  an efuse burn command.
- The efuse read request payload is two little-endian words: the first word
  index (0) and the number of words (EFUSE_WORDS).
"""

import struct

from . import platform_module

Travim = platform_module("Travim")

EFUSE_WORDS = 8
EFuseReadRspCellLen = 4 * EFUSE_WORDS

_log = Travim.LogMgr()


class QRVEFuseReadCell:
    """Request of an efuse read: which words to read."""

    def __init__(self):
        self.First = 0
        self.Count = EFUSE_WORDS

    def to_bytes(self):
        return struct.pack("<II", self.First, self.Count)


class QRVEFuseRWCell:
    """Efuse values of a read-back or a burn, made with the line's agent
    manager (its log module receives the dump)."""

    def __init__(self, parent):
        self.ModName = parent.ModName
        self.Words = [0] * EFUSE_WORDS

    def from_bytes(self, data):
        data = bytes(data)
        if len(data) != EFuseReadRspCellLen:
            raise ValueError("efuse values need %d bytes, got %d" % (EFuseReadRspCellLen, len(data)))
        self.Words = list(struct.unpack("<%dI" % EFUSE_WORDS, data))

    def DumpValue(self):
        w = _log.ModLog(self.ModName)
        for i, v in enumerate(self.Words):
            w.log("EFuse word %d: 0x%08x" % (i, v))

    def to_bytes(self):
        return struct.pack("<%dI" % EFUSE_WORDS, *self.Words)


def CheckEFuseReadRspCell(ModName, Data):
    """Look at the data of an efuse read reply; the caller goes on whatever
    this finds. Returns 1 when the data has the expected length."""
    ok = len(Data) == EFuseReadRspCellLen
    if not ok:
        _log.ModLog(ModName).logWarn("CheckEFuseReadRspCell len %d != %d" % (len(Data), EFuseReadRspCellLen))
    return 1 if ok else 0
