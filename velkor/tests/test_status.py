"""Status reads for a host: looked up without creating a line, one value
under the production line's lock, never waiting behind a line's command."""

import threading
import time
import types

import pytest

import Sendral
import Velkor


def reads(lineid, idx=1):
    return (Velkor.GetLineDldStat(lineid, idx), Velkor.GetLineDldErrV(lineid, idx), Velkor.GetDLDProcSize(lineid),
            Velkor.GetDLDTotalSize(lineid), Velkor.GetLineDetStat(lineid), Velkor.GetLineATResetRsp(lineid))


def test_unknown_line_answers_without_creating_one(fresh_product_line, capsys):
    assert reads(7) == (None, None, 0, 0, -1, None)
    assert capsys.readouterr().out == "GetLineATResetRsp fail\n"
    assert fresh_product_line.FlashLineList == []
    assert fresh_product_line.GetLineById(7).LineId == 7


def test_line_without_table_or_records(fresh_product_line, capsys):
    line = fresh_product_line.GetLineById(0)
    assert [Velkor.GetLineDldStat(0, i) for i in range(3)] == [None] * 3  # table empty before a load
    assert Velkor.GetLineATResetRsp(0) is None and capsys.readouterr().out == ""
    assert Velkor.GetLineDetStat(0) == line.tBootDetMgr.BootDetGetStat()


def test_slots_records_and_their_reset_by_a_load(fresh_product_line, line_setup):
    setup = line_setup()
    setup.load()
    line = fresh_product_line.GetLineById(0)
    mgr = line.tDLDMgr
    ag, bl, sy = Velkor.imglist
    for img in (ag, bl, sy):
        mgr.DLDStatInit(img)
    mgr.SetDLDProcSize(ag, 3000)
    mgr.SetDLDProcSize(bl, 100)
    mgr.SetDLDProcSize(sy, 20)
    mgr.SetDLDFail(sy, Sendral.MsgMaxCntErr)
    mgr.SetDLDSuccess(bl)
    line.ATResetRspStr = b"\r\nOK\r\n"

    assert (Velkor.GetLineDldStat(0, 1), Velkor.GetLineDldErrV(0, 1)) == (Sendral.gdldsuccess, 0)
    assert (Velkor.GetLineDldStat(0, -1), Velkor.GetLineDldErrV(0, -1)) == (Sendral.gdldfail, Sendral.MsgMaxCntErr)
    assert Velkor.GetLineDldStat(0, 3) is None
    assert Velkor.GetDLDProcSize(0) == 120  # the agent's bytes never count
    assert Velkor.GetLineATResetRsp(0) == b"\r\nOK\r\n"
    with pytest.raises(IndexError):
        Velkor.GetLineDldStat(0, -4)
    with pytest.raises(TypeError):
        Velkor.GetLineDldErrV(0, "1")
    assert not fresh_product_line.tPLLock.locked()

    # A configuration load drops every record.
    assert Velkor.do_main("loadpara", types.SimpleNamespace()) == 0
    assert [Velkor.GetLineDldStat(0, i) for i in range(3)] == [None] * 3
    assert Velkor.GetDLDProcSize(0) == 0


def test_reads_never_wait_behind_a_running_command(fresh_product_line, line_setup, held_burn):
    """While line 0's command is inside its operation, every read, the state
    read and a claim of another line are served at once."""
    line_setup(lines=2).load()
    pl = fresh_product_line
    held = held_burn(0)
    errors, results = [], {}

    def poll():
        try:
            results["reads"] = reads(0)
            results["stat"] = pl.GetPLStat()
            other = pl.GetLineById(1)
            results["claim"] = pl.TryLockLine(other)
            pl.UnLockLine(other)
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    p = threading.Thread(target=poll)
    p.start()
    p.join(10)
    served = not p.is_alive()
    assert held.finish() == 0
    assert served and not errors
    assert results["reads"][:4] == (None, None, 0, 0) and results["stat"] == 1 and results["claim"] == 0
    assert pl.GetPLStat() == 0


def test_parallel_burns_while_a_thread_polls_every_status(fresh_product_line, line_setup, monkeypatch):
    """Three lines burned at once from host threads; a poller reads every
    status function all the while. At each pause between two data parts a
    burning line waits for a full poll round, so the poller sees every image
    in its download."""
    lines = 3
    setup = line_setup(lines=lines)
    setup.load()
    for n in range(lines):
        fresh_product_line.GetLineById(n)  # so the poller never asks for a missing line
    history = {n: [] for n in range(lines)}
    rounds, cond, stop = [0], threading.Condition(), threading.Event()
    burners, errors, results = set(), [], {}
    pause = time.sleep

    def sleep(seconds):
        if threading.get_ident() in burners and seconds == 0.15:
            with cond:
                target = rounds[0] + 2
                assert cond.wait_for(lambda: rounds[0] >= target or stop.is_set(), 10)
        pause(seconds)

    monkeypatch.setattr(time, "sleep", sleep)

    def poll():
        try:
            while not stop.is_set():
                for n in range(lines):
                    history[n].append(reads(n, 1) + reads(n, 2)[:2])
                with cond:
                    rounds[0] += 1
                    cond.notify_all()
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    def burn(n):
        burners.add(threading.get_ident())
        try:
            results[n] = Velkor.do_main("burn", types.SimpleNamespace(lineid=n))
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    poller = threading.Thread(target=poll)
    poller.start()
    hosts = [threading.Thread(target=burn, args=(n,)) for n in range(lines)]
    for t in hosts:
        t.start()
    for t in hosts:
        t.join(60)
    # A full poll round after the last burn ended: the history holds every
    # line's final state, whenever the poller last got to run.
    with cond:
        target = rounds[0] + 2
        assert cond.wait_for(lambda: rounds[0] >= target or not poller.is_alive(), 10)
    stop.set()
    poller.join(10)
    assert not errors and not poller.is_alive() and not any(t.is_alive() for t in hosts)
    assert results == {n: 0 for n in range(lines)}

    ok, start = Sendral.gdldsuccess, Sendral.gdldstart
    total = sum(272 + len(setup.bodies[t]) for t in ("bootloader", "system"))
    for n, board in enumerate(setup.boards):
        assert board.flash.read(0, len(setup.bodies["bootloader"])) == setup.bodies["bootloader"]
        assert board.flash.read(0x80000, len(setup.bodies["system"])) == setup.bodies["system"]
        seen = history[n]
        for slot, (state_at, err_at) in ((1, (0, 1)), (2, (6, 7))):
            states = [s[state_at] for s in seen]
            order = [s for i, s in enumerate(states) if i == 0 or s != states[i - 1]]
            # no record yet -> idle -> start -> success, never backwards
            steps = [None, Sendral.gdldidle, start, ok]
            assert start in order and order[-1] == ok, (slot, order)
            assert [steps.index(s) for s in order] == sorted(steps.index(s) for s in order)
            assert all(s[err_at] in (None, 0) for s in seen)
        sizes = [s[2] for s in seen]
        assert sizes == sorted(sizes) and sizes[-1] == total
        assert {s[3] for s in seen} <= {0, total} and seen[-1][3] == total
    final = [reads(n) for n in range(lines)]
    assert all(f[:4] == (ok, 0, total, total) for f in final)
    assert fresh_product_line.GetPLStat() == 0
