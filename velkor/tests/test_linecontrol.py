"""LineControl on a simulated board: the pin sequences as the port saw them,
the reset policy row by row, the external reset program, port opening, the
agent baud switch and the command's own port."""

import os
import subprocess
import sys
import threading
import time
import types

import pytest
import serial

import Sendral
import Tundrel
import Velkor


class Line:
    """What a line offers its LineControl: its log module name and its
    agent status (`agent` records every SetAgDownloadStatus)."""

    def __init__(self, lineid=3):
        self.ModName = "Thread%d" % lineid
        self.agent = []

    def SetAgDownloadStatus(self, stat):
        self.agent.append(stat)


def record(port, **fields):
    """A command's record with a closed port object on `port`, made as the
    flash operations make it."""
    ser = serial.Serial(port=None, baudrate=115200, bytesize=8, parity="N", stopbits=1, timeout=0.3)
    ser.port = port
    base = dict(ser=ser, port=port, detect=0, reset=0, externreset="", agbaud=0, msg_waittime=2)
    base.update(fields)
    return types.SimpleNamespace(**base)


def released(dev):
    return [("dtr", dev, False), ("rts", dev, False)]


def pulse(dev, detect):
    """The pins between the open and the close, with their pauses."""
    if detect:
        return [("dtr", dev, True), ("sleep", None, 0.1), ("dtr", dev, False)]
    return [("dtr", dev, True), ("rts", dev, True), ("sleep", None, 0.5), ("dtr", dev, False),
            ("sleep", None, 0.5), ("rts", dev, False)]


@pytest.mark.parametrize("detect,stay,mode", [
    (0, None, "rom"),          # boot pin low across the reset release: the boot ROM
    (0, 1, "rom"),             # the stay-open flag belongs to the detect mode only
    (1, None, "firmware"),     # only the reset pin pulsed: the firmware starts again
    (2, 0, "firmware"),
    (1, 1, "firmware"),        # the port stays open for the boot detection
])
def test_reset_sequences(sim_board, port_events, logcap, detect, stay, mode):
    lc = Velkor.LineControl(Line())
    args = record(sim_board.device, detect=detect)
    if stay is not None:
        args.reset_detect_mod_stay_opened = stay
    del port_events[:]
    assert lc.ResetBoardForce(args, args.ser) == 0
    dev = sim_board.device
    stays = bool(stay) and detect != 0
    assert port_events == released(dev) + [("open", dev, 115200)] + pulse(dev, detect) + \
        ([] if stays else [("close", dev, None)]) + released(dev)
    assert args.ser.is_open == stays
    assert sim_board.boots == ["firmware", "off", mode]
    name = "Reset Pin" if detect else "Normal Mod"
    assert logcap.texts("Thread3", "info") == ["ResetBoard(%s) finish" % name] + \
        (["ResetBoard(Reset Pin) ser stay open"] if stays else [])
    args.ser.close()


@pytest.mark.parametrize("detect", [0, 1])
def test_reset_on_a_port_that_does_not_open(tmp_path, port_events, logcap, detect):
    missing = str(tmp_path / "ttyMissing")
    args = record(missing, detect=detect)
    assert Velkor.LineControl(Line()).ResetBoardForce(args, args.ser) == Sendral.ComOpenFailErr
    assert port_events == released(missing)
    assert logcap.texts("Thread3", "debug") == ["args.ser.port :%s" % missing]
    [critical] = logcap.texts("Thread3", "critical")
    assert critical.startswith("\n A fatal error occurred: ") and missing in critical
    assert not [t for t in logcap.texts("Thread3") if "fail" in t]


