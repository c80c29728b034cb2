"""The host command entry do_main: its head, the configuration load, the
ten line commands (claim, line checks, reports, exceptions, release) and the
offline commands."""

import configparser
import os
import shutil
import sys
import threading
import types

import pytest

import Sendral
import simline
import Velkor

NOLINE = 4294967295


def rec(**fields):
    return types.SimpleNamespace(**fields)


def zovuz(logcap, level=None):
    return logcap.texts("ZovuzOvo", level)


def tail(lineid):
    return ", Thread%d[%d]" % (lineid, threading.get_ident())


@pytest.fixture
def loaded(line_setup):
    """A loaded configuration of two lines on simulated boards."""
    setup = line_setup(lines=2)
    cmd = rec()
    Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile))
    assert Velkor.do_main("loadpara", cmd) == 0
    setup.cmd = cmd
    return setup


def on_line(lineid, method, result=0):
    """Replaces the line's operation `method` by one that records the
    command's record and gives `result` (or raises it)."""
    line = Velkor.tProductLine.GetLineById(lineid)
    seen = []

    def op(args):
        seen.append(args)
        assert line.IsBusy() and Velkor.tProductLine.GetPLStat() == 1
        if isinstance(result, BaseException):
            raise result
        return result

    setattr(line, method, op)
    return seen


@pytest.mark.parametrize("cmd", ["BURN", "", "burn ", "reload", None])
def test_unknown_command_does_nothing(fresh_product_line, logcap, cmd):
    cmdargs = rec()
    assert Velkor.do_main(cmd, cmdargs) == 0
    assert cmdargs.lineid == NOLINE
    assert zovuz(logcap) == [] and fresh_product_line.FlashLineList == []


def test_arguments_of_do_main():
    with pytest.raises(TypeError):
        Velkor.do_main("burn")
    assert Velkor.do_main(cmd="nothing", cmdargs=rec(lineid=1)) == 0


def test_line_command_before_any_load_is_an_error_that_holds_nothing(fresh_product_line, line_setup):
    with pytest.raises(Exception):
        Velkor.do_main("burn", rec(lineid=0))
    assert fresh_product_line.FlashLineList == []
    assert not Velkor.tGlobalLock.locked() and not fresh_product_line.tPLLock.locked()
    setup = line_setup()
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


def test_loadpara_hands_back_its_own_copy(fresh_product_line, loaded, logcap):
    cmd = loaded.cmd
    master = fresh_product_line.args
    assert cmd.lineconfig is not master.lineconfig and cmd.lineconfig.linenum == 2
    assert cmd.detect == master.detect == 0
    cmd.lineconfig.linenum = 9
    assert master.lineconfig.linenum == 2
    assert [r.imgtype for r in Velkor.imglist] == ["agentboot", "bootloader", "system"]


def test_failed_load_returns_its_code_and_line_commands_then_fail(fresh_product_line, loaded, tmp_path):
    table = Velkor.imglist
    (tmp_path / "gone.ini").write_text("[config]\n")
    Velkor.do_main("setcfgfile", rec(cfgfile=str(tmp_path / "gone.ini")))
    os.unlink(tmp_path / "gone.ini")
    cmd = rec()
    assert Velkor.do_main("loadpara", cmd) not in (0, None)
    assert not hasattr(cmd, "lineconfig") and Velkor.imglist is table
    with pytest.raises(Velkor.FatalError, match="last configuration load failed"):
        Velkor.do_main("burn", rec(lineid=0))
    assert fresh_product_line.FlashLineList == []
    Velkor.do_main("setcfgfile", rec(cfgfile=loaded.cfgfile))  # a good load makes them work again
    assert Velkor.do_main("loadpara", rec()) == 0
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


SYSTEM_ADDR_REFUSED = ("invalid config, [system] burnaddr = %s: the burn address is a decimal number "
                       "from 0 to 4294967295")


