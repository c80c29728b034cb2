"""The boot-ROM download fed answers that a noisy line or a confused peer
could deliver: the response receiver and checks, the transaction engine, the
preamble handshakes and the image flows. Every case ends in a result code
(or the flows' own ImageSizeErr), the receiver takes exactly one answer off
the line, and the port is left as the flow leaves it."""

import itertools
import struct
import zlib

from hypothesis import given, settings, strategies as st

import Download
import Sendral
from dl_bootrom import FakeRom, MARKER, OBM, P0, P1, TIM
from dl_testwire import Img, rsp_frame
from testkit import Damage, damaged, damages

GET_VERSION, SEL_IMAGE, VERIFY, DATA_HEAD, DATA, DONE = 0x20, 0x21, 0x22, 0x31, 0x32, 0x3A
CHECK_CODES = {0, 1, Sendral.CrcCheckError, Sendral.CommandMissMatchErr, Sendral.SequenceCheckError,
               Sendral.CommandIDError, Sendral.RspDataLenErr}
FLOW_CODES = {0, Sendral.MsgMaxCntErr, Sendral.UartReadWriteTimeOutErr, Sendral.UnknownImageError,
              Sendral.RspDataLenErr, Sendral.DownloadBreakError, 0x70}


def command(mgr, code, seq=0, data=None):
    c = Download.ProtocolCmd(mgr)
    c.Reset()
    c.Command, c.Sequence = code, seq
    if data is not None:
        c.Data, c.Lenth = data, len(data)
    return c


@st.composite
def good_answers(draw, code, seq=0, step=0):
    """An answer that a boot ROM or an armed agent could give."""
    size = {GET_VERSION: 12, SEL_IMAGE: 4, DATA_HEAD: 4}.get(code)
    data = draw(st.binary(min_size=size or 0, max_size=size or 12))
    ids = draw(st.sampled_from([(0xCD, 0x32), (0x4C, 0xB3)])) if code == DONE else (0xCD, 0x32)
    status = draw(st.sampled_from([0, 0, 1]))
    return rsp_frame(code, (seq + 1) % 256 if code == DATA else seq, data, step, status, *ids)


def answers(code, seq=0, step=0):
    good = good_answers(code, seq, step)
    return st.one_of(good, damaged(good), st.binary(max_size=30), st.just(MARKER))


def received(mgr, fake_port, step, stream, cmd):
    r = Download.ProtocolRsp(mgr)
    r.Reset()
    port = fake_port()
    port.step = step
    port.feed(stream or b"")
    ret = r.RecvRsp(port, cmd)
    return r, ret, len(stream or b"") - port.in_waiting


# (command, sequence, framing); only data commands carry a sequence of their own.
exchanges = st.tuples(st.sampled_from([GET_VERSION, SEL_IMAGE, VERIFY, DATA_HEAD, DATA, DONE]),
                      st.integers(0, 255), st.sampled_from([0, 1])).map(
    lambda t: (t[0], t[1] if t[0] == DATA else 0, t[2]))


@settings(max_examples=300)
@given(exchanges, st.data())
def test_receiver_takes_exactly_one_answer(mgr, fake_port, exchange, data):
    code, seq, step = exchange
    stream = data.draw(answers(code, seq, step))
    cmd = command(mgr, code, seq)
    r, ret, taken = received(mgr, fake_port, step, stream, cmd)
    assert r.readfixlen == min(len(stream), 6)
    if len(stream) < 6:
        assert ret == (Sendral.DownloadBreakError if stream == MARKER else Sendral.UartReadWriteTimeOutErr)
        assert taken == len(stream)
        return
    need = 6 + stream[5] + (4 if step else 0)
    if need > len(stream):
        assert (ret, taken) == (Sendral.UartReadWriteTimeOutErr, len(stream))
        assert r.Data is None
        return
    assert (ret, taken) == (0, need)
    assert r.RspBytes() == stream[:need] and (step or r.FCS == 0)
    result = r.CheckRsp(cmd)
    assert result in CHECK_CODES
    assert r.CheckDoneCmdRsp(cmd) in (0, Sendral.CommandMissMatchErr, Sendral.CommandIDError)
    if result == 0:
        assert not step or zlib.crc32(stream[:need - 4]) == r.FCS
        assert r.Command == code and r.Sequence == ((seq + 1) % 256 if code == DATA else seq)
        assert (r.CID, r.NCID) == (0xCD, 0x32) and r.Status != 1 and r.Lenth <= 12
        assert len(r.Data) == {GET_VERSION: 12, SEL_IMAGE: 4}.get(code, len(r.Data))


