"""The configuration load fed random files and edited, damaged copies of a
full configuration. Every load ends in 0, FileNotExistErr (the INI reader
refused the file) or FileCheckErr (a port on two lines, or a system burn
address that is no decimal number within 32 bits); a load that ends in 0
leaves every value within its bounds, exactly the configured lines and the
system burn address as written."""

import configparser
import os
import re
import types

from hypothesis import given, settings, strategies as st

import Sendral
from testkit import damaged
from tundrel_ini import FULL

U32 = range(1 << 32)
LINES = FULL.strip("\n").split("\n")
# Lines that make an edit interesting: headers, the port keys, bounded
# options, interpolation.
EXTRA_LINES = ["[DEFAULT]", "[config]", "[control]", "[security]", "[flexfile0]", "[flexfile12]",
               "line_1_com = COM3", "line_4_com = COM5", "line_01_com = COM9", "linenum = 2", "linenum = -1",
               "filepath = f1.bin", "burnaddr = 0", "atreset = at+kwzrst=delay,200", "pct = 50%",
               "ref = %(linenum)s", "  continued value"]
VALUES = st.one_of(st.integers(-20, 100).map(str), st.integers(-(1 << 34), 1 << 34).map(str),
                   st.integers(0, 1 << 34).map(hex), st.sampled_from(["", "%", "%(baud)s", "COM3", "yes", "1e3"]),
                   st.text(st.characters(blacklist_categories=("Cs",), blacklist_characters="\r\n"), max_size=16))


BOUNDS = {"max_preamble_cnt": (8, 16), "msg_waittime": (2, 5), "prempt_detect_time": (6, 60), "prmptime": (10, 10)}


@st.composite
def edited(draw):
    """The full configuration with its bounded options set at or around
    their bounds, then a few lines dropped, repeated, moved, added or given
    another value, and ports added to its lines."""
    lines = list(LINES)
    for n, line in enumerate(lines):
        option = line.split(" ")[0]
        if option in BOUNDS:
            low, high = BOUNDS[option]
            lines[n] = "%s = %d" % (option, draw(st.sampled_from([low - 1, low, high, high + 1, -1])
                                                | st.integers(-2, 70)))
    for _ in range(draw(st.integers(1, 4))):
        i = draw(st.integers(0, len(lines)))
        kind = draw(st.sampled_from(["drop", "repeat", "swap", "insert"] + ["port"] * 2 + ["value"] * 4))
        if kind == "port":
            port = "line_%d_com = %s" % (draw(st.integers(0, 3)), draw(st.sampled_from(["COM3", "COM5", "COM7"])))
            lines.insert(lines.index("[config]") + 1 if "[config]" in lines else 0, port)
        elif kind == "insert" or i == len(lines):
            lines.insert(i, draw(st.sampled_from(EXTRA_LINES) | VALUES))
        elif kind == "drop":
            del lines[i]
        elif kind == "repeat":
            lines.insert(i, lines[i])
        elif kind == "swap":
            j = draw(st.integers(0, len(lines) - 1))
            lines[i], lines[j] = lines[j], lines[i]
        elif "=" in lines[i]:
            lines[i] = lines[i].split("=")[0] + "= " + draw(VALUES)
    return "\n".join(lines).encode()


def reader(path):
    """The file as the interpreter's INI reader sees it, or None when it
    refuses it."""
    conf = configparser.ConfigParser()
    try:
        conf.read(path)
    except Exception:
        return None
    return conf


def configured_ports(conf, linenum):
    """(line number, port) of every port key below `linenum` whose text
    reads and is not empty, in line order."""
    ports = []
    for key in conf.options("config") if conf.has_section("config") else []:
        number = re.fullmatch(r"line_(0|[1-9][0-9]*)_com", key)
        if number and int(number[1]) < linenum:
            try:
                port = conf.get("config", key)
            except Exception:
                port = ""
            if port:
                ports.append((int(number[1]), port))
    return sorted(ports)


def system_address(conf):
    """The [system] burnaddr as the load must take it: 0 when absent, the
    decimal number when it is one within 32 bits, else None (refused)."""
    if not conf.has_option("system", "burnaddr"):
        return 0
    try:
        text = conf.get("system", "burnaddr")
    except Exception:
        return None
    if not re.fullmatch(r"\s*[+-]?[0-9](_?[0-9])*\s*", text, re.ASCII):
        return None
    return int(text) if 0 <= int(text) < 1 << 32 else None


def absolute_or_unset(*paths):
    return all(p in ("", None) or os.path.isabs(p) for p in paths)


