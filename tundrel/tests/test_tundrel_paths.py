import json
import os
import subprocess
import sys
import types

import pytest
import Sendral

EMPTY_MSG = "SetTopCfgFile failed, cfgfile is empty' or None"


def test_startup_state():
    # A fresh process: nothing loaded, nothing logged while loading.
    script = r"""
import json, logging
seen = []
class H(logging.Handler):
    def emit(self, r): seen.append(r.getMessage())
logging.getLogger("Travim").addHandler(H())
logging.getLogger("Travim").setLevel(logging.DEBUG)
import Tundrel as T
print(json.dumps({
    "top": T.GetTopCfgFile(), "lines": len(T.lineconfig.tLineList), "flex": T.flexflist,
    "mpc": T.control.max_preamble_cnt, "mod": T.ModName, "dname": T.hisdigestname,
    "marker": T.hisdigesetval, "linenum": hasattr(T.lineconfig, "linenum"),
    "premptest": hasattr(T.control, "premptest"), "logmgr": type(T.tLogMgr).__name__,
    "uku": T.security.use_key_union, "keyfile": T.security.keyfile, "logged": seen}))
"""
    out = subprocess.run([sys.executable, "-c", script], check=True, capture_output=True, text=True,
                         cwd=os.path.dirname(os.__file__)).stdout
    assert json.loads(out) == {
        "top": None, "lines": 0, "flex": [], "mpc": 16, "mod": "Para", "dname": "cfg.digest",
        "marker": None, "linenum": False, "premptest": False, "logmgr": "LogMgr",
        "uku": 0, "keyfile": None, "logged": []}


@pytest.mark.parametrize("value", ["", None])
def test_set_top_refuses_empty(tundrel, logcap, tmp_path, value):
    tundrel.TopCfgFile = str(tmp_path / "keep.ini")
    assert tundrel.SetTopCfgFile(value) == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="error") == [EMPTY_MSG]
    assert tundrel.GetTopCfgFile() == str(tmp_path / "keep.ini")


def test_set_top_missing_path(tundrel, logcap, tmp_path):
    assert tundrel.SetTopCfgFile("no/such.ini") == Sendral.FileNotExistErr
    assert logcap.texts(module="Para", level="error") == ["SetTopCfgFile failed, cfgfile(no/such.ini) not exist"]
    assert tundrel.GetTopCfgFile() is None


def test_set_top_stores_absolute_normalised(tundrel, tmp_path, monkeypatch):
    (tmp_path / "a").mkdir()
    (tmp_path / "b").mkdir()
    (tmp_path / "b" / "line.ini").write_text("")
    monkeypatch.chdir(tmp_path / "a")
    assert tundrel.SetTopCfgFile("..//b/./line.ini") == 0
    assert tundrel.GetTopCfgFile() == str(tmp_path / "b" / "line.ini")
    assert tundrel.GetPkgCfgFileAbsDir() == str(tmp_path / "b")
    # A directory counts as existing.
    assert tundrel.SetTopCfgFile(str(tmp_path / "a")) == 0
    assert tundrel.GetTopCfgFile() == str(tmp_path / "a")


def test_image_paths(tundrel, tmp_path, monkeypatch):
    assert tundrel.GetImageAbsFile("/abs/x.bin") == "/abs/x.bin"   # no top file needed
    assert tundrel.GetImageAbsFile("") == ""
    # Without a top configuration file a relative path is refused, never
    # resolved against the working directory.
    with pytest.raises(RuntimeError):
        tundrel.GetImageAbsFile("keys/app.pem")
    with pytest.raises(RuntimeError):
        tundrel.GetPkgCfgFileAbsDir()
    monkeypatch.setattr(tundrel, "TopCfgFile", "/opt/cfg/line.ini")
    assert tundrel.GetImageAbsFile("keys/app.pem") == "/opt/cfg/keys/app.pem"
    assert tundrel.GetImageAbsFile("../img/./a.bin") == "/opt/cfg/../img/./a.bin"  # joined, not normalised
    # No path at all is bad input, refused as the interpreter refuses it.
    for fn in (tundrel.GetImageAbsFile, tundrel.GetDefaultAbsFile):
        with pytest.raises(TypeError):
            fn(None)


def test_program_dir(tundrel, prog, tmp_path, monkeypatch):
    assert tundrel.GetPyExeScriptDir() == str(prog)
    assert tundrel.GetDefaultAbsFile("cfg.digest") == str(prog / "cfg.digest")
    assert tundrel.GetDefaultAbsFile("/x/cfg.digest") == "/x/cfg.digest"
    assert tundrel.GetDefaultCfgFile() == str(prog / "config.ini")
    # A frozen host: the executable's directory; the mark's presence counts.
    monkeypatch.setattr(sys, "frozen", False, raising=False)
    monkeypatch.setattr(sys, "executable", str(tmp_path / "bin" / ".." / "app" / "tool"))
    assert tundrel.GetPyExeScriptDir() == str(tmp_path / "app")


def test_load_without_top_file_refuses_relative_paths(tundrel, cfgdir, monkeypatch, tmp_path):
    # A caller that names a file without making it the top configuration
    # file: a relative image path is an error, not a path under the cwd.
    path = cfgdir / "line.ini"
    path.write_text("[system]\nsyspath = sys.bin\n")
    monkeypatch.chdir(tmp_path)
    with pytest.raises(RuntimeError, match="sys.bin"):
        tundrel.LoadPara(types.SimpleNamespace(cfgfile=str(path)))
    path.write_text("[system]\nsyspath = /abs/sys.bin\n")
    assert tundrel.LoadPara(types.SimpleNamespace(cfgfile=str(path))) == 0
    assert tundrel.sysimg.sys == "/abs/sys.bin" and tundrel.GetTopCfgFile() is None
