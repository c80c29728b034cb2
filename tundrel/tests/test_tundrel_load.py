import hashlib
import os
import time
import types

import pytest
import Sendral
import specialfiles

GETOPT = "CfgGetOpt except:section[%s] and option[%s]"


def test_defaults(tundrel, load, prog, cfgdir, logcap):
    ret, _ = load("""
        [config]
        line_0_com = COM3
        """, to_args=False)
    assert ret == 0
    t = tundrel
    lc = t.lineconfig
    assert lc.linenum == Sendral.gMaxLineNum
    assert [(l.port, l.valid, l.idx) for l in lc.tLineList] == [("COM3", 1, 0)]
    assert (t.config.baud, t.config.agbaud) == (115200, 0)
    assert vars(t.security) == dict(ghash=0, oxbpkg=0, use_key_union=0, keyfile="", keyfilebl="",
                                    privkeyfile="", pubkeyfile="", privkeyfilebl="", pubkeyfilebl="")
    assert (t.agimg.ag, t.agimg.agskip) == (str(prog / "agentboot.bin"), 0)
    assert vars(t.blimg) == dict(blhead="", bl="", blskip=0)
    assert vars(t.sysimg) == dict(syshead="", sys="", sysskip=0, burnaddr=0)
    assert vars(t.control) == dict(
        detect=0, reset=0, premptest=-1, prmptime=-1, trace="0", genhead=0, externreset="", atreset="",
        atbaud=9600, detcnt=3, test_protocol="", max_preamble_cnt=16, msg_waittime=5, qrv_recover_en=0,
        prempt_detect_time=6, pullup_qspi=0)
    assert t.flexflist == []
    path = str(cfgdir / "line.ini")
    # Options read without a presence test report their absence.
    assert logcap.texts(module="Para", level="info") == [
        "exe path: %s" % prog,
        "update digest file :%s, digest:%s " % (prog / "cfg.digest", tundrel.trans(open(prog / "cfg.digest", "rb").read())),
        "LoadPara from cfgfile(%s) " % path,
        GETOPT % ("bootloader", "blpath"), GETOPT % ("bootloader", "blloadskip"),
        GETOPT % ("system", "syspath"), GETOPT % ("system", "sysloadskip"),
    ]
    assert logcap.texts(module="Para", level="debug") == ["linelist.append(COM3)"]


def test_lines(tundrel, load, logcap):
    ret, _ = load("""
        [config]
        linenum = 4
        line_0_com = COM3
        line_1_com =
        line_2_com = com3
        line_02_com = COM7
        line_5_com = COM9
        LINE_3_COM = COM4
        """, to_args=False)
    assert ret == 0
    lc = tundrel.lineconfig
    assert lc.linenum == 4
    assert [(l.port, l.idx) for l in lc.tLineList] == [("COM3", 0), ("com3", 2), ("COM4", 3)]
    assert logcap.texts(module="Para", level="error") == ["invalid config, line_1_com: portname "]
    assert lc.IsPortExist("COM4") == 1 and lc.IsPortExist("com4") == 0


@pytest.mark.parametrize("linenum,count,lines,msgs", [
    ("abc", 1, ["A"], [GETOPT % ("config", "linenum")]),
    ("0", 0, [], []),
    ("-1", 4294967295, ["A", "B"], []),
])
def test_linenum(tundrel, load, logcap, linenum, count, lines, msgs):
    start = time.monotonic()
    ret, _ = load("[config]\nlinenum = %s\nline_0_com = A\nline_4000000000_com = B\n" % linenum, to_args=False)
    assert ret == 0 and time.monotonic() - start < 5
    assert tundrel.lineconfig.linenum == count
    assert [l.port for l in tundrel.lineconfig.tLineList] == lines
    assert [t for t in logcap.texts(module="Para") if t.startswith("CfgGetOpt")][:len(msgs)] == msgs


