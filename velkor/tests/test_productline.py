"""The production line and its line objects: lines made on first use, claim
and release with their state table, the locks freed on every path, the
status reset and the size snapshot."""

import threading

import pytest

import Sendral
import Velkor


def zovuz(logcap, level=None):
    return logcap.texts("ZovuzOvo", level)


def run_threads(*targets):
    """Runs each target on its own thread; gives their results and every
    exception any of them raised."""
    results, errors = [None] * len(targets), []

    def wrap(i, f):
        try:
            results[i] = f()
        except BaseException as exc:  # noqa: BLE001 - handed to the test
            errors.append(exc)

    threads = [threading.Thread(target=wrap, args=(i, f)) for i, f in enumerate(targets)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert not any(t.is_alive() for t in threads)
    return results, errors


def test_line_made_once_on_first_use_with_its_own_log_module(fresh_product_line, logcap):
    pl = fresh_product_line
    line = pl.GetLineById(3)
    assert pl.GetLineById(3) is line
    assert pl.FlashLineList == [line]
    assert isinstance(line, Velkor.FlashLineOne) and isinstance(line, Velkor.FlashOperation)
    assert (line.LineId, line.ModName, line.tProductLine) == (3, "Thread3", pl)
    assert (line.GetStat(), line.IsBusy(), line.TotalSize) == (0, False, 0)
    # The components made by the base constructor took the line's name.
    assert line.tDLDMgr.ModName == "Thread3" and line.tBootDetMgr.ModName == "Thread3"
    assert pl.IsLineExist(3) == 1 and pl.IsLineExist(4) == 0
    assert pl.FindLineById(4) is None
    assert pl.CreateOneLine(3) == Sendral.CreateLineFailError and len(pl.FlashLineList) == 1

    (ident,), errors = run_threads(lambda: (pl.TryLockLine(line), threading.get_ident())[1])
    assert not errors
    assert logcap.texts("Thread3") == ["ProcessStart[%d]" % ident]
    pl.UnLockLine(line)


def test_claim_and_release_follow_the_state_table(fresh_product_line, logcap):
    pl = fresh_product_line
    l0, l1 = pl.GetLineById(0), pl.GetLineById(1)
    me = threading.get_ident()

    # Two host threads claim lines 0 and 1.
    results, errors = run_threads(lambda: pl.TryLockLine(l0), lambda: pl.TryLockLine(l1))
    assert not errors and results == [0, 0]
    assert (pl.GetPLStat(), l0.IsBusy(), l1.IsBusy()) == (1, True, True)

    # A second claim of a claimed line is refused; the first stays in force.
    assert pl.TryLockLine(l0) == Sendral.LineBusyError
    assert zovuz(logcap, "error") == ["TryLockLine, thread stat busy, Thread0[%d]" % me]
    assert l0.IsBusy()

    pl.UnLockLine(l0)
    assert (pl.GetPLStat(), l0.GetStat(), l1.GetStat()) == (1, 0, 1)
    pl.UnLockLine(l1)
    assert pl.GetPLStat() == 0

    # A release while nothing is claimed says so and leaves the state at 0.
    logcap.clear()
    pl.UnLockLine(l1)
    assert zovuz(logcap) == ["UnLockLine, thread stat not sync, Thread1[%d]" % me]
    assert logcap.texts("Thread1") == ["ProcessEnd[%d]" % me]
    assert pl.GetPLStat() == 0


@pytest.mark.parametrize("busy", [(0, 1), (1,)])
def test_claim_refused_while_line_states_are_out_of_step(fresh_product_line, logcap, busy):
    pl = fresh_product_line
    lines = [pl.GetLineById(n) for n in range(3)]
    for n in busy:
        lines[n].Stat = 1  # busy lines while the production line says none runs
    assert pl.TryLockLine(lines[2]) == Sendral.LineBusyError
    me = threading.get_ident()
    assert zovuz(logcap, "error") == ["TryLockLine, thread stat not sync, Thread%d[%d]" % (n, me) for n in busy]
    assert (pl.Stat, lines[2].IsBusy()) == (0, False)


@pytest.mark.parametrize("step, hook, text", [
    ("TryLockLine", "SetStatStart", "TryLockLine except 5"),
    ("UnLockLine", "SetStatEnd", "UnLockLine except 5"),
])
@pytest.mark.parametrize("exc", [RuntimeError("log gone"), KeyboardInterrupt()])
def test_failure_inside_claim_or_release_frees_the_lock(fresh_product_line, logcap, step, hook, text, exc):
    pl = fresh_product_line
    line = pl.GetLineById(5)

    def fail():
        raise exc

    setattr(line, hook, fail)
    assert getattr(pl, step)(line) == Sendral.LineBusyError
    assert zovuz(logcap, "error")[-1] == text
    assert not pl.tPLLock.locked()
    del line.__dict__[hook]
    # The next claim, release and status read are served normally.
    assert Velkor.GetDLDTotalSize(5) == 0
    assert pl.TryLockLine(line) == 0
    pl.UnLockLine(line)
    assert pl.GetPLStat() == 0 and not line.IsBusy()


def test_failed_line_construction_adds_no_line(fresh_product_line, monkeypatch):
    pl = fresh_product_line

    def broken(*args):
        raise OSError("no log module")

    monkeypatch.setattr(Velkor, "FlashLineOne", broken)
    with pytest.raises(OSError):
        pl.GetLineById(2)
    assert pl.FlashLineList == [] and not pl.tPLLock.locked()


def test_one_production_line_per_process(fresh_product_line, logcap):
    pl = fresh_product_line
    line = pl.GetLineById(1)
    pl.args = marker = object()
    assert Velkor.GetProductLine() is pl and Velkor.ProductLine() is pl
    assert pl.FlashLineList == [line] and pl.args is marker
    assert "init" not in zovuz(logcap)
    assert Velkor.ProductLine._INSTANCE is pl and pl.ModName == "ZovuzOvo"


def test_download_status_reset_refused_while_a_line_runs(fresh_product_line, logcap, tmp_path):
    import testkit

    pl = fresh_product_line
    l0, l1 = pl.GetLineById(0), pl.GetLineById(1)
    img = testkit.image_record(tmp_path, "bootloader", bytes(100))
    for line in (l0, l1):
        line.tDLDMgr.DLDStatInit(img)
    assert pl.TryLockLine(l0) == 0
    pl.ResetDldStat()
    assert zovuz(logcap, "error") == ["Can not reset download statwhen process is not idle"]
    assert l1.tDLDMgr.GetDLDStat(img) is not None
    pl.UnLockLine(l0)
    pl.ResetDldStat()
    assert l0.tDLDMgr.GetDLDStat(img) is None and l1.tDLDMgr.GetDLDStat(img) is None


def test_image_lock_is_one_lock_for_all_lines(fresh_product_line):
    pl = fresh_product_line
    l0, l1 = pl.GetLineById(0), pl.GetLineById(1)
    l0.ImageLock()
    assert pl.tImageLock.locked()
    got = threading.Event()
    results, errors = [], []

    def other():
        try:
            l1.ImageLock()
            got.set()
            l1.ImageUnLock()
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    t = threading.Thread(target=other)
    t.start()
    assert not got.wait(0.2)  # waits while line 0 holds it
    l0.ImageUnLock()
    t.join(10)
    assert got.is_set() and not errors and not pl.tImageLock.locked()


def with_skips(setup, blskip=0, sysskip=0):
    text = open(setup.cfgfile).read()
    text = text.replace("[bootloader]\n", "[bootloader]\nblloadskip = %d\n" % blskip)
    text = text.replace("[system]\n", "[system]\nsysloadskip = %d\n" % sysskip)
    open(setup.cfgfile, "w").write(text)
    return setup


HEAD = 272


@pytest.mark.parametrize("blskip, sysskip, op, counted", [
    (0, 0, "burn", ["bootloader", "system"]),
    (1, 1, "burn", []),
    (1, 0, "burnone", ["system", "flexfile1", "flexfile3"]),
    (0, 1, "burnone", ["bootloader", "flexfile1", "flexfile3"]),
])
def test_size_snapshot(fresh_product_line, line_setup, logcap, blskip, sysskip, op, counted):
    setup = with_skips(line_setup(flex=(1, 3)), blskip, sysskip)
    setup.load()
    line = fresh_product_line.GetLineById(0)
    total = sum(HEAD + len(setup.bodies[t]) for t in counted)
    line.LineOpSnap(op)
    assert line.TotalSize == total and Velkor.GetDLDTotalSize(0) == total
    assert logcap.texts("Thread0")[-1] == "Download totalsize = %d" % total


def test_size_snapshot_without_body_or_configuration(fresh_product_line, line_setup, logcap):
    line = fresh_product_line.GetLineById(0)
    line.TotalSize = 77
    assert line.UpdateDldSnap("burn") is None
    assert line.TotalSize == 0
    assert logcap.texts("Thread0", "error") == ["UpdateDLDSnap fail, config para not exist"]

    setup = line_setup()
    setup.load()
    setup.files["system"].unlink()  # a missing body counts 0
    assert line.UpdateDldSnap("burn") == HEAD + len(setup.bodies["bootloader"])
