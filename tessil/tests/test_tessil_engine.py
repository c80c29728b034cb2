"""The transaction engine, the manager's state and the preamble
synchronisation, against a scripted fake port."""

import struct
import types

import pytest

import Sendral
import Tessil
from tessil_wire import ECHO_TAILS, cmd_frame, nack, rsp_frame

BURN_STATUS = Tessil.QrvGetBurnStatus


def exchange(mgr, command, data=None, seq=0):
    c, r, i = Tessil.QRVCmd(mgr), Tessil.QRVRsp(mgr), Tessil.QRVInfo(mgr)
    for o in (c, r, i):
        o.Reset()
    c.Command = command
    if data is not None:
        c.Data, c.Lenth = data, len(data)
    i.CurCmdSequence = seq
    return c, r, i


OK = rsp_frame(BURN_STATUS, bytes(4))
PARTIAL = OK[:9]
BAD_CRC = rsp_frame(BURN_STATUS, bytes(4), fcs=1)

# replies per attempt -> frames sent, pauses, result
CASES = [
    ("accepted at once", [OK], 1, [], 0),
    ("silent agent", [None] * 5, 3, [1.0, 1.0, 1.0, 1.2], "UartReadWriteTimeOutErr"),
    ("silent, corrupt, silent, silent", [None, PARTIAL, None, None, OK], 4, [1.0] * 4 + [1.2],
     "UartReadWriteTimeOutErr"),
    ("wrong crc always", [BAD_CRC] * 5, 5, [0.1] * 5, "MsgMaxCntErr"),
    ("incomplete always", [PARTIAL] * 5, 5, [1.0] * 5, "MsgMaxCntErr"),
    ("fifth attempt succeeds", [BAD_CRC, PARTIAL, BAD_CRC, PARTIAL, OK], 5, [0.1, 1.0, 0.1, 1.0], 0),
    ("transport nack retried", [nack(BURN_STATUS, Sendral.CommandIDError), OK], 2, [0.1], 0),
    ("agent nack ends", [nack(BURN_STATUS, 0x55), OK], 1, [], 1),
    ("nack without code ends", [rsp_frame(BURN_STATUS, bytes(8), status=1), OK], 1, [], 1),
    ("status of wrong length retried", [rsp_frame(BURN_STATUS, bytes(8))] * 5, 5, [0.1] * 5, "MsgMaxCntErr"),
]


@pytest.mark.parametrize("name,replies,frames,pause_list,result", CASES, ids=[c[0] for c in CASES])
def test_attempts_pauses_and_results(mgr, fake_port, pauses, name, replies, frames, pause_list, result):
    port = fake_port(replies=replies)
    c, r, i = exchange(mgr, BURN_STATUS)
    want = getattr(Sendral, result) if isinstance(result, str) else result
    assert mgr.MsgProcess(port, c, r, i) == want
    assert port.written == [cmd_frame(BURN_STATUS)] * frames
    assert pauses == pause_list
    assert i.CurCmdSequence == 1
    assert port.input_flushes == frames


def test_failure_messages(mgr, fake_port, logcap):
    port = fake_port(replies=[None] * 3)
    mgr.MsgProcess(port, *exchange(mgr, BURN_STATUS))
    t = Sendral.UartReadWriteTimeOutErr
    errors = [x for x in logcap.texts("Thread1", "error") if x.startswith("MsgProcess")]
    assert errors == ["MsgProcess: RecvRsp Ret=0x%x" % t] * 3 + ["MsgProcess: RecvRsp RspNoCount 3, return"]

    logcap.clear()
    port = fake_port(replies=[BAD_CRC] * 5)
    mgr.MsgProcess(port, *exchange(mgr, BURN_STATUS))
    errors = [x for x in logcap.texts("Thread1", "error") if x.startswith("MsgProcess")]
    assert errors == ["MsgProcess: CheckRsp Ret=0x%x" % Sendral.CrcCheckError] * 5 + [
        "MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=4 " % Sendral.MsgMaxCntErr]

    logcap.clear()
    port = fake_port(replies=[nack(BURN_STATUS, 0x55)])
    c, r, i = exchange(mgr, BURN_STATUS)
    mgr.MsgProcess(port, c, r, i)
    assert r.NackErrorCode == 0x55
    assert logcap.texts("Thread1", "error") == ["MsgProcess: CheckRsp Ret=0x1, Errorcdoe = 0x55"]