@pytest.mark.parametrize("text, addr", [
    (None, 0),                    # absent: 0
    ("0", 0),
    ("524288", 0x80000),
    ("+524_288", 0x80000),
    ("4294967295", 0xFFFFFFFF),
    ("4294967296", None),         # past 32 bits: read before as 0
    ("4295491584", None),         # 2**32 + 524288: read before as 524288
    ("-1", None),                 # read before as 4294967295
    ("0x100000", None),           # hexadecimal, as the flex sections take it: read before as 0
    ("100000h", None),
    ("abc", None),
    ("", None),
    ("5%", None),                 # the reader's interpolation fails
])
def test_a_system_burn_address_reads_as_written_or_the_load_is_refused(fresh_product_line, line_setup, sim_board,
                                                                       logcap, text, addr):
    """[system] burnaddr is taken only as the decimal address it is written
    as. Any other present text refuses "loadpara" with FileCheckErr and one
    error line naming the key and the text; the master record of an earlier
    load is gone, so a burn after it burns nothing. Before, such a text was
    read as 0 (or its low 32 bits) and the burn wrote the system image over
    the bootloader with the result 0."""
    setup = line_setup(boards=[sim_board])
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    logcap.clear()
    setup.write_system_burnaddr(text)
    cmd = rec()
    ret = Velkor.do_main("loadpara", cmd)
    errors = logcap.texts("Para", "error")
    if addr is not None:
        assert (ret, errors) == (0, [])
        assert fresh_product_line.args.sysburnaddr == addr
        assert [r.burnaddr for r in Velkor.imglist if r.imgtype == "system"] == [addr]
        return
    assert ret == Sendral.FileCheckErr and not hasattr(cmd, "lineconfig")
    assert errors == [SYSTEM_ADDR_REFUSED % text, "LoadParaToArgs failed 0x32  "]
    assert "CfgGetOpt except:section[system] and option[burnaddr]" not in logcap.texts("Para")
    boots = list(sim_board.boots)
    with pytest.raises(Velkor.FatalError, match="last configuration load failed"):
        Velkor.do_main("burn", rec(lineid=0))
    assert sim_board.boots == boots and sim_board.extern_calls == []
    assert sim_board.flash.read(0, 0x100000) == b"\xff" * 0x100000


@pytest.mark.parametrize("fields, code", [
    ({}, "LineNoNumError"),
    ({"lineid": 2}, "LineNoNumError"),
    ({"lineid": -1}, "LineNoNumError"),
    ({"lineid": 1}, None),
])
def test_line_number_check(fresh_product_line, loaded, logcap, fields, code):
    cmd = rec(**fields)
    if code is None:
        on_line(1, "Burn")
    expected = 0 if code is None else getattr(Sendral, code)
    assert Velkor.do_main("burn", cmd) == expected
    if code:
        assert zovuz(logcap, "error") == ["burn failed, ret=0x%08x" % expected + tail(cmd.lineid)]
        assert fresh_product_line.FlashLineList == []
    assert zovuz(logcap, "info")[-1] == "do_main: cmd burn" + tail(cmd.lineid)


# (command, command-record fields, the line's operation, its success text)
LINE_COMMANDS = [
    ("burn", {}, "Burn", None, "burn"),
    ("burnone", {"imgtype": "flexfile1"}, "BurnOne", None, "burn"),
    ("burnag", {}, "BurnAg", None, "burn"),
    ("detect", {}, "IdleSyncDetect", None, "detect"),
    ("efuseread", {"efuserbf": "rb.bin"}, "EfuseRead", None, "efuseread"),
    ("efuseburn", {"efusebin": "e.bin"}, "EfuseBurn", None, "efuseburn"),
    ("memread", {"memaddr": 0x100, "memlen": 4, "memrbf": "m.bin"}, "MemRead", "memread finish", "memread"),
    ("memwrite", {"memaddr": 0x100, "wrdata": b"ab", "memwrf": None}, "MemWrite", "memwrite finish", "memwrite"),
    ("flasherase", {"memaddr": 0, "memlen": 0x1000}, "FlashErase", "flasherase finish", "flasherase"),
    ("sysreset", {}, "SysReset", "sysreset finish", "sysreset"),
]


@pytest.mark.parametrize("cmd, fields, method, success, report", LINE_COMMANDS)
@pytest.mark.parametrize("result", [0, 0x55])
def test_line_command_runs_its_operation_on_a_claimed_line(fresh_product_line, loaded, logcap, cmd, fields, method,
                                                           success, report, result):
    seen = on_line(1, method, result)
    cmdargs = rec(lineid=1, reset=2, skipconnect=1, unrelated="x", **fields)
    assert Velkor.do_main(cmd, cmdargs) == result
    (args,) = seen
    assert args is not fresh_product_line.args and args.LineId == 1
    assert {f: getattr(args, f) for f in fields} == fields
    assert (args.reset, args.skipconnect, hasattr(args, "unrelated")) == (2, 1, False)
    assert fresh_product_line.args.reset != 2  # the master record keeps its own
    texts = ["do_main: cmd " + cmd]
    if result:
        texts.append("%s failed, ret=0x00000055" % report)
    elif success:
        texts.append(success)
    assert zovuz(logcap) == [t + tail(1) for t in texts]
    assert fresh_product_line.GetPLStat() == 0 and not Velkor.tProductLine.GetLineById(1).IsBusy()


def test_memread_takes_the_block_read_switch_only_when_given(fresh_product_line, loaded):
    seen = on_line(0, "MemRead")
    base = dict(lineid=0, memaddr=0, memlen=4, memrbf="m.bin")
    Velkor.do_main("memread", rec(**base))
    Velkor.do_main("memread", rec(flhstep64k=1, **base))
    assert not hasattr(seen[0], "flhstep64k") and seen[1].flhstep64k == 1