def test_duplicate_port(tundrel, load, logcap):
    ret, _ = load("[config]\nbaud = 9600\n[control]\ndetect = 1\n")
    assert ret == 0
    old_list = tundrel.lineconfig.tLineList
    ret, args = load("""
        [config]
        linenum = 3
        baud = 921600
        line_0_com = COM3
        line_1_com = COM3
        line_2_com = COM5
        [control]
        detect = 0
        """)
    assert ret == Sendral.FileCheckErr
    assert "invalid config, line_1_com: portname COM3 config more than once" in logcap.texts(module="Para", level="error")
    assert logcap.texts(module="Para", level="error")[-1] == "LoadParaToArgs failed 0x32  "
    # As far as the load got: lines before the duplicate, nothing further.
    assert tundrel.lineconfig.linenum == 3
    assert [l.port for l in tundrel.lineconfig.tLineList] == ["COM3"]
    assert tundrel.lineconfig.tLineList is not old_list and old_list == []
    assert tundrel.config.baud == 9600 and tundrel.control.detect == 1
    assert vars(args) == {"cfgfile": args.cfgfile}


@pytest.mark.parametrize("text", [
    "baud = 1\n[config]\n",                      # option before any section
    "[config]\nbaud = 1\nbaud = 2\n",            # option twice
    "[config]\n[config]\n",                      # section twice
    "[config\n",                                 # broken header
])
def test_reader_errors(tundrel, load, prog, cfgdir, logcap, text):
    ret, _ = load(text, to_args=False)
    assert ret == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="info")[-1] == \
        "ConfigParser read error from cfgfile(%s), please check it" % (cfgdir / "line.ini")
    assert not (prog / "cfg.digest").exists()


def test_undecodable_file(tundrel, cfgdir, logcap, monkeypatch):
    path = cfgdir / "bad.ini"
    path.write_bytes(b"[config]\nbaud = \xff\xfe\x80\n")
    import locale
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default encoding")
    monkeypatch.setattr(tundrel, "TopCfgFile", str(path))
    assert tundrel.LoadPara(types.SimpleNamespace(cfgfile=str(path))) == Sendral.FileNotExistErr


def test_named_file_missing(tundrel, prog, logcap, tmp_path):
    args = types.SimpleNamespace(cfgfile=str(tmp_path / "nope.ini"))
    assert tundrel.LoadParaToArgs(args) == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="error") == [
        "LoadPara failed, cfgfile(%s) not exist" % (tmp_path / "nope.ini"), "LoadParaToArgs failed 0x31  "]
    assert tundrel.GetTopCfgFile() is None and not (prog / "cfg.digest").exists()


@pytest.mark.parametrize("args", [types.SimpleNamespace(), types.SimpleNamespace(cfgfile=""),
                                  types.SimpleNamespace(cfgfile=None)])
def test_default_file(tundrel, prog, logcap, args):
    # Missing default file: SetTopCfgFile's message, nothing more.
    assert tundrel.LoadPara(args) == Sendral.FileNotExistErr
    assert logcap.texts(module="Para") == [
        "exe path: %s" % prog, "SetTopCfgFile failed, cfgfile(%s) not exist" % (prog / "config.ini")]
    (prog / "config.ini").write_text("[config]\nline_0_com = COM1\n[agentboot]\nagpath = ag/a.bin\n")
    assert tundrel.LoadPara(args) == 0
    assert tundrel.GetTopCfgFile() == str(prog / "config.ini")
    assert tundrel.agimg.ag == str(prog / "ag" / "a.bin")
    assert [l.port for l in tundrel.lineconfig.tLineList] == ["COM1"]


def _no_read_permission(path):
    if os.geteuid() == 0:
        pytest.skip("root reads any file")
    path.write_text("[config]\nbaud = 9600\n")
    path.chmod(0)
    return "Permission denied"


def _undecodable(path):
    import locale
    if locale.getpreferredencoding(False).lower().replace("-", "") != "utf8":
        pytest.skip("needs a UTF-8 default encoding")
    path.write_bytes(b"[config]\nbaud = \xff\xfe\x80\n")
    return "'utf-8' codec can't decode byte 0xff in position 16: invalid start byte"


def _special(kind):
    def make(path):
        specialfiles.make(kind, path)
        return specialfiles.REASONS[kind]
    return make


# Whatever exists at the configuration's path and cannot be read as a
# configuration: the reason the log gives. Nothing is read from what is no
# regular file: a FIFO would hold the load (and the reload gate of the top
# module) in its open for good, /dev/zero would be read until memory runs out.
UNREADABLE = {
    "directory": _special("directory"),
    "FIFO": _special("fifo"),
    "/dev/zero": _special("char device"),
    "socket": _special("socket"),
    "no permission": _no_read_permission,
    "undecodable": _undecodable,
}


