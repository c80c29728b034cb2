"""The simulated board driven by the modules themselves: Download sends the
agent through the boot ROM and images to the armed agent, Tessil drives the
agent, the reset lines go through PinSerial and the external reset program
runs as a child process. Image records and heads are made by Image."""

import os
import shlex
import signal
import subprocess
import time
import types

import pytest

import Download
import Image
import Sendral
import Tessil

import simboard
import testkit

OBM, DKB = Image.OBMIDENTIFIER, Image.DKBIDENTIFIER
AGBAUD = 921600
SYS_ADDR = 0x80000


class Line:
    ModName = "Thread4"

    def __init__(self, detect=0):
        self.detect = detect

    def GetDetectPara(self):
        return self.detect


def agent_image(folder, agbaud=AGBAUD, imgid=OBM):
    body = bytes((i * 7 + 3) & 0xFF for i in range(3000))
    return testkit.image_record(folder, "agentboot", body, imgid=imgid, agbaud=agbaud)


def system_image(folder):
    body = bytes((i * 13 + i // 251) & 0xFF for i in range(0x10000 + 777))
    return testkit.image_record(folder, "system", body, imgid=DKB, sysburnaddr=SYS_ADDR), body


def cmd(port, **fields):
    return types.SimpleNamespace(**{"ser": port, "LineId": 4, "max_preamble_cnt": 2, **fields})


def normal_reset(port):
    """The pin sequence that starts the board in its boot ROM: the boot pin
    held low across the release of the reset pin."""
    port.dtr = False
    port.rts = False
    port.open()
    port.dtr = True
    port.rts = True
    time.sleep(0.5)
    port.dtr = False
    time.sleep(0.5)
    port.rts = False
    port.close()


def detect_reset(port):
    """Only the reset pin pulsed: the boot pin stays high."""
    port.dtr = False
    port.rts = False
    port.open()
    port.dtr = True
    time.sleep(0.1)
    port.dtr = False
    port.close()


def closed_port(board, baud=115200, timeout=0.3):
    port = board.open_port(baud, timeout)
    port.close()
    return port


@pytest.fixture
def agent_up(sim_boards, tmp_path):
    """A board reset into its boot ROM by the pins, the agent downloaded by
    Download and synchronised by Tessil at the agent baud rate its head asks
    for: make(**board settings) -> (board, port, QRVManage, DLDManage)."""
    def make(**settings):
        board = sim_boards(**settings)
        port = closed_port(board)
        normal_reset(port)
        assert board.mode == "rom"
        port.open()
        dl = Download.DLDManage(Line())
        agent = agent_image(tmp_path)
        dl.DLDStatInit(agent)
        assert dl.TryDownload(port, agent, OBM) == 0
        assert board.settle() and board.mode == "agent" and board.agent.baud == AGBAUD
        port.close()
        port = board.open_port(AGBAUD, timeout=0.3)
        q = Tessil.QRVManage(Line())
        assert q.QRVSyncProcess(cmd(port)) == 0
        board.settle()
        port.reset_input_buffer()
        return board, port, q, dl

    return make


@pytest.mark.parametrize("pace", [False, True])
def test_agent_through_boot_rom_then_memory_commands(agent_up, tmp_path, monkeypatch, pace):
    board, port, q, _ = agent_up(pace=pace)
    monkeypatch.chdir(tmp_path)
    data = bytes(range(256)) * 2 + b"end"
    assert q.QRVMemWr(cmd(port, memaddr=0x900000, memwrf=None, wrdata=data)) == 0
    assert board.flash.read(0x900000, len(data)) == data
    assert q.QRVMemRd(cmd(port, memaddr=0x900000, memlen=len(data) + 4, memrbf="rb.bin")) == 0
    assert (tmp_path / "rb.bin").read_bytes() == data + b"\xff" * 4
    assert q.QRVFlashErase(cmd(port, memaddr=0x900000, memlen=0x1000, erasetype=1)) == 0
    assert board.flash.read(0x900000, len(data)) == b"\xff" * len(data)
    assert board.boots == ["firmware", "off", "rom", "agent"]


@pytest.mark.parametrize("baud,silent", [(115200, False), (AGBAUD, True)])
def test_agent_not_heard(agent_up, baud, silent):
    """At another baud rate than its own the agent hears noise; a silent
    agent answers nothing."""
    board, port, q, _ = agent_up()
    board.agent_silent = silent
    port.close()
    port = board.open_port(baud, timeout=0.2)
    assert Tessil.QRVManage(Line()).QRVSyncProcess(cmd(port, max_preamble_cnt=1)) == Sendral.PreambleNoRspErr
    assert (board.dropped > 0) != silent


def test_agent_rejected_by_the_boot_rom_is_not_started(sim_boards, tmp_path):
    board = sim_boards(start="rom")
    port = board.open_port(timeout=0.3)
    agent = agent_image(tmp_path, imgid=DKB)   # a head for another image type
    dl = Download.DLDManage(Line())
    dl.DLDStatInit(agent)
    assert dl.TryDownload(port, agent, OBM) == 0
    assert board.settle() and board.mode == "rom"


def test_armed_image_burn_lands_in_flash(agent_up, tmp_path):
    board, port, q, dl = agent_up()
    system, body = system_image(tmp_path)
    dl.DLDStatInit(system)
    assert q.QRVBurnOneTrig(cmd(port, imgid=DKB)) == 0
    assert dl.DLDPreSync(port) == 0
    assert dl.TryDownloadForm(port, system, DKB) == 0
    assert q.QRVGetBurnStat(cmd(port)) == 0
    assert board.flash.read(SYS_ADDR, len(body)) == body
    assert board.flash.read(SYS_ADDR + len(body), 4) == b"\xff" * 4


@pytest.mark.parametrize("fault,step,code", [
    (dict(agent_nack=0x42), "trigger", None),
    (dict(reset_marker="agent"), "presync", Sendral.DownloadBreakError),
    (dict(wrong_image=True), "transfer", Sendral.UnknownImageError),
    (dict(burn_status={DKB: 0x5A}), "status", 0x5A),
    ("corrupt body", "status", simboard.BAD_IMAGE_STATUS),
])
def test_armed_burn_faults(agent_up, tmp_path, fault, step, code):
    board, port, q, dl = agent_up(**(fault if isinstance(fault, dict) else {}))
    system, body = system_image(tmp_path)
    if fault == "corrupt body":
        system.data = system.data[:-1] + bytes([system.data[-1] ^ 1])
    dl.DLDStatInit(system)
    steps = [("trigger", lambda: q.QRVBurnOneTrig(cmd(port, imgid=DKB))),
             ("presync", lambda: dl.DLDPreSync(port)),
             ("transfer", lambda: dl.TryDownloadForm(port, system, DKB)),
             ("status", lambda: q.QRVGetBurnStat(cmd(port)))]
    for name, run in steps:
        ret = run()
        if name == step:
            break
        assert ret == 0, name
    if code is None:
        assert ret != 0 and board.agent.nacks[-1] == simboard.REFUSED
    else:
        assert ret == code
    if step != "status":
        assert board.flash.read(SYS_ADDR, 16) == b"\xff" * 16


@pytest.mark.parametrize("refused,arrived", [
    (0, "nothing"),            # the head's done command never gets through
    (1, "head"),               # ... the first body piece's
    (2, "head and part of the body"),
    (None, "all"),
])
@pytest.mark.parametrize("lenient", [False, True])
def test_burn_status_tells_what_arrived(agent_up, tmp_path, refused, arrived, lenient):
    """The armed agent reports a failure unless the head and the whole body
    arrived; with `lenient_burn_status` it reports success whatever
    arrived. The image's transfer is cut short by a done command that the
    line damages five times in a row."""
    damage = None if refused is None else dict(cmd=0x3A, index=refused, times=5)
    board, port, q, dl = agent_up(damage_frame=damage, lenient_burn_status=lenient)
    system, body = system_image(tmp_path)
    dl.DLDStatInit(system)
    assert q.QRVBurnOneTrig(cmd(port, imgid=DKB)) == 0
    assert dl.DLDPreSync(port) == 0
    assert dl.TryDownloadForm(port, system, DKB) == (0 if refused is None else Sendral.MsgMaxCntErr)
    assert board.agent.nacks == [Sendral.CommandIDError] * (0 if refused is None else 5)
    assert len(board.agent.receiver.transfers) == {"nothing": 0, "head": 1, "head and part of the body": 2, "all": 3}[arrived]
    board.settle()
    port.reset_input_buffer()
    assert q.QRVGetBurnStat(cmd(port)) == (0 if lenient or arrived == "all" else simboard.BAD_IMAGE_STATUS)


@pytest.mark.parametrize("boot_high_to_rom,after", [(False, "firmware"), (True, "rom")])
def test_chip_reset_restarts_by_the_boot_pin(agent_up, boot_high_to_rom, after):
    board, port, q, _ = agent_up(boot_high_to_rom=boot_high_to_rom)
    assert q.QRVSysReset(cmd(port)) == 0
    assert board.settle() and board.boots[-1] == after and board.agent.resets == 1


@pytest.mark.parametrize("sequence,boot_high_to_rom,mode", [
    (normal_reset, False, "rom"),
    (detect_reset, False, "firmware"),
    (detect_reset, True, "rom"),
])
def test_pin_resets(sim_boards, port_events, sequence, boot_high_to_rom, mode):
    board = sim_boards(boot_high_to_rom=boot_high_to_rom)
    port = closed_port(board)
    del port_events[:]
    sequence(port)
    assert board.boots == ["firmware", "off", mode]
    dev = board.device
    pulse = [("dtr", dev, True), ("rts", dev, True), ("sleep", None, 0.5), ("dtr", dev, False),
             ("sleep", None, 0.5), ("rts", dev, False)] if sequence is normal_reset else \
            [("dtr", dev, True), ("sleep", None, 0.1), ("dtr", dev, False)]
    assert port_events == [("dtr", dev, False), ("rts", dev, False), ("open", dev, 115200)] + pulse + \
        [("close", dev, None)]


def test_lines_set_while_closed_apply_at_the_next_open(sim_board):
    port = closed_port(sim_board)
    port.dtr = True
    assert sim_board.settle() and sim_board.mode == "firmware"
    port.open()
    assert sim_board.mode == "off"
    port.dtr = False
    assert sim_board.boots == ["firmware", "off", "firmware"]


def test_unwired_board_keeps_running_through_pin_resets(sim_boards):
    board = sim_boards(start="agent", wired=False)
    normal_reset(closed_port(board))
    assert board.boots == ["agent"] and board.mode == "agent"


@pytest.fixture
def alias(sim_board, tmp_path):
    """The board's device under a name with a blank."""
    link = tmp_path / "my port"
    link.symlink_to(sim_board.device)
    return str(link)


def run_reset(board, portnum, cfgfile, **kw):
    command = "%s --portnum %s --cfgfile %s" % (board.reset_command(), shlex.quote(portnum), shlex.quote(cfgfile))
    return subprocess.run(command, shell=True, capture_output=True, text=True, **kw)


@pytest.mark.parametrize("settings,rc,mode", [
    ({}, 0, "rom"),
    (dict(extern_exit=3), 3, "firmware"),
])
def test_external_reset_program(sim_board, alias, tmp_path, settings, rc, mode):
    for k, v in settings.items():
        setattr(sim_board, k, v)
    cfg = str(tmp_path / "line cfg" / "config.ini")
    assert run_reset(sim_board, alias, cfg).returncode == rc
    assert sim_board.mode == mode
    call = sim_board.extern_calls[-1]
    assert (call["portnum"], call["cfgfile"]) == (alias, cfg)


def test_external_reset_program_for_no_board_or_hanging(sim_board, alias, tmp_path):
    missing = run_reset(sim_board, str(tmp_path / "nothing"), "c.ini")
    assert missing.returncode == 2 and "no board" in missing.stderr
    sim_board.extern_hang = True
    proc = subprocess.Popen("%s --portnum %s" % (sim_board.reset_command(), shlex.quote(alias)),
                            shell=True, start_new_session=True)
    try:
        # However slowly the program starts, the board's answer comes once
        # its request has arrived: wait for that, not for a fixed time.
        assert sim_board.wait_extern_calls(1, timeout=30), "the reset program never reached the board"
        assert sim_board.mode == "firmware"
        # Told to hang, it does not end: a short look can only miss a program
        # that wrongly ends, never fail one that hangs.
        with pytest.raises(subprocess.TimeoutExpired):
            proc.wait(timeout=0.3)
        assert sim_board.mode == "firmware" and len(sim_board.extern_calls) == 1
    finally:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


@pytest.mark.parametrize("baud,answered", [(9600, True), (115200, False)])
def test_firmware_answers_the_at_reset_at_its_baud(sim_board, baud, answered):
    port = sim_board.open_port(baud, timeout=0.2)
    port.write(b"at+kwzrst=delay,200\r\nat+kwzrst=delay,200\r\n")
    time.sleep(0.5)
    got = port.read(port.in_waiting)
    assert got == (simboard.AT_REPLY if answered else b"")
    assert sim_board.mode == ("rom" if answered else "firmware")


@pytest.mark.parametrize("start,fault,code", [
    ("rom", {}, 0),
    ("rom", dict(rom_silent=True), 0x70),
    ("rom", dict(reset_marker="rom"), Sendral.DownloadBreakError),
    ("firmware", {}, 0x70),
])
def test_boot_rom_preamble(sim_boards, start, fault, code):
    board = sim_boards(start=start, **fault)
    dl = Download.DLDManage(Line())
    dl.max_preamble_cnt = 0
    assert dl.DetectTrySync(board.open_port(timeout=0.2)) == code


def test_boot_rom_takes_no_frame_before_a_preamble(sim_boards, tmp_path):
    board = sim_boards(start="rom")
    port = board.open_port(timeout=0.2)
    agent = agent_image(tmp_path)
    dl = Download.DLDManage(Line(detect=1))       # the head goes without a preamble
    dl.DLDStatInit(agent)
    assert dl.TryDownload(port, agent, OBM) == Sendral.UartReadWriteTimeOutErr
    assert dl.DetectTrySync(port) == 0
    assert dl.TryDownload(port, agent, OBM) == 0
    assert board.settle() and board.mode == "agent"


def test_an_error_in_the_board_is_raised_by_stop():
    board = simboard.SimBoard(start="rom")
    board._run_rom = lambda: 1 / 0
    board.start()
    assert not board.settle(timeout=0.2)
    with pytest.raises(ZeroDivisionError):
        board.stop()
    assert simboard.board_for(board.device) is None
