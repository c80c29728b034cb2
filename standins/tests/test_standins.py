import importlib
import sys
import threading

import pytest

import Sendral
import Travim

ERROR_CODES = [
    "LineBusyError", "LineNoNumError", "LineNotExistError", "CreateLineFailError",
    "LineExceptError", "AgNotSyncInvRstErr", "AgentBootSyncErr", "ComOpenFailErr",
    "UnknownExceptError", "UnknownImageError", "FileNotExistErr", "FileCheckErr",
    "ImageSizeErr", "InvalidBodyKeyHashError", "CmdParaError", "UartReadWriteTimeOutErr",
    "CrcCheckError", "CommandMissMatchErr", "SequenceCheckError", "CommandIDError",
    "LenCrcCheckError", "RspDataLenErr", "MsgMaxCntErr", "PreambleNoRspErr",
    "DownloadBreakError",
]
STATES = ["gdldidle", "gdldstart", "gdldsuccess", "gdldfail", "gdldskip",
          "gdldfailsyning", "gdldfailsynsuc", "gdldfailsynfail"]


def test_sendral_codes_are_distinct_and_reserved_values_unused():
    codes = [getattr(Sendral, n) for n in ERROR_CODES]
    assert all(isinstance(c, int) for c in codes)
    assert len(set(codes)) == len(codes)
    assert not {0, 1, 0x70} & set(codes)
    states = [getattr(Sendral, n) for n in STATES]
    assert len(set(states)) == len(states)
    assert Sendral.gMaxLineNum > 0 and Sendral.gMaxDldFileNum > 0
    assert isinstance(Sendral.TestProtocolMagic, str) and Sendral.TestProtocolMagic


def test_travim_writers_levels_and_switch(logcap):
    mgr = Travim.LogMgr()
    Travim.LogMgr().AddMod("Para")  # known to every manager
    w = mgr.ModLog("Para")
    w.log("\ninfo %d ")
    w.logDebug("d")
    w.logWarn("w")
    w.logError("e")
    w.logCritical("c")
    w.setOff()
    mgr.ModLog("Para").logError("hidden")
    mgr.ModLog("Para").setOn()
    mgr.ModLog("").log("download")
    assert logcap.records == [
        ("Para", "info", "\ninfo %d "), ("Para", "debug", "d"), ("Para", "warning", "w"),
        ("Para", "error", "e"), ("Para", "critical", "c"), ("", "info", "download"),
    ]


def test_travim_is_thread_safe(logcap):
    errors = []

    def worker(i):
        try:
            for k in range(200):
                Travim.LogMgr().ModLog("Thread%d" % i).log("m%d" % k)
        except Exception as exc:  # pragma: no cover - collected for the assert
            errors.append(exc)

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert errors == []
    assert len(logcap.records) == 8 * 200


def test_platform_module_takes_the_hosts_own_module_first(tmp_path, monkeypatch):
    import velkor_standins
    from velkor_standins import Oxbane as standin

    monkeypatch.delitem(sys.modules, "Oxbane")
    # No module of the host's: the stand-in.
    monkeypatch.setattr(sys, "path", [])
    assert velkor_standins.platform_module("Oxbane") is standin
    # The host's own module wins.
    (tmp_path / "Oxbane.py").write_text("OWN = True\n")
    monkeypatch.setattr(sys, "path", [str(tmp_path)])
    importlib.invalidate_caches()
    assert velkor_standins.platform_module("Oxbane").OWN
    # A host's module that lacks what it imports is not passed over.
    sys.modules.pop("Oxbane")
    (tmp_path / "Oxbane.py").write_text("import NoSuchPlatformPart\n")
    importlib.invalidate_caches()
    with pytest.raises(ModuleNotFoundError, match="NoSuchPlatformPart"):
        velkor_standins.platform_module("Oxbane")
