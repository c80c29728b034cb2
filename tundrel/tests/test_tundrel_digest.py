import hashlib
import os
import types

import pytest


def trans_of(data):
    return "b'" + "".join("\\x%02x" % b for b in data) + "'"


@pytest.fixture
def cfg(tundrel, cfgdir):
    path = cfgdir / "line.ini"
    path.write_text("[config]\nline_0_com = COM3\n")
    tundrel.SetTopCfgFile(str(path))
    return path


def run_load(tundrel, path):
    return tundrel.LoadPara(types.SimpleNamespace(cfgfile=str(path)))


def test_trans(tundrel):
    assert tundrel.trans(b"") == "b''"
    assert tundrel.trans(b"12345678") == "b'\\x31\\x32\\x33\\x34\\x35\\x36\\x37\\x38'"
    assert len(tundrel.trans(bytes(range(32)))) == 131
    assert tundrel.trans(b"\x00\xff") == trans_of(b"\x00\xff")


def test_digest_file_and_switch(tundrel, cfg, prog, logcap):
    digest_file = prog / "cfg.digest"
    assert tundrel.GetHisDigest() is None and logcap.records == []

    def load_and_texts():
        logcap.clear()
        assert run_load(tundrel, cfg) == 0
        return logcap.texts(module="Para")

    update = "update digest file :%s, digest:%s "
    want = hashlib.sha256(cfg.read_bytes()).digest()

    # First load: no digest yet, written; channel on.
    texts = load_and_texts()
    assert digest_file.read_bytes() == want and len(want) == 32
    assert update % (digest_file, trans_of(want)) in texts
    assert "LoadPara from cfgfile(%s) " % cfg in texts
    assert tundrel.hisdigesetval is None
    # Second load, unchanged: the marker is set, the digest rewritten, on.
    texts = load_and_texts()
    assert update % (digest_file, trans_of(want)) in texts and tundrel.hisdigesetval == want
    # Third load, unchanged: silent from the digest step on, nothing written
    # (the first line still follows the previous load's switch).
    exe = "exe path: %s" % prog
    assert load_and_texts() == [exe]
    # Changed file: the new digest is written (while still silent), then on.
    cfg.write_text("[config]\nline_0_com = COM4\n")
    texts = load_and_texts()
    new = hashlib.sha256(cfg.read_bytes()).digest()
    assert digest_file.read_bytes() == new
    assert not any(t.startswith("update digest file") for t in texts)
    assert texts[0] == "LoadPara from cfgfile(%s) " % cfg
    # Unchanged again: the marker still holds a value, so silent again.
    assert load_and_texts() == [exe]
    # The switch covers the module's later messages too.
    logcap.clear()
    tundrel.SetTopCfgFile("")
    assert logcap.texts(module="Para") == []


def test_empty_digest_file(tundrel, cfg, prog, logcap):
    (prog / "cfg.digest").write_bytes(b"")
    assert tundrel.GetHisDigest() == b""
    tundrel.hisdigesetval = b"x"
    tundrel.tLogMgr.ModLog("Para").setOff()
    assert run_load(tundrel, cfg) == 0
    assert (prog / "cfg.digest").read_bytes() == hashlib.sha256(cfg.read_bytes()).digest()
    assert "LoadPara from cfgfile(%s) " % cfg in logcap.texts(module="Para")


def test_digest_file_is_a_directory(tundrel, cfg, prog, logcap):
    (prog / "cfg.digest").mkdir()
    path = prog / "cfg.digest"
    for _ in range(3):
        logcap.clear()
        assert run_load(tundrel, cfg) == 0
        texts = logcap.texts(module="Para", level="info")
        assert "GetHisDigest failed, file :%s" % path in texts
        assert "UpdateNewDigest fail,  file :%s" % path in texts
        assert "LoadPara from cfgfile(%s) " % cfg in texts


def test_unreadable_configuration_placeholder(tundrel, cfgdir):
    # Something that cannot be hashed: a directory, no file, no path.
    assert tundrel.GetCurDigest(str(cfgdir)) == b"12345678"
    assert tundrel.GetCurDigest(str(cfgdir / "none.ini")) == b"12345678"
    assert tundrel.GetCurDigest(None) == b"12345678"


def test_digest_covers_every_byte(tundrel, cfgdir):
    a, b = cfgdir / "a.ini", cfgdir / "b.ini"
    a.write_text("[config]\n# one\n")
    b.write_text("[config]\n# one \n")
    assert tundrel.GetCurDigest(str(a)) == hashlib.sha256(a.read_bytes()).digest()
    assert tundrel.GetCurDigest(str(a)) != tundrel.GetCurDigest(str(b))


def test_update_digest(tundrel, prog, logcap):
    tundrel.UpdateNewDigest(b"abc")
    assert (prog / "cfg.digest").read_bytes() == b"abc"
    assert tundrel.GetHisDigest() == b"abc"
    assert logcap.texts(module="Para") == ["update digest file :%s, digest:b'\\x61\\x62\\x63' " % (prog / "cfg.digest")]
