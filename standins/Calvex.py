"""Stand-in for the efuse payload module: the names the reply checks use.

Efuse values travel as EFUSE_WORDS unsigned 32-bit little-endian words, so a
valid efuse read reply carries exactly EFuseReadRspCellLen data bytes.
"""

import Travim

EFUSE_WORDS = 8
EFuseReadRspCellLen = 4 * EFUSE_WORDS

_log = Travim.LogMgr()


def CheckEFuseReadRspCell(ModName, Data):
    """Look at the data of an efuse read reply; the caller goes on whatever
    this finds. Returns 1 when the data has the expected length."""
    ok = len(Data) == EFuseReadRspCellLen
    if not ok:
        _log.ModLog(ModName).logWarn("CheckEFuseReadRspCell len %d != %d" % (len(Data), EFuseReadRspCellLen))
    return 1 if ok else 0