def test_block_read_check_failure_pauses_longer(mgr, fake_port, pauses):
    bad = rsp_frame(Tessil.QrvFlhBlkRead, bytes(0x10000), lenbyte=0xFA, fcs=1)
    good = rsp_frame(Tessil.QrvFlhBlkRead, bytes(0x10000), lenbyte=0xFA)
    port = fake_port(replies=[bad, good])
    assert mgr.MsgProcess(port, *exchange(mgr, Tessil.QrvFlhBlkRead, bytes(8))) == 0
    assert pauses == [0.1, 1.0]


def test_sequence_wraps_and_all_attempts_share_it(mgr, fake_port):
    port = fake_port(replies=[BAD_CRC, rsp_frame(BURN_STATUS, bytes(4), seq=255)])
    c, r, i = exchange(mgr, BURN_STATUS, seq=255)
    assert mgr.MsgProcess(port, c, r, i) == 0
    assert [w[1] for w in port.written] == [255, 255]
    assert i.CurCmdSequence == 0


@pytest.mark.parametrize("data,status", [(b"\x01\x00\x00\x00", 1), (b"\x00\x00\x00\x01", 1 << 24)])
def test_burn_status_recorded(mgr, fake_port, data, status):
    port = fake_port(replies=[rsp_frame(BURN_STATUS, data)])
    c, r, i = exchange(mgr, BURN_STATUS)
    i.DldStatus = 9
    assert mgr.MsgProcess(port, c, r, i) == 0
    assert i.DldStatus == status
    port = fake_port(replies=[nack(BURN_STATUS, 0x55)])
    i.DldStatus = 9
    mgr.MsgProcess(port, c, r, i)
    assert i.DldStatus == 9


def test_trace_lines_only_with_cmd_flag(mgr, fake_port, logcap):
    mgr.MsgProcess(fake_port(replies=[OK]), *exchange(mgr, BURN_STATUS))
    assert logcap.records == []
    Tessil.TraceCmdFlag = 1
    Tessil.TraceMsgEnable = 1
    mgr.MsgProcess(fake_port(replies=[OK]), *exchange(mgr, BURN_STATUS))
    texts = logcap.texts("Thread1")
    assert texts[:4] == ["MsgProcess Start      \t\t\t******", "CmdDumpFix:", "Crc:0x0",
                         "MsgProcess Sending  \t\t\t******"]
    assert texts[-1] == "MsgProcess End      \t\t\t******"


def test_interrupt_in_exchange_passes_up(mgr, fake_port):
    port = fake_port()

    def stop(n=1):
        raise KeyboardInterrupt

    port.read = stop
    c, r, i = exchange(mgr, BURN_STATUS)
    with pytest.raises(KeyboardInterrupt):
        mgr.MsgProcess(port, c, r, i)
    assert i.CurCmdSequence == 0


def test_manager_state(mgr, line, logcap):
    assert (mgr.ModName, mgr.SyncStat, mgr.max_preamble_cnt, mgr.tLineParent) == ("Thread1", 0, 16, line)
    mgr.SetSyncStat(1)
    mgr.SetSyncStat(1)
    mgr.ResetSyncStat()
    mgr.ResetSyncStat()
    assert logcap.texts("Thread1") == ["QRVSetSyncStat(1)", "ResetSyncStat", "ResetSyncStat"]
    mgr.SetQRVPara(types.SimpleNamespace())
    assert mgr.max_preamble_cnt == 16
    mgr.SetQRVPara(types.SimpleNamespace(max_preamble_cnt=9))
    assert mgr.max_preamble_cnt == 9
    for detect, mode in [(0, 0), (1, 1), (2, 1), (3, 0)]:
        line.GetDetectPara = lambda d=detect: d
        assert mgr.GetDetectMode() == mode


