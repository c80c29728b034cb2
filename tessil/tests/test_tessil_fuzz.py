"""The agent's reply receiver, the reply checks and the transaction engine fed
replies that a noisy line could deliver: whole replies, damaged ones and
noise, now and then behind an echo of the sync word. Every reply ends in a
result code; the receiver reads past the echo and takes exactly one reply off
the line by its length rules, and a reply is accepted only when it is
intact."""

import struct
import types
import zlib

from hypothesis import given, settings, strategies as st

import Calvex
import Sendral
import Tessil
from tessil_wire import ECHO_TAILS, nack, rsp_frame
from testkit import damaged

BLOCK_READ, SYS_RESET, BURN_STATUS, EFUSE_READ = 0x24, 0xAA, 0x44, 0x31
COMMANDS = [0x10, 0x21, 0x22, BLOCK_READ, EFUSE_READ, 0x32, 0x42, BURN_STATUS, SYS_RESET]
TRANSPORT = {Sendral.CrcCheckError, Sendral.CommandIDError, Sendral.LenCrcCheckError}
CHECK_CODES = {0, 1, Sendral.CrcCheckError, Sendral.CommandMissMatchErr, Sendral.SequenceCheckError,
               Sendral.CommandIDError, Sendral.RspDataLenErr}


def cmd(command, seq=0):
    return types.SimpleNamespace(Command=command, Sequence=seq)


@st.composite
def good_replies(draw, command, seq=0):
    """A reply that the agent could send to the command."""
    if draw(st.booleans()):
        return nack(command, draw(st.integers(0, 0xFFFFFFFF)), seq=seq)
    if command == BLOCK_READ:
        return rsp_frame(command, bytes([draw(st.integers(0, 255))]) * 0x10000, seq=seq, lenbyte=0xFA)
    size = {BURN_STATUS: 4, EFUSE_READ: Calvex.EFuseReadRspCellLen, SYS_RESET: 8}.get(command)
    data = draw(st.binary(min_size=size or 0, max_size=size or 40))
    return rsp_frame(command, data, seq=seq)


def echo_len(stream):
    """Bytes of such an echo at the start of `stream`, which the receiver
    reads past."""
    return next((len(t) for t in ECHO_TAILS if stream.startswith(t)), 0)


def replies(command, seq=0):
    """What a line may deliver as the answer to one command, now and then
    behind an echo of the sync word."""
    good = good_replies(command, seq)
    answer = st.one_of(good, damaged(good), st.binary(max_size=300))
    return st.tuples(st.sampled_from([b""] * 4 + ECHO_TAILS), answer).map(b"".join)


def received(parent, fake_port, command, stream):
    """A fresh reply after RecvRsp on a port holding `stream`; (reply,
    result, bytes the receiver took)."""
    r = Tessil.QRVRsp(parent)
    r.Reset()
    port = fake_port()
    port.feed(stream or b"")
    ret = r.RecvRsp(port, cmd(command))
    return r, ret, len(stream or b"") - port.in_waiting


def frame_length(command, stream):
    """Bytes that make up the reply at the start of `stream` by the length
    rules, or None when the block-read rule refuses its length byte."""
    if len(stream) < 6:
        return 6
    n = stream[5]
    waiting = len(stream) - 6
    if command == SYS_RESET and not 4 <= n <= 8:
        n = 8 if waiting >= 12 else 4 if waiting >= 8 else n
    if command == BLOCK_READ and stream[4] == 0:
        if n != 0xFA:
            return None
        n = 0x10000
    return 6 + n + 4


@settings(max_examples=300)
@given(st.data())
def test_receiver_takes_exactly_one_reply(parent, fake_port, data):
    command = data.draw(st.sampled_from(COMMANDS))
    stream = data.draw(replies(command))
    r, ret, taken = received(parent, fake_port, command, stream)
    echo = echo_len(stream)
    reply = stream[echo:]
    want = frame_length(command, reply)
    assert r.readfixlen == min(len(reply), 6)
    if want is None:
        assert (ret, taken) == (Sendral.CmdParaError, echo + 6)
    elif want > len(reply):
        assert ret == Sendral.UartReadWriteTimeOutErr
        assert taken == len(stream)
        assert r.Data is None and r.FCS == 0
    else:
        assert (ret, taken) == (0, echo + want)
        assert r.RspBytes() == reply[:want]