@pytest.mark.parametrize("detect", [0, 1])
def test_failure_inside_the_pin_sequence_closes_the_port(sim_board, port_events, logcap, monkeypatch, detect):
    """An interrupt during the pause is a failed reset, not an exception."""
    def interrupted(seconds):
        raise KeyboardInterrupt

    args = record(sim_board.device, detect=detect)
    del port_events[:]
    monkeypatch.setattr(time, "sleep", interrupted)
    assert Velkor.LineControl(Line()).ResetBoardForce(args, args.ser) == Sendral.ComOpenFailErr
    assert not args.ser.is_open and port_events[-1] == ("close", sim_board.device, None)
    name = "Reset Pin" if detect else "Normal Mod"
    assert logcap.texts("Thread3", "info") == ["ResetBoard(%s) fail" % name]


def test_pin_helpers():
    lc = Velkor.LineControl(Line())
    ser = types.SimpleNamespace()
    for val, asserted in [(2, False), (1, False), ("x", False), (0, True), (False, True), (None, True)]:
        lc.SetDTRSignal(ser, val)
        lc.SetRTSSignal(ser, val)
        assert (ser.dtr, ser.rts) == (asserted, asserted), val
    for helper, line, asserted in [("SetRstPinLow", "dtr", True), ("SetRstPinHigh", "dtr", False),
                                   ("SetBootPinLow", "rts", True), ("SetBootPinHigh", "rts", False)]:
        getattr(lc, helper)(ser)
        assert getattr(ser, line) is asserted, helper


def test_construction_and_board_status(logcap):
    lc = Velkor.LineControl(Line(7))
    assert (lc.BoardStatusVar, lc.ModName) == (Velkor.BoardStatusNotReset, "Thread7")
    lc.SetBoardStatus(Velkor.BoardStatusReset)
    assert lc.GetBoardStatus() == Velkor.BoardStatusReset
    assert logcap.texts("Thread7", "debug") == ["SetBoardStatus 1", "GetBoardStatus 1"]


SKIP = "ResetBoard skip for straight download"


@pytest.mark.parametrize("way,reset,skipconnect,before,port_ok,resets,after,agent,message", [
    (1, None, 1, 1, True, True, 1, [], None),        # forced: whatever the record holds
    (0, 0, 1, 0, True, False, 0, [], SKIP),           # straight to the agent
    (0, 0, None, 1, True, False, 1, [], None),        # reset once: already done
    (0, 0, 0, 0, True, True, 1, [], None),            # reset once: not yet done
    (0, 0, 0, 0, False, False, 1, [], None),          # the port would not open: marked reset all the same
    (0, 1, 1, 1, True, True, 1, [0], None),           # every time, the agent gone with it
    (0, 2, 0, 0, True, False, 0, [], SKIP),           # never
])
def test_reset_policy(sim_board, port_events, logcap, tmp_path, way, reset, skipconnect, before, port_ok,
                      resets, after, agent, message):
    line = Line()
    lc = Velkor.LineControl(line)
    lc.BoardStatusVar = before
    args = record(sim_board.device if port_ok else str(tmp_path / "ttyMissing"))
    del args.reset
    for name, value in (("reset", reset), ("skipconnect", skipconnect)):
        if value is not None:
            setattr(args, name, value)
    del port_events[:]
    assert lc.ResetBoard(args, args.ser, way) == 0
    assert sim_board.boots == (["firmware", "off", "rom"] if resets else ["firmware"])
    assert (lc.BoardStatusVar, line.agent) == (after, agent)
    assert logcap.texts("Thread3", "info").count(SKIP) == (message == SKIP)
    if message == SKIP and reset != 0:
        assert port_events == released(args.port)     # lines released on the closed port


# -- the external reset program ------------------------------------------

@pytest.fixture
def extern(sim_board, tmp_path, monkeypatch):
    """The board's reset program configured on a port name with a blank and
    a configuration file in a folder with a blank."""
    alias = tmp_path / "my port"
    alias.symlink_to(sim_board.device)
    cfg = tmp_path / "line cfg" / "config.ini"
    cfg.parent.mkdir()
    cfg.write_text("[config]\n")
    assert Tundrel.SetTopCfgFile(str(cfg)) == 0
    return types.SimpleNamespace(board=sim_board, port=str(alias), cfgfile=str(cfg))


