"""Reply receiver with its length rules, the ordered reply checks and the
exchange dump."""

import types
import zlib

import pytest

import Calvex
import Sendral
import Tessil
from tessil_wire import nack, rsp_frame


def cmd(command, seq=0):
    return types.SimpleNamespace(Command=command, Sequence=seq)


@pytest.fixture
def rsp(parent):
    r = Tessil.QRVRsp(parent)
    r.Reset()
    return r


def test_no_reply_and_short_fixed_part(rsp, fake_port, logcap):
    port = fake_port()
    assert rsp.RecvRsp(port, cmd(0x44)) == Sendral.UartReadWriteTimeOutErr
    assert rsp.readfixlen == 0
    assert (rsp.Command, rsp.Lenth, rsp.Data, rsp.FCS) == (0, 0, None, 0)
    assert logcap.texts("Thread1", "error") == ["Rsp.RecvRsp:", "MsgFix.__len__()=0"]
    port.feed(b"\x44\x00\x4c")
    assert rsp.RecvRsp(port, cmd(0x44)) == Sendral.UartReadWriteTimeOutErr
    assert rsp.readfixlen == 3 and rsp.Command == 0


@pytest.mark.parametrize("piece,text", [("data", "MsgData.__len__()=2"), ("fcs", "FCSData.__len__()=3")])
def test_short_data_or_check_word(rsp, fake_port, logcap, piece, text):
    frame = rsp_frame(0x21, b"\x01\x02\x03\x04")
    port = fake_port()
    port.feed(frame[:8] if piece == "data" else frame[:-1])
    assert rsp.RecvRsp(port, cmd(0x21)) == Sendral.UartReadWriteTimeOutErr
    assert rsp.readfixlen == 6 and rsp.Lenth == 4
    assert rsp.Data is None and rsp.FCS == 0
    assert logcap.texts("Thread1", "error")[-1] == text


def test_zero_length_reply_has_empty_data(rsp, fake_port):
    port = fake_port()
    port.feed(rsp_frame(0x22))
    assert rsp.RecvRsp(port, cmd(0x22)) == 0
    assert rsp.Data == b"" and [n for n, _ in port.reads] == [6, 0, 4]
    assert rsp.CheckRsp(cmd(0x22)) == 0


def test_block_read_reply_rules(rsp, fake_port, logcap):
    block = bytes(range(256)) * 256
    port = fake_port()
    port.feed(rsp_frame(0x24, block, lenbyte=0xFA))
    assert rsp.RecvRsp(port, cmd(0x24)) == 0
    assert rsp.Lenth == 250 and rsp.Data == block and len(rsp.RspBytes()) == 65546
    assert [n for n, _ in port.reads] == [6, 65536, 4]
    assert rsp.CheckRsp(cmd(0x24)) == 0

    # Accepted block read with another length byte: nothing more is read.
    port = fake_port()
    port.feed(rsp_frame(0x24, bytes(16)))
    assert rsp.RecvRsp(port, cmd(0x24)) == Sendral.CmdParaError
    assert [n for n, _ in port.reads] == [6] and port.in_waiting == 20
    assert "Rsp.RecvRsp:QrvFlhBlkRead LenthID 16 != 0xfa" in logcap.texts("Thread1", "error")

    # A refused block read, and 250 for any other command: the plain rule.
    for frame, command, n in [(nack(0x24, 5), 0x24, 4), (rsp_frame(0x21, bytes(250)), 0x21, 250)]:
        port = fake_port()
        port.feed(frame)
        assert rsp.RecvRsp(port, cmd(command)) == 0
        assert len(rsp.Data) == n


