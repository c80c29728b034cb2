"""Boot detection with and without the AT reset, the detection run's plan
and marks, and the detect command, on simulated boards."""

import types

import pytest
import serial

import Ostrel
import Sendral
import simboard

from flashop_kit import OK, KitLine, ScriptedMgr, command, flash_line, ports_left_open, states, status  # noqa: F401

AT = simboard.AT_TEXT
P0 = simboard.P0


# Each transfer of the agent (head, body) begins with a preamble exchange,
# but for the head in modes 1 and 2: the detection's exchange stands for it.
@pytest.mark.parametrize("detect,atreset,boot_high_to_rom,answer,rom_preambles", [
    (0, None, False, None, 2),              # no detection
    (0, AT, False, None, 2),                # an AT text alone brings no AT reset
    (1, AT, False, simboard.AT_REPLY, 2),   # the firmware restarts into its boot ROM on the AT text
    (2, AT, False, simboard.AT_REPLY, 2),
    (1, None, True, None, 2),               # no AT text: the pin reset reaches the boot ROM
    (2, None, True, None, 2),
    (3, AT, True, None, 3),                 # other modes: one attempt, never an AT reset
])
def test_detection_modes(sim_boards, flash_line, port_events, detect, atreset, boot_high_to_rom, answer,
                         rom_preambles):
    board = sim_boards(boot_high_to_rom=boot_high_to_rom)
    control = dict(detect=detect, **({"atreset": atreset} if atreset else {}))
    setup, master, line = flash_line(boards=[board], **control)
    args = command(master)
    assert line.BurnAg(args) == 0
    assert board.settle()                  # the boot ROM starts the agent after its last answer
    assert board.mode == "agent" and states(line) == {"agentboot": OK}
    assert board.rom.preambles == [P0] * rom_preambles
    assert line.ATResetRspStr == answer
    assert bool(board.at_requests) == bool(answer)
    assert any(e[:3] == ("open", board.device, 9600) for e in port_events) == bool(answer)
    if detect in (1, 2) and not atreset:
        # The detection-mode reset leaves the port open for the detection.
        pulse = port_events.index(("dtr", board.device, True))
        first_write = next(i for i, e in enumerate(port_events) if e[0] == "write")
        assert not [e for e in port_events[pulse:first_write] if e[0] in ("open", "close")]
    mgr = line.tBootDetMgr
    assert mgr.BootDetGetStat() == (Ostrel.BootDetIdleStat if detect == 0 else mgr.tDetSuccessStat)
    assert ports_left_open(port_events) == 0


def test_burn_in_detection_mode_1_with_at_reset(flash_line, pauses, logcap):
    setup, master, line = flash_line(detect=1, reset=1, atreset=AT)
    board = setup.boards[0]
    assert line.Burn(command(master)) == 0
    assert board.flash.read(0, len(setup.bodies["bootloader"])) == setup.bodies["bootloader"]
    assert line.ATResetRspStr == simboard.AT_REPLY
    assert "ATReset finish" in logcap.texts("Thread0", "info")
    assert 2 not in pauses                  # no pause before the agent synchronisation in mode 1


@pytest.mark.parametrize("fields,results,ret,marks", [
    (dict(detect=1, detcnt=3), [0x70, 0], 0, ["clear", 0, 1, "found"]),
    (dict(detect=1, detcnt=3), [0x70, 0x71, 0x72], 0x72, ["clear", 0, 1, 2, "failed"]),
    (dict(detect=1, detcnt=0), [], 0, ["clear"]),
    (dict(detect=2, detcnt=3), [0x70], 0x70, ["clear", 0, "failed"]),
    (dict(detect=7, detcnt=3), [0], 0, ["clear", 0, "found"]),
    (dict(detect=0, detcnt=3), [], 0, []),
    (dict(detect=1, detcnt=3, skipconnect=1), [], 0, []),
    (dict(detect=1, detcnt=1, skipconnect=2), [0], 0, ["clear", 0, "found"]),
    (dict(detect=1, detcnt=3, agent=1), [], 0, []),
])
def test_detection_plan(fields, results, ret, marks, logcap):
    fields = dict(fields)
    line = KitLine(types.SimpleNamespace(detect=fields["detect"]))
    line.SetAgDownloadStatus(fields.pop("agent", 0))
    line.tBootDetMgr = ScriptedMgr(results)
    args = types.SimpleNamespace(atreset="", ser=None, **fields)
    assert line.BootSyncDetSelProc(args) == ret
    assert line.tBootDetMgr.marks == marks
    attempts = len([m for m in marks if isinstance(m, int)])
    cancelled = logcap.texts("Thread0", "info").count("BootSyncDetATReset args.atreset empty, cancel atreset")
    assert cancelled == (attempts if fields["detect"] in (1, 2) else 0)