def test_missing_command_field_is_raised_before_the_line_is_touched(fresh_product_line, loaded):
    with pytest.raises(AttributeError):
        Velkor.do_main("burnone", rec(lineid=0))
    assert fresh_product_line.FlashLineList == [] and fresh_product_line.GetPLStat() == 0


@pytest.mark.parametrize("cmd, method, exc, printed, critical", [
    ("burn", "Burn", RuntimeError("port gone"), "", []),
    ("memread", "MemRead", ValueError("bad"), "", []),
    ("burnag", "BurnAg", ValueError("bad value"), "bad value\n", []),
    ("detect", "IdleSyncDetect", Velkor.FatalError("no chip"), "", ["\n A fatal error occurred: no chip"]),
    ("detect", "IdleSyncDetect", KeyboardInterrupt(), "", []),
])
def test_exception_in_the_operation_becomes_LineExceptError(fresh_product_line, loaded, logcap, capsys, cmd,
                                                            method, exc, printed, critical):
    on_line(0, method, exc)
    cmdargs = rec(lineid=0, memaddr=0, memlen=4, memrbf="m.bin")
    assert Velkor.do_main(cmd, cmdargs) == Sendral.LineExceptError
    assert capsys.readouterr().out == printed
    assert zovuz(logcap, "critical") == critical
    report = "burn" if cmd.startswith("burn") else cmd
    excepted = [] if printed or critical else ["%s except, ret=0x%08x" % (report, Sendral.LineExceptError) + tail(0)]
    assert zovuz(logcap, "error") == excepted
    # Released: the next command on the line is served.
    on_line(0, method, 0)
    assert Velkor.do_main(cmd, cmdargs) == 0


class PortNotClosing:
    """A port object whose close raises `error` (by default as a port whose
    device went away)."""

    def __init__(self, error=None, port="/dev/ttyGONE"):
        self.error = error if error is not None else OSError(5, "Input/output error")
        self.port = port

    def close(self):
        raise self.error


class Unprintable(OSError):
    """An error whose text cannot be made: its str() raises `exc`."""

    def __init__(self, exc):
        super().__init__()
        self.exc = exc

    def __str__(self):
        raise self.exc


@pytest.mark.parametrize("result", [0, 0x55, RuntimeError("port gone")])
def test_a_port_that_fails_to_close_leaves_the_result_and_frees_the_line(fresh_product_line, loaded, logcap, result):
    line = fresh_product_line.GetLineById(0)

    def burn(args):
        args.ser = PortNotClosing()
        if isinstance(result, BaseException):
            raise result
        return result

    line.Burn = burn
    expected = Sendral.LineExceptError if isinstance(result, BaseException) else result
    assert Velkor.do_main("burn", rec(lineid=0)) == expected
    assert zovuz(logcap, "error")[-1] == "burn: port /dev/ttyGONE not closed: [Errno 5] Input/output error" + tail(0)
    assert fresh_product_line.GetPLStat() == 0 and not line.IsBusy()
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


def burn_leaving(line, port, result):
    """The line's burn leaves `port` as the command's port and gives `result`
    (or raises it)."""

    def burn(args):
        args.ser = port
        if isinstance(result, BaseException):
            raise result
        return result

    line.Burn = burn


@pytest.mark.parametrize("port, logged", [
    pytest.param(PortNotClosing(Unprintable(RuntimeError("no text"))),
                 "burn: port /dev/ttyGONE not closed: <Unprintable: str() failed>", id="error-text"),
    pytest.param(PortNotClosing(port=Unprintable(ValueError("no name"))),
                 "burn: port <Unprintable: str() failed> not closed: [Errno 5] Input/output error", id="port-name"),
    # A name that is not UTF-8, as os.fsdecode gives it, is written with its
    # byte escaped.
    pytest.param(PortNotClosing(port="/dev/tty\udce9"),
                 "burn: port /dev/tty\\xe9 not closed: [Errno 5] Input/output error", id="name-not-utf8"),
])
@pytest.mark.parametrize("result", [0, 0x55, RuntimeError("port gone")])
def test_a_close_failure_that_cannot_be_told_leaves_the_result_and_frees_the_line(fresh_product_line, loaded,
                                                                                  logcap, port, logged, result):
    """The report of a port that fails to close cannot make its
    text; the line says what it can, the command's result stands and the
    line is free."""
    line = fresh_product_line.GetLineById(0)
    burn_leaving(line, port, result)
    expected = Sendral.LineExceptError if isinstance(result, BaseException) else result
    assert Velkor.do_main("burn", rec(lineid=0)) == expected
    assert zovuz(logcap, "error")[-1] == logged + tail(0)
    assert fresh_product_line.GetPLStat() == 0 and not line.IsBusy()
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


