"""Fixtures of the top module's tests: a fresh configuration state for every
test, and line set-ups: simulated boards, image files on disk and the INI
configuration that names them."""

import os
import subprocess
import sys
import textwrap
import threading
import types

import pytest

import simline
import Tundrel
import Velkor  # noqa: F401


@pytest.fixture(autouse=True)
def fresh_config(tmp_path, monkeypatch):
    """The configuration module's digest file lands in tmp_path/program-dir, and no
    top configuration file is set; the top module's locks are free when the
    test ends."""
    prog = tmp_path / "program-dir"
    prog.mkdir()
    monkeypatch.setattr(Tundrel, "__file__", str(prog / "Tundrel.so"))
    monkeypatch.setattr(Tundrel, "TopCfgFile", None)
    monkeypatch.setattr(Tundrel, "hisdigesetval", None)
    yield
    pl = getattr(Velkor, "tProductLine", None)
    locks = [Velkor.tGlobalLock] + [getattr(pl, n) for n in ("tPLLock", "tImageLock") if hasattr(pl, n)]
    assert not any(lock.locked() for lock in locks), "a lock was left held"


@pytest.fixture(autouse=True)
def fresh_product_line(monkeypatch):
    """Test-only reset: the product keeps its production line for the whole
    process and never removes a line, so every test starts here with a
    production line that holds no line, no master record and no running
    state, and with an empty image table."""
    pl = Velkor.tProductLine
    with pl.tPLLock:
        del pl.FlashLineList[:]
        pl.Stat = 0
        vars(pl).pop("args", None)
    monkeypatch.setattr(Velkor, "imglist", [])
    monkeypatch.setattr(Velkor, "fleximglist", [])
    return pl


class HeldBurn:
    """A "burn" of line `lineid` through do_main on a host thread, held
    inside the line's operation until finish()."""

    def __init__(self, lineid):
        self.inside, self.leave = threading.Event(), threading.Event()
        self.result, self.errors = None, []

        def burn(args):
            self.inside.set()
            if not self.leave.wait(10):
                raise TimeoutError("the held burn was never let go")
            return 0

        Velkor.tProductLine.GetLineById(lineid).Burn = burn
        self.thread = threading.Thread(target=self._run, args=(lineid,))
        self.thread.start()
        assert self.inside.wait(10), "the burn never reached its operation"

    def _run(self, lineid):
        try:
            self.result = Velkor.do_main("burn", types.SimpleNamespace(lineid=lineid))
        except BaseException as exc:  # noqa: BLE001 - handed to the test
            self.errors.append(exc)

    def finish(self):
        """Lets the operation return 0; gives do_main's result."""
        self.leave.set()
        self.thread.join(10)
        assert not self.thread.is_alive() and not self.errors
        return self.result


@pytest.fixture
def held_burn():
    """start(lineid) -> HeldBurn, running once start returns; every one is
    let go when the test ends."""
    made = []

    def start(lineid):
        made.append(HeldBurn(lineid))
        return made[-1]

    yield start
    for held in made:
        held.leave.set()
        held.thread.join(10)


class Setup(types.SimpleNamespace):
    """A line set-up: `cfgfile` (the INI path), `boards` (line i is
    boards[i]), `bodies` (image type -> body bytes), `burnaddr` (image type
    -> burn address, where the configuration gives one)."""

    def load(self):
        """Makes the set-up's file the top configuration file and loads it
        as the master record, with the image table built from it."""
        assert Velkor.SetTopCfgFile(self.cfgfile) == 0
        args = types.SimpleNamespace()
        assert Velkor.LoadParaToArgs(args) == 0
        Velkor.InitLoadImgInfo(args)
        return args

    def write_system_burnaddr(self, text):
        """Writes `text` as the [system] burnaddr of the configuration file;
        None leaves the key out."""
        with open(self.cfgfile) as f:
            lines = f.read().split("\n")
        at = lines.index("burnaddr = %d" % simline.SYSTEM_ADDR)
        lines[at:at + 1] = [] if text is None else ["burnaddr = %s" % text]
        with open(self.cfgfile, "w") as f:
            f.write("\n".join(lines))