@pytest.fixture
def at_port_fails(monkeypatch):
    """Opening or closing a port at the AT baud rate raises SerialException."""

    def make(step):
        original = getattr(simboard.PinSerial, step)

        def failing(port):
            if port.baudrate == 9600:
                raise serial.SerialException("%s refused at 9600" % step)
            return original(port)

        monkeypatch.setattr(simboard.PinSerial, step, failing)
        return original

    return make


def test_at_port_not_opening_leaves_the_attempt_at_the_normal_rate(sim_boards, flash_line, at_port_fails, logcap):
    board = sim_boards(boot_high_to_rom=True)
    setup, master, line = flash_line(boards=[board], detect=1, atreset=AT)
    at_port_fails("open")
    assert line.BurnAg(command(master)) == 0
    assert line.ATResetRspStr is None and board.at_requests == []
    assert "\n ATResetOpen:A fatal error occurred: open refused at 9600" in logcap.texts("Thread0", "critical")


def test_at_port_not_closing_ends_the_run(sim_boards, flash_line, at_port_fails, logcap):
    board = sim_boards()
    setup, master, line = flash_line(boards=[board], detect=1, detcnt=3, atreset=AT)
    args = command(master, ser=board.open_port(timeout=0.3), port=board.device)
    close = at_port_fails("close")
    try:
        assert line.BootSyncDetSelProc(args) == Sendral.ComOpenFailErr
        assert line.tBootDetMgr.BootDetGetStat() == line.tBootDetMgr.tDetFailStat
        assert args.ser.baudrate == 9600 and len(board.at_requests) == 1
        assert "BootDetATResetSel fail" in logcap.texts("Thread0", "info")
        assert "\n ATResetClose:A fatal error occurred: close refused at 9600" in logcap.texts("Thread0", "critical")
    finally:
        close(args.ser)


@pytest.mark.parametrize("board_kw,control,code", [
    ({}, {}, 0),
    # Detection settings do not bring an AT reset or the manager into it.
    (dict(boot_high_to_rom=True), dict(detect=1, reset=1, atreset=AT), 0),
    (dict(rom_silent=True), {}, 0x70),
])
def test_detect_command(sim_boards, flash_line, port_events, logcap, board_kw, control, code):
    board = sim_boards(**board_kw)
    setup, master, line = flash_line(boards=[board], **control)
    line.SetAgDownloadStatus(1)
    line.tDLDMgr.SetDLDPara(master)         # the preamble count an earlier command left
    args = command(master)
    assert line.IdleSyncDetect(args) == code
    assert status(line)[:2] == (0, 1)       # forced reset; agent taken as not downloaded
    assert board.mode == "rom" and board.at_requests == []
    assert line.tBootDetMgr.BootDetGetStat() == Ostrel.BootDetIdleStat and line.ATResetRspStr is None
    assert states(line) == {}
    assert not args.ser.is_open and ports_left_open(port_events) == 0
    errors = logcap.texts("Thread0", "error")
    if code == 0:
        assert errors[-1] == "IdleSyncDetect success"
    else:
        assert errors[-2:] == ["DetectTrySync %s failed(0x70)" % board.device, "IdleSyncDetect failed(0x70)"]
