import datetime
import re
import types

import pytest
import Download
import Sendral

from dl_testwire import crc8

FLAGS = ["TraceCmdFlag", "TraceRspData", "TraceSendData", "TraceTimeFlag",
         "TraceCfgRawData", "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable"]


def args(**kw):
    return types.SimpleNamespace(**kw)


def test_start_values_and_constants():
    assert [Download.TraceFlag] + [getattr(Download, f) for f in FLAGS] == [1, 0, 0, 0, 0, 1, 1, 0, 0]
    assert Download.TestProtocol == "" and Download.StartTimeRecord is None
    assert Download.ModName == ""
    assert (Download.RspFixLen, Download.RspCrcLen, Download.MaxRspDataLen, Download.NACK) == (6, 4, 12, 1)
    assert (Download.CIDV ^ 0xFF, Download.QRVCIDV ^ 0xFF) == (Download.NCIDV, Download.QRVNCIDV) == (0x32, 0xB3)
    assert (Download.TIMIDENTIFIER, Download.OBMIDENTIFIER, Download.DKBIDENTIFIER) == (
        int.from_bytes(b"TIMH", "big"), int.from_bytes(b"OBMI", "big"), int.from_bytes(b"DKBI", "big"))
    # Download's own preamble code, not Sendral's.
    assert Download.PreambleNoRspErr == 0x70 != Sendral.PreambleNoRspErr
    assert [Download.GetVersionCmd, Download.SelImageCmd, Download.VerifyImageCmd, Download.DataHeadCmd,
            Download.DownloadDataCmd, Download.DoneCmd, Download.DisconnectCmd] == [
        0x20, 0x21, 0x22, 0x31, 0x32, 0x3A, 0x40]


@pytest.mark.parametrize("text,bits", [
    ("0", 0), ("ff", 0xFF), ("41", 0x41), ("0x41", 0x41), (" 0X4_1 ", 0x41), ("100", 0),
    ("-1", 0xFF), ("+0x_3", 3),
])
def test_set_trace_info_bits(text, bits, logcap):
    Download.SetTraceInfo(args(trace=text))
    assert [getattr(Download, f) for f in FLAGS] == [(bits >> i) & 1 for i in range(8)]
    assert Download.TraceFlag == 1
    assert not logcap.texts(level="error")


@pytest.mark.parametrize("value", ["zz", "", "0x", "4__1", "_41", "41_", 0x41])
def test_set_trace_info_invalid_clears_all(value, logcap):
    Download.SetTraceInfo(args(trace="ff"))
    Download.SetTraceInfo(args(trace=value))
    assert [getattr(Download, f) for f in FLAGS] == [0] * 8
    assert logcap.texts(module="", level="error") == [
        "args.trace :%s invalid hex , trace will be set to 0" % value]


def test_set_trace_info_test_protocol():
    Download.SetTraceInfo(args(trace="0", test_protocol=Sendral.TestProtocolMagic))
    assert Download.TestProtocol == Sendral.TestProtocolMagic
    Download.SetTraceInfo(args(trace="0"))
    assert Download.TestProtocol == 0


def test_trans_form_is_fixed_at_load():
    Download.SetTraceInfo(args(trace="0"))  # TraceCfgRawData now 0
    assert Download.trans(bytes([0xAA, 0xD3, 0x02, 0x2B])) == "aad3022b"
    assert Download.trans(b"") == ""


def test_crc8_and_length_word():
    for data in [b"", b"\x04\x00\x00", b"123456789", bytes(range(256))]:
        assert Download.crc8(data) == crc8(data)
    for length, word in [(4, "0400009e"), (0x1000, "001000ec"), (0x10000, "0000015e"), (0, "00000000")]:
        assert Download.CalLenWithCrc8(length).to_bytes(4, "little").hex() == word
    assert Download.CalLenWithCrc8(1 << 24) == Download.CalLenWithCrc8(0)
    assert Download.CalLenWithCrc8((1 << 40) + 5) == Download.CalLenWithCrc8(5)


def test_is_global_reset(logcap):
    assert Download.IsGlobalReset("Thread3", bytes.fromhex("2b02d3ee")) == 1
    assert logcap.texts(module="Thread3") == ["GlobalReset"]
    logcap.clear()
    for other in ["ee02d32b", "2b02d3", "2b02d3ee00", ""]:
        assert Download.IsGlobalReset("Thread3", bytes.fromhex(other)) == 0
    assert logcap.records == []


def test_trace_and_trace_time(logcap, monkeypatch):
    Download.trace("Thread2", "hello")
    Download.TraceFlag = 0
    Download.trace("Thread2", "hidden")
    assert logcap.texts(module="Thread2") == ["hello"]
    logcap.clear()

    # Delta mode takes the time base at the first stamp, even while stamps are off.
    Download.TraceTime("Thread2")
    assert logcap.records == [] and isinstance(Download.StartTimeRecord, datetime.datetime)
    Download.StartTimeRecord = datetime.datetime.now() - datetime.timedelta(days=1, seconds=3.5)
    Download.TraceTimeFlag = 1
    Download.TraceTime("Thread2")
    (line,) = logcap.texts(module="Thread2")
    m = re.fullmatch(r"Time:(\d+)\.(\d{6})", line)
    assert m and int(m.group(1)) == 3  # whole days dropped

    logcap.clear()
    Download.TraceDeltaTimeFlag = 0
    Download.TraceTime("Thread2")
    m = re.fullmatch(r"Time:(\d+)\.(\d{6})", logcap.texts()[0])
    assert m and 0 <= int(m.group(1)) < 60
