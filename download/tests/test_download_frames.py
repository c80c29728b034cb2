import struct
import zlib

import pytest
import Download
import Sendral

from dl_testwire import cmd_frame, rsp_frame


class Parent:
    ModName = "Thread4"


class Ser:
    def __init__(self, step):
        self.step = step


def make_cmd(command, data=None, seq=0):
    c = Download.ProtocolCmd(Parent())
    c.Reset()
    c.Command = command
    c.Sequence = seq
    if data is not None:
        c.Data = data
        c.Lenth = len(data)
    return c


CASES = [
    (0x20, None, 0), (0x21, None, 0), (0x22, None, 0), (0x31, struct.pack("<I", 0x1234), 0),
    (0x32, bytes([1, 2, 3, 4]), 5), (0x32, bytes(range(256)) * 3, 255), (0x3A, None, 0), (0x40, None, 0),
]


@pytest.mark.parametrize("step", [0, 1])
@pytest.mark.parametrize("command,data,seq", CASES)
def test_frames_in_both_framings(step, command, data, seq):
    c = make_cmd(command, data, seq)
    frame = c.CmdBytes(Ser(step))
    assert frame == cmd_frame(command, seq, data, step)
    if step:
        assert c.FCS == struct.unpack("<I", frame[-4:])[0]


def test_published_examples_and_fixed_part():
    assert make_cmd(0x20).CmdBytes(Ser(1)).hex() == "2000cd3200000000b35bc3ea"
    c = make_cmd(0x32, bytes([1, 2, 3, 4]), 5)
    assert c.CmdBytes(Ser(0)).hex() == "3205cd32040000000102030444010000"
    assert c.CmdBytes(Ser(1)).hex() == "3205cd320400009e01020304d885246c"
    v = make_cmd(0x20)
    assert len(v.CmdBytes(Ser(0))) == 8 and v.FCS == 0x11F  # check value kept though not sent
    assert v.CmdBytesFix() == bytes.fromhex("2000cd3200000000")
    empty = make_cmd(0x20, b"")
    empty.Lenth = 0
    assert empty.CmdBytes(Ser(0)) == v.CmdBytes(Ser(0))


def test_length_crc_byte_never_enters_the_check_value():
    c = make_cmd(0x31, b"\x01\x02\x03\x04")
    frame = c.CmdBytes(Ser(1))[:-4]
    damaged = frame[:7] + bytes([frame[7] ^ 0x5A]) + frame[8:]
    assert c.CalCrcWithOutCrc8(damaged) == c.CalCrcWithOutCrc8(frame) == zlib.crc32(frame[:7] + b"\0" + frame[8:])


@pytest.mark.parametrize("n", [0, 3, 5, 7, 8, 9])
def test_check_value_of_short_input(n):
    msg = bytes(range(0x61, 0x61 + n))
    chain = zlib.crc32(msg[8:], zlib.crc32(msg[4:7] + b"\0", zlib.crc32(msg[0:4])))
    assert make_cmd(0x20).CalCrcWithOutCrc8(msg) == chain


def test_fields_that_do_not_fit_fail():
    c = make_cmd(0x20)
    c.Command = 0x100
    with pytest.raises(OverflowError):
        c.CmdBytes(Ser(0))
    c = make_cmd(0x20)
    c.Lenth = 1 << 32
    with pytest.raises(OverflowError):
        c.CmdBytes(Ser(0))
    c.CmdBytes(Ser(1))  # cut to 24 bits in the CRC framing


def test_update_sequence_only_for_data():
    info = Download.ProtocolInfo(Parent())
    info.Reset()
    info.CurDownCmdSequence = 9
    head = make_cmd(0x31, b"\0\0\0\0")
    head.UpdateSequece(info)
    data = make_cmd(0x32, b"x")
    data.UpdateSequece(info)
    assert (head.Sequence, data.Sequence) == (0, 9)