# ---- preamble synchronisation ----

PRE = bytes.fromhex("CDD3022B")


def preamble_port(fake_port, answers, timeout=0.2):
    """Answers per attempt (after its second write): bytes or None."""
    answers = list(answers)
    writes = []

    def on_write(data):
        writes.append(data)
        if len(writes) % 2 == 0 and answers:
            return answers.pop(0)
        return None

    return fake_port(on_write=on_write, timeout=timeout)


def sync(mgr, port, **fields):
    return mgr.QRVSyncProcess(types.SimpleNamespace(ser=port, **fields))


def test_sync_echo_at_once(mgr, fake_port, logcap):
    port = preamble_port(fake_port, [PRE])
    assert sync(mgr, port) == 0
    assert port.written == [PRE, PRE]
    assert port.reads == [(4, 0.5)]
    assert port.timeout == 0.2 and mgr.SyncStat == 1
    assert logcap.texts("Thread1") == ["QRV Preamble Send", "QRV Preamble Received Rsp", "QRVSetSyncStat(1)"]


def test_sync_attempt_limits(mgr, fake_port, logcap):
    mgr.SyncStat = 1
    port = preamble_port(fake_port, [])
    assert sync(mgr, port, max_preamble_cnt=8) == Sendral.PreambleNoRspErr
    assert len(b"".join(port.written)) == 32
    assert "QRV Preamble Received No Response 4 Times" in logcap.texts("Thread1")
    assert mgr.SyncStat == 0 and port.timeout == 0.2
    # After a failure the full number of attempts.
    port = preamble_port(fake_port, [])
    assert sync(mgr, port) == Sendral.PreambleNoRspErr
    assert len(port.written) == 16
    # The third attempt answers.
    port = preamble_port(fake_port, [None, None, PRE])
    assert sync(mgr, port) == 0 and len(b"".join(port.written)) == 24


def test_sync_wrong_answer_is_drained(mgr, fake_port, logcap, pauses):
    port = preamble_port(fake_port, [b"\x01\x02\x03\x04\x05\x06", PRE])
    assert sync(mgr, port, max_preamble_cnt=8) == 0
    assert logcap.texts("Thread1", "error") == ["QRV Sync Preamble Received Rsp err:01020304 "]
    assert logcap.texts("Thread1", "warning") == ["QRV Sync Preamble Received unexpected 0506"]
    assert pauses == [0.1] and port.input_flushes == 1
    assert len(port.written) == 4


def test_sync_leftover_input_and_second_echo(mgr, fake_port):
    # The first attempt takes left-over input for its answer and drains the
    # rest together with the echo; the second starts on an empty input.
    port = preamble_port(fake_port, [PRE, PRE])
    port.feed(b"boot rom says hi")
    assert sync(mgr, port) == 0
    assert len(port.written) == 4 and port.in_waiting == 0
    port = preamble_port(fake_port, [PRE + PRE])
    assert sync(mgr, port) == 0 and port.in_waiting == 4


def test_sync_zero_limit_and_quiet_traces(mgr, fake_port, logcap):
    port = preamble_port(fake_port, [])
    assert sync(mgr, port, max_preamble_cnt=0) == Sendral.PreambleNoRspErr
    assert port.written == []
    assert logcap.texts("Thread1")[:2] == ["QRV Preamble Send", "QRV Preamble Received No Response 0 Times"]
    Tessil.TracePreambleDisable = 1
    logcap.clear()
    port = preamble_port(fake_port, [None, PRE])
    assert sync(mgr, port, max_preamble_cnt=2) == 0
    assert logcap.texts("Thread1") == ["QRVSetSyncStat(1)"]


def test_sync_traces_sent_and_received_bytes(mgr, fake_port, logcap):
    Tessil.TraceSendData = 1
    Tessil.TraceRspData = 1
    Tessil.TracePreambleDisable = 1
    assert sync(mgr, preamble_port(fake_port, [PRE])) == 0
    assert logcap.texts("Thread1") == ["cdd3022bcdd3022b", "QRV Sync Success", "cdd3022b", "QRVSetSyncStat(1)"]