@pytest.mark.parametrize("make", list(UNREADABLE.values()), ids=list(UNREADABLE))
def test_configuration_that_cannot_be_read(tundrel, load, cfgdir, prog, logcap, make):
    """Something that exists but cannot be read is no empty configuration:
    the load fails at once, names the path and says why, and installs
    nothing."""
    assert load("[config]\nline_0_com = COM3\nbaud = 9600\n", name="good.ini")[0] == 0
    digest = (prog / "cfg.digest").read_bytes()
    before = {name: vars(getattr(tundrel, name)).copy() for name in ("config", "security", "control", "agimg")}
    lines = tundrel.lineconfig.tLineList
    path = cfgdir / "bad.ini"
    why = make(path)
    logcap.clear()
    args = types.SimpleNamespace(cfgfile=str(path))
    with specialfiles.memory_cap():
        call = specialfiles.Bounded(tundrel.LoadParaToArgs, args)
        in_time = specialfiles.settle(call, 5, fifo=str(path))
    assert in_time, "the load waited on %s" % path
    assert call.outcome() == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="error") == [
        "LoadPara failed, cfgfile(%s) cannot be read: %s" % (path, why), "LoadParaToArgs failed 0x31  "]
    assert {name: vars(getattr(tundrel, name)) for name in before} == before
    assert tundrel.lineconfig.tLineList is lines and [l.port for l in lines] == ["COM3"]
    assert (prog / "cfg.digest").read_bytes() == digest
    assert vars(args) == {"cfgfile": str(path)}
    # The digest of what cannot be read is the placeholder, at once.
    try:
        expected = hashlib.sha256(path.read_bytes()).digest() if path.is_file() else b"12345678"
    except OSError:
        expected = b"12345678"
    call = specialfiles.Bounded(tundrel.GetCurDigest, str(path))
    assert specialfiles.settle(call, 5, fifo=str(path)) and call.outcome() == expected


def test_security_section(tundrel, load, cfgdir, logcap):
    ret, _ = load("[security]\n", to_args=False)
    assert ret == 0
    s = tundrel.security
    assert (s.ghash, s.oxbpkg, s.use_key_union) == (1, 0, 0)
    assert [s.privkeyfilebl, s.pubkeyfilebl, s.privkeyfile, s.pubkeyfile] == ["", "", "", ""]
    assert [t for t in logcap.texts(module="Para") if t.startswith("CfgGetOpt") and "security" in t] == [
        GETOPT % ("security", k) for k in ("privkeyfilebl", "pubkeyfilebl", "privkeyfile", "pubkeyfile")]

    for text, ghash in (("1", 1), ("2", 0), ("yes", 0)):
        load("[security]\nhashtype = %s\ngenerate_package = 1\n" % text, to_args=False)
        assert (s.ghash, s.oxbpkg) == (ghash, 1)


def test_key_union_without_key_file_gives_an_unsigned_head(tundrel, load, tmp_path):
    """use_key_union on and no key file configured: the image heads see no
    key, as with an empty key file name, and are made unsigned."""
    import Image

    ret, args = load("[security]\nuse_key_union = 1\n")
    assert ret == 0 and (args.use_key_union, args.keyfile, args.keyfilebl) == (1, None, None)
    body = tmp_path / "system.bin"
    body.write_bytes(b"app" * 100)
    rec = Image.ImageInfo()
    args.bodypath, args.headpath = str(body), ""
    rec.InitInfo(args, "system")
    assert rec.IsSysKeyExist(args) == 0 and rec.IsBlKeyExist(args) == 0
    args.imgid = Image.DKBIDENTIFIER
    assert rec.GenImgHdBuf(args) == 0
    assert rec.imghd.imgbody.ecdsasign == bytes(64)