@pytest.mark.parametrize("command,data", [(0x32, b"\x01\x02\x03\x04\x05"), (0x20, None)])
def test_test_mode_damage_per_attempt(command, data, logcap):
    Download.TestProtocol = Sendral.TestProtocolMagic
    clean = cmd_frame(command, 0, data, 1)
    sent = []
    for attempt in range(5):
        c = make_cmd(command, data)
        c.ErrCount = attempt
        port = type("P", (), {"step": 1, "written": sent, "write": lambda self, b: sent.append(bytes(b))})()
        c.Send(port)
    hdr7 = clean[:7]
    assert sent[0][:2] + sent[0][3:-4] == clean[:2] + clean[3:-4] and sent[0][2] == 0xFF
    assert sent[0][-4:] == struct.pack("<I", zlib.crc32(sent[0][:7] + b"\0" + sent[0][8:-4]))
    assert sent[1] == hdr7 + b"\xAA" + struct.pack("<I", zlib.crc32(hdr7 + b"\0"))
    if command == 0x32:
        assert sent[2] == clean[:-4] + bytes.fromhex("ccddeeff")
    else:
        assert sent[2] == clean
    assert sent[3] == sent[4] == clean
    errors = logcap.texts(module="Thread4", level="error")
    assert "Cmd.CmdBytes test 1,  cmd id error now." in errors
    assert "Cmd.CmdBytes test 2, len crc error now." in errors
    assert ("Cmd.CmdBytes test 2, crc error now." in errors) == (command == 0x32)


def test_test_mode_never_in_plain_framing():
    Download.TestProtocol = Sendral.TestProtocolMagic
    for attempt in range(3):
        c = make_cmd(0x32, b"\x09\x08", 3)
        c.ErrCount = attempt
        c.step = 0
        assert c.CmdBytes(Ser(0)) == cmd_frame(0x32, 3, b"\x09\x08", 0)


def test_send_traces(fake_port, logcap):
    Download.TraceCmdFlag = Download.TraceMsgEnable = Download.TraceSendData = 1
    port = fake_port()
    port.step = 0
    c = make_cmd(0x31, b"\x10\0\0\0")
    c.Send(port)
    assert port.written == [cmd_frame(0x31, 0, b"\x10\0\0\0", 0)]
    assert logcap.texts(module="Thread4") == [
        "Cmd.Send:len=0xc, Data=0x4", "CmdDump:Len=4", port.written[0].hex()]


# ---- responses ----

def recv(step, raw, command=0x20):
    port = Download.ProtocolRsp(Parent())
    r = port
    r.Reset()
    from testkit import FakePort
    p = FakePort()
    p.step = step
    p.feed(raw)
    c = make_cmd(command)
    return r, r.RecvRsp(p, c), c


@pytest.mark.parametrize("raw,code,readfix", [
    (b"", "UartReadWriteTimeOutErr", 0),
    (bytes.fromhex("2b02d3ee"), "DownloadBreakError", 4),
    (rsp_frame(0x20, data=bytes(12))[:5], "UartReadWriteTimeOutErr", 5),
    (rsp_frame(0x20, data=bytes(12))[:10], "UartReadWriteTimeOutErr", 6),
])
def test_recv_short_answers(raw, code, readfix, logcap):
    r, ret, _ = recv(0, raw)
    assert (ret, r.readfixlen) == (getattr(Sendral, code), readfix)
    if code == "DownloadBreakError":
        assert logcap.texts() == ["GlobalReset"]
    else:
        assert logcap.texts(level="error")[0] == "Rsp.RecvRsp:"


def test_recv_crc_framing_and_short_check_value():
    raw = rsp_frame(0x21, data=b"IMBO", step=1)
    assert raw.hex() == "2100cd32000449" "4d424f6738b8d2"
    r, ret, c = recv(1, raw, 0x21)
    assert ret == 0 and r.Data == b"IMBO" and r.RspBytes() == raw and r.CheckRsp(c) == 0
    r, ret, _ = recv(1, raw[:-1], 0x21)
    assert ret == Sendral.UartReadWriteTimeOutErr and r.Data is None and r.Command == 0x21


def test_plain_framing_has_no_check_value():
    r, ret, c = recv(0, rsp_frame(0x22, data=b"\x01"), 0x22)
    assert ret == 0 and r.FCS == 0 and r.CheckCrc(c) == 1