START, FINISH, EXT_SKIP = "ResetBoardExtern start", "ResetBoardExtern finish", \
    "ResetBoardExtern skip for straight download"


@pytest.mark.parametrize("way,reset,skipconnect,before,exit,runs,ret,after,agent,message", [
    (1, 1, 1, 1, 0, True, 0, 1, [0], FINISH),       # forced: runs again on a board marked reset
    (1, 0, 0, 0, 3, True, 3, 0, [], None),          # its exit status, the board status unchanged
    (0, 0, 1, 0, 0, False, 0, 0, [], SKIP),
    (0, 0, 0, 1, 0, False, 0, 1, [], None),
    (0, 0, 0, 0, 0, True, 0, 1, [], FINISH),        # the agent status is the caller's then
    (0, 0, 0, 0, 3, True, 3, 0, [], None),
    (0, 1, 0, 0, 0, False, 0, 0, [], EXT_SKIP),     # every time: not by the program
])
def test_external_reset_policy(extern, port_events, pauses, logcap, way, reset, skipconnect, before, exit,
                               runs, ret, after, agent, message):
    board = extern.board
    board.extern_exit = exit
    line = Line()
    lc = Velkor.LineControl(line)
    lc.BoardStatusVar = before
    args = record(extern.port, reset=reset, skipconnect=skipconnect, externreset=board.reset_command())
    del port_events[:]
    assert lc.ResetBoard(args, args.ser, way) == ret
    assert (lc.BoardStatusVar, line.agent) == (after, agent)
    assert port_events == ([("sleep", None, 0.5)] if runs else []) + released(extern.port)
    info = logcap.texts("Thread3", "info")
    if runs:
        [call] = board.extern_calls
        assert call["argv"][-4:] == ["--portnum", extern.port, "--cfgfile", extern.cfgfile]
        assert board.mode == ("rom" if exit == 0 else "firmware")
        assert info[0] == START
        if ret:
            assert logcap.texts("Thread3", "error") == ["ResetBoardExtern failed, ret = %d" % ret]
    else:
        assert board.extern_calls == [] and board.mode == "firmware"
    assert (message in info) if message else (FINISH not in info and SKIP not in info)


def test_external_reset_without_a_configuration_file(extern, monkeypatch, logcap):
    monkeypatch.setattr(Tundrel, "TopCfgFile", None)
    lc = Velkor.LineControl(Line())
    args = record(extern.port, externreset=extern.board.reset_command())
    assert lc.ResetBoard(args, args.ser, 1) == 0
    [call] = extern.board.extern_calls
    assert call["argv"][-2:] == ["--portnum", extern.port] and call["cfgfile"] is None
    assert "ResetBoardExtern:%s --portnum '%s' " % (extern.board.reset_command(), extern.port) \
        in logcap.texts("Thread3", "info")


class RecordedProgram:
    """subprocess.Popen as the Windows branch of the external reset uses it:
    records the command and ends at once with status 0."""
    commands = []

    def __init__(self, command, **kw):
        self.commands.append((command, kw))
        self.pid, self.returncode = 4242, 0

    def poll(self):
        return 0


def test_external_reset_quoting_for_the_windows_shell(monkeypatch, logcap):
    """On Windows the port name and the configuration path each reach the
    program as one argument in double quotes, cmd.exe's own characters
    included."""
    monkeypatch.setattr(os, "name", "nt")
    monkeypatch.setattr(subprocess, "CREATE_NEW_PROCESS_GROUP", 0x200, raising=False)
    monkeypatch.setattr(subprocess, "Popen", RecordedProgram)
    monkeypatch.setattr(RecordedProgram, "commands", [])
    monkeypatch.setattr(Tundrel, "TopCfgFile", "C:\\R&D lab\\line|2^\\")
    args = record("COM7", externreset="rst.exe --x")
    assert Velkor.LineControl(Line()).ResetBoardExtern(args, args.ser, 1) == 0
    [(command, kw)] = RecordedProgram.commands
    assert command == 'rst.exe --x --portnum "COM7" --cfgfile "C:\\R&D lab\\line|2^\\\\"'
    assert kw == {"shell": True, "creationflags": 0x200}