@settings(max_examples=200)
@given(exchanges, st.data())
def test_one_damaged_byte_is_never_accepted(mgr, fake_port, exchange, data):
    code, seq, _ = exchange
    cmd = command(mgr, code, seq)
    good = data.draw(good_answers(code, seq, step=1))
    r, ret, _ = received(mgr, fake_port, 1, good, cmd)
    assert ret == 0 and r.CheckRsp(cmd) in (0, 1, Sendral.CommandIDError)
    where = data.draw(st.integers(0, len(good) - 1))
    bad = bytearray(good)
    bad[where] ^= data.draw(st.integers(1, 255))
    r, ret, _ = received(mgr, fake_port, 1, bytes(bad), cmd)
    if ret == 0:
        result = r.CheckRsp(cmd)
        assert result not in (0, 1)
        assert result != Sendral.CommandIDError or r.CheckDoneCmdRsp(cmd) != 0


def engine_result(mgr, fake_port, step, cmd, replies):
    """(result, sends, response command at the end or None) of a transaction
    whose attempts meet `replies`, each judged by a fresh response record."""
    silent = 0
    for sent, reply in enumerate(replies, 1):
        r, ret, _ = received(mgr, fake_port, step, reply, cmd)
        if ret:
            silent += r.readfixlen == 0
            if silent == 3:
                return ret, sent, r.Command
            continue
        ret = r.CheckRsp(cmd)
        if step == 1 and cmd.Command == DONE and ret == Sendral.CommandIDError:
            # The agent's own answer, taken only when it does not refuse.
            ret = r.CheckDoneCmdRsp(cmd) or r.Status
        if ret:
            continue
        if cmd.Command == DATA_HEAD and len(r.Data) < 4:
            return Sendral.RspDataLenErr, sent, None
        return 0, sent, r.Command
    return Sendral.MsgMaxCntErr, 5, r.Command


@settings(max_examples=200)
@given(exchanges, st.data())
def test_engine_ends_every_transaction_within_five_sends(mgr, fake_port, exchange, data):
    code, seq, step = exchange
    replies = data.draw(st.lists(st.one_of(st.none(), answers(code, seq, step)), min_size=5, max_size=5))
    payload = data.draw(st.binary(min_size=4, max_size=16)) if code in (DATA_HEAD, DATA) else None
    want, sends, last = engine_result(mgr, fake_port, step, command(mgr, code, seq), replies)
    cmd, rsp, info = command(mgr, code, data=payload), Download.ProtocolRsp(mgr), Download.ProtocolInfo(mgr)
    rsp.Reset()
    info.Reset()
    info.CurDownCmdSequence = seq
    port = fake_port(replies=replies, budget=40)
    port.step = step
    assert mgr.MsgProcess(port, cmd, rsp, info) == want
    assert len(port.written) == sends
    counters = (info.CurDownCmdSequence, info.CurOtherCmdSequence)
    if last is None:
        assert counters == (seq, 0)
    else:
        assert counters == (((seq + 1) % 256, 0) if last == DATA else (seq, 1))
    if want == 0 and code == GET_VERSION:
        assert info.Version == rsp.Data
    elif want == 0 and code in (SEL_IMAGE, DATA_HEAD):
        stored = info.CurImageId if code == SEL_IMAGE else info.BufferLen
        assert stored == struct.unpack_from("<I", rsp.Data)[0]


# ---- preamble handshakes ----

PREAMBLE_ANSWERS = st.one_of(st.none(), st.sampled_from([P0, P1, MARKER]),
                             damaged(st.sampled_from([P0, P1, MARKER]), max_extra=4), st.binary(max_size=6))