@pytest.fixture
def line_setup(tmp_path, sim_boards):
    """Factory: make(lines=1, boards=None, flex=(), sizes=None, **control)
    writes the images and the configuration of `lines` lines, each on a
    simulated board (new boards started in their firmware unless `boards`
    gives them), and returns a Setup. `control` sets options of the
    [control] section (detect=1, reset=1, externreset=..., atreset=...,
    max_preamble_cnt=8, msg_waittime=2 ...); `agbaud` and `baud` go to
    [config]; `flex` names flex sections by number; `sizes` maps an image
    type to its body size."""

    def make(lines=1, boards=None, flex=(), sizes=None, baud=115200, agbaud=921600, **control):
        boards = list(boards) if boards is not None else [sim_boards() for _ in range(lines)]
        control.setdefault("msg_waittime", 2)
        control.setdefault("max_preamble_cnt", 8)
        files = simline.write_lines(tmp_path / "cfg", [b.device for b in boards], flex, sizes, baud, agbaud,
                                    **control)
        return Setup(boards=boards, **vars(files))

    return make



class StandInProductLine:
    """The production line as far as the master record's functions need it:
    `Stat` (1 while a line runs) for GetPLStat, `args` once a load installed
    one, and `calls`: (name, tGlobalLock held) for every GetPLStat,
    ResetDldStat, ImageLock and ImageUnLock."""

    def __init__(self):
        self.Stat = 0
        self.calls = []

    def _note(self, name):
        self.calls.append((name, Velkor.tGlobalLock.locked()))

    def GetPLStat(self):
        self._note("GetPLStat")
        return self.Stat

    def ResetDldStat(self):
        self._note("ResetDldStat")

    def ImageLock(self):
        self._note("ImageLock")

    def ImageUnLock(self):
        self._note("ImageUnLock")


@pytest.fixture
def standin_pl(monkeypatch):
    """A StandInProductLine installed as Velkor.tProductLine."""
    pl = StandInProductLine()
    monkeypatch.setattr(Velkor, "tProductLine", pl)
    return pl


# ---- the console script ----

VELKOR = os.path.join(os.path.dirname(sys.executable), "velkor")

SITE = """
import os
import Tundrel
# The configuration digest goes to the test's program directory.
Tundrel.__file__ = os.path.join(os.environ["VELKOR_TEST_PROGDIR"], "Tundrel.so")
if os.environ.get("VELKOR_TEST_FATAL"):
    import Velkor
    def list_com(args):
        raise Velkor.FatalError(os.environ["VELKOR_TEST_FATAL"])
    Velkor.list_com = list_com
if os.environ.get("VELKOR_TEST_FIRST_SEQUENCE"):
    # The line's first agent sequence number, fixed where a line draws it.
    import Tessil
    made = Tessil.QRVManage
    Tessil.QRVManage = lambda parent: made(parent, first_sequence=int(os.environ["VELKOR_TEST_FIRST_SEQUENCE"]))
"""


@pytest.fixture
def script(tmp_path):
    """run(*argv, **env) runs the installed console script `velkor` in
    tmp_path and gives the finished process. VELKOR_TEST_FIRST_SEQUENCE in
    env fixes where its line's agent exchanges start their numbering."""
    site = tmp_path / "site"
    site.mkdir()
    (site / "sitecustomize.py").write_text(textwrap.dedent(SITE))
    prog = tmp_path / "prog"
    prog.mkdir(exist_ok=True)

    def run(*argv, **env):
        full = dict(os.environ, PYTHONPATH=str(site), VELKOR_TEST_PROGDIR=str(prog), **env)
        return subprocess.run([VELKOR] + list(argv), cwd=str(tmp_path), env=full, capture_output=True,
                              text=True, timeout=120)

    return run