def test_a_close_failure_that_cannot_be_logged_leaves_the_result_and_frees_the_line(fresh_product_line, loaded,
                                                                                    monkeypatch):
    """The log writer itself fails on the report: the failure goes to the
    interpreter's report of unraisable errors; the result stands."""
    import sys

    writer = Velkor.TopThreadMsg

    class FailingMsg(writer):
        def logError(self, text):
            if "not closed" in text:
                raise RuntimeError("log gone")
            writer.logError(self, text)

    unraisable = []
    monkeypatch.setattr(Velkor, "TopThreadMsg", FailingMsg)
    monkeypatch.setattr(sys, "unraisablehook", unraisable.append)
    line = fresh_product_line.GetLineById(0)
    burn_leaving(line, PortNotClosing(), 0x55)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0x55
    assert [str(u.exc_value) for u in unraisable] == ["log gone"]
    assert fresh_product_line.GetPLStat() == 0 and not line.IsBusy()
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


@pytest.mark.parametrize("result", [0, RuntimeError("port gone")])
def test_an_interrupt_while_a_close_failure_is_told_passes_and_frees_the_line(fresh_product_line, loaded, result):
    """Ctrl-C while the report of a port that fails to close makes its text:
    the interrupt reaches the host, and the line is not left claimed."""
    line = fresh_product_line.GetLineById(0)
    burn_leaving(line, PortNotClosing(Unprintable(KeyboardInterrupt())), result)
    with pytest.raises(KeyboardInterrupt):
        Velkor.do_main("burn", rec(lineid=0))
    assert fresh_product_line.GetPLStat() == 0 and not line.IsBusy()
    on_line(0, "Burn")
    assert Velkor.do_main("burn", rec(lineid=0)) == 0


def test_busy_line_and_reload_refused_while_a_command_runs(fresh_product_line, loaded, logcap, held_burn):
    held = held_burn(0)
    assert Velkor.do_main("burn", rec(lineid=0)) == Sendral.LineBusyError
    assert zovuz(logcap, "error")[-1] == "burn failed, ret=0x%08x" % Sendral.LineBusyError + tail(0)
    reload = rec()
    assert Velkor.do_main("loadpara", reload) == Sendral.LineBusyError
    assert "Can not reload para when process is not idle" in zovuz(logcap, "error")
    assert not hasattr(reload, "lineconfig") and not hasattr(reload, "detect")
    assert held.finish() == 0
    assert Velkor.do_main("loadpara", rec()) == 0


def test_line_command_and_reload_never_mix_record_and_table(fresh_product_line, loaded, monkeypatch):
    """A command that starts while a reload is between installing the new
    record and rebuilding the table waits for the rebuild."""
    rebuild = Velkor.InitLoadImgInfo
    installed, go_on = threading.Event(), threading.Event()
    seen, errors = [], []

    def slow_rebuild(args):
        installed.set()
        assert go_on.wait(10)
        rebuild(args)

    monkeypatch.setattr(Velkor, "InitLoadImgInfo", slow_rebuild)
    line = fresh_product_line.GetLineById(0)
    line.Burn = lambda args: seen.append((args.blskip, [r.imgtype for r in Velkor.imglist], Velkor.imglist)) or 0

    def run(f):
        try:
            f()
        except BaseException as exc:  # noqa: BLE001
            errors.append(exc)

    reload = threading.Thread(target=run, args=(lambda: Velkor.do_main("loadpara", rec()),))
    reload.start()
    assert installed.wait(10)
    burn = threading.Thread(target=run, args=(lambda: Velkor.do_main("burn", rec(lineid=0)),))
    burn.start()
    burn.join(0.3)
    started_early = bool(seen)
    go_on.set()
    reload.join(10)
    burn.join(10)
    assert not errors and not started_early
    assert seen[0][2] is Velkor.imglist  # the table built with the record it copied


# ---- offline commands ----

EFUSE_XML = '<efuse><word index="0">0x00000001</word><word index="7">0x80000000</word></efuse>'


def efuse_files(folder, xml=EFUSE_XML):
    import Drevin

    xsd, xmlf, out = folder / "e.xsd", folder / "e.xml", folder / "e.bin"
    xsd.write_text(Drevin.SCHEMA)
    xmlf.write_text(xml)
    return dict(xsdfile=str(xsd), xmlfile=str(xmlf), outfile=str(out))


@pytest.mark.parametrize("cmd", ["efusedump", "genkey", "genkeycsrc", "genimghd", "getimginfo", "cfgtoxml"])
def test_offline_commands_on_the_master_record_need_a_load(fresh_product_line, cmd):
    with pytest.raises(Exception):
        Velkor.do_main(cmd, rec(efusebin="e.bin", privkeyfile="k", pubkeyfile="p", input="i", output="o",
                                imgtype="system", xsdfile="x", xmlfile="m"))
    assert fresh_product_line.FlashLineList == []