@pytest.mark.parametrize("lenbyte,waiting_extra,read_len,lines", [
    (8, 0, 8, []),
    (6, 0, 6, []),
    (4, 0, 4, []),
    (0x80, 12, 8, ["FixSysResetRspLen, Lenth too long, in waiting 12", "FixSysResetRspLen loc1",
                   "FixSysResetRspLen org len 128, new len8"]),
    (0x80, 9, 4, ["FixSysResetRspLen, Lenth too long, in waiting 9", "FixSysResetRspLen loc2",
                  "FixSysResetRspLen org len 128, new len4"]),
    (0x80, 7, 0x80, ["FixSysResetRspLen, Lenth too long, in waiting 7"]),
    (2, 12, 8, ["FixSysResetRspLen, Lenth too short, in waiting 12", "FixSysResetRspLen loc4",
                "FixSysResetRspLen org len 2, new len8"]),
    (2, 8, 4, ["FixSysResetRspLen, Lenth too short, in waiting 8", "FixSysResetRspLen loc5",
               "FixSysResetRspLen org len 2, new len4"]),
])
def test_system_reset_length_repair(rsp, fake_port, logcap, pauses, lenbyte, waiting_extra, read_len, lines):
    port = fake_port()
    body = bytes([0xAA, 0, 0x4C, 0xB3, 0, lenbyte])
    port.feed(body + bytes(range(waiting_extra if lenbyte not in (4, 6, 8) else lenbyte + 4)))
    ret = rsp.RecvRsp(port, cmd(0xAA))
    assert port.reads[1][0] == read_len
    assert rsp.Lenth == lenbyte  # the received byte is kept
    assert logcap.texts("Thread1")[0] == "FixSysResetRspLen, start"
    assert logcap.texts("Thread1")[1:1 + len(lines)] == lines
    if lenbyte in (4, 6, 8):
        assert pauses == [] and ret == 0
    else:
        assert pauses == [0.5]
    if read_len == 0x80:
        assert ret == Sendral.UartReadWriteTimeOutErr
    elif lenbyte in (0x80, 2):
        assert ret == 0 and rsp.RspBytes()[5] == lenbyte


def test_long_length_byte_for_other_commands_needs_no_pause(rsp, fake_port, pauses):
    port = fake_port()
    port.feed(rsp_frame(0x21, bytes(0x80)))
    assert rsp.RecvRsp(port, cmd(0x21)) == 0 and pauses == []


def test_receive_traces(rsp, fake_port, logcap):
    Tessil.TraceCmdFlag = 1
    frame = rsp_frame(0x44, b"\x00\x00\x00\x00")
    port = fake_port()
    port.feed(frame)
    assert rsp.RecvRsp(port, cmd(0x44)) == 0
    assert logcap.texts("Thread1") == ["Rsp.RecvRsp:MsgFix", frame[:6].hex() + "00000000",
                                       "Rsp.RspBytes:Msg", frame.hex()]


def received(parent, fake_port, frame, command):
    r = Tessil.QRVRsp(parent)
    r.Reset()
    port = fake_port()
    port.feed(frame)
    assert r.RecvRsp(port, cmd(command)) == 0
    return r


RESET_PATTERN = bytes([0x5A, 0x7A] * 4)
BAD = 0x12345678


@pytest.mark.parametrize("name,command,frame,expected", [
    ("accepted burn status", 0x44, bytes.fromhex("44004CB3000400000000F3EBF4EE"), 0),
    ("nack code 5", 0x44, bytes.fromhex("44004CB301040500000064C87612"), 1),
    ("wrong fcs", 0x21, rsp_frame(0x21, RESET_PATTERN, fcs=BAD), "CrcCheckError"),
    ("reset pattern, bad fcs", 0xAA, rsp_frame(0xAA, RESET_PATTERN, cid=0, fcs=BAD), 0),
    ("reset ids and 8 bytes, bad fcs", 0xAA, rsp_frame(0xAA, bytes(8), fcs=BAD), 0),
    ("reset pair at offset 2", 0xAA, rsp_frame(0xAA, bytes([0, 0, 0x5A, 0x7A]), fcs=BAD), 0),
    ("reset pair at odd offset", 0xAA, rsp_frame(0xAA, bytes([0, 0x5A, 0x7A, 0]), fcs=BAD), "CrcCheckError"),
    ("reset single byte", 0xAA, rsp_frame(0xAA, b"\x5a", fcs=BAD), "CrcCheckError"),
    ("reset excused though refused", 0xAA, rsp_frame(0xAA, RESET_PATTERN, status=1, cid=1, fcs=BAD), 0),
    ("echo before sequence", 0x21, rsp_frame(0x22, seq=9), "CommandMissMatchErr"),
    ("sequence before nack", 0x21, nack(0x21, 5, seq=3), "SequenceCheckError"),
    ("ncid", 0x21, rsp_frame(0x21, ncid=0xB4), "CommandIDError"),
    ("status 2 accepted", 0x21, rsp_frame(0x21, b"\x01", status=2), 0),
    ("nack without 4 bytes", 0x21, rsp_frame(0x21, bytes(8), status=1), 1),
    ("refused burn status any length", 0x44, rsp_frame(0x44, bytes(12), status=1), 1),
    ("burn status of 12 bytes", 0x44, rsp_frame(0x44, bytes(12)), "RspDataLenErr"),
    ("efuse read wrong length", 0x31, rsp_frame(0x31, bytes(3)), "RspDataLenErr"),
    ("efuse read right length", 0x31, rsp_frame(0x31, bytes(Calvex.EFuseReadRspCellLen)), 0),
    ("efuse burn without length test", 0x32, rsp_frame(0x32, bytes(3)), 0),
])
def test_check_outcomes_in_order(parent, fake_port, name, command, frame, expected):
    r = received(parent, fake_port, frame, command)
    r.NackErrorCode = 77
    want = getattr(Sendral, expected) if isinstance(expected, str) else expected
    assert r.CheckRsp(cmd(command)) == want
    if name == "nack code 5":
        assert r.NackErrorCode == 5
    else:
        assert r.NackErrorCode == 77


