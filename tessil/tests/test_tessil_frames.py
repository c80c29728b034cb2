"""Command frames, payload cells and the trace of a send."""

import zlib

import pytest

import Sendral
import Tessil
from tessil_wire import cmd_frame, crc8, len_word


@pytest.mark.parametrize("data", [b"", b"123456789", bytes(range(256)), b"\x00\x00\x04"])
def test_crc8_matches_reference(data):
    assert Tessil.crc8(data) == crc8(data)


def test_crc8_check_value_and_length_words():
    assert Tessil.crc8(b"123456789") == 0xA1
    for n, word in [(0, 0), (4, 0x9E000004), (8, 0x25000008), (0x10000, 0x5E010000)]:
        assert Tessil.CalLenWithCrc8(n) == word == len_word(n)
    # Only the low 24 bits are carried.
    assert Tessil.CalLenWithCrc8(0x1000004) == len_word(4)


def make_cmd(parent, command, data=None):
    c = Tessil.QRVCmd(parent)
    c.Reset()
    c.Command = command
    if data is not None:
        c.Data = data
        c.Lenth = len(data)
    return c


@pytest.mark.parametrize("command,data,expected", [
    (Tessil.QrvGetBurnStatus, None, bytes.fromhex("44004CB300000000ADAB08E7")),
    (Tessil.QrvBurnOne, b"\x01\x00\x00\x00", bytes.fromhex("42004CB30400009E01000000E99D146E")),
    (Tessil.QrvBurnOne, bytes.fromhex("494D424F"), bytes.fromhex("42004CB30400009E494D424F2E82DA6C")),
    (Tessil.QrvSysReset, None, bytes.fromhex("AA004CB300000000FE9C5271")),
    (Tessil.QrvMemWrite, bytes(range(136)), None),
])
def test_frame_bytes(parent, command, data, expected):
    c = make_cmd(parent, command, data)
    frame = c.CmdBytes()
    ref = cmd_frame(command, data or b"")
    assert frame == ref
    if expected is not None:
        assert frame == expected
    assert c.FCS == int.from_bytes(frame[-4:], "little")
    # The FCS is the CRC-32 of the frame with 00 in place of the length CRC.
    assert c.FCS == zlib.crc32(frame[:7] + b"\x00" + frame[8:-4]) & 0xFFFFFFFF
    assert c.CmdBytes() == frame  # encoding twice gives the same bytes


def test_empty_and_absent_payload_and_out_of_range_fields(parent):
    a = make_cmd(parent, Tessil.QrvGetBurnStatus)
    b = make_cmd(parent, Tessil.QrvGetBurnStatus, b"")
    assert a.CmdBytes() == b.CmdBytes() and len(a.CmdBytes()) == 12
    assert a.CmdBytesFix() == bytes.fromhex("44004CB300000000")
    a.Command = 0x100
    with pytest.raises(OverflowError):
        a.CmdBytes()


def test_new_record_fields(parent):
    c = Tessil.QRVCmd(parent)
    assert (c.ModName, c.Command, c.Sequence, c.CID, c.NCID, c.Lenth, c.Data, c.FCS, c.ErrCount) == \
        ("Thread1", 0, 0, 0x4C, 0xB3, 0, None, 0, 0)
    info = Tessil.QRVInfo(parent)
    info.CurCmdSequence = 7
    c.UpdateSequece(info)
    assert c.Sequence == 7