def test_key_files_survive(tundrel, load, cfgdir, logcap):
    s = tundrel.security
    load("""
        [security]
        use_key_union = 1
        keyfile = keys/app.pem
        keyfilebl = /abs/bl.pem
        privkeyfile = keys/priv.pem
        """, to_args=False)
    assert (s.use_key_union, s.keyfile, s.keyfilebl) == (1, str(cfgdir / "keys" / "app.pem"), "/abs/bl.pem")
    assert s.privkeyfile == str(cfgdir / "keys" / "priv.pem")
    assert "use_key_union" in logcap.texts(module="Para", level="debug")
    # Present section without the options: union and combined files kept.
    load("[security]\n", to_args=False)
    assert (s.use_key_union, s.keyfile, s.keyfilebl) == (1, str(cfgdir / "keys" / "app.pem"), "/abs/bl.pem")
    assert s.privkeyfile == ""
    # Union off: the combined files are not read.
    load("[security]\nuse_key_union = 0\nkeyfile = other.pem\n", to_args=False)
    assert (s.use_key_union, s.keyfile) == (0, str(cfgdir / "keys" / "app.pem"))
    # An unreadable union flag leaves the empty text, which is not 1.
    load("[security]\nuse_key_union = yes\nkeyfile = other.pem\n", to_args=False)
    assert (s.use_key_union, s.keyfile) == ("", str(cfgdir / "keys" / "app.pem"))
    # No section: the union flag survives, every key path is emptied.
    load("[security]\nuse_key_union = 1\n", to_args=False)
    load("[config]\n", to_args=False)
    assert s.use_key_union == 1
    assert [s.keyfilebl, s.keyfile, s.privkeyfilebl, s.pubkeyfilebl, s.privkeyfile, s.pubkeyfile] == [""] * 6


def test_image_sections(tundrel, load, prog, cfgdir, logcap):
    load("""
        [agentboot]
        agpath = ag/agent.bin
        agloadskip = 1
        [bootloader]
        headpath = head/bl.bin
        blpath = /abs/bl.bin
        blloadskip = 2
        [system]
        headpath = head/sys.bin
        syspath = sys.bin
        sysloadskip = 1
        burnaddr = 65536
        """, to_args=False)
    assert (tundrel.agimg.ag, tundrel.agimg.agskip) == (str(cfgdir / "ag" / "agent.bin"), 1)
    assert vars(tundrel.blimg) == dict(blhead="", bl="/abs/bl.bin", blskip=0)
    assert vars(tundrel.sysimg) == dict(syshead="", sys=str(cfgdir / "sys.bin"), sysskip=1, burnaddr=65536)
    assert logcap.texts(module="Para", level="warning") == [
        "secure is not configured, bootloader headpath head/bl.bin will be ignored ",
        "secure is not configured, system  headpath head/sys.bin will be ignored "]

    logcap.clear()
    load("""
        [security]
        [agentboot]
        agpath =
        agloadskip = yes
        [bootloader]
        headpath = head/bl.bin
        """, to_args=False)
    assert (tundrel.agimg.ag, tundrel.agimg.agskip) == (str(prog / "agentboot.bin"), 0)
    assert tundrel.blimg.blhead == str(cfgdir / "head" / "bl.bin")
    assert tundrel.sysimg.syshead == "" and tundrel.sysimg.burnaddr == 0
    fails = [t for t in logcap.texts(module="Para") if t.startswith("CfgGetOpt")]
    for sec, opt in [("agentboot", "agloadskip"), ("system", "headpath")]:
        assert GETOPT % (sec, opt) in fails
    assert logcap.texts(module="Para", level="warning") == []

    load("[system]\nburnaddr = 4294967295\n[agentboot]\nagpath = /abs/ag.bin\n", to_args=False)
    assert tundrel.sysimg.burnaddr == 4294967295 and tundrel.agimg.ag == "/abs/ag.bin"


BOUNDS = "max_preamble_cnt too %s %d, set to %d", "msg_waittime too %s %d, set to %d", \
    "prempt_detect_time too %s %d, set to %d"


@pytest.mark.parametrize("values,stored,msgs", [
    (("4", "0", "3"), (8, 2, 6), [("small", 4, 8), ("small", 0, 2), ("small", 3, 6)]),
    (("20", "9", "61"), (16, 5, 6), [("large", 20, 16), ("large", 9, 5), ("large", 61, 6)]),
    (("-1", "-1", "-1"), (16, 5, 6), [("large", 4294967295, 16), ("large", 4294967295, 5),
                                      ("large", 4294967295, 6)]),
    (("x", "x", "x"), (8, 2, 6), [("small", 0, 8), ("small", 0, 2), ("small", 0, 6)]),
    (("8", "2", "6"), (8, 2, 6), []),
    (("16", "5", "60"), (16, 5, 60), []),
])
def test_bounds(tundrel, load, logcap, values, stored, msgs):
    ret, args = load("[control]\nmax_preamble_cnt = %s\nmsg_waittime = %s\nprempt_detect_time = %s\n" % values)
    assert ret == 0
    assert (args.max_preamble_cnt, args.msg_waittime, args.prempt_detect_time) == stored
    assert logcap.texts(module="Para", level="error") == [fmt % m for fmt, m in zip(BOUNDS, msgs)] \
        if msgs else logcap.texts(module="Para", level="error") == []


