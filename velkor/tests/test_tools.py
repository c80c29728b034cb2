"""Small tools of the top module: FatalError, the command line's converters,
the version and test log lines, the per-thread log writer and the port
listing."""

import threading

import pytest
import serial.tools.list_ports

import Velkor


def test_fatal_error():
    err = Velkor.FatalError("port gone")
    assert isinstance(err, RuntimeError) and str(err) == "port gone" and "%s" % err == "port gone"
    for result, text in [(255, "0xff"), (0, "0x0"), (-16, "-0x10")]:
        err = Velkor.FatalError.WithResult("burn failed", result)
        assert type(err) is Velkor.FatalError and str(err) == "burn failed (result was %s)" % text
    with pytest.raises(Velkor.FatalError, match="^stop$"):
        raise Velkor.FatalError("stop")


def interpreter(text, base):
    """What the interpreter's int() makes of the text."""
    try:
        return int(text, base)
    except ValueError:
        return ValueError


@pytest.mark.parametrize("text", [
    "115200", "0x1C200", "0X1c200", "0o17", "0B101", " -0x_1f ", "+7", "1_000", "0", "00", "0_0", "\t42\n",
    "0115200", "1__0", "_1", "1_", "0x", "0x_", "", " ", "12a", "0x1g", "+ 5", "--1", "0b2", "1 2", "0_x1",
])
def test_arg_auto_int_reads_as_the_interpreter(text):
    want = interpreter(text, 0)
    if want is ValueError:
        with pytest.raises(ValueError):
            Velkor.arg_auto_int(text)
    else:
        assert Velkor.arg_auto_int(text) == want


@pytest.mark.parametrize("text", [
    "FFFFFFFF", "400000", "-1", "0x10", " 0X_ff ", "-0x100000000", "0", "ffff_ffff",
    "0x100000000", "100000000", "123456789abcdef0123", "zz", "", "0x", "1__0", "0b1",
])
def test_string_to_int(text):
    want = interpreter(text, 16)
    if want is ValueError:
        with pytest.raises(ValueError, match="invalid literal"):
            Velkor.StringToInt(text)
    elif want > 0xFFFFFFFF:
        with pytest.raises(ValueError) as exc:
            Velkor.StringToInt(text)
        assert str(exc.value) == text + " large than int32"
    else:
        assert Velkor.StringToInt(text) == want


def test_converters_take_text_only():
    for convert in (Velkor.arg_auto_int, Velkor.StringToInt):
        with pytest.raises(TypeError):
            convert(5)


def test_version_and_test_log(logcap):
    Velkor.version(None)
    Velkor.TestLog("Board0", 12)
    assert logcap.records == [("ZovuzOvo", "info", "1.0"), ("Board0", "info", " lineno: 12 ")]


def test_thread_messages(logcap, monkeypatch):
    msg = Velkor.TopThreadMsg(Velkor.ModName, 0)
    assert msg.strid == ", Thread0[%d]" % threading.get_ident()
    errors = []

    def elsewhere():
        try:
            msg.logWarn("from another thread")
        except Exception as exc:
            errors.append(exc)

    t = threading.Thread(target=elsewhere)
    t.start()
    t.join()
    assert errors == []
    msg.log("claimed")
    msg.logError("")
    msg.logDebug("d")
    suffix = msg.strid
    assert logcap.records == [("ZovuzOvo", "warning", "from another thread" + suffix),
                              ("ZovuzOvo", "info", "claimed" + suffix),
                              ("ZovuzOvo", "error", suffix), ("ZovuzOvo", "debug", "d" + suffix)]
    with pytest.raises(TypeError):
        msg.log(5)

    def no_ident():
        raise RuntimeError("no thread")

    monkeypatch.setattr(threading, "get_ident", no_ident)
    assert Velkor.TopThreadMsg("Board0", 3).strid == ", Thread unknown"


def test_list_com(sim_board, port_events, logcap, tmp_path, monkeypatch):
    busy = str(tmp_path / "ttyGone")
    monkeypatch.setattr(Velkor, "plist", [(sim_board.device, "board", "n/a"), (busy, "gone", "n/a")])
    Velkor.list_com(None)
    assert logcap.texts("ZovuzOvo") == ["----- useful serial port list ------------------------",
                                        "- Port : %s" % sim_board.device, "- Port : %s, busy" % busy, ""]
    assert port_events == [("open", sim_board.device, 115200), ("close", sim_board.device, None)]
    logcap.clear()
    monkeypatch.setattr(Velkor, "plist", [])
    Velkor.list_com(None)
    assert logcap.texts("ZovuzOvo") == ["----- useful serial port list ------------------------",
                                        "No useful port!", ""]


def test_find_com(monkeypatch, logcap):
    class Args:
        port = "/dev/ttyS1"

    found = [("/dev/ttyS0", "", ""), ("/dev/ttyS1", "", "")]
    monkeypatch.setattr(serial.tools.list_ports, "comports", lambda: found)
    assert Velkor.FindCom(Args) == 1
    Args.port = "/dev/TTYS1"
    assert Velkor.FindCom(Args) == 0 and logcap.texts() == []
    found = []
    assert Velkor.FindCom(Args) == 0 and logcap.texts("ZovuzOvo") == ["No useful port!"]