@pytest.mark.parametrize("limit", [float("inf"), float("nan"), 1e300])
def test_external_reset_with_an_unbounded_time_limit(monkeypatch, limit):
    """A limit no clock can hold waits for the program as long as it runs."""
    monkeypatch.setattr(Velkor, "ExternResetTimeout", limit)
    args = record("/dev/null", externreset="%s -c 'raise SystemExit(3)'" % sys.executable)
    assert Velkor.LineControl(Line()).ResetBoardExtern(args, args.ser, 1) == 3


HANGING = """
import os, subprocess, sys, time
child = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(3600)"])
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %d" % (os.getpid(), child.pid))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
time.sleep(3600)
"""


def gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return True
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"    # killed, not yet collected
    except OSError:
        return True


def test_hung_external_program_is_killed_with_its_children(tmp_path, monkeypatch, logcap):
    script, pids = tmp_path / "hang.py", tmp_path / "pids"
    script.write_text(HANGING)
    monkeypatch.setattr(Velkor, "ExternResetTimeout", 1.5)
    line = Line()
    lc = Velkor.LineControl(line)
    args = record("/dev/null", externreset="%s %s %s" % (sys.executable, script, pids))
    assert lc.ResetBoard(args, args.ser, 1) == 124
    assert (lc.BoardStatusVar, line.agent) == (0, [])
    [timeout, failed] = logcap.texts("Thread3", "error")
    assert "1.5 s" in timeout and failed == "ResetBoardExtern failed, ret = 124"
    pid, child = map(int, pids.read_text().split())
    wait = threading.Event()
    for _ in range(500):
        if gone(pid) and gone(child):
            break
        wait.wait(0.01)
    assert gone(pid) and gone(child)


WAIT_FOR_GO = """
import os, sys, time
open(sys.argv[1] + ".started", "w").close()
while not os.path.exists(sys.argv[1] + ".go"):
    time.sleep(0.01)
"""


def test_external_reset_wait_lets_other_threads_run(tmp_path, monkeypatch):
    """The program ends only when a thread of ours answers it: the wait for
    the program must not hold the GIL."""
    script, flag = tmp_path / "wait.py", str(tmp_path / "flag")
    script.write_text(WAIT_FOR_GO)
    monkeypatch.setattr(Velkor, "ExternResetTimeout", 30)
    args = record("/dev/null", externreset="%s %s %s" % (sys.executable, script, flag))
    errors, stop = [], threading.Event()

    def answer():
        try:
            while not stop.is_set() and not os.path.exists(flag + ".started"):
                stop.wait(0.01)
            open(flag + ".go", "w").close()
        except Exception as exc:
            errors.append(exc)

    t = threading.Thread(target=answer)
    t.start()
    try:
        assert Velkor.LineControl(Line()).ResetBoard(args, args.ser, 1) == 0
    finally:
        stop.set()
        t.join()
    assert errors == []


# -- port opening, agent baud switch, the command's own port -------------

class BrokenPort:
    """A closed port object whose open raises `exc`."""

    def __init__(self, exc):
        self.exc, self.port = exc, "COM9"

    def open(self):
        raise self.exc


