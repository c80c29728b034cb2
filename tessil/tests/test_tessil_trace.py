"""Trace switches, time stamps and the dump helpers."""

import datetime
import re
import types

import pytest

import Sendral
import Tessil

SWITCHES = ["TraceCmdFlag", "TraceRspData", "TraceSendData", "TraceTimeFlag",
            "TraceCfgRawData", "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable"]


def switches():
    return [getattr(Tessil, n) for n in SWITCHES]


@pytest.mark.parametrize("text,bits", [
    ("0", [0] * 8),
    ("ff", [1] * 8),
    ("0xFF", [1] * 8),
    (" 0X1f0 ", [0, 0, 0, 0, 1, 1, 1, 1]),
    ("-1", [1] * 8),
    ("+0x_4_1", [1, 0, 0, 0, 0, 0, 1, 0]),
    ("8", [0, 0, 0, 1, 0, 0, 0, 0]),
])
def test_set_trace_info_reads_hex_mask(text, bits, logcap):
    Tessil.SetTraceInfo(types.SimpleNamespace(trace=text, test_protocol=""))
    assert switches() == bits
    assert logcap.records == []


@pytest.mark.parametrize("text", ["", "zz", "0x", "1 2", "1__2", "_1", "1_", None])
def test_set_trace_info_rejects_non_hex(text, logcap):
    Tessil.TraceCmdFlag = 1
    Tessil.SetTraceInfo(types.SimpleNamespace(trace=text, test_protocol="x"))
    assert switches() == [0] * 8
    assert logcap.texts("Board0", "error") == ["args.trace :%s invalid hex , trace will be set to 0" % text]
    assert Tessil.TestProtocol == "x"


def test_test_protocol_taken_or_cleared():
    Tessil.SetTraceInfo(types.SimpleNamespace(trace="0", test_protocol=Sendral.TestProtocolMagic))
    assert Tessil.TestProtocol == Sendral.TestProtocolMagic
    Tessil.SetTraceInfo(types.SimpleNamespace(trace="0"))
    assert Tessil.TestProtocol == 0
    assert Tessil.TraceFlag == 1


def test_trace_time_origin_and_stamps(logcap, monkeypatch):
    monkeypatch.setattr(Tessil, "StartTimeRecord", None)
    Tessil.TraceTime("Thread1")  # time tracing off: origin only
    assert logcap.records == [] and isinstance(Tessil.StartTimeRecord, datetime.datetime)

    Tessil.TraceTimeFlag = 1
    Tessil.StartTimeRecord = datetime.datetime.now() - datetime.timedelta(
        days=1, hours=1, minutes=1, seconds=1, microseconds=500000)
    Tessil.TraceTime("Thread1")
    assert re.fullmatch(r"Time:3661\.5\d{5}", logcap.texts("Thread1")[0])

    Tessil.TraceDeltaTimeFlag = 0
    logcap.clear()
    Tessil.TraceTime("Thread1")
    sec, usec = re.fullmatch(r"Time:(\d+)\.(\d{6})", logcap.texts("Thread1")[0]).groups()
    assert 0 <= int(sec) < 60


def test_trace_follows_trace_flag(logcap):
    Tessil.trace("Thread1", "hello")
    Tessil.TraceFlag = 0
    Tessil.trace("Thread1", "quiet")
    assert logcap.texts("Thread1") == ["hello"]


def test_text_helpers():
    assert Tessil.trans(b"") == ""
    assert Tessil.trans(b"\x00\xab\x10") == "00ab10"
    assert Tessil.ConvertWord(bytes.fromhex("7856341299")) == "12345678"
    assert Tessil.ConvertWord(b"\x01\x02") == "0201"
    assert Tessil.ConvertWord(b"") == ""
    assert Tessil.ConvertLine(b"\x01\x02\x03") == "    030201"
    assert Tessil.ConvertLine(bytes(range(6))) == "    03020100    0504" + " " * 8


@pytest.mark.parametrize("data,lines", [
    (bytes(range(20)), ["0x20000000:     03020100    07060504    0b0a0908    0f0e0d0c",
                        "0x20000010:     13121110" + " " * 12]),
    (bytes(range(16)), ["0x20000000:     03020100    07060504    0b0a0908    0f0e0d0c",
                        "0x20000010:     "]),
    (b"", ["0x20000000:     "]),
    (b"\x01\x02\x03", ["0x20000000:     030201"]),
])
def test_dump_data(logcap, data, lines):
    Tessil.DumpData("Thread1", 0x20000000, data)
    assert logcap.texts("Thread1", "info") == ["Data:"]
    assert logcap.texts("Thread1", "debug") == lines


def test_dump_data_off_and_test_log(logcap):
    Tessil.TraceCfgRawData = 0
    Tessil.DumpData("Thread1", 0, b"abc")
    assert logcap.records == []
    Tessil.TestLog("Thread1", 42)
    assert logcap.texts("Thread1") == ["Tessil lineno: 42 "]


def test_module_constants():
    assert (Tessil.CIDV, Tessil.NCIDV, Tessil.NACK) == (0x4C, 0xB3, 1)
    codes = {n: getattr(Tessil, n) for n in [
        "QrvFlashErase", "QrvMemRead", "QrvMemWrite", "QrvFlhBlkRead", "QrvEFuseRead", "QrvEFuseBurn",
        "QrvBurnAll", "QrvBurnOne", "QrvGetBurnStatus", "QrvKeepAlive", "QrvSysReset"]}
    assert list(codes.values()) == [0x10, 0x21, 0x22, 0x24, 0x31, 0x32, 0x41, 0x42, 0x44, 0xA1, 0xAA]
    assert (Tessil.RspFixLen, Tessil.RspCrcLen, Tessil.FlhBlkRdRspFakeLen, Tessil.MaxRspFlhBlkRdDataLen,
            Tessil.QrvSysResetAckRspCellLen, Tessil.QrvSysResetNackRspDataLen) == (6, 4, 250, 0x10000, 8, 4)
    assert Tessil.ModName == "Board0"
