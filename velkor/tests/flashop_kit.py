"""What the tests of the flash operations share: a line made from
FlashOperation as the line object makes it (log module name, detection
setting and the three hooks), command records copied from the loaded
configuration, and read-outs of the line's state."""

import copy
import threading

import pytest

import Sendral
import Velkor

IMAGE_LOCK = threading.Lock()   # the image lock all lines share


class KitLine(Velkor.FlashOperation):
    """A line: ModName and GetDetectPara() from the master record, the image
    lock hooks and the size snapshot hook, whose calls are recorded."""

    def __init__(self, master, lineid=0):
        self.master = master
        self.ModName = "Thread%d" % lineid
        self.calls = []
        Velkor.FlashOperation.__init__(self)

    def GetDetectPara(self):
        return self.master.detect

    def ImageLock(self):
        IMAGE_LOCK.acquire()
        self.calls.append("ImageLock")

    def ImageUnLock(self):
        self.calls.append("ImageUnLock")
        IMAGE_LOCK.release()

    def LineOpSnap(self, op):
        self.calls.append(("LineOpSnap", op))

    @property
    def snaps(self):
        return [c[1] for c in self.calls if isinstance(c, tuple)]


class BareLine(Velkor.FlashOperation):
    """A line that offers none of the hooks."""

    def __init__(self, master, lineid=0):
        self.master = master
        self.ModName = "Thread%d" % lineid
        Velkor.FlashOperation.__init__(self)

    def GetDetectPara(self):
        return self.master.detect


class ScriptedMgr:
    """A detection manager whose attempts give the listed results."""

    tDetSuccessStat = "found"
    tDetFailStat = "failed"

    def __init__(self, results):
        self.results = list(results)
        self.marks = []

    def BootDetClearStat(self):
        self.marks.append("clear")

    def BootDetMarkStat(self, value):
        self.marks.append(value)

    def BootDetMgrMain(self, args):
        return self.results.pop(0)


def command(master, lineid=0, **fields):
    """The command's own copy of the master record, as the command entry
    makes it."""
    args = copy.deepcopy(master)
    args.LineId = lineid
    for k, v in fields.items():
        setattr(args, k, v)
    return args


def states(line):
    """The line's download status records: image type -> (state, error)."""
    return {t: (r.dldstate, r.dlderrval) for t, r in line.tDLDMgr.DLDStatDict.items()}


def status(line):
    """(agent status, board status, agent synchronisation state)."""
    return line.AgDownloadStatusVar, line.tLineControl.BoardStatusVar, line.tQRVMgr.GetSyncStat()


def ports_left_open(events):
    """How many openings of the ports a command has not closed again."""
    return sum(1 for e in events if e[0] == "open") - sum(1 for e in events if e[0] == "close")


def assert_in_flash(board, setup, *imgtypes):
    """The images of the set-up in the board's flash, each at its burn
    address (0 where the configuration gives none)."""
    for imgtype in imgtypes:
        body = setup.bodies[imgtype]
        addr = setup.burnaddr.get(imgtype, 0)
        assert board.flash.read(addr, len(body)) == body, imgtype


OK = (Sendral.gdldsuccess, 0)
SKIP = (Sendral.gdldskip, 0)


@pytest.fixture
def flash_line(line_setup, standin_pl):
    """Factory: make(line_cls=KitLine, **line_setup options) loads the
    configuration of one line on a simulated board and gives
    (setup, master record, line)."""

    def make(line_cls=KitLine, **options):
        setup = line_setup(**options)
        master = setup.load()
        return setup, master, line_cls(master)

    yield make
    assert not IMAGE_LOCK.locked(), "the image lock was left held"