CHECKS = [
    # (command sent, seq sent, response, expected code)
    (0x20, 0, dict(cmd=0x20, data=bytes(12)), 0),
    (0x20, 0, dict(cmd=0x20, data=bytes(12), crc_bad=True), "CrcCheckError"),
    (0x20, 0, dict(cmd=0x21, data=bytes(13), cid=0), "CommandMissMatchErr"),  # echo wins over all later tests
    (0x20, 0, dict(cmd=0x20, seq=1, data=bytes(12)), "SequenceCheckError"),
    (0x32, 5, dict(cmd=0x32, seq=5), "SequenceCheckError"),
    (0x32, 5, dict(cmd=0x32, seq=6), 0),
    (0x32, 255, dict(cmd=0x32, seq=0), 0),
    (0x20, 0, dict(cmd=0x20, data=bytes(12), cid=0x4C, ncid=0xB3), "CommandIDError"),
    (0x22, 0, dict(cmd=0x22, data=bytes(13)), "RspDataLenErr"),
    (0x20, 0, dict(cmd=0x20, data=bytes(3), status=1), 1),  # NACK before the version length
    (0x20, 0, dict(cmd=0x20, data=bytes(11)), "RspDataLenErr"),
    (0x21, 0, dict(cmd=0x21, data=bytes(5)), "RspDataLenErr"),
    (0x22, 0, dict(cmd=0x22, data=bytes(12), status=2), 0),  # status 2 is accepted
    (0x31, 0, dict(cmd=0x31, data=b"\1"), 0),  # data-head answer length is open
]


@pytest.mark.parametrize("sent,seq,resp,expected", CHECKS)
def test_check_order(sent, seq, resp, expected):
    raw = rsp_frame(resp["cmd"], resp.get("seq", 0), resp.get("data", b""), 1, resp.get("status", 0),
                    resp.get("cid", 0xCD), resp.get("ncid", 0x32))
    if resp.get("crc_bad"):
        raw = raw[:-1] + bytes([raw[-1] ^ 1])
    r, ret, _ = recv(1, raw, sent)
    assert ret == 0
    c = make_cmd(sent, seq=seq)
    want = getattr(Sendral, expected) if isinstance(expected, str) else expected
    assert r.CheckRsp(c) == want


def test_done_answer_with_agent_identifiers(logcap):
    raw = rsp_frame(0x3A, cid=0x4C, ncid=0xB3, step=1)
    assert raw[:6].hex() == "3a004cb30000"
    r, ret, c = recv(1, raw, 0x3A)
    assert r.CheckRsp(c) == Sendral.CommandIDError and r.CheckDoneCmdRsp(c) == 0
    r, _, c = recv(1, rsp_frame(0x3A, cid=0x11, ncid=0xEE, step=1), 0x3A)
    assert r.CheckDoneCmdRsp(c) == Sendral.CommandIDError
    r, _, c = recv(1, rsp_frame(0x22, cid=0x4C, ncid=0xB3, step=1), 0x22)
    assert r.CheckDoneCmdRsp(c) == Sendral.CommandMissMatchErr


def test_wrong_data_sequence_logs_status(logcap):
    r, _, _ = recv(0, rsp_frame(0x32, 9, status=1))
    r.CheckRsp(make_cmd(0x32, seq=3))
    assert logcap.texts(level="error") == ["DownloadDataCmd: self.Sequence=0x9, Cmd.Sequence=0x3",
                                           "CheckRsp: Status is 1"]


def test_transfer_record_and_dump_all(fake_port, logcap):
    info = Download.ProtocolInfo(Parent())
    info.Reset()
    assert info.GetRemain() == 0
    info.UpdateSize(0x10000)
    assert (info.AllSize, info.GetRemain()) == (0x10000, 0x10000)
    for n in (0x8000, 0x8000):
        info.UpdateRemain(make_cmd(0x32, bytes(n)))
    assert info.GetRemain() == 0
    port = fake_port()
    port.step = 1
    rsp = Download.ProtocolRsp(Parent())
    rsp.Reset()
    Download.DumpAll("Thread4", port, make_cmd(0x20), rsp, info)
    assert logcap.texts() == ["DumpAll:", "ProtocolInfo Dump:"]
