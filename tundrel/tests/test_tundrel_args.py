import copy
import types

import pytest

from tundrel_ini import FULL


def test_every_field(tundrel, load, cfgdir, logcap):
    (cfgdir / "f1.bin").write_bytes(b"1")
    ret, args = load(FULL)
    assert ret == 0
    d = lambda name: str(cfgdir / name)  # noqa: E731
    want = dict(
        baud=921600, agbaud=921600, ghash=2, oxbpkg=1, use_key_union=0, keyfile=None, keyfilebl=None,
        privkeyfile=d("k/priv.pem"), pubkeyfile=d("k/pub.pem"), privkeyfilebl=d("k/privbl.pem"),
        pubkeyfilebl=d("k/pubbl.pem"), ag_biname=d("ag.bin"), agskip=1, blhead_biname=d("blh.bin"),
        bl_biname=d("bl.bin"), blskip=1, syshead_biname=d("sysh.bin"), sys_biname=d("sys.bin"), sysskip=0,
        sysburnaddr=65536, reset=1, detect=2, premptest=1, prmptime=20, externreset="rst --x",
        atreset="at+kwzrst=delay,200\r\nat+kwzrst=delay,200\r\n", atbaud=115200, detcnt=5, trace="0x3",
        genhead=1, max_preamble_cnt=10, msg_waittime=3, qrv_recover_en=1, prempt_detect_time=30,
        pullup_qspi=1, test_protocol="key", burnonetype="bootloader", burnoneddr=16384)
    got = vars(args)
    assert list(got) == ["cfgfile", "lineconfig"] + list(want)[:36] + ["burnonetype", "burnoneddr", "flexlist"]
    assert {k: got[k] for k in want} == want
    assert args.lineconfig is tundrel.lineconfig and args.flexlist is tundrel.flexflist
    assert [(f.flexname, f.burnaddr) for f in args.flexlist] == [("flexfile1", 0x80000)]

    # The dump, with every conditional line present.
    dump = logcap.texts(module="Para", level="debug")
    assert dump[dump.index("args->linelist[0]: com:COM3"):] == [
        "args->linelist[0]: com:COM3",
        "args->linelist[1]: com:COM5",
        "args->baud:  \t\t921600",
        "args->agbaud: \t\t921600",
        "args->agskip: \t\t1",
        "args->blskip: \t\t1",
        "args->sysskip:\t\t0",
        "args->ghash: \t\t2",
        "args->externreset:\t\trst --x",
        "args->detect:\t\t2",
        "args->genhead:\t\t1",
        "args->max_preamble_cnt:\t10",
        "args->msg_waittime:\t3",
        "args->prempt_detect_time:\t30",
        "args->pubkeyfilebl:\t" + d("k/pubbl.pem"),
        "args->privkeyfilebl:\t" + d("k/privbl.pem"),
        "args->pubkeyfile:   \t" + d("k/pub.pem"),
        "args->privkeyfile:   \t" + d("k/priv.pem"),
        "args->ag_biname: \t" + d("ag.bin"),
        "args->blhead_biname:\t" + d("blh.bin"),
        "args->bl_biname:\t" + d("bl.bin"),
        "args->syshead_biname:\t" + d("sysh.bin"),
        "args->sys_biname:\t" + d("sys.bin"),
        "flexname:flexfile1, filepath:%s, burnaddr:0x80000" % d("f1.bin"),
    ]


