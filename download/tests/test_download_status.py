import threading
import types

import pytest
import Download
import Sendral

from dl_testwire import Img

S = Sendral


@pytest.fixture
def ag():
    return Img("agentboot", b"a" * 300)


@pytest.fixture
def bl():
    return Img("bootloader", b"b" * 400)


def state(mgr, img):
    rec = mgr.GetDLDStat(img)
    return (rec.dldstate, rec.dlderrval)


def test_new_manager(mgr, bl):
    assert mgr.GetDLDStat(bl) is None and mgr.GetDLDProcSize() == 0
    assert (mgr.ModName, mgr.BootVagEst, mgr.max_preamble_cnt, mgr.GetBootVagEstPara()) == ("Thread1", 0, 16, 0)
    assert mgr.DLDStatDict == {}
    assert mgr.tReSyncInfo.IsSyncDetMatch(mgr.tReSyncInfo.step_sync_idle, None) == 0


def test_set_para(mgr):
    mgr.SetDLDPara(types.SimpleNamespace(max_preamble_cnt=5))
    mgr.SetDLDPara(types.SimpleNamespace())
    assert mgr.max_preamble_cnt == 5


def test_record_values_and_setters(mgr, bl, logcap):
    bl.imghd.imgbody.imagesize = 128
    mgr.DLDStatInit(bl)
    rec = mgr.GetDLDStat(bl)
    assert (rec.imginfo is bl, rec.dldstate, rec.dlderrval, rec.processize, rec.bodysize, rec.size) == (
        True, S.gdldidle, 0, 0, 128, 400)
    bl.size = 1  # copied once
    assert mgr.GetDLDStat(bl).size == 400
    mgr.SetDLDStart(bl)
    mgr.SetDLDFail(bl, 0x42)
    assert state(mgr, bl) == (S.gdldfail, 0x42)
    assert logcap.texts(module="Thread1", level="debug") == ["ImageInfo bootloader SetDLDFail"]
    mgr.SetDLDState(bl, S.gdldstart)
    assert state(mgr, bl) == (S.gdldstart, 0x42)
    mgr.SetDLDStart(bl)
    assert state(mgr, bl) == (S.gdldstart, 0)
    for setter, want in [(mgr.SetDLDSuccess, S.gdldsuccess), (mgr.SetDLDIdle, S.gdldidle), (mgr.SetDLDSkip, S.gdldskip)]:
        mgr.SetDLDFail(bl, 9)
        setter(bl)
        assert state(mgr, bl) == (want, 0)
    mgr.SetDLDProcSize(bl, 77)
    mgr.DLDStatInit(bl)  # replaced by a fresh one
    assert (state(mgr, bl), mgr.GetDLDStat(bl).processize) == ((S.gdldidle, 0), 0)


@pytest.mark.parametrize("name,call", [
    ("SetDLDState", lambda m, i: m.SetDLDState(i, 1)), ("SetDLDStart", lambda m, i: m.SetDLDStart(i)),
    ("SetDLDSuccess", lambda m, i: m.SetDLDSuccess(i)), ("SetDLDFail", lambda m, i: m.SetDLDFail(i, 3)),
    ("SetDLDIdle", lambda m, i: m.SetDLDIdle(i)), ("SetDLDSkip", lambda m, i: m.SetDLDSkip(i)),
    ("SetDLDProcSize", lambda m, i: m.SetDLDProcSize(i, 5)), ("SetDLDSynDetingl", lambda m, i: m.SetDLDSynDeting(i)),
    ("SetDLDSynDetSuc", lambda m, i: m.SetDLDSynDetSuc(i)), ("SetDLDSynDetFail", lambda m, i: m.SetDLDSynDetFail(i, 3)),
])
def test_setter_without_record(mgr, bl, logcap, name, call):
    step = mgr.tReSyncInfo.SynDetStep
    call(mgr, bl)
    assert logcap.texts(module="Thread1") == ["ImageInfo bootloader mismatch when %s " % name]
    assert mgr.GetDLDStat(bl) is None and mgr.tReSyncInfo.SynDetStep == step


def test_processed_size_leaves_out_the_agent(mgr, ag, bl):
    sysimg = Img("system", b"s" * 500)
    for img, n in [(ag, 1000), (bl, 200), (sysimg, 30)]:
        mgr.DLDStatInit(img)
        mgr.SetDLDProcSize(img, n)
    assert mgr.GetDLDProcSize() == 230
    assert set(mgr.DLDStatDict) == {"agentboot", "bootloader", "system"}
    mgr.DLDStatReset()
    assert mgr.GetDLDStat(bl) is None and mgr.GetDLDProcSize() == 0


@pytest.mark.parametrize("mode,flag", [(0, 0), (1, 1), (2, 1), (3, 0), (None, 0)])
def test_boot_vague_estimate(mgr, line, mode, flag):
    line.detect = mode
    mgr.UpdateBootVagEstPara()
    assert mgr.GetBootVagEstPara() == flag