@pytest.mark.parametrize("kind", ["opens", "missing", "other", "interrupt", "flushInput", "flush"])
def test_open_ser(sim_board, port_events, logcap, tmp_path, kind):
    if kind == "opens":
        args = record(sim_board.device)
    elif kind in ("flushInput", "flush"):      # the port opens, a later step fails
        args = record(sim_board.device)

        def fail():
            raise serial.SerialException("%s failed" % kind)

        setattr(args.ser, kind, fail)
    elif kind == "missing":
        args = record(str(tmp_path / "ttyMissing"))
    else:
        args = types.SimpleNamespace(ser=BrokenPort(ValueError("bad") if kind == "other" else KeyboardInterrupt()))
    del port_events[:]
    ret = Velkor.LineControl(Line()).OpenSer(args)
    name = args.ser.port
    if kind == "opens":
        assert ret == 0 and args.ser.is_open
        assert port_events == released(name) + [("open", name, 115200)]
        assert sim_board.boots == ["firmware"]
        args.ser.close()
        return
    assert ret == Sendral.ComOpenFailErr
    assert logcap.texts("Thread3", "info") == ["args.ser.port :%s" % name]
    assert logcap.texts("Thread3", "debug") == ["args.ser.port :%s" % name]
    [critical] = logcap.texts("Thread3", "critical")
    if kind == "missing":
        assert critical.startswith("\n A fatal error occurred: ") and name in critical
    elif kind in ("flushInput", "flush"):
        assert critical == "\n A fatal error occurred: %s failed" % kind
        assert not args.ser.is_open and port_events[-2:] == [("open", name, 115200), ("close", name, None)]
    else:
        assert critical == "\n A fatal error occurred"


def test_agent_baud_switch_makes_a_new_port(sim_board, port_events, logcap):
    args = record(sim_board.device, agbaud=921600, msg_waittime=5)
    old = args.ser
    old.open()
    old.step = 1
    old.timeout = 0.01
    del port_events[:]
    assert Velkor.LineControl(Line()).ConfigAgentBaud(args) == 0
    new, dev = args.ser, sim_board.device
    assert new is not old and not old.is_open and new.is_open
    assert (new.port, new.baudrate, new.bytesize, new.parity, new.stopbits, new.timeout) == \
        (dev, 921600, 8, "N", 1, 5)
    assert not hasattr(new, "step")
    assert port_events == [("close", dev, None)] + released(dev) + [("open", dev, 921600)]
    assert sim_board.port_baud() == 921600
    assert logcap.texts("Thread3", "info") == ["agbaud: 921600"]
    new.close()


def test_agent_baud_switch_without_agent_baud_or_port(sim_board, tmp_path, logcap):
    args = record(sim_board.device, agbaud=0)
    old = args.ser
    assert Velkor.LineControl(Line()).ConfigAgentBaud(args) == 0
    assert args.ser is old and logcap.texts("Thread3") == []
    missing = str(tmp_path / "ttyMissing")
    args = record(missing, agbaud=921600)
    assert Velkor.LineControl(Line()).ConfigAgentBaud(args) == Sendral.ComOpenFailErr
    assert args.ser is not old and not args.ser.is_open and args.ser.baudrate == 921600
    assert logcap.texts("Thread3", "debug") == ["args.ser.port :%s" % missing]


@pytest.mark.parametrize("fields,port,error", [
    (dict(cli_flag=1, cli_port="COM2"), "COM2", False),
    (dict(cli_flag=1, cli_port="COM1"), "COM1", False),
    (dict(cli_flag=1, cli_port=""), "COM1", False),
    (dict(cli_flag=0, cli_port="COM2"), "COM1", False),
    (dict(cli_port="COM2"), "COM1", False),
    (dict(cli_flag=1), "COM1", True),
    (dict(cli_flag=1, cli_port="COM2", ser=None), "COM1", True),
])
def test_command_port_override(logcap, fields, port, error):
    args = types.SimpleNamespace(**dict(dict(port="COM1", ser=types.SimpleNamespace(port="COM1")), **fields))
    if args.ser is None:
        del args.ser
    Velkor.LineControl(Line()).ReCfgPortByCli(args)
    assert args.port == port and getattr(args, "ser", types.SimpleNamespace(port="COM1")).port == port
    assert logcap.texts("Thread3", "error") == (["ReCfgPortByCli error, ser not valid "] if error else [])
    assert logcap.texts("Thread3", "debug") == (["ReCfgPortByCli args.ser.port :COM2"] if port == "COM2" else [])