@pytest.mark.parametrize("text,want", [
    ("detect = 1", dict(detect=1, reset=2)),
    ("detect = 1\nreset = 0", dict(detect=1, reset=0)),
    ("reset = 3", dict(detect=0, reset=3)),
    ("prmptime = 5\npremptest = 4", dict(prmptime=10, premptest=4)),
    ("prmptime = 10", dict(prmptime=10)),
    ("prmptime = -1", dict(prmptime=4294967295)),
    ("prmptime = x", dict(prmptime=10)),
    ("genhead = yes\ntrace = 0x41\nexternreset = rst.sh", dict(genhead=0, trace="0x41", externreset="rst.sh")),
    ("atbaud = 115200\ndetcnt = 9\nqrv_recover_en = 1\npullup_qspi = 1",
     dict(atbaud=115200, detcnt=9, qrv_recover_en=1, pullup_qspi=1)),
])
def test_control(tundrel, load, text, want):
    load("[control]\n" + text + "\n[test]\ntest_protocol = ProtocolRobustnessTest\n", to_args=False)
    assert {k: getattr(tundrel.control, k) for k in want} == want
    assert tundrel.control.test_protocol == "ProtocolRobustnessTest"


AT_MSG = "invalid config, atreset:%s , should config like at+kwzrst=delay,200"


@pytest.mark.parametrize("text,stored,refused", [
    ("at+kwzrst=delay,200", "at+kwzrst=delay,200\r\nat+kwzrst=delay,200\r\n", False),
    ("AT+KWZRST=DELAY,200", "", True),
    ("", "", True),
    ("at+kwzrst=delay,200,data", "", True),
    ("at+kwzrst=delay,200,kwzrst", "", True),
])
def test_atreset(tundrel, load, logcap, text, stored, refused):
    load("[control]\natreset = %s\n" % text, to_args=False)
    assert tundrel.control.atreset == stored
    assert len(stored) in (0, 42)
    assert logcap.texts(module="Para", level="error") == ([AT_MSG % text] if refused else [])


def test_flex_sections(tundrel, load, cfgdir, logcap):
    (cfgdir / "f2.bin").write_bytes(b"x")
    (cfgdir / "f3.bin").write_bytes(b"x")
    (cfgdir / "dir").mkdir()
    old = tundrel.flexflist
    ret, args = load("""
        [flexfile1]
        filepath = f2.bin
        burnaddr = ffffffff
        [flexfile2]
        filepath = f2.bin
        burnaddr = 80000
        [flexfile3]
        filepath = f3.bin
        [flexfile4]
        filepath = missing.bin
        burnaddr = 0x1000
        [flexfile5]
        filepath = dir
        burnaddr = 0X20
        [flexfile6]
        filepath = f3.bin
        burnaddr = zz
        [flexfile7]
        burnaddr = 0x10
        [flexfile8]
        filepath = f2.bin
        burnaddr = 0x100080000
        [flexfile9]
        filepath = f2.bin
        burnaddr = -0x1000
        [flexfile02]
        filepath = f2.bin
        burnaddr = 1
        [flexfile10]
        filepath = f2.bin
        burnaddr = 1
        """)
    assert ret == 0
    got = [(f.flexname, f.filepath, f.burnaddr) for f in tundrel.flexflist]
    assert got == [("flexfile1", str(cfgdir / "f2.bin"), 0xFFFFFFFF), ("flexfile2", str(cfgdir / "f2.bin"), 0x80000),
                   ("flexfile5", str(cfgdir / "dir"), 0x20)]
    assert args.flexlist is tundrel.flexflist and tundrel.flexflist is not old
    assert [t for t in logcap.texts(module="Para", level="debug") if t.startswith("flexflist")] == [
        "flexflist.append(flexfile1)", "flexflist.append(flexfile2)", "flexflist.append(flexfile5)"]
    # An address past 32 bits or negative is not folded into another one
    # (0x100080000 was burned at 0x80000): the section is dropped.
    refused = "invalid config, [%s] burnaddr = %s: the burn address is a hexadecimal number from 0 to 0xffffffff"
    assert logcap.texts(module="Para", level="error") == [
        "invalid config, filepath:%s, burnaddr 0x0" % (cfgdir / "f3.bin"),
        "invalid config, filepath:%s, burnaddr 0x1000" % (cfgdir / "missing.bin"),
        "invalid config, filepath:%s, burnaddr 0x0" % (cfgdir / "f3.bin"),
        refused % ("flexfile8", "0x100080000"), "invalid config, filepath:%s, burnaddr 0x0" % (cfgdir / "f2.bin"),
        refused % ("flexfile9", "-0x1000"), "invalid config, filepath:%s, burnaddr 0x0" % (cfgdir / "f2.bin"),
    ]
    assert GETOPT % ("flexfile6", "burnaddr") in logcap.texts(module="Para", level="info")