def test_efusegen_works_before_any_load_and_reports_failure(tmp_path, logcap):
    files = efuse_files(tmp_path)
    assert Velkor.do_main("efusegen", rec(**files)) == 0
    assert (tmp_path / "e.bin").read_bytes() == (1).to_bytes(4, "little") + bytes(24) + (0x80000000).to_bytes(4, "little")
    bad = efuse_files(tmp_path, '<efuse><word index="9">0x1</word></efuse>')
    ret = Velkor.do_main("efusegen", rec(**bad))
    assert ret == Sendral.FileCheckErr
    assert zovuz(logcap) == ["do_main: cmd efusegen"] * 2 + ["efusegen failed, ret=0x%08x" % ret]


@pytest.mark.parametrize("union", [0, 1])
def test_genkey_names_the_files_by_the_loaded_key_mode(fresh_product_line, loaded, tmp_path, union):
    fresh_product_line.args.use_key_union = union
    priv, pub = tmp_path / "priv.pem", tmp_path / "pub.pem"
    assert Velkor.do_main("genkey", rec(privkeyfile=str(priv), pubkeyfile=str(pub))) is None
    assert b"PRIVATE KEY" in priv.read_bytes()
    assert pub.exists() == (union == 0)


@pytest.mark.parametrize("union", [0, 1])
@pytest.mark.parametrize("result", [True, object(), 0x55])
def test_genkey_drops_what_a_hosts_generator_returns(fresh_product_line, loaded, monkeypatch, logcap, union, result):
    import Kovask

    calls = []
    monkeypatch.setattr(Kovask, "GenKeyPair", lambda priv, pub: calls.append((priv, pub)) or result)
    monkeypatch.setattr(Kovask, "GenKeyUnion", lambda key: calls.append((key,)) or result)
    fresh_product_line.args.use_key_union = union
    assert Velkor.do_main("genkey", rec(privkeyfile="p.pem", pubkeyfile="q.pem")) is None
    assert calls == ([("p.pem",)] if union else [("p.pem", "q.pem")])
    assert zovuz(logcap, "error") == []


def test_genkey_failure_is_reported(loaded, monkeypatch, logcap):
    monkeypatch.setattr(Velkor, "genkey", lambda args: Sendral.FileNotExistErr)
    assert Velkor.do_main("genkey", rec(privkeyfile="a", pubkeyfile="b")) == Sendral.FileNotExistErr
    assert zovuz(logcap, "error") == ["genkey failed, ret=0x%08x" % Sendral.FileNotExistErr]


def test_genkeycsrc_writes_the_source_or_prints_its_failure(loaded, tmp_path, capsys, logcap):
    priv, pub, src = tmp_path / "priv.pem", tmp_path / "pub.pem", tmp_path / "key.c"
    assert Velkor.do_main("genkey", rec(privkeyfile=str(priv), pubkeyfile=str(pub))) is None
    assert Velkor.do_main("genkeycsrc", rec(input=str(pub), output=str(src))) == 0
    assert "ecc_pubkey[64]" in src.read_text()
    ret = Velkor.do_main("genkeycsrc", rec(input=str(tmp_path / "none.pem"), output=str(src)))
    assert ret == Sendral.FileNotExistErr
    assert capsys.readouterr().out == "genkeycsrc failed, ret=0x%08x\n" % ret
    assert zovuz(logcap, "error") == [
        "genkeycsrc failed, input(%s) cannot be read: No such file or directory" % (tmp_path / "none.pem")]


def test_genimghd_and_getimginfo_on_the_shared_record(fresh_product_line, loaded, logcap):
    cmd = rec(imgtype="system")
    assert Velkor.do_main("genimghd", cmd) == 0
    assert (loaded.dir / "system_head.bin").stat().st_size == 272
    assert Velkor.do_main("getimginfo", cmd) == 0
    assert cmd.imginfo is Velkor.imglist[2]
    assert zovuz(logcap, "info")[-2:] == ["imginfo.imghd.burnaddr 80000", "imginfo.burnaddr 80000"]
    assert not fresh_product_line.tImageLock.locked()

    logcap.clear()
    unknown = rec(imgtype="flexfile7")
    assert Velkor.do_main("getimginfo", unknown) == Sendral.UnknownImageError
    assert not hasattr(unknown, "imginfo")
    assert Velkor.do_main("genimghd", unknown) == Sendral.UnknownImageError
    errors = zovuz(logcap, "error")
    assert errors[0] == "genimghd: GetGLImgInfoByType fail, args.imgtype=flexfile7"
    assert errors[-1] == "genimghd failed, ret=0x%08x" % Sendral.UnknownImageError


def test_setcfgfile_refuses_a_missing_file(tmp_path):
    assert Velkor.do_main("setcfgfile", rec(cfgfile=str(tmp_path / "none.ini"))) == Sendral.FileNotExistErr
    assert Velkor.do_main("setcfgfile", rec(cfgfile="")) == Sendral.FileNotExistErr


