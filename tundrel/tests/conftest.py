import textwrap
import types

import pytest

import Tundrel

RECORDS = [("config", "Tconfig"), ("security", "TSecurity"), ("agimg", "TAgimg"), ("blimg", "TBlimg"),
           ("sysimg", "TSysimg"), ("control", "TControl"), ("lineconfig", "LineConfig")]


def fresh_state(monkeypatch):
    """No top configuration file, no digest marker, new records and the
    "Para" channel on."""
    monkeypatch.setattr(Tundrel, "TopCfgFile", None)
    monkeypatch.setattr(Tundrel, "hisdigesetval", None)
    monkeypatch.setattr(Tundrel, "flexflist", [])
    for name, cls in RECORDS:
        monkeypatch.setattr(Tundrel, name, getattr(Tundrel, cls)())
    Tundrel.tLogMgr.ModLog("Para").setOn()


@pytest.fixture(autouse=True)
def tundrel(tmp_path, monkeypatch):
    """The module with a fresh state and its program directory in
    tmp_path/prog (so the digest file lands there)."""
    prog = tmp_path / "prog"
    prog.mkdir()
    monkeypatch.setattr(Tundrel, "__file__", str(prog / "Tundrel.so"))
    fresh_state(monkeypatch)
    yield Tundrel
    Tundrel.tLogMgr.ModLog("Para").setOn()


@pytest.fixture
def fresh(monkeypatch):
    """Puts the module back to the state a test starts from; a property test
    calls it for every example."""
    return lambda: fresh_state(monkeypatch)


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