def test_test_mode_damages_attempts_0_to_2(parent, logcap, tessil_state):
    Tessil.TestProtocol = Sendral.TestProtocolMagic
    c = make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    good = cmd_frame(Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    expected = [
        (bytes.fromhex("4200FFB30400009E01000000D3ADD50B"), "Cmd.CmdBytes test 1,  cmd id error now."),
        (bytes.fromhex("42004CB3040000AA7D3505AE"), "Cmd.CmdBytes test 2, len crc error now."),
        (good[:12] + bytes.fromhex("CCDDEEFF"), "Cmd.CmdBytes test 3, crc error now."),
        (good, None),
        (good, None),
    ]
    for attempt, (frame, line) in enumerate(expected):
        logcap.clear()
        c.ErrCount = attempt
        assert c.CmdBytes() == frame
        assert logcap.texts("Thread1", "error") == ([line] if line else [])
    # The cut frame's FCS matches its damaged bytes.
    assert expected[1][0][8:] == (zlib.crc32(bytes.fromhex("42004CB304000000")) & 0xFFFFFFFF).to_bytes(4, "little")
    c.ErrCount = 2
    c.CmdBytes()
    assert c.FCS == 0xFFEEDDCC


@pytest.mark.parametrize("value", ["", 0, "other"])
def test_test_mode_off_sends_correct_frames(parent, logcap, value):
    Tessil.TestProtocol = value
    c = make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    for attempt in range(5):
        c.ErrCount = attempt
        assert c.CmdBytes() == cmd_frame(Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    assert logcap.records == []


def test_send_writes_once_and_traces(parent, fake_port, logcap):
    Tessil.TraceCmdFlag = 1
    Tessil.TraceMsgEnable = 1
    Tessil.TraceSendData = 1
    port = fake_port()
    c = make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    c.Send(port)
    frame = cmd_frame(Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    assert port.written == [frame]
    assert logcap.texts("Thread1") == ["Cmd.Send:len=0x10, Data=0x4", "CmdDump:Len=4", frame.hex()]
    logcap.clear()
    make_cmd(parent, Tessil.QrvSysReset).Send(port)
    assert logcap.texts("Thread1")[0] == "Cmd.Send:len=0xc, Data=None"


def test_send_silent_with_default_switches(parent, fake_port, logcap):
    port = fake_port()
    make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00").Send(port)
    assert len(port.written) == 1 and logcap.records == []


def test_dump_fix_before_encoding(parent, logcap):
    Tessil.TraceMsgEnable = 1
    Tessil.TraceSendData = 1
    c = make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    c.DumpFix()
    assert logcap.texts("Thread1") == ["CmdDumpFix:", "42004cb304000000", "Crc:0x0"]


def test_send_cmd_delay_writes_in_pieces_of_eight(parent, fake_port, logcap, pauses):
    port = fake_port()
    c = make_cmd(parent, Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    c.SendCmdDelay(port)
    assert b"".join(port.written) == cmd_frame(Tessil.QrvBurnOne, b"\x01\x00\x00\x00")
    assert [len(w) for w in port.written] == [8, 8]
    assert pauses == [0.1, 0.1]
    assert logcap.texts("Thread1") == [
        "Cmd.SendCmdDelay remain now  = 0x10:", "Cmd.SendCmdDelay remain = 0x0:0x8",
        "Cmd.SendCmdDelay remain now  = 0x8:", "Cmd.SendCmdDelay remain = 0x8:0x10"]


def test_payload_cells():
    rd = Tessil.QRVMemRdCell()
    rd.Assign(0x10000000, 240)
    assert rd.to_bytes() == bytes.fromhex("F000000000000010")
    blk = Tessil.QRVFlhBlkRdCell()
    blk.RdLen = 7
    blk.Assign(0x10010000)
    assert blk.to_bytes() == bytes.fromhex("0100000000000110")
    wr = Tessil.QRVMemWrCell()
    wr.Assign(0x10020000, 4)
    assert wr.to_bytes() == bytes.fromhex("0400000000000210")
    wr.AssignWrData(bytes.fromhex("AABBCCDD"))
    assert wr.to_bytes() == bytes.fromhex("0400000000000210AABBCCDD")
    one = Tessil.QRVBurnOneCell()
    one.Assign(1)
    assert one.to_bytes() == bytes.fromhex("01000000")
    er = Tessil.QRVMemEraseCell()
    er.Assign(0x1000, 0xF000)
    assert er.to_bytes() == bytes.fromhex("00F0000000100000")
    er.Reset()
    assert er.to_bytes() == bytes(8)
    for cell in (rd, er):
        cell.Assign(0x100000000, 1)
        with pytest.raises(OverflowError):
            cell.to_bytes()
    one.Assign(-1)
    with pytest.raises(OverflowError):
        one.to_bytes()
