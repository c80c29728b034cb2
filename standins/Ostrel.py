"""Stand-in for the boot-detection module.

`OstrelMgr(line)` looks for the boot ROM of one line's board. Each
`BootDetMgrMain(args)` is one detection attempt: the boot ROM's preamble
exchange on the open port `args.ser`, through a download manager of the
Download module made with the line (`DetectTrySync`, with the attempt count
`args.max_preamble_cnt` where the record has it). It returns 0 when the boot
ROM answered, which leaves the boot ROM synchronised so that it takes the
agent's head without a further preamble; otherwise the download module's
code (0x70 when nothing answered).

Status, as `BootDetGetStat()` reports it (integers; negative, so that none
meets an attempt index 0, 1, 2, ..., and none is -1, which the host's status
read gives for a line that does not exist):
- `BootDetIdleStat` (-4): before the first detection run and after
  `BootDetClearStat()`;
- the attempt index: what the caller marked before an attempt;
- `tDetSuccessStat` (-2): an attempt found the boot ROM;
- `tDetFailStat` (-3): the run failed.

The manager is made while the production line holds its lock: it keeps only
the line's log module name and the download manager, and never calls the
line.
"""

import Download

from . import platform_module

Travim = platform_module("Travim")

BootDetIdleStat = -4
DetSuccessStat = -2
DetFailStat = -3

_log = Travim.LogMgr()


class OstrelMgr:
    def __init__(self, line):
        self.ModName = line.ModName
        self.tDetSuccessStat = DetSuccessStat
        self.tDetFailStat = DetFailStat
        self._stat = BootDetIdleStat
        self._dld = Download.DLDManage(line)

    def BootDetClearStat(self):
        self._stat = BootDetIdleStat

    def BootDetMarkStat(self, value):
        self._stat = value

    def BootDetGetStat(self):
        return self._stat

    def BootDetMgrMain(self, args):
        self._dld.SetDLDPara(args)
        ret = self._dld.DetectTrySync(args.ser)
        w = _log.ModLog(self.ModName)
        if ret:
            w.log("BootDetMgrMain: no boot ROM on %s (0x%x)" % (args.ser.port, ret))
        else:
            w.log("BootDetMgrMain: boot ROM on %s" % args.ser.port)
        return ret