def test_detection_course(mgr, ag, bl, logcap):
    sync = mgr.tReSyncInfo
    mgr.DLDStatInit(ag)  # detection off: takes no image
    assert sync.SyncDetImg is None
    mgr.SetDLDSynDetStepStart()
    mgr.DLDStatInit(ag)
    mgr.DLDStatInit(bl)
    assert sync.SyncDetImg is ag and sync.SynDetStep == sync.step_sync_doing
    assert sync.IsSyncDetMatch(sync.step_sync_doing, bl) == 0
    assert sync.IsSyncDetMatch(sync.step_sync_doing, ag) == 1
    # Same type but another record is not the image under detection.
    assert sync.IsSyncDetMatch(sync.step_sync_doing, Img("agentboot", b"a" * 300)) == 0

    for _ in range(2):
        mgr.SetDLDFail(ag, 0x30)
        assert state(mgr, ag) == (S.gdldfailsyning, 0)
    mgr.SetDLDFail(bl, 0x31)
    assert state(mgr, bl) == (S.gdldfail, 0x31)
    assert logcap.texts(level="debug") == ["ImageInfo agentboot SetDLDSynDeting"] * 2 + ["ImageInfo bootloader SetDLDFail"]

    mgr.SetDLDSynDetSuc(ag)
    assert state(mgr, ag) == (S.gdldfailsynsuc, 0) and sync.SynDetStep == sync.step_sync_finish
    mgr.SetDLDFail(ag, 0x32)
    assert state(mgr, ag) == (S.gdldfail, 0x32)
    logcap.clear()
    mgr.SetDLDSynDetFail(ag, 0x33)
    assert state(mgr, ag) == (S.gdldfail, 0x32)
    assert logcap.texts(level="warning") == ["ImageInfo agentboot SetDLDSynDetFail sync step not match"]


def test_detection_fail_and_restart(mgr, ag, bl, logcap):
    sync = mgr.tReSyncInfo
    mgr.SetDLDSynDetStepStart()
    mgr.DLDStatInit(ag)
    mgr.SetDLDSynDetFail(ag, 0x23)
    assert state(mgr, ag) == (S.gdldfailsynfail, 0x23) and sync.SynDetStep == sync.step_sync_finish
    assert logcap.texts(level="debug") == ["ImageInfo agentboot SetDLDSynDetFail"]
    mgr.SetDLDSynDetStepStart()
    mgr.DLDStatInit(bl)  # a new start takes the next image
    assert sync.SyncDetImg is bl
    mgr.SetDLDSynDetStepEnd()
    assert (sync.SynDetEn, sync.SynDetStep) == (0, sync.step_sync_none)
    mgr.SetDLDFail(bl, 7)
    assert state(mgr, bl) == (S.gdldfail, 7)
    mgr.SetDLDSynDetSuc(bl)
    assert logcap.texts(level="warning") == ["ImageInfo bootloader SetDLDSynDetSuc sync step not match"]
    mgr.DLDStatReset()  # leaves detection alone
    assert sync.SyncDetImg is bl and sync.SynDetStep == sync.step_sync_none


def test_sync_record_alone():
    s = Download.SyncDetInfo()
    assert (s.step_sync_none, s.step_sync_idle, s.step_sync_doing, s.step_sync_finish) == (0, 1, 2, 3)
    assert (s.SyncDetImg, s.SynDetEn, s.SynDetStep) == (None, 0, 1)
    assert s.SetSyncDetEn() == 0 and s.SetSyncDetStep(2) == 0
    assert s.IsSyncDetMatch(2, None) == 1 and s.IsSyncDetMatch(2, Img()) == 0
    assert s.SetSyncDetDis() == 0 and s.IsSyncDetMatch(2, None) == 0


def test_readers_see_whole_records_while_a_line_writes(mgr, bl):
    """A host thread polls while the line's thread makes records and sets
    fields: every read sees a complete record with a known state."""
    known = {S.gdldidle, S.gdldstart, S.gdldfail, S.gdldsuccess}
    stop = threading.Event()
    saw_one = threading.Event()
    seen = []
    sizes = set()
    errors = []

    def poll():
        try:
            while not stop.is_set():
                rec = mgr.GetDLDStat(bl)
                if rec is not None:
                    seen.append(rec.dldstate)
                    sizes.add(rec.size)
                    saw_one.set()
                mgr.GetDLDProcSize()
        except Exception as exc:  # collected for the assert
            errors.append(exc)

    t = threading.Thread(target=poll)
    t.start()
    for i in range(2000):
        mgr.DLDStatInit(bl)
        mgr.SetDLDStart(bl)
        mgr.SetDLDProcSize(bl, i)
        mgr.SetDLDFail(bl, i) if i % 2 else mgr.SetDLDSuccess(bl)
        if i % 100 == 0:
            mgr.DLDStatReset()
    # The writes can end before the poller had its first turn of the GIL.
    saw_one.wait(10)
    stop.set()
    t.join()
    assert errors == []
    assert seen and set(seen) <= known and sizes <= {400}