def test_cfgtoxml_returns_the_efuse_tool_result(fresh_product_line, loaded, tmp_path, logcap):
    files = efuse_files(tmp_path)
    fresh_product_line.args.pubkeyfilebl = str(tmp_path / "missing.pem")
    cmd = rec(lineid=1, xsdfile=files["xsdfile"], xmlfile=files["xmlfile"])
    assert Velkor.do_main("cfgtoxml", cmd) == Sendral.FileNotExistErr
    assert zovuz(logcap, "info") == ["do_main: cmd cfgtoxml" + tail(1)]

    priv, pub = tmp_path / "priv.pem", tmp_path / "pub.pem"
    Velkor.do_main("genkey", rec(privkeyfile=str(priv), pubkeyfile=str(pub)))
    fresh_product_line.args.pubkeyfilebl = str(pub)
    assert Velkor.do_main("cfgtoxml", cmd) == 0
    assert "<efuse>" in (tmp_path / "e.xml").read_text()


@pytest.mark.parametrize("result, ret", [(None, 0), (True, 0), (object(), 0), ("0x55", 0), (0, 0), (0x55, 0x55)])
def test_cfgtoxml_counts_only_a_code_as_failure(loaded, monkeypatch, result, ret):
    """A host's efuse tool may give what it likes: only a non-zero whole
    number is a failure code, anything else reads as 0."""
    import Drevin

    monkeypatch.setattr(Drevin.EFuseGen, "CfgToXml", staticmethod(lambda args: result))
    got = Velkor.do_main("cfgtoxml", rec(lineid=0, xsdfile="x.xsd", xmlfile="x.xml"))
    assert type(got) is int and got == ret


def test_commands_give_back_the_references_they_take(fresh_product_line, loaded):
    """do_main and a status read, run a few hundred times on one record,
    leave the reference counts of the record and of a text field as they
    found them: every reference taken is given back."""
    text = "".join(["no", "such"])  # a text object of its own
    cmdargs = rec(lineid=7, imgtype=text, memaddr=0x80000, memlen=16, memrbf=text)
    calls = [("nosuch", 0), ("getimginfo", Sendral.UnknownImageError), ("memread", Sendral.LineNoNumError)]

    def run():
        for cmd, result in calls:
            assert Velkor.do_main(cmd, cmdargs) == result
        assert Velkor.GetLineDldStat(0, 1) is None

    run()
    before = sys.getrefcount(cmdargs), sys.getrefcount(text)
    for _ in range(300):
        run()
    assert (sys.getrefcount(cmdargs), sys.getrefcount(text)) == before


# ---- on simulated boards ----

def test_line_numbers_count_the_lines_with_a_port(fresh_product_line, line_setup, logcap):
    """linenum 4 with no port on line 1: numbers 0 to 2 drive the three ports
    in line order; number 3 passes the check, is claimed and fails to open."""
    setup = line_setup(lines=3)
    text = open(setup.cfgfile).read().replace("linenum = 3", "linenum = 4")
    for old, new in (("line_2_com", "line_3_com"), ("line_1_com", "line_2_com")):
        text = text.replace(old, new)
    open(setup.cfgfile, "w").write(text)
    setup.load()
    for n, board in enumerate(setup.boards):
        assert Velkor.do_main("burn", rec(lineid=n)) == 0
        assert board.flash.read(0x80000, len(setup.bodies["system"])) == setup.bodies["system"]
    assert Velkor.do_main("burn", rec(lineid=3)) == Sendral.ComOpenFailErr
    assert zovuz(logcap, "error")[-1] == "burn failed, ret=0x%08x" % Sendral.ComOpenFailErr + tail(3)
    assert Velkor.do_main("burn", rec(lineid=4)) == Sendral.LineNoNumError
    assert fresh_product_line.GetPLStat() == 0


def test_port_left_open_by_a_service_command_is_closed_by_do_main(fresh_product_line, line_setup, port_events,
                                                                  tmp_path):
    setup = line_setup()
    setup.load()
    device = setup.boards[0].device
    cmd = rec(lineid=0, memaddr=0x80000, memlen=16, memrbf=str(tmp_path / "m.bin"))
    for _ in range(2):  # the second opens the port again without a conflict
        del port_events[:]
        assert Velkor.do_main("memread", cmd) == 0
        opened = [e for e in port_events if e[0] == "open" and e[1] == device]
        closed = [e for e in port_events if e[0] == "close" and e[1] == device]
        assert opened and len(opened) == len(closed)
    assert (tmp_path / "m.bin").read_bytes() == setup.boards[0].flash.read(0x80000, 16)