def test_sync_interrupt_becomes_break(mgr, fake_port, logcap):
    mgr.SyncStat = 1
    port = fake_port(timeout=0.2)

    def stop(n=1):
        assert port.timeout == 0.5
        raise KeyboardInterrupt

    port.read = stop
    assert sync(mgr, port) == Sendral.DownloadBreakError
    assert port.timeout == 0.2 and mgr.SyncStat == 0
    assert "QRVSyncProcess no response" in logcap.texts("Thread1", "error")


def test_sync_other_exceptions_pass_up(mgr, fake_port):
    mgr.SyncStat = 1
    port = fake_port(timeout=0.2)

    def broken(data):
        raise OSError("port gone")

    port.write = broken
    with pytest.raises(OSError):
        sync(mgr, port)
    assert port.timeout == 0.2 and mgr.SyncStat == 1


# ---- the handshake's second echo, late ----

# An agent echoes each of the handshake's two copies. The handshake takes the
# first echo; the second, whole or only its tail (its first bytes having come
# before the discard of the first exchange), can reach the port just ahead of
# the first answer. No echo at all is the common case.
ECHO_FORMS = ECHO_TAILS + [b""]


def echo_late_port(fake_port, tail, answer):
    """The handshake's first copy echoed at once, the second's head after its
    copy and its tail just ahead of the answer to the first command frame."""
    writes = []

    def on_write(data):
        writes.append(data)
        if len(writes) == 1:
            return PRE
        if len(writes) == 2:
            return PRE[:len(PRE) - len(tail)]
        reply = answer(data)
        return tail + reply if len(writes) == 3 else reply

    return fake_port(on_write=on_write, timeout=0.2)


def burn_trigger(mgr, port, tmp_path):
    return mgr.QRVBurnOneTrig(types.SimpleNamespace(ser=port, imgid=2))


def memory_read(mgr, port, tmp_path):
    name = str(tmp_path / "m.bin")
    ret = mgr.QRVMemRd(types.SimpleNamespace(ser=port, LineId=1, memaddr=0x800000, memlen=16, memrbf=name,
                                             agbaud=115200))
    assert ret != 0 or open(name, "rb").read() == bytes(range(16))
    return ret


@pytest.mark.parametrize("start", [0, 4, 5, 90, 255])
@pytest.mark.parametrize("tail", ECHO_FORMS, ids=lambda t: t.hex() or "none")
@pytest.mark.parametrize("op", [burn_trigger, memory_read], ids=lambda f: f.__name__)
def test_late_second_echo_is_passed_over(line, fake_port, pauses, tmp_path, start, tail, op):
    mgr = Tessil.QRVManage(line, first_sequence=start)

    def answer(frame):
        data = bytes(range(16)) if frame[0] == Tessil.QrvMemRead else b""
        return rsp_frame(frame[0], data, seq=frame[1])

    port = echo_late_port(fake_port, tail, answer)
    assert sync(mgr, port) == 0
    assert op(mgr, port, tmp_path) == 0
    assert port.written[2:] == [port.written[2]] and port.written[2][1] == start
    assert pauses == []


def test_late_second_echo_is_no_answer(line, fake_port, pauses, logcap):
    # The echo alone, and the agent silent after it: the echo is not a byte
    # of an answer, so the exchange ends as with a silent agent.
    mgr = Tessil.QRVManage(line, first_sequence=7)
    port = echo_late_port(fake_port, PRE, lambda frame: b"")
    assert sync(mgr, port) == 0
    assert mgr.QRVGetBurnStat(types.SimpleNamespace(ser=port)) == Sendral.UartReadWriteTimeOutErr
    assert len(port.written) == 2 + 3 and pauses == [1.0, 1.0, 1.0, 1.2]
    texts = logcap.texts("Thread1")
    assert "Rsp.RecvRsp: passed over an echo of the preamble, cdd3022b" in texts
    assert texts.count("MsgFix.__len__()=0") == 3
