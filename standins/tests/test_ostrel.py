"""The boot-detection stand-in against a simulated board."""

import types

import Download
import Image
import Ostrel
import testkit


class LockedLine:
    """A line under construction: only its log module name may be read."""

    ModName = "Thread5"

    def GetDetectPara(self):
        raise AssertionError("the detection manager called back into the line")


def attempt(ser):
    return types.SimpleNamespace(ser=ser, max_preamble_cnt=0)


def test_statuses_before_and_through_a_run():
    mgr = Ostrel.OstrelMgr(LockedLine())
    stats = {Ostrel.BootDetIdleStat, mgr.tDetSuccessStat, mgr.tDetFailStat}
    assert len(stats) == 3 and all(s < -1 for s in stats)
    assert mgr.BootDetGetStat() == Ostrel.BootDetIdleStat
    for value in (0, 1, mgr.tDetFailStat):
        mgr.BootDetMarkStat(value)
        assert mgr.BootDetGetStat() == value
    mgr.BootDetClearStat()
    assert mgr.BootDetGetStat() == Ostrel.BootDetIdleStat


def test_found_boot_rom_takes_the_agent_head_without_a_preamble(sim_boards, tmp_path, logcap):
    board = sim_boards(start="rom")
    port = board.open_port(timeout=0.2)
    mgr = Ostrel.OstrelMgr(LockedLine())
    assert mgr.BootDetMgrMain(attempt(port)) == 0
    # Detection mode 1: the agent's head goes without a preamble of its own.
    dl = Download.DLDManage(types.SimpleNamespace(ModName="Thread5", GetDetectPara=lambda: 1))
    agent = testkit.image_record(tmp_path, "agentboot", bytes(range(200)) * 9, imgid=Image.OBMIDENTIFIER)
    dl.DLDStatInit(agent)
    assert dl.TryDownload(port, agent, Image.OBMIDENTIFIER) == 0
    assert board.settle() and board.mode == "agent"
    assert board.rom.preambles[0] == bytes.fromhex("00d3022b")
    assert "BootDetMgrMain: boot ROM on %s" % board.device in logcap.texts("Thread5")


def test_no_boot_rom(sim_boards):
    board = sim_boards(start="firmware")
    mgr = Ostrel.OstrelMgr(LockedLine())
    assert mgr.BootDetMgrMain(attempt(board.open_port(timeout=0.2))) == Download.PreambleNoRspErr
