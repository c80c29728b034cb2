"""File names as the operating system has them: a configuration, its images,
head and key files, the program directory and the digest file in folders
whose names are not UTF-8; names that can be no file."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap
import types

import pytest
import Sendral
import testkit

NOT_UTF8 = b"caf\xe9"  # a Latin-1 folder name: no UTF-8 text

INI = b"""[config]
line_0_com = COM3
[security]
privkeyfile = keys/priv.pem
pubkeyfile = /abs/pub.pem
privkeyfilebl = keys/privbl.pem
pubkeyfilebl = keys/pubbl.pem
[agentboot]
agpath = ag.bin
[bootloader]
headpath = heads/bl.head
blpath = bl.bin
[system]
syspath = sys.bin
[flexfile2]
filepath = flex.bin
burnaddr = 0x200000
"""


def fs(*parts):
    return os.fsdecode(os.path.join(*parts))


@pytest.mark.parametrize("given", ["text", "bytes", "path"])
def test_configuration_in_a_folder_whose_name_is_not_utf8(tundrel, tmp_path, logcap, given):
    """The configuration file named as the interpreter names it (os.fsdecode),
    as bytes or as a path object: it is set, loaded, and every path it
    resolves next to itself is the same bytes, handed to the host as
    os.fsdecode gives them. Before, a text or path object raised pybind11's
    "Unable to cast Python instance of type <class 'str'> to C++ type '?'"."""
    folder = os.path.join(os.fsencode(tmp_path), NOT_UTF8)
    os.mkdir(folder)
    cfg = os.path.join(folder, b"line.ini")
    with open(cfg, "wb") as f:
        f.write(INI)
    with open(os.path.join(folder, b"flex.bin"), "wb") as f:
        f.write(b"flex")
    name = {"text": os.fsdecode(cfg), "bytes": cfg, "path": pathlib.Path(os.fsdecode(cfg))}[given]
    assert tundrel.SetTopCfgFile(name) == 0
    assert tundrel.GetTopCfgFile() == os.fsdecode(cfg)
    assert tundrel.GetPkgCfgFileAbsDir() == os.fsdecode(folder)
    assert tundrel.GetImageAbsFile("x.bin") == fs(folder, b"x.bin")
    assert tundrel.GetImageAbsFile(os.fsdecode(NOT_UTF8)) == fs(folder, NOT_UTF8)
    args = types.SimpleNamespace(cfgfile=name)
    assert tundrel.LoadParaToArgs(args) == 0
    assert (args.privkeyfile, args.pubkeyfile, args.privkeyfilebl) == (
        fs(folder, b"keys/priv.pem"), "/abs/pub.pem", fs(folder, b"keys/privbl.pem"))
    assert (args.ag_biname, args.bl_biname, args.blhead_biname, args.sys_biname) == (
        fs(folder, b"ag.bin"), fs(folder, b"bl.bin"), fs(folder, b"heads/bl.head"), fs(folder, b"sys.bin"))
    assert [(f.flexname, f.filepath, f.valid()) for f in args.flexlist] == [("flexfile2", fs(folder, b"flex.bin"), 1)]
    assert "LoadPara from cfgfile(%s) " % testkit.shown(cfg) in logcap.texts(module="Para")
    assert "args->bl_biname:\t%s" % testkit.shown(fs(folder, b"bl.bin")) in logcap.texts(module="Para")
    assert tundrel.GetCurDigest(name) == tundrel.GetHisDigest()


def test_program_directory_whose_name_is_not_utf8(tundrel, tmp_path, monkeypatch, logcap):
    """The tool installed in such a folder: the default configuration is
    found there, the digest file written there and the default agent image
    named there."""
    prog = os.path.join(os.fsencode(tmp_path), NOT_UTF8)
    os.mkdir(prog)
    monkeypatch.setattr(tundrel, "__file__", fs(prog, b"Tundrel.so"))
    with open(os.path.join(prog, b"config.ini"), "wb") as f:
        f.write(b"[config]\nline_0_com = COM1\n")
    assert tundrel.GetPyExeScriptDir() == os.fsdecode(prog)
    assert tundrel.GetDefaultCfgFile() == fs(prog, b"config.ini")
    assert tundrel.LoadPara(types.SimpleNamespace()) == 0
    assert tundrel.GetTopCfgFile() == fs(prog, b"config.ini")
    assert tundrel.agimg.ag == fs(prog, b"agentboot.bin")
    with open(os.path.join(prog, b"cfg.digest"), "rb") as f:
        assert f.read() == tundrel.GetHisDigest() == tundrel.GetCurDigest(fs(prog, b"config.ini"))
    assert "exe path: %s" % testkit.shown(prog) in logcap.texts(module="Para")


LATIN1_RUN = """
import os, sys, types
import velkor_standins, importlib
for name in ("Sendral", "Travim"):
    sys.modules[name] = importlib.import_module("velkor_standins." + name)
