import struct

import pytest
import Download
import Sendral

from dl_testwire import Img, cmd_frame, rsp_frame


def records(mgr, command, data=None):
    cmd, rsp, info = Download.ProtocolCmd(mgr), Download.ProtocolRsp(mgr), Download.ProtocolInfo(mgr)
    for r in (cmd, rsp, info):
        r.Reset()
    cmd.Command = command
    if data is not None:
        cmd.Data = data
        cmd.Lenth = len(data)
    return cmd, rsp, info


def port(fake_port, step, replies):
    p = fake_port(replies=replies)
    p.step = step
    return p


@pytest.mark.parametrize("step", [0, 1])
def test_first_answer_good(mgr, fake_port, pauses, step):
    cmd, rsp, info = records(mgr, 0x20)
    info.CurOtherCmdSequence = 7
    p = port(fake_port, step, [rsp_frame(0x20, data=b"V" * 12, step=step)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert p.written == [cmd_frame(0x20, step=step)] and pauses == []
    assert (cmd.ErrCount, info.Version, info.CurOtherCmdSequence, info.CurDownCmdSequence) == (0, b"V" * 12, 8, 0)
    assert p.input_flushes == 1


def test_answers_stored(mgr, fake_port):
    cmd, rsp, info = records(mgr, 0x21)
    assert mgr.MsgProcess(port(fake_port, 0, [rsp_frame(0x21, data=bytes.fromhex("494d424f"))]), cmd, rsp, info) == 0
    assert info.CurImageId == 0x4F424D49
    cmd, rsp, info = records(mgr, 0x31, b"\0\0\0\0")
    assert mgr.MsgProcess(port(fake_port, 0, [rsp_frame(0x31, data=bytes.fromhex("00000100"))]), cmd, rsp, info) == 0
    assert info.BufferLen == 0x10000


def test_data_sequence_wraps(mgr, fake_port):
    cmd, rsp, info = records(mgr, 0x32, b"\x01\x02")
    info.CurDownCmdSequence = 255
    p = port(fake_port, 1, [rsp_frame(0x32, 4, step=1), rsp_frame(0x32, 0, step=1)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    # Both attempts carry 255; the wrong answer (4) is retried, then 0 accepted.
    assert p.written == [cmd_frame(0x32, 255, b"\x01\x02", 1)] * 2
    assert (info.CurDownCmdSequence, info.CurOtherCmdSequence) == (0, 0)


def test_five_nacks(mgr, fake_port, pauses, logcap):
    cmd, rsp, info = records(mgr, 0x22)
    p = port(fake_port, 0, [rsp_frame(0x22, status=1)] * 6)
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.MsgMaxCntErr
    assert len(p.written) == 5 and pauses == [0.1] * 5
    assert logcap.texts(module="Thread1", level="error")[-1] == (
        "MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=4 " % Sendral.MsgMaxCntErr)
    assert info.CurOtherCmdSequence == 1  # advanced on the failed exit too


def test_three_silent_answers(mgr, fake_port, pauses, logcap):
    cmd, rsp, info = records(mgr, 0x20)
    p = port(fake_port, 0, [])
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.UartReadWriteTimeOutErr
    assert len(p.written) == 3 and pauses == [1, 1, 1, 1.2]
    engine = [t for t in logcap.texts(module="Thread1", level="error") if t.startswith("MsgProcess")]
    assert engine == ["MsgProcess: RecvRsp Ret=0x%x" % Sendral.UartReadWriteTimeOutErr] * 2 + [
        "MsgProcess: RecvRsp RspNoCount 3, return "]


def test_silence_counts_over_the_whole_transaction(mgr, fake_port, pauses):
    cmd, rsp, info = records(mgr, 0x20)
    p = port(fake_port, 0, [None, rsp_frame(0x20, status=1, data=bytes(12)), None, None])
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.UartReadWriteTimeOutErr
    assert len(p.written) == 4 and pauses == [1, 0.1, 1, 1, 1.2]


def test_short_answers_are_not_silent(mgr, fake_port):
    cmd, rsp, info = records(mgr, 0x20)
    p = port(fake_port, 0, [b"\x20\x00\xcd"] * 5)
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.MsgMaxCntErr
    assert len(p.written) == 5


def test_reset_marker_is_retried(mgr, fake_port, logcap):
    cmd, rsp, info = records(mgr, 0x20)
    p = port(fake_port, 0, [bytes.fromhex("2b02d3ee"), rsp_frame(0x20, data=bytes(12))])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert len(p.written) == 2 and "GlobalReset" in logcap.texts(module="Thread1")


def test_disconnect_written_twice_per_attempt(mgr, fake_port):
    cmd, rsp, info = records(mgr, 0x40)
    p = port(fake_port, 1, [None, rsp_frame(0x40, status=1, step=1), None, rsp_frame(0x40, step=1)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert p.written == [cmd_frame(0x40, step=1)] * 4


def test_test_mode_fourth_attempt_goes_through(mgr, fake_port):
    Download.TestProtocol = Sendral.TestProtocolMagic
    cmd, rsp, info = records(mgr, 0x32, b"abc")
    clean = cmd_frame(0x32, 0, b"abc", 1)

    def peer(frame):
        return rsp_frame(0x32, 1, step=1) if frame == clean else rsp_frame(0x32, 1, step=1, status=1)

    p = fake_port(on_write=peer)
    p.step = 1
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert len(p.written) == 4 and p.written[3] == clean and clean not in p.written[:3]


def test_agent_done_answer_only_in_crc_framing(mgr, fake_port, pauses, logcap):
    cmd, rsp, info = records(mgr, 0x3A)
    p = port(fake_port, 1, [rsp_frame(0x3A, cid=0x4C, ncid=0xB3, step=1, data=b"\1" * 13)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert "MsgProcess: CheckRsp Receive QRV Done Rsp" in logcap.texts(module="Thread1", level="info")
    assert info.CurOtherCmdSequence == 1

    pauses.clear()
    cmd, rsp, info = records(mgr, 0x3A)
    p = port(fake_port, 1, [rsp_frame(0x3A, cid=0x11, ncid=0xB3, step=1)] * 5)
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.MsgMaxCntErr
    assert pauses == []  # a foreign done answer is retried at once

    cmd, rsp, info = records(mgr, 0x3A)
    p = port(fake_port, 0, [rsp_frame(0x3A, cid=0x4C, ncid=0xB3)] * 5)
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.MsgMaxCntErr


@pytest.mark.parametrize("status", [1, 2, 0xFF])
def test_agent_done_refused_is_retried(mgr, fake_port, pauses, logcap, status):
    """A done command the agent refuses does not end the transfer: it is a
    failed attempt like any refusal."""
    refused = rsp_frame(0x3A, cid=0x4C, ncid=0xB3, step=1, status=status,
                        data=struct.pack("<I", Sendral.CommandIDError))
    refusal_lines = ["MsgProcess: CheckRsp agent refused Done, Status=0x%x" % status, "MsgProcess: CheckRsp Ret=0x1"]
    cmd, rsp, info = records(mgr, 0x3A)
    p = port(fake_port, 1, [refused, rsp_frame(0x3A, cid=0x4C, ncid=0xB3, step=1)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == 0
    assert p.written == [cmd_frame(0x3A, step=1)] * 2 and pauses == [0.1]
    assert [t for t in logcap.texts(module="Thread1", level="error") if t.startswith("MsgProcess")] == refusal_lines
    assert info.CurOtherCmdSequence == 1

    logcap.clear()
    pauses.clear()
    cmd, rsp, info = records(mgr, 0x3A)
    p = port(fake_port, 1, [refused] * 6)
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.MsgMaxCntErr
    assert len(p.written) == 5 and pauses == [0.1] * 5
    assert [t for t in logcap.texts(module="Thread1", level="error") if t.startswith("MsgProcess")] == (
        refusal_lines * 5 + ["MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=4 " % Sendral.MsgMaxCntErr])
    assert "MsgProcess: CheckRsp Receive QRV Done Rsp" not in logcap.texts(module="Thread1")


def test_short_data_head_answer_fails_without_reading_past(mgr, fake_port, logcap):
    cmd, rsp, info = records(mgr, 0x31, b"\x10\0\0\0")
    p = port(fake_port, 1, [rsp_frame(0x31, data=b"\x00\x10", step=1)])
    assert mgr.MsgProcess(p, cmd, rsp, info) == Sendral.RspDataLenErr
    assert len(p.written) == 1 and info.BufferLen == 0
    assert info.CurOtherCmdSequence == 0


def test_trace_lines(mgr, fake_port, logcap):
    cmd, rsp, info = records(mgr, 0x22)
    p = port(fake_port, 0, [rsp_frame(0x22)])
    mgr.MsgProcess(p, cmd, rsp, info)
    assert not [t for t in logcap.texts() if "******" in t]
    Download.TraceCmdFlag = 1
    cmd, rsp, info = records(mgr, 0x22)
    p = port(fake_port, 0, [rsp_frame(0x22)])
    mgr.MsgProcess(p, cmd, rsp, info)
    stars = [t for t in logcap.texts(module="Thread1") if "******" in t]
    assert stars == ["MsgProcess Start      \t\t\t******", "MsgProcess Sending  \t\t\t******",
                     "MsgProcess End      \t\t\t******"]


@pytest.mark.parametrize("remain,pct", [(2, 33), (1, 66), (0, 100), (5, 0), (-3, 200)])
def test_progress_line(mgr, logcap, tmp_path, remain, pct):
    body = tmp_path / "sys.bin"
    body.write_bytes(b"x")
    img = Img(data=b"abc", bodypath=str(body))
    mgr.ShowDldImgPer(img, remain)
    assert logcap.texts(module="Thread1") == ["{sys.bin-percent files transferred   %d%%}" % pct, ""]


def test_progress_line_dropped(mgr, logcap, tmp_path):
    mgr.ShowDldImgPer(Img(data=b"abc", bodypath=str(tmp_path / "missing.bin")), 0)
    mgr.ShowDldImgPer(object(), 0)
    assert logcap.records == []
