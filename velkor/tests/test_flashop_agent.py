"""Agent download, recovery and synchronisation: the fallback on an agent
that still runs after a failed download and how its outcome is recorded,
the road without boot ROM, and the image lock around head making."""

import types

import pytest

import Download
import Sendral

from flashop_kit import (IMAGE_LOCK, OK, ScriptedMgr, command, flash_line,  # noqa: F401
                         ports_left_open, states, status)

AGBAUD = 921600
NO_ROM = Download.PreambleNoRspErr


@pytest.fixture
def running_agent(sim_boards):
    """A board whose agent still runs at the agent baud rate, whatever the
    port's reset lines do: no boot ROM takes a download."""
    return sim_boards(start="agent", wired=False, agent_options={"baud": AGBAUD})


@pytest.mark.parametrize("fields,code,agent_record,recover_line", [
    ({}, 0, (Sendral.gdldfailsynsuc, 0), "QRVTryRecover enable"),
    (dict(cli_flag=1), NO_ROM, (Sendral.gdldfailsynfail, NO_ROM), "QRVTryRecover not allow"),
])
def test_recovery_after_a_failed_agent_download(running_agent, flash_line, port_events, logcap, fields, code,
                                                agent_record, recover_line):
    setup, master, line = flash_line(boards=[running_agent])
    args = command(master, **fields)
    assert line.Burn(args) == code
    assert states(line)["agentboot"] == agent_record
    assert "DownloadAgent failed(0x%x)" % NO_ROM in logcap.texts("Thread0", "error")
    assert recover_line in logcap.texts("Thread0", "info")
    assert ports_left_open(port_events) == 0
    if code == 0:
        # Found by the fallback, synchronised once more, then burned.
        assert running_agent.agent.preambles >= 2
        assert states(line)["system"] == OK and status(line) == (1, 1, 1)
    else:
        assert running_agent.agent.preambles == 0 and status(line) == (0, 1, 0)


@pytest.mark.parametrize("method,fields,code", [
    ("Burn", {}, 0),
    ("BurnAg", {}, 0),
    ("BurnAg", dict(cli_flag=1), NO_ROM),
])
def test_no_boot_rom_goes_straight_to_the_agent(running_agent, flash_line, port_events, logcap, method, fields,
                                                code):
    setup, master, line = flash_line(boards=[running_agent], detect=3, reset=1)
    line.tBootDetMgr = ScriptedMgr([NO_ROM])
    assert getattr(line, method)(command(master, **fields)) == code
    assert line.tBootDetMgr.marks == ["clear", 0, "failed"]
    assert "agentboot" not in states(line)              # no agent download tried
    assert ports_left_open(port_events) == 0
    if code == 0:
        assert status(line) == (1, 1, 1)
    else:
        assert running_agent.agent.preambles == 0 and "Burn OK!" not in logcap.texts("Thread0")
    if method == "Burn":
        # The synchronisation's window made the bootloader its detection image.
        assert states(line) == {"bootloader": OK, "system": OK}


class RaisingImage:
    """A shared image record whose head making raises."""

    imgtype = "agentboot"
    bodypath = headpath = "agent.bin"

    def __init__(self, exc):
        self.exc = exc

    def GetGenImgHdFlag(self):
        return 0

    def GenAgImghd(self, args):
        raise self.exc

    GenImghd = GenAgImghd


@pytest.mark.parametrize("method,slot,exc,result", [
    ("DownloadAgent", 0, RuntimeError("signing failed"), Sendral.UnknownExceptError),
    ("DownloadAgent", 0, KeyboardInterrupt(), KeyboardInterrupt),
    ("DownloadBurn", 1, RuntimeError("signing failed"), RuntimeError),
])
def test_head_making_that_raises_gives_the_image_lock_back(flash_line, monkeypatch, logcap, method, slot, exc,
                                                           result):
    import Velkor

    setup, master, line = flash_line()
    real = Velkor.GetImgInfoByIdx
    monkeypatch.setattr(Velkor, "GetImgInfoByIdx", lambda idx: RaisingImage(exc) if idx == slot else real(idx))
    args = command(master, ser=None)
    if isinstance(result, int):
        assert getattr(line, method)(args) == result
        assert logcap.texts("Thread0", "error") == ["TryDownload GenAgImghd except"]
    else:
        with pytest.raises(result):
            getattr(line, method)(args)
    assert not IMAGE_LOCK.locked() and line.calls == ["ImageLock", "ImageUnLock"]
    assert states(line) == {}


class HeadFailingImage:
    """A shared image record whose head making gives FileCheckErr and whose
    loading would give 0; `loads` records every LoadImage."""

    def __init__(self, imgtype):
        self.imgtype = imgtype
        self.bodypath = self.headpath = imgtype + ".bin"
        self.burnaddr, self.imgid = 0x80000, 0x444B4249
        self.loads = []

    def GetGenImgHdFlag(self):
        return 0

    def GenImghd(self, args):
        return Sendral.FileCheckErr

    GenAgImghd = GenImghd

    def GetLoadImgFlag(self):
        return 0

    def LoadImage(self, args):
        self.loads.append(args)
        return 0

    def __getattr__(self, name):
        raise AssertionError("the burn went on with an image whose head failed (it asked for %s)" % name)


@pytest.mark.parametrize("method,imgtype,slot,records", [
    ("Burn", "agentboot", 0, {}),
    ("Burn", "bootloader", 1, {"agentboot": OK}),
    ("Burn", "system", 2, {"agentboot": OK, "bootloader": OK}),
    ("BurnOne", "system", None, {"agentboot": OK}),
])
def test_head_making_that_fails_ends_the_image_unloaded(flash_line, monkeypatch, logcap, port_events, method,
                                                        imgtype, slot, records):
    """The head making of an image gives a code; that image's
    burn ends with the code, and the image is not loaded nor sent."""
    import Velkor

    setup, master, line = flash_line()
    board = setup.boards[0]
    failing = HeadFailingImage(imgtype)
    by_idx, by_type = Velkor.GetImgInfoByIdx, Velkor.GetGLImgInfoByType
    monkeypatch.setattr(Velkor, "GetImgInfoByIdx", lambda idx: failing if idx == slot else by_idx(idx))
    monkeypatch.setattr(Velkor, "GetGLImgInfoByType", lambda t: failing if t == imgtype else by_type(t))
    assert getattr(line, method)(command(master, imgtype=imgtype)) == Sendral.FileCheckErr
    assert failing.loads == []
    assert states(line) == records
    assert board.flash.read(0x80000, 16) == b"\xff" * 16          # the system image never burnt
    assert not IMAGE_LOCK.locked() and ports_left_open(port_events) == 0
