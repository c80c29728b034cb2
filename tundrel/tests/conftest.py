import os
import textwrap
import types

import pytest

import Tundrel

RECORDS = [("config", "Tconfig"), ("security", "TSecurity"), ("agimg", "TAgimg"), ("blimg", "TBlimg"),
           ("sysimg", "TSysimg"), ("control", "TControl"), ("lineconfig", "LineConfig")]


@pytest.fixture(autouse=True)
def tundrel(tmp_path, monkeypatch):
    """The module with a fresh state: program directory in tmp_path/prog (so
    the digest file lands there), no top configuration file, no digest
    marker, new records and the "Para" channel on."""
    prog = tmp_path / "prog"
    prog.mkdir()
    monkeypatch.setattr(Tundrel, "__file__", str(prog / "Tundrel.so"))
    monkeypatch.setattr(Tundrel, "TopCfgFile", None)
    monkeypatch.setattr(Tundrel, "hisdigesetval", None)
    monkeypatch.setattr(Tundrel, "flexflist", [])
    for name, cls in RECORDS:
        monkeypatch.setattr(Tundrel, name, getattr(Tundrel, cls)())
    para = Tundrel.tLogMgr.ModLog("Para")
    para.setOn()
    yield Tundrel
    para.setOn()


@pytest.fixture
def prog(tmp_path):
    return tmp_path / "prog"


@pytest.fixture
def cfgdir(tmp_path):
    d = tmp_path / "cfg"
    d.mkdir()
    return d


@pytest.fixture
def load(tundrel, cfgdir, monkeypatch):
    """Writes an INI text as cfgdir/<name>, makes it the top configuration
    file and loads it into a new argument record: (result, args)."""
    def run(text, name="line.ini", to_args=True):
        path = cfgdir / name
        path.write_text(textwrap.dedent(text))
        assert tundrel.SetTopCfgFile(str(path)) == 0
        args = types.SimpleNamespace(cfgfile=str(path))
        fn = tundrel.LoadParaToArgs if to_args else tundrel.LoadPara
        return fn(args), args
    return run