# A negative length, or a negative address (with nothing to do: before, a
# range of some length at a negative address was already refused). Before,
# each erased, read or wrote nothing and gave 0 ("Erase OK, [0x80000, 0x-10]").
NEGATIVE_MEMORY_NUMBERS = [
    ("flasherase", dict(memaddr=0x80000, memlen=-0x10)),
    ("flasherase", dict(memaddr=-0x10000000, memlen=0)),
    ("memread", dict(memaddr=0x80000, memlen=-5)),
    ("memread", dict(memaddr=-0x10000000, memlen=0)),
    ("memwrite", dict(memaddr=-0x10000000, wrdata=b"", memwrf=None)),
]


@pytest.mark.parametrize("cmd, fields", NEGATIVE_MEMORY_NUMBERS,
                         ids=["erase-length", "erase-address", "read-length", "read-address", "write-address"])
def test_memory_command_with_a_negative_number_is_refused(fresh_product_line, line_setup, logcap, tmp_path,
                                                         port_events, cmd, fields):
    """The memory commands refuse a negative length or address with the code
    of a refused address, CmdParaError, before the line is claimed: the
    port is not opened and nothing reaches the board; nothing is erased,
    and no read-back file is written."""
    setup = line_setup()
    setup.load()
    board = setup.boards[0]
    board.flash.write(0x80000, b"\x5a" * 0x20)
    readback = tmp_path / "m.bin"
    if cmd == "memread":
        fields = dict(fields, memrbf=str(readback))
    del port_events[:]
    assert Velkor.do_main(cmd, rec(lineid=0, **fields)) == Sendral.CmdParaError
    assert port_events == [] and board.boots == ["firmware"]
    assert board.flash.read(0x80000, 0x20) == b"\x5a" * 0x20 and not readback.exists()
    field = "memlen" if fields.get("memlen", 0) < 0 else "memaddr"
    assert zovuz(logcap, "error") == ["%s: %s %d is negative" % (cmd, field, fields[field]) + tail(0),
                                      "%s failed, ret=0x%08x" % (cmd, Sendral.CmdParaError) + tail(0)]
    assert fresh_product_line.GetPLStat() == 0


def test_efusedump_without_a_line_number_touches_no_board(fresh_product_line, line_setup, port_events, tmp_path):
    setup = line_setup()
    setup.load()
    efuse = tmp_path / "e.bin"
    efuse.write_bytes(bytes(range(32)))
    del port_events[:]
    cmdargs = rec(efusebin=str(efuse))
    assert Velkor.do_main("efusedump", cmdargs) == 0
    assert cmdargs.lineid == NOLINE
    assert [line.LineId for line in fresh_product_line.FlashLineList] == [NOLINE]
    assert port_events == [] and fresh_product_line.GetPLStat() == 0


SAMPLE_CFG = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "line.ini")


def test_the_sample_configuration_burns_a_board(fresh_product_line, sim_board, tmp_path):
    """examples/line.ini, the README's sample, loaded as it stands beside
    images of the names it gives: line 0 burns a simulated board on the port
    that a --port of the command line names."""
    cfgfile = tmp_path / "line.ini"
    shutil.copyfile(SAMPLE_CFG, cfgfile)
    ini = configparser.ConfigParser()
    ini.read(cfgfile)
    bodies = {}
    for seed, (section, option) in enumerate([("agentboot", "agpath"), ("bootloader", "blpath"),
                                              ("system", "syspath")]):
        bodies[section] = simline.body(seed + 1, simline.SIZES[section])
        (tmp_path / ini[section][option]).write_bytes(bodies[section])
    cmd = rec()
    assert Velkor.do_main("setcfgfile", rec(cfgfile=str(cfgfile))) == 0
    assert Velkor.do_main("loadpara", cmd) == 0
    assert [line.port for line in cmd.lineconfig.tLineList] == ["/dev/ttyUSB0", "/dev/ttyUSB1"]
    assert Velkor.do_main("burn", rec(lineid=0, cli_flag=1, cli_port=sim_board.device)) == 0
    system_addr = int(ini["system"]["burnaddr"])
    assert sim_board.flash.read(0, len(bodies["bootloader"])) == bodies["bootloader"]
    assert sim_board.flash.read(system_addr, len(bodies["system"])) == bodies["system"]


def test_a_port_lost_mid_transfer_leaves_no_board_state_behind(fresh_product_line, line_setup, sim_boards,
                                                              monkeypatch, tmp_path):
    """The board's port vanishes while the bootloader goes over the wire: the
    burn ends by an exception. The line then assumes nothing of its board,
    so the first burn on a fresh board behind the same port name resets it
    and downloads the agent."""
    import simboard

    old = sim_boards()
    link = tmp_path / "ttyLINE0"
    link.symlink_to(old.device)
    setup = line_setup(boards=[old])
    text = open(setup.cfgfile).read().replace(old.device, str(link))
    open(setup.cfgfile, "w").write(text)
    setup.load()

    write = simboard.PinSerial.write

    def lose_port(port, data):
        if old.mode == "agent" and len(data) > 1024:
            old.stop()                    # mid-transfer of the first image
        return write(port, data)

    monkeypatch.setattr(simboard.PinSerial, "write", lose_port)
    assert Velkor.do_main("burn", rec(lineid=0)) == Sendral.LineExceptError
    monkeypatch.setattr(simboard.PinSerial, "write", write)
    line = fresh_product_line.GetLineById(0)
    assert (line.AgDownloadStatusVar, line.tLineControl.BoardStatusVar) == (0, 0)

    fresh = sim_boards()
    link.unlink()
    link.symlink_to(fresh.device)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert fresh.flash.read(0, len(setup.bodies["bootloader"])) == setup.bodies["bootloader"]
    assert fresh.flash.read(0x80000, len(setup.bodies["system"])) == setup.bodies["system"]


