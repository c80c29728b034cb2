"""The agent service commands on a simulated board: the connect sequence
leaves the port open for each command's one agent operation; the chip reset
and its refusal; the efuse dump; failed connects."""

import pytest

import Calvex
import Sendral

from flashop_kit import OK, SKIP, command, flash_line, ports_left_open, states, status  # noqa: F401

ADDR = 0x900000
DATA = bytes(range(256)) + b"tail"
FUSES = bytes([0x11, 0, 0, 0x80] + [0] * (Calvex.EFuseReadRspCellLen - 4))


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """Files the commands name relatively land in tmp_path."""
    monkeypatch.chdir(tmp_path)
    (tmp_path / "fuses.bin").write_bytes(FUSES)
    return tmp_path


@pytest.mark.parametrize("method,fields,effect", [
    ("MemWrite", dict(memaddr=ADDR + 0x1000, memwrf=None, wrdata=DATA),
     lambda board, d: board.flash.read(ADDR + 0x1000, len(DATA)) == DATA),
    ("MemRead", dict(memaddr=ADDR, memlen=len(DATA), memrbf="rb.bin"),
     lambda board, d: (d / "rb.bin").read_bytes() == DATA),
    ("FlashErase", dict(memaddr=ADDR, memlen=0x1000, erasetype=1),
     lambda board, d: board.flash.read(ADDR, len(DATA)) == b"\xff" * len(DATA)),
    ("EfuseRead", dict(efuserbf="ef.bin"),
     lambda board, d: (d / "line0_ef.bin").read_bytes() == board.efuse),
    ("EfuseBurn", dict(efusebin="fuses.bin"),
     lambda board, d: board.efuse == FUSES),
    ("SysReset", dict(cli_flag=1),
     lambda board, d: board.agent.resets == 1 and board.boots[-1] == "firmware"),
])
def test_service_command_leaves_the_port_open(flash_line, workdir, port_events, pauses, method, fields, effect):
    setup, master, line = flash_line()
    board = setup.boards[0]
    board.flash.write(ADDR, DATA)
    args = command(master, **fields)
    try:
        assert getattr(line, method)(args) == 0
        assert board.settle() and effect(board, workdir)
        assert args.ser.is_open and args.ser.baudrate == 921600
        assert ports_left_open(port_events) == 1
        assert 2 not in pauses      # the agent is synchronised at once after its download
    finally:
        args.ser.close()       # the command entry drops the record and its port
    assert states(line) == {"agentboot": OK}
    # A chip reset starts the board and the agent over.
    assert status(line) == ((0, 0, 0) if method == "SysReset" else (1, 1, 1))


def test_second_command_goes_on_with_the_running_agent(flash_line, workdir, port_events):
    setup, master, line = flash_line()
    board = setup.boards[0]
    first = command(master, memaddr=ADDR, memwrf=None, wrdata=DATA)
    assert line.MemWrite(first) == 0
    first.ser.close()
    del port_events[:]
    args = command(master, memaddr=ADDR, memlen=len(DATA), memrbf="rb.bin")
    assert line.MemRead(args) == 0
    args.ser.close()
    assert not [e for e in port_events if e[0] == "dtr" and e[2]]        # no reset
    assert board.boots.count("agent") == 1 and states(line) == {"agentboot": SKIP}
    assert (workdir / "rb.bin").read_bytes() == DATA


def test_chip_reset_is_refused_until_an_agent_runs(flash_line, port_events, logcap):
    setup, master, line = flash_line()
    assert line.SysReset(command(master)) == Sendral.AgNotSyncInvRstErr
    assert port_events == [] and status(line) == (0, 0, 0)
    assert logcap.texts("Thread0", "error") == ["sysreset does need when not sync yet "]

    args = command(master, memaddr=ADDR, memwrf=None, wrdata=DATA)
    assert line.MemWrite(args) == 0
    args.ser.close()
    args = command(master)
    assert line.SysReset(args) == 0          # the agent runs now
    args.ser.close()
    assert status(line) == (0, 0, 0)
    assert line.SysReset(command(master)) == Sendral.AgNotSyncInvRstErr


def test_efuse_dump_touches_no_port(flash_line, workdir, port_events, logcap):
    setup, master, line = flash_line()
    assert line.EfuseDump(command(master, efusebin="fuses.bin")) == 0
    assert "EFuse word 0: 0x80000011" in logcap.texts("Thread0")
    assert line.EfuseDump(command(master, efusebin="missing.bin")) == Sendral.FileNotExistErr
    assert port_events == []


@pytest.mark.parametrize("fault,code,errors", [
    (dict(extern_exit=3), 3, ["TryConnect failed(0x3)"]),
    (dict(agent_silent=True), Sendral.AgentBootSyncErr,
     ["QRVSyncProcess failed(0x%x)" % Sendral.PreambleNoRspErr, "QRVSyncProcess failed(0x%x)" % Sendral.AgentBootSyncErr]),
])
def test_failed_connect_ends_the_command(sim_boards, flash_line, workdir, port_events, logcap, fault, code, errors):
    board = sim_boards(**fault)
    control = dict(externreset=board.reset_command()) if "extern_exit" in fault else {}
    setup, master, line = flash_line(boards=[board], **control)
    args = command(master, efuserbf="ef.bin")
    assert line.EfuseRead(args) == code
    assert not (workdir / "line0_ef.bin").exists()
    assert logcap.texts("Thread0", "error")[-len(errors):] == errors
    assert not args.ser.is_open and ports_left_open(port_events) == 0
    if "agent_silent" in fault:
        assert "Agentboot connection break" in logcap.texts("Thread0", "warning")
        assert status(line) == (0, 0, 0)