@settings(max_examples=300)
@given(st.data())
def test_checks_accept_only_an_intact_reply(parent, fake_port, data):
    command = data.draw(st.sampled_from(COMMANDS))
    seq = data.draw(st.integers(0, 255))
    stream = data.draw(replies(command, seq))
    r, ret, _ = received(parent, fake_port, command, stream)
    if ret != 0:
        return
    r.NackErrorCode = 77
    result = r.CheckRsp(cmd(command, seq))
    assert result in CHECK_CODES
    frame = r.RspBytes()
    if result == 1:
        assert r.Status == 1
        assert r.NackErrorCode == (struct.unpack("<I", r.Data)[0] if r.Lenth == 4 and len(r.Data) == 4 else 77)
    elif result == 0 and command != SYS_RESET:
        # The reset answer may pass damaged; every other reply only whole.
        assert zlib.crc32(frame[:-4]) == r.FCS
        assert (r.Command, r.Sequence, r.CID, r.NCID) == (command, seq, 0x4C, 0xB3) and r.Status != 1
        assert command != BURN_STATUS or len(r.Data) == 4
        assert command != EFUSE_READ or len(r.Data) == Calvex.EFuseReadRspCellLen


@settings(max_examples=200)
@given(st.data())
def test_one_damaged_byte_is_never_accepted(parent, fake_port, data):
    command = data.draw(st.sampled_from([c for c in COMMANDS if c != SYS_RESET]))
    good = data.draw(good_replies(command))
    r, ret, _ = received(parent, fake_port, command, good)
    assert ret == 0 and r.CheckRsp(cmd(command)) in (0, 1)
    where = data.draw(st.integers(0, len(good) - 1))
    bad = bytearray(good)
    bad[where] ^= data.draw(st.integers(1, 255))
    r, ret, _ = received(parent, fake_port, command, bytes(bad))
    assert ret != 0 or r.CheckRsp(cmd(command)) not in (0, 1)


def attempt_outcome(parent, fake_port, command, reply):
    """What one attempt of the engine makes of one reply, as the receiver and
    the checks of a fresh reply judge it: ("recv", code, bytes of the fixed
    part) or ("check", code, agent's code)."""
    r, ret, _ = received(parent, fake_port, command, reply)
    if ret:
        return "recv", ret, r.readfixlen
    return "check", r.CheckRsp(cmd(command)), r.NackErrorCode


def engine_result(outcomes):
    """(result, frames sent) of an exchange whose attempts meet `outcomes`."""
    silent = 0
    for sent, (stage, code, extra) in enumerate(outcomes, 1):
        if stage == "recv":
            silent += extra == 0
            if silent == 3:
                return code, sent
        elif code == 0 or (code == 1 and extra not in TRANSPORT):
            return code, sent
    return Sendral.MsgMaxCntErr, 5


@settings(max_examples=200)
@given(st.data())
def test_engine_ends_every_exchange_within_five_frames(mgr, parent, fake_port, data):
    command = data.draw(st.sampled_from(COMMANDS))
    answers = data.draw(st.lists(st.one_of(st.none(), replies(command),
                                           st.builds(nack, st.just(command), st.sampled_from(sorted(TRANSPORT)))),
                                 min_size=5, max_size=5))
    want, frames = engine_result([attempt_outcome(parent, fake_port, command, a) for a in answers])
    c, r, i = (Tessil.QRVCmd(mgr), Tessil.QRVRsp(mgr), Tessil.QRVInfo(mgr))
    for o in (c, r, i):
        o.Reset()
    c.Command = command
    i.DldStatus = 9
    port = fake_port(replies=answers, budget=40)
    assert mgr.MsgProcess(port, c, r, i) == want
    assert len(port.written) == frames and i.CurCmdSequence == 1
    if want == 0 and command == BURN_STATUS:
        assert i.DldStatus == struct.unpack("<I", r.Data)[0]
    else:
        assert i.DldStatus == 9