import Tundrel
folder = os.fsencode(sys.argv[1])
Tundrel.__file__ = os.path.join(sys.argv[1], "Tundrel.so")
cfg = os.path.join(folder, b"line.ini")
print(Tundrel.SetTopCfgFile(cfg))
print(Tundrel.LoadPara(types.SimpleNamespace(cfgfile=cfg)))
print(os.fsencode(Tundrel.blimg.bl) == os.path.join(folder, b"caf\\xe9", b"bl.bin"))
print(os.fsencode(Tundrel.security.privkeyfile) == os.path.join(folder, b"cl\\xe9s", b"priv.pem"))
# The flex image is kept only when the file exists where its name points.
print([os.fsencode(f.filepath) for f in Tundrel.flexflist] == [os.path.join(folder, b"caf\\xe9", b"flex.bin")])
"""


def latin1_locale(tmp_path):
    """A Latin-1 locale made for the test (LOCPATH), or a skip."""
    locales = tmp_path / "locales"
    locales.mkdir()
    if shutil.which("localedef") is None:
        pytest.skip("no localedef to make a Latin-1 locale")
    made = subprocess.run(["localedef", "-i", "fr_FR", "-f", "ISO-8859-1", str(locales / "fr_FR.ISO-8859-1")],
                          capture_output=True, timeout=60)
    if made.returncode != 0:
        pytest.skip("cannot make a Latin-1 locale: %s" % made.stderr.decode(errors="replace")[-200:])
    return dict(os.environ, LOCPATH=str(locales), LC_ALL="fr_FR.ISO-8859-1", PYTHONUTF8="0", PYTHONCOERCECLOCALE="0")


def test_configuration_text_that_names_a_file_in_latin1(tmp_path):
    """The configuration's text is decoded as the interpreter's open()
    decodes a text file (the locale's encoding), and a path in it reaches
    the file system as os.fsencode gives it: under a Latin-1 locale the
    byte 0xE9 in a value names the folder 0xE9. (Under a UTF-8 locale that
    byte makes the file undecodable, and the load refuses it, as before.)"""
    env = latin1_locale(tmp_path)
    folder = tmp_path / "cfg"
    folder.mkdir()
    (folder / "line.ini").write_bytes(b"[config]\nline_0_com = COM1\n[security]\nprivkeyfile = cl\xe9s/priv.pem\n"
                                      b"[bootloader]\nblpath = caf\xe9/bl.bin\n"
                                      b"[flexfile0]\nfilepath = caf\xe9/flex.bin\nburnaddr = 0x200000\n")
    os.mkdir(os.path.join(os.fsencode(folder), NOT_UTF8))
    with open(os.path.join(os.fsencode(folder), NOT_UTF8, b"flex.bin"), "wb") as f:
        f.write(b"flex")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(LATIN1_RUN), str(folder)], env=env,
                          capture_output=True, text=True, errors="backslashreplace", timeout=60)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["0", "0", "True", "True", "True"], done.stderr[-2000:]


def test_names_that_can_be_no_file(tundrel, tmp_path, logcap):
    """A NUL byte: the part before it would name another file. The result
    of a missing file, and the line names the whole name and says why. A
    text the file-system encoding cannot take raises the interpreter's own
    UnicodeEncodeError, as its own open() does."""
    good = tmp_path / "line.ini"
    good.write_text("[config]\n")
    nul = str(good) + "\0x"
    assert tundrel.SetTopCfgFile(nul) == Sendral.FileNotExistErr
    assert tundrel.LoadPara(types.SimpleNamespace(cfgfile=nul)) == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="error") == [
        "SetTopCfgFile failed, cfgfile(%s) not exist: its name holds a NUL byte" % testkit.shown(nul),
        "LoadPara failed, cfgfile(%s) not exist: its name holds a NUL byte" % testkit.shown(nul)]
    assert "\\x00x)" in logcap.texts(module="Para", level="error")[0]
    assert testkit.raw_nul(logcap.texts()) == []
    assert tundrel.GetCurDigest(nul) == b"12345678"
    assert tundrel.GetTopCfgFile() is None
    with pytest.raises(UnicodeEncodeError):
        tundrel.SetTopCfgFile(str(good) + "\ud800")