# ---- the board state belongs to the port ----

def load_line0_on(line_setup, board):
    """A configuration of line 0 alone on `board`, under reset policy 0,
    loaded through do_main."""
    setup = line_setup(boards=[board], reset=0)
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    return setup


def burnt(board, setup):
    """The set-up's bootloader and system image are in the board's flash."""
    return all(board.flash.read(setup.burnaddr.get(t, 0), len(setup.bodies[t])) == setup.bodies[t]
               for t in ("bootloader", "system"))


BURNT_ONCE = ["firmware", "off", "rom", "agent"]


@pytest.mark.parametrize("cmd, start", [("burn", "firmware"), ("burn", "rom"), ("memread", "firmware")])
def test_a_load_that_moves_a_line_to_another_port_forgets_the_board_state(fresh_product_line, line_setup,
                                                                          sim_boards, logcap, tmp_path, cmd, start):
    """Line 0 burns the board on one port; a new load puts line 0 on another
    port, whose board this tool never reset (running its firmware, or
    waiting in its boot ROM). Under reset policy 0 the next command there
    resets that board and downloads the agent; it does not take the board
    for the one it reset before."""
    first, second = sim_boards(), sim_boards(start=start)
    setup = load_line0_on(line_setup, first)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert first.boots == BURNT_ONCE and burnt(first, setup)

    load_line0_on(line_setup, second)
    cmdargs = rec(lineid=0, memaddr=0, memlen=16, memrbf=str(tmp_path / "m.bin"))
    assert Velkor.do_main(cmd, cmdargs) == 0
    assert second.boots == [start, "off", "rom", "agent"]
    assert first.boots == BURNT_ONCE
    assert ("port %s in place of %s: board and agent state forgotten"
            % (second.device, first.device)) in logcap.texts("Thread0", "info")
    if cmd == "burn":
        assert burnt(second, setup)
    # The state is the second board's now: the next burn goes on with its agent.
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert second.boots == [start, "off", "rom", "agent"] and burnt(second, setup)


def test_a_command_on_a_port_of_its_own_forgets_the_board_state(fresh_product_line, line_setup, sim_boards):
    """The command's own port (cli_port with cli_flag 1) is another board:
    it is reset and gets the agent; so is the configured port's board when
    a command comes back to it, its agent running or not."""
    configured, given = sim_boards(), sim_boards()
    setup = load_line0_on(line_setup, configured)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert Velkor.do_main("burn", rec(lineid=0, cli_flag=1, cli_port=given.device)) == 0
    assert given.boots == BURNT_ONCE and burnt(given, setup)
    assert configured.boots == BURNT_ONCE

    configured.flash.erase(0, 0x100000)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert configured.boots == BURNT_ONCE + ["off", "rom", "agent"] and burnt(configured, setup)
    assert given.boots == BURNT_ONCE


def test_a_port_named_again_by_an_equal_text_keeps_the_board_state(fresh_product_line, line_setup, sim_boards):
    """Ports are told apart by their names: two commands whose own ports are
    equal texts but not the same object are on the same board, so under
    reset policy 0 the second goes on with the agent the first left running
    (no second reset)."""
    configured, given = sim_boards(), sim_boards()
    setup = load_line0_on(line_setup, configured)
    ports = ["".join(list(given.device)) for _ in range(2)]
    assert ports[0] == ports[1] and ports[0] is not ports[1]
    for port in ports:
        assert Velkor.do_main("burn", rec(lineid=0, cli_flag=1, cli_port=port)) == 0
    assert given.boots == BURNT_ONCE and burnt(given, setup)
    assert configured.boots == ["firmware"]


def test_a_chip_reset_after_a_move_to_another_port_is_refused(fresh_product_line, line_setup, sim_boards):
    """An agent runs on the board of the old port, none is known on the new
    one: a chip reset without the command-line flag is refused there and
    touches no board."""
    first, second = sim_boards(), sim_boards()
    load_line0_on(line_setup, first)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    load_line0_on(line_setup, second)
    assert Velkor.do_main("sysreset", rec(lineid=0)) == Sendral.AgNotSyncInvRstErr
    assert second.boots == ["firmware"] and first.boots == BURNT_ONCE
