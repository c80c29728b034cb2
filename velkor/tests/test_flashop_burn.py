"""The burn sequences of a line on a simulated board: "burn", "burnone" and
"burnag" from images and heads made by Image, what they leave behind, and
how each failure ends."""

import threading

import pytest

import Download
import Image
import Sendral

from flashop_kit import (OK, SKIP, BareLine, KitLine, assert_in_flash, command, flash_line,  # noqa: F401
                         ports_left_open, states, status)

AGBAUD = 921600
SYS_ADDR = 0x80000


def reset_pulses(events):
    return [e for e in events if e[0] == "dtr" and e[2]]


def test_burn_then_a_second_burn_under_reset_policy_0(flash_line, port_events, pauses, logcap):
    setup, master, line = flash_line()
    board = setup.boards[0]
    args = command(master, agskip=1)      # the configuration's agskip is not what decides

    assert line.Burn(args) == 0
    assert_in_flash(board, setup, "bootloader", "system")
    assert states(line) == {"agentboot": OK, "bootloader": OK, "system": OK}
    assert status(line) == (1, 1, 1)
    assert args.agskip == 0 and line.snaps == ["burn"]
    assert line.calls.count("ImageLock") == line.calls.count("ImageUnLock") == 3
    # The agent runs at its own rate, reached through a new port object.
    assert board.boots == ["firmware", "off", "rom", "agent"] and board.agent.baud == AGBAUD
    assert args.ser.baudrate == AGBAUD and not args.ser.is_open
    opens = [e[2] for e in port_events if e[0] == "open"]
    assert opens[0] == 115200 and opens[-1] == AGBAUD
    assert not [e for e in port_events if e[0] == "baud"]          # no port changed its rate
    assert ports_left_open(port_events) == 0
    assert 2 in pauses                     # before the agent synchronisation
    assert logcap.texts("Thread0", "info")[-1] == "Burn OK!"

    # The agent still runs: no reset, no detection, no agent download.
    board.flash.erase(0, 0x100000)
    del port_events[:]
    first_port = args.ser
    args = command(master)
    assert line.Burn(args) == 0
    assert reset_pulses(port_events) == [] and board.boots.count("agent") == 1
    assert args.ser is not first_port
    assert states(line) == {"agentboot": SKIP, "bootloader": OK, "system": OK}
    assert_in_flash(board, setup, "bootloader", "system")
    assert status(line) == (1, 1, 1) and ports_left_open(port_events) == 0


def test_burn_without_agent_baud_stays_at_the_boot_rom_rate(flash_line, port_events):
    setup, master, line = flash_line()
    args = command(master, agbaud=0)       # the configuration never gives 0
    assert line.Burn(args) == 0
    assert_in_flash(setup.boards[0], setup, "bootloader", "system")
    assert [e[2] for e in port_events if e[0] == "open"] == [115200, 115200]   # reset, then the burn


def test_burnone_of_a_flex_image(flash_line, port_events):
    setup, master, line = flash_line(flex=(1,))
    args = command(master, imgtype="flexfile1")
    assert line.BurnOne(args) == 0
    board = setup.boards[0]
    assert_in_flash(board, setup, "flexfile1")
    assert board.flash.read(0, 16) == b"\xff" * 16          # nothing else burned
    assert states(line) == {"agentboot": OK, "flexfile1": OK}
    assert args.imgid == Image.FLEXIDENTIFIER and args.burnaddr == setup.burnaddr["flexfile1"]
    assert line.snaps == ["burnone"] and ports_left_open(port_events) == 0


def test_burnone_of_a_skipped_bootloader_touches_no_board(flash_line, port_events, logcap):
    setup, master, line = flash_line()
    assert line.BurnOne(command(master, imgtype="bootloader", blskip=1)) == 0
    assert states(line) == {"bootloader": SKIP}
    assert line.snaps == ["burnone"] and status(line) == (0, 0, 0)
    assert not [e for e in port_events if e[0] == "open"]
    assert logcap.texts("Thread0", "info")[-1] == "TryDownload skip"


@pytest.mark.parametrize("line_cls", [KitLine, BareLine])
def test_burnag_leaves_the_agent_running(flash_line, port_events, logcap, line_cls):
    setup, master, line = flash_line(line_cls=line_cls)
    board = setup.boards[0]
    args = command(master)
    assert line.BurnAg(args) == 0
    assert board.settle()                  # the boot ROM starts the agent after its last answer
    assert board.mode == "agent" and board.agent.preambles == 0     # not synchronised
    assert states(line) == {"agentboot": OK}
    assert status(line) == (1, 1, 0)
    assert ports_left_open(port_events) == 0
    errors = logcap.texts("Thread0", "error")
    if line_cls is KitLine:
        assert line.snaps == [] and errors == []
    else:
        # Without the hooks the agent head is made without the image lock.
        assert errors == ["CallChildImageLock fail", "CallChildImageUnLock fail"]


