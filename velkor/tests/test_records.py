"""The master argument record: the configuration reload under tGlobalLock,
refused while a line runs, the commands' copies and their overrides, and
the set-up helpers that install nothing."""

import shutil
import sys
import threading
import types

import pytest

import Sendral
import Tundrel
import Velkor


def test_reload_installs_the_record_itself(line_setup, standin_pl):
    setup = line_setup()
    assert Velkor.SetTopCfgFile(setup.cfgfile) == 0
    args = types.SimpleNamespace()
    assert Velkor.LoadParaToArgs(args) == 0
    assert standin_pl.args is args and args.cfgfile == Tundrel.GetTopCfgFile()
    assert args.lineconfig.linenum == 1
    # The busy test under the lock, the status reset after it.
    assert standin_pl.calls == [("GetPLStat", True), ("ResetDldStat", False)]


def test_reload_while_a_line_runs(standin_pl, logcap):
    standin_pl.args = master = types.SimpleNamespace(detect=0)
    standin_pl.Stat = 1
    assert Velkor.LoadParaToArgs(types.SimpleNamespace()) == Sendral.LineBusyError
    assert standin_pl.args is master and standin_pl.calls == [("GetPLStat", True)]
    assert logcap.texts("ZovuzOvo", "error") == ["Can not reload para when process is not idle"]


def test_failed_load_installs_what_it_got(tmp_path, standin_pl):
    assert Velkor.SetTopCfgFile(str(tmp_path / "none.ini")) == Sendral.FileNotExistErr
    args = types.SimpleNamespace()
    assert Velkor.LoadParaToArgs(args) == Sendral.FileNotExistErr
    assert standin_pl.args is args
    assert [n for n, _ in standin_pl.calls] == ["GetPLStat", "ResetDldStat"]
    copy = Velkor.GetCopyFromPLArgs()
    assert hasattr(copy, "cfgfile") and not hasattr(copy, "lineconfig")


def test_failure_inside_the_load_releases_the_lock(standin_pl, monkeypatch):
    def broken(args):
        raise RuntimeError("disk gone")

    monkeypatch.setattr(Tundrel, "LoadParaToArgs", broken)
    with pytest.raises(RuntimeError, match="disk gone"):
        Velkor.LoadParaToArgs(types.SimpleNamespace())
    assert not Velkor.tGlobalLock.locked() and not hasattr(standin_pl, "args")
    assert [n for n, _ in standin_pl.calls] == ["GetPLStat"]


def test_copy_before_any_load_then_a_load(line_setup, standin_pl):
    with pytest.raises(Velkor.FatalError, match="no configuration"):
        Velkor.GetCopyFromPLArgs()
    assert not Velkor.tGlobalLock.locked()
    line_setup().load()


def test_copies_are_independent_of_the_master(line_setup, standin_pl):
    master = line_setup(lines=2).load()
    copy = Velkor.GetCopyFromPLArgs()
    assert copy is not master and copy.lineconfig is not master.lineconfig
    ports = [p.port for p in master.lineconfig.tLineList]
    copy.lineconfig.tLineList[0].port = "COM99"
    copy.baud = 1
    assert [p.port for p in master.lineconfig.tLineList] == ports and master.baud == 115200
    assert Velkor.GetCopyFromPLArgs().lineconfig.tLineList[0].port == ports[0]


def test_copy_waits_for_the_lock_without_the_gil(standin_pl):
    standin_pl.args = types.SimpleNamespace(items=[1, 2])
    got, errors = [], []

    def take():
        try:
            got.append(Velkor.GetCopyFromPLArgs())
        except Exception as exc:
            errors.append(exc)

    Velkor.tGlobalLock.acquire()
    t = threading.Thread(target=take)
    try:
        t.start()
        # This thread runs on while the other waits: it can give the lock back.
        t.join(timeout=0.2)
        assert t.is_alive() and got == []
    finally:
        Velkor.tGlobalLock.release()
    t.join(timeout=10)
    assert not t.is_alive() and errors == []
    assert got[0].items == [1, 2] and got[0].items is not standin_pl.args.items


@pytest.mark.parametrize("cmd,changed", [
    (dict(cli_port="COM7"), dict(cli_port="COM7")),
    (dict(reset=1), dict(reset=1)),
    (dict(reset=2, cli_port="", cli_flag=1, skipconnect=1, erasetype=1, LineId=4, burnaddr=9),
     dict(reset=2, cli_port="", cli_flag=1, skipconnect=1, erasetype=1)),
    ({}, {}),
])
def test_command_overrides(cmd, changed):
    args = types.SimpleNamespace(reset=0, detect=1)
    Velkor.GetCopyFromCmdArgs(args, types.SimpleNamespace(**cmd))
    assert vars(args) == dict(dict(reset=0, detect=1), **changed)


def test_setup_helpers_install_nothing(line_setup, standin_pl, monkeypatch):
    """They read the configuration file next to the program."""
    setup = line_setup(flex=(0,))
    shutil.copy(setup.cfgfile, Tundrel.GetDefaultCfgFile())
    monkeypatch.setattr(Velkor, "imglist", [])
    monkeypatch.setattr(sys, "argv", ["flash"])
    assert Velkor.do_init() == 0
    assert [r.bodypath for r in Velkor.imglist] == [str(setup.files[t]) for t in ("agentboot", "bootloader", "system")]
    assert [r.imgtype for r in Velkor.fleximglist] == ["flexfile0"]
    args = types.SimpleNamespace()
    assert Velkor.do_LoadParaToArg(args) == 0 and args.lineconfig.linenum == 1
    assert not hasattr(standin_pl, "args") and standin_pl.calls == []