def test_plain_dump(tundrel, load, prog, logcap):
    # Usual values: no conditional line; a record filled by the command
    # line keeps none of its own baud rate.
    load("[config]\nline_0_com = COM3\n", to_args=False)
    args = types.SimpleNamespace(cfgfile=tundrel.GetTopCfgFile(), baud=9600)
    logcap.clear()
    assert tundrel.LoadParaToArgs(args) == 0 and args.baud == 115200
    assert logcap.texts(module="Para", level="debug") == [
        "linelist.append(COM3)",
        "args->linelist[0]: com:COM3",
        "args->baud:  \t\t115200",
        "args->agbaud: \t\t1500000",
        "args->agskip: \t\t0",
        "args->blskip: \t\t0",
        "args->sysskip:\t\t0",
        "args->ghash: \t\t0",
        "args->pubkeyfilebl:\t",
        "args->privkeyfilebl:\t",
        "args->pubkeyfile:   \t",
        "args->privkeyfile:   \t",
        "args->ag_biname: \t" + str(prog / "agentboot.bin"),
        "args->bl_biname:\t",
        "args->sys_biname:\t",
    ]


@pytest.mark.parametrize("uku,shown,hidden", [
    ("1", ["args->keyfilebl:\t", "args->keyfile:   \t"], "args->pubkeyfilebl:\t"),
    ("0", ["args->pubkeyfilebl:\t", "args->privkeyfilebl:\t"], "args->keyfile:   \t"),
    ("yes", ["args->pubkeyfilebl:\t", "args->privkeyfile:   \t"], "args->keyfilebl:\t"),
])
def test_dump_key_lines(tundrel, load, cfgdir, logcap, uku, shown, hidden):
    ret, args = load("[security]\nuse_key_union = %s\nkeyfile = a.pem\nkeyfilebl = b.pem\n" % uku)
    dump = logcap.texts(module="Para", level="debug")
    for prefix in shown:
        assert any(t.startswith(prefix) for t in dump)
    assert not any(t.startswith(hidden) for t in dump)
    if uku == "1":
        assert (args.keyfilebl, args.keyfile) == (str(cfgdir / "b.pem"), str(cfgdir / "a.pem"))


@pytest.mark.parametrize("text,want,msg", [
    ("", 1500000, None),
    ("agbaud = 0", 1500000, None),
    ("agbaud = 9600", 115200, None),
    ("agbaud = 115200", 115200, None),
    ("agbaud = 921600", 921600, None),
    ("agbaud = 3200000", 3200000, None),
    ("agbaud = 3200001", 3200000, "agbaud too big 3200001, set to 3200000"),
    ("agbaud = -1", 3200000, "agbaud too big 4294967295, set to 3200000"),
])
def test_agbaud_mapping(tundrel, load, logcap, text, want, msg):
    ret, args = load("[config]\n" + text + "\n")
    assert ret == 0 and args.agbaud == want
    assert logcap.texts(module="Para", level="error") == ([msg] if msg else [])
    # Only the record is mapped; a second copy maps the configured value again.
    assert tundrel.config.agbaud == (int(text.split("=")[1]) & 0xFFFFFFFF if text else 0)


def test_failed_load_leaves_record(tundrel, load, logcap):
    ret, args = load("[config]\nline_0_com = A\nline_1_com = A\n")
    assert ret != 0 and vars(args) == {"cfgfile": args.cfgfile}


def test_records_share_lineconfig(tundrel, load, cfgdir):
    (cfgdir / "a.bin").write_bytes(b"a")
    _, first = load("[config]\nline_0_com = COM1\n[flexfile0]\nfilepath = a.bin\nburnaddr = 10\n", "one.ini")
    kept = copy.deepcopy(first)
    _, second = load("[config]\nline_0_com = COM2\nline_1_com = COM3\n", "two.ini")
    # The line list follows the module, each flex list stays its load's.
    assert first.lineconfig is second.lineconfig
    assert [l.port for l in first.lineconfig.tLineList] == ["COM2", "COM3"]
    assert [f.flexname for f in first.flexlist] == ["flexfile0"] and second.flexlist == []
    # A deep copy is separated from later loads.
    assert [l.port for l in kept.lineconfig.tLineList] == ["COM1"]
    assert kept.lineconfig is not tundrel.lineconfig
    assert [(f.flexname, f.burnaddr) for f in kept.flexlist] == [("flexfile0", 0x10)]