def handshake_result(preamble, limit, replies):
    """(result, writes) of a preamble handshake against a port that queues
    `replies` one per write."""
    replies = iter(replies)
    pending = b""
    for attempt in range(limit + 1):
        pending += (next(replies, None) or b"") + (next(replies, None) or b"")
        answer, pending = pending[:4], pending[4:]
        if len(answer) < 4:
            continue
        if answer == MARKER:
            return Sendral.DownloadBreakError, 2 * attempt + 2
        if answer == preamble:
            return 0, 2 * attempt + 2
        pending = b""
    return 0x70, 2 * limit + 2


@settings(max_examples=200)
@given(st.sampled_from(["DLDIdleProcess", "DetectTrySync", "DLDPreSync"]), st.sampled_from([0, 1]),
       st.integers(0, 16), st.lists(PREAMBLE_ANSWERS, max_size=36))
def test_preamble_handshakes(mgr, fake_port, operation, step, count, replies):
    mgr.max_preamble_cnt = count
    port = fake_port(replies=replies, timeout=2.0, budget=200)
    port.step = step
    if operation == "DetectTrySync":
        step = 0
    want = handshake_result(P1 if operation == "DLDPreSync" or step else P0,
                            6 if operation == "DLDPreSync" else count, replies)
    assert (getattr(mgr, operation)(port), len(port.written)) == want
    assert port.timeout == 2.0 and port.step == step


# ---- image flows ----

def damaging(peer, script, dead_after=None):
    """on_write of a peer whose answer to the n-th write is changed by
    script[n] (a Damage, or bytes that replace it, b"" for silence), and
    that falls silent from write `dead_after` on."""
    writes = itertools.count()

    def on_write(data):
        answer = peer(data)
        n = next(writes)
        change = script.get(n)
        if dead_after is not None and n >= dead_after:
            return None
        if change is None:
            return answer
        return change if isinstance(change, bytes) else change(answer)

    return on_write


CHANGES = st.one_of(damages(), st.sampled_from([b"", MARKER, P0, P1]), st.binary(max_size=16))


@settings(max_examples=150)
@given(flow=st.sampled_from(["TryDownload", "TryDownloadForm"]), detect=st.sampled_from([0, 1]),
       watched=st.booleans(), head=st.binary(min_size=272, max_size=272), body=st.binary(min_size=1, max_size=200),
       chunk=st.sampled_from([0, 1, 7]) | st.integers(32, 256), script=st.dictionaries(st.integers(0, 60), CHANGES, max_size=12),
       dead_after=st.none() | st.integers(0, 80))
def test_flows_end_in_a_code(mgr, line, fake_port, flow, detect, watched, head, body, chunk, script, dead_after):
    line.detect = detect
    img = Img("bootloader", head + body, hdlen=272)
    if watched:
        mgr.SetDLDSynDetStepStart()
    else:
        mgr.SetDLDSynDetStepEnd()
    mgr.DLDStatInit(img)
    step = 0 if flow == "TryDownload" else 1
    rom = FakeRom(step=step, select_ids=[TIM, OBM if flow == "TryDownload" else 0x4242], chunk=chunk)
    port = fake_port(on_write=damaging(rom, script, dead_after), timeout=2.0, budget=20000)
    port.step = 1 - step
    ret = getattr(mgr, flow)(port, img, 0x4242)
    assert ret in FLOW_CODES
    assert port.step == step and port.timeout == 2.0
    rec = mgr.GetDLDStat(img)
    if ret == 0:
        assert (rec.dldstate, rec.dlderrval, rec.processize) == (Sendral.gdldsuccess, 0, len(head + body))
    else:
        state = (Sendral.gdldfailsyning, 0) if watched else (Sendral.gdldfail, ret)
        assert (rec.dldstate, rec.dlderrval) == state and rec.processize in (0, 272)
    # Every data piece on the line is a piece of the image, never more.
    for frame in port.written:
        if len(frame) > 12 and frame[0] == DATA:
            piece = frame[8:-4]
            assert piece in head or piece in body
    if not script and dead_after is None:
        # An undamaged line: the image arrives whole, unless the peer has no room.
        assert ret == (Sendral.RspDataLenErr if chunk == 0 else 0)
        assert chunk == 0 or rom.transfers == [(TIM, head), (rom.select_ids[0], body)]