def test_check_logs_and_dumps(parent, fake_port, logcap, tessil_state, monkeypatch):
    Tessil.TraceMsgEnable = 1
    Tessil.TraceRspData = 1
    # Wrong echo: error line, then the dump.
    r = received(parent, fake_port, rsp_frame(0x22, seq=9), 0x21)
    logcap.clear()
    r.CheckRsp(cmd(0x21))
    assert logcap.texts("Thread1") == ["CheckRsp Fail:self.Command=0x22 Cmd.Command=0x21",
                                       "RspDump:Len=0", r.RspBytes().hex()]
    # Wrong sequence: error line, no dump.
    r = received(parent, fake_port, rsp_frame(0x21, seq=2), 0x21)
    logcap.clear()
    r.CheckRsp(cmd(0x21, seq=1))
    assert logcap.texts("Thread1") == ["Cmd.Command=0x21 self.Sequence=0x2, Cmd.Sequence=0x1"]
    # Excused reset reply: no dump.
    r = received(parent, fake_port, rsp_frame(0xAA, RESET_PATTERN, fcs=BAD), 0xAA)
    logcap.clear()
    assert r.CheckRsp(cmd(0xAA)) == 0
    assert logcap.texts("Thread1") == ["FCS:0x%x, self.FCS:0x%x" % (
        zlib.crc32(r.RspBytes()[:-4]), BAD), "IsLikelyResetRsp command id match",
        "CheckRsp, Likely a reset rsp"]
    # Efuse read of the wrong length: Calvex is not asked.
    seen = []
    monkeypatch.setattr(Calvex, "CheckEFuseReadRspCell", lambda m, d: seen.append((m, d)))
    r = received(parent, fake_port, rsp_frame(0x31, bytes(3)), 0x31)
    logcap.clear()
    assert r.CheckRsp(cmd(0x31)) == Sendral.RspDataLenErr
    assert logcap.texts("Thread1", "error") == ["CheckRsp Lenth(3) != EFuseReadRspCellLen(%d)"
                                                % Calvex.EFuseReadRspCellLen]
    assert seen == []
    good = bytes(range(Calvex.EFuseReadRspCellLen))
    r = received(parent, fake_port, rsp_frame(0x31, good), 0x31)
    assert r.CheckRsp(cmd(0x31)) == 0 and seen == [("Thread1", good)]


def test_likely_reset_without_data(rsp, logcap):
    assert rsp.IsLikelyResetRsp() == 0
    assert logcap.texts("Thread1") == ["IsLikelyResetRsp ,Data none"]


def test_crc_over_fixed_part_alone(rsp):
    rsp.UnpackFix(bytes([0x22, 0, 0x4C, 0xB3, 0, 0]))
    rsp.UnpackData(b"")
    rsp.UnpackFCS(rsp_frame(0x22)[-4:])
    assert rsp.CheckCrc(None) == 1
    rsp.FCS ^= 1
    assert rsp.CheckCrc(None) == 0


def test_dump_all(parent, logcap):
    c, r, i = Tessil.QRVCmd(parent), Tessil.QRVRsp(parent), Tessil.QRVInfo(parent)
    for o in (c, r, i):
        o.Reset()
    Tessil.DumpAll("Thread1", c, r, i)
    assert logcap.texts() == ["DumpAll:", "QRVInfo Dump:"]
    Tessil.TraceMsgEnable = 1
    logcap.clear()
    Tessil.DumpAll("Thread1", c, r, i)
    assert logcap.texts() == ["DumpAll:", "CmdDump:Len=0", "RspDump:Len=0", "QRVInfo Dump:"]


def test_info_record(parent):
    i = Tessil.QRVInfo(parent)
    assert (i.ModName, i.CurCmdSequence, i.DldStatus) == ("Thread1", 0, 0)
    i.CurCmdSequence, i.DldStatus = 9, 4
    i.Reset()
    assert (i.CurCmdSequence, i.DldStatus) == (0, 0)