@settings(max_examples=200)
@given(st.one_of(edited(), damaged(edited()), damaged(st.just(FULL.encode())), st.binary(max_size=200)))
def test_any_file_loads_or_is_refused(tundrel, fresh, cfgdir, text):
    fresh()
    (cfgdir / "f1.bin").write_bytes(b"1")
    path = cfgdir / "line.ini"
    path.write_bytes(text)
    assert tundrel.SetTopCfgFile(str(path)) == 0
    args = types.SimpleNamespace(cfgfile=str(path))
    ret = tundrel.LoadParaToArgs(args)

    conf = reader(str(path))
    if conf is None:
        assert ret == Sendral.FileNotExistErr
        assert vars(args) == {"cfgfile": str(path)}
        return
    lc = tundrel.lineconfig
    ports = configured_ports(conf, lc.linenum)
    got = [(line.idx, line.port) for line in lc.tLineList]
    names = [p for _, p in ports]
    address = system_address(conf)
    if ret == Sendral.FileCheckErr:
        # The ports are read first, then the system burn address.
        second = next((n for n in range(len(names)) if names[n] in names[:n]), None)
        if second is not None:
            assert got == ports[:second]
        else:
            assert got == ports and address is None
        assert vars(args) == {"cfgfile": str(path)}
        return
    assert ret == 0 and tundrel.sysimg.burnaddr == address
    assert got == ports and len(set(names)) == len(names)
    assert args.lineconfig is lc and args.flexlist is tundrel.flexflist

    c = tundrel.control
    assert 8 <= c.max_preamble_cnt <= 16 and 2 <= c.msg_waittime <= 5 and 6 <= c.prempt_detect_time <= 60
    assert c.prmptime == -1 or 10 <= c.prmptime < 1 << 32
    assert c.premptest == -1 or c.premptest in U32
    for value in (c.detect, c.reset, c.genhead, c.atbaud, c.detcnt, c.qrv_recover_en, tundrel.config.baud,
                  tundrel.config.agbaud, tundrel.sysimg.burnaddr, lc.linenum):
        assert value in U32
    flags = (c.pullup_qspi, tundrel.security.ghash, tundrel.security.oxbpkg, tundrel.agimg.agskip,
             tundrel.blimg.blskip, tundrel.sysimg.sysskip)
    assert set(flags) <= {0, 1}
    # An unreadable key-union switch gives the reader's default, the empty text.
    assert tundrel.security.use_key_union in (0, 1, "")
    # An AT reset text is the command twice, each copy ended by CR LF.
    half = c.atreset[:len(c.atreset) // 2]
    assert c.atreset == "" or (c.atreset == half * 2 and half.endswith("\r\n")
                               and [half.count(w) for w in ("at", "kwzrst", "delay")] == [1, 1, 1])
    s = tundrel.security
    assert absolute_or_unset(s.keyfile, s.keyfilebl, s.privkeyfile, s.pubkeyfile, s.privkeyfilebl, s.pubkeyfilebl,
                             tundrel.blimg.bl, tundrel.blimg.blhead, tundrel.sysimg.sys, tundrel.sysimg.syshead)
    assert tundrel.agimg.ag and absolute_or_unset(tundrel.agimg.ag)
    # Flex images: existing files at addresses other than 0, in section order.
    numbers = [int(f.flexname[len("flexfile"):]) for f in tundrel.flexflist]
    assert numbers == sorted(set(numbers)) and all(n < Sendral.gMaxDldFileNum for n in numbers)
    assert all(f.flexname == "flexfile%d" % n for f, n in zip(tundrel.flexflist, numbers))
    assert all(f.burnaddr in U32 and f.burnaddr != 0 and os.path.exists(f.filepath) for f in tundrel.flexflist)


FAIL = object()


def python_reads(text, kind):
    """The value of a text by the rules of the typed reader, through the
    interpreter's own number parsing; FAIL when the text is not one."""
    try:
        if kind == "hex":
            if re.match(r"[+-]?0[xX]_", text):
                return FAIL  # underscores stand only between digits
            return int(text, 16) & 0xFFFFFFFF
        if kind == "float":
            return float(text)
        value = int(text, 10)
        return value & 0xFFFFFFFF if kind == "int" else int(value == 1)
    except ValueError:
        return FAIL


NUMBERISH = st.text("0123456789abcdefxXinfatyINFATY+-_.eE ", max_size=14)


@settings(max_examples=300)
@given(st.sampled_from(["int", "hex", "bool", "float"]),
       st.one_of(NUMBERISH, st.integers(-(1 << 70), 1 << 70).map(str), st.floats().map(repr)))
def test_typed_reader_reads_numbers_as_the_interpreter_does(tundrel, kind, text):
    conf = configparser.ConfigParser()
    conf.read_string("[s]\nv = %s\n" % text)
    got = tundrel.CfgGetOpt(conf, "s", "v", FAIL, kind)
    want = python_reads(conf.get("s", "v"), kind)
    assert got == want or (kind == "float" and got != got and want != want)
