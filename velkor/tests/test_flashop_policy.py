"""A line's state and policy questions: the board reset and what it does to
the agent state, the recovery and flag tests, the line number and the
command-line port."""

import types

import pytest
import serial

import Sendral

from flashop_kit import KitLine, command, flash_line, ports_left_open, status  # noqa: F401

NS = types.SimpleNamespace


@pytest.mark.parametrize("fields,recover,text", [
    ({}, 1, "QRVTryRecover enable"),
    (dict(cli_flag=0), 1, "QRVTryRecover enable, cli_flag not set"),
    (dict(cli_flag=1), 0, "QRVTryRecover not allow"),
    (dict(cli_flag=1, qrv_recover_en=0), 0, "QRVTryRecover not allow"),
    (dict(cli_flag=1, qrv_recover_en=1), 1, "QRVTryRecover configured"),
])
def test_recovery_policy(fields, recover, text, logcap):
    line = KitLine(NS(detect=0))
    assert line.GetQRVTryRecover(NS(**fields)) == recover
    assert logcap.texts("Thread0") == [text]


@pytest.mark.parametrize("fields,cli_flag,skip", [
    ({}, 0, 0),
    (dict(cli_flag=2, skipconnect=0), 0, 0),
    (dict(cli_flag=1, skipconnect=5), 1, 1),
])
def test_flag_tests(fields, cli_flag, skip):
    line = KitLine(NS(detect=0))
    assert (line.GetCliFlag(NS(**fields)), line.GetCliSkipConnect(NS(**fields))) == (cli_flag, skip)


# Before the reset: agent status 1 and agent synchronisation 1; `marked`: the
# board is marked reset. After: (agent, board, synchronisation), and what
# reset the board: its pins, the external program or nothing.
@pytest.mark.parametrize("control,way,marked,ret,after,ran", [
    (dict(reset=0), 0, 1, 0, (1, 1, 1), None),        # already reset: the agent goes on
    (dict(reset=0), 0, 0, 0, (0, 1, 0), "pins"),      # first reset of the board
    (dict(reset=1), 0, 1, 0, (0, 1, 1), "pins"),      # reset at every command
    (dict(reset=2), 0, 1, 0, (1, 1, 1), None),
    (dict(reset=2), 1, 1, 0, (0, 1, 0), "pins"),      # forced
    (dict(reset=1, externreset=True), 0, 1, 0, (1, 1, 1), None),
    (dict(reset=0, externreset=True, extern_exit=3), 1, 0, 3, (0, 0, 0), "extern"),
])
def test_board_reset_and_the_agent_state(sim_boards, flash_line, port_events, control, way, marked, ret, after,
                                         ran):
    control = dict(control)
    board = sim_boards(extern_exit=control.pop("extern_exit", 0))
    if control.get("externreset"):
        control["externreset"] = board.reset_command()
    setup, master, line = flash_line(boards=[board], **control)
    line.SetAgDownloadStatus(1)
    line.tQRVMgr.SetSyncStat(1)
    line.tLineControl.SetBoardStatus(marked)
    args = command(master)
    args.ser = serial.Serial(port=None, baudrate=115200, timeout=2)
    args.ser.port = board.device
    assert line.FlashOpResetBoard(args, None, way) == ret
    assert status(line) == after
    assert any(e[0] == "dtr" and e[2] for e in port_events) == (ran == "pins")
    assert bool(board.extern_calls) == (ran == "extern")
    assert ports_left_open(port_events) == 0


@pytest.mark.parametrize("method,fields,text", [
    ("Burn", {}, "Burn Failed(0x%x)"),
    ("Burn", dict(LineId=-1), "Burn Failed(0x%x)"),       # never the port at the end of the list
    ("BurnOne", dict(imgtype="bootloader", blskip=1), "Burn Failed(0x%x)"),
    ("BurnAg", {}, "Burn Failed(0x%x)"),
    ("MemRead", {}, "Burn Failed(0x%x)"),
    ("IdleSyncDetect", {}, "IdleSyncDetect Failed(0x%x)"),
])
def test_line_number_past_the_configured_ports(flash_line, port_events, logcap, method, fields, text):
    setup, master, line = flash_line()
    assert len(master.lineconfig.tLineList) == 1
    assert getattr(line, method)(command(master, lineid=1, **fields)) == Sendral.ComOpenFailErr
    assert logcap.texts("Thread0", "error") == [text % Sendral.ComOpenFailErr]
    assert port_events == [] and line.snaps == [] and status(line) == (0, 0, 0)


def test_command_line_port_replaces_the_configured_one(sim_boards, flash_line):
    configured, given = sim_boards(), sim_boards()
    setup, master, line = flash_line(boards=[configured])
    args = command(master, cli_flag=1, cli_port=given.device)
    assert line.Burn(args) == 0
    body = setup.bodies["system"]
    assert given.flash.read(0x80000, len(body)) == body
    assert configured.boots == ["firmware"] and args.port == given.device
