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