def test_burnag_with_detection_after_an_external_reset(flash_line, port_events, sim_boards):
    """The external reset program leaves the port closed; the agent-only burn
    opens it for the detection, finds the boot ROM and downloads the agent."""
    board = sim_boards()
    setup, master, line = flash_line(boards=[board], detect=1, detcnt=1, externreset=board.reset_command())
    assert line.BurnAg(command(master)) == 0
    assert board.settle() and board.extern_calls and board.mode == "agent"
    assert states(line) == {"agentboot": OK}
    assert ports_left_open(port_events) == 0


def test_two_lines_burn_in_parallel(line_setup, standin_pl):
    setup = line_setup(lines=2)
    master = setup.load()
    lines = [KitLine(master, i) for i in range(2)]
    results, errors = {}, []

    def run(i):
        try:
            results[i] = lines[i].Burn(command(master, i))
        except BaseException as exc:  # collected, asserted below
            errors.append(exc)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert errors == [] and results == {0: 0, 1: 0}
    for board in setup.boards:
        assert_in_flash(board, setup, "bootloader", "system")


DKB = Image.DKBIDENTIFIER
FAILURES = [
    # board fault, control options, result, status records, (agent, board), log line
    pytest.param(dict(rom_silent=True), {}, Download.PreambleNoRspErr,
                 {"agentboot": (Sendral.gdldfailsynfail, Download.PreambleNoRspErr)}, (0, 0),
                 "DownloadAgent failed(0x%x)", id="boot-rom-silent"),
    pytest.param(dict(agent_silent=True), {}, Sendral.AgentBootSyncErr, {"agentboot": OK}, (0, 0),
                 "QRVSyncDetect failed(0x%x)" % Sendral.PreambleNoRspErr, id="agent-silent"),
    pytest.param(dict(wrong_image=True), {}, Sendral.UnknownImageError,
                 {"agentboot": OK, "bootloader": (Sendral.gdldfailsyning, 0)}, (1, 1),
                 "Burn Failed(0x%x)", id="wrong-image"),
    pytest.param(dict(burn_status={DKB: 0x5A}), {}, 0x5A,
                 {"agentboot": OK, "bootloader": OK, "system": (Sendral.gdldfail, 0x5A)}, (1, 1),
                 "TryDownload QRVGetBurnStat failed(0x%x)", id="system-burn-status"),
    pytest.param(dict(agent_nack=0x42), {}, 1,
                 {"agentboot": OK, "bootloader": (Sendral.gdldfailsyning, 0)}, (1, 1),
                 "QRVBurnOneTrig failed(0x%x)", id="burn-trigger-nack"),
    pytest.param(dict(extern_exit=3), dict(externreset=True), 3, {}, (0, 0),
                 "Burn Failed(0x%x)", id="external-reset-fails"),
]


@pytest.mark.parametrize("fault,control,code,records,agent_board,line_text", FAILURES)
def test_burn_failures(sim_boards, flash_line, port_events, logcap, fault, control, code, records,
                       agent_board, line_text):
    board = sim_boards(**fault)
    if control.get("externreset"):
        control = dict(control, externreset=board.reset_command())
    setup, master, line = flash_line(boards=[board], **control)
    args = command(master)
    assert line.Burn(args) == code
    assert states(line) == records
    assert status(line)[:2] == agent_board
    assert (line_text % code if "%" in line_text else line_text) in logcap.texts("Thread0", "error")
    assert not args.ser.is_open and ports_left_open(port_events) == 0
    if control:
        assert not [e for e in port_events if e[0] == "open"]
    if fault.get("wrong_image") or fault.get("agent_nack"):
        assert board.flash.read(0, 16) == b"\xff" * 16


@pytest.mark.parametrize("oxbpkg,snaps", [(0, ["burnone"]), (1, ["burnone", "burnone"])])
def test_burnone_of_the_bootloader_snapshots_again_with_the_patch_package(flash_line, oxbpkg, snaps):
    setup, master, line = flash_line()
    assert line.BurnOne(command(master, imgtype="bootloader", oxbpkg=oxbpkg)) == 0
    assert_in_flash(setup.boards[0], setup, "bootloader")
    assert line.snaps == snaps