def test_fleximg_valid(tundrel, tmp_path):
    f = tundrel.TFleximg()
    assert (f.flexname, f.filepath, f.burnaddr, f.valid()) == ("flexfile0", None, 0, 0)
    f.filepath = str(tmp_path)
    assert f.valid() == 0            # address 0: invalid even with the file there
    f.burnaddr = 0x1000
    assert f.valid() == 1            # a directory counts as present
    f.filepath = str(tmp_path / "none")
    assert f.valid() == 0


def test_record_classes(tundrel):
    import copy
    import pickle
    lc = tundrel.LineConfig()
    line = tundrel.LinePara()
    assert (line.port, line.valid, line.idx) == ("", 0, None)
    line.port = "COM3"
    lc.AddLine(line)
    old = lc.tLineList
    assert tundrel.LineConfig().tLineList is not old     # a list of its own per record
    lc.linenum = 2                                        # fields may appear later
    for clone in (copy.deepcopy(lc), pickle.loads(pickle.dumps(lc))):
        assert type(clone) is tundrel.LineConfig and clone.linenum == 2
        assert [l.port for l in clone.tLineList] == ["COM3"] and clone.tLineList[0] is not line
        assert clone.IsPortExist("COM3") == 1
    lc.Reset()                                            # a new list; the old one is kept as it was
    assert lc.tLineList == [] and old == [line] and lc.IsPortExist("COM3") == 0
    for name in ("Tconfig", "TSecurity", "TAgimg", "TBlimg", "TSysimg", "TFleximg", "TControl"):
        rec = getattr(tundrel, name)()
        rec.extra = 1
        assert vars(copy.deepcopy(rec)) == vars(rec) == vars(pickle.loads(pickle.dumps(rec)))
    assert tundrel.DumpPara() is None


def test_atreset_from_file_carries_no_cr(tundrel, load):
    # The file is read with universal newlines and values are stripped, so a
    # CR LF written into the file never reaches the text: it is doubled.
    ret, _ = load("[control]\natreset = at+kwzrst=delay,200\r\n", to_args=False)
    assert ret == 0
    assert tundrel.control.atreset == "at+kwzrst=delay,200\r\nat+kwzrst=delay,200\r\n"


@pytest.mark.parametrize("value,stored", [
    ("at+kwzrst=delay,200\r\n", "at+kwzrst=delay,200\r\n"),                     # one CR LF: kept
    ("\r\nat+kwzrst=delay,200", "\r\nat+kwzrst=delay,200"),
    ("at+kwzrst=delay,200\r\n\r\n", "at+kwzrst=delay,200\r\n\r\n\r\n" * 2),    # two: doubled
    ("at+kwzrst=delay,200\n", "at+kwzrst=delay,200\n\r\n" * 2),                # LF alone: doubled
])
def test_atreset_holding_crlf(tundrel, load, logcap, monkeypatch, value, stored):
    # Only a document built in memory can hold a CR in a value; the load
    # takes whatever the interpreter's parser class gives, so hand it one.
    import configparser

    class Parser(configparser.ConfigParser):
        def read_file(self, f, source=None):
            super().read_file(f, source)
            self.set("control", "atreset", value)

    monkeypatch.setattr(configparser, "ConfigParser", Parser)
    ret, args = load("[control]\natreset = x\n")
    assert ret == 0 and args.atreset == stored
    assert logcap.texts(module="Para", level="error") == []


def test_dump_para_hook(tundrel, load, monkeypatch):
    calls = []
    monkeypatch.setattr(tundrel, "DumpPara", lambda: calls.append(len(tundrel.flexflist)))
    assert load("[config]\nline_0_com = A\n")[0] == 0 and calls == [0]
    assert load("[config]\nline_0_com = A\nline_1_com = A\n")[0] == Sendral.FileCheckErr
    assert calls == [0]
