"""A slow agent answers every frame it gets, in order, the repeat of a command
whose first answer came late included: the late answers must fail the
sequence check of the exchange they arrive in, never stand in for its answer.

The agent behind a real pyserial port on a pseudo-terminal holds one answer
back past the port's read time-out, so that the command is sent again and
both attempts are answered back to back, and every answer after it a while
(inside the time-out), so that the answer to the repeat arrives while the
next exchange waits for its own."""

import hashlib
import os
import struct
import types

import pytest

import Sendral
import Tessil
from simboard import BLK_READ, MEM_READ, MEM_WRITE, REFUSED
from tessil_wire import frames_of, responder

TIMEOUT = 0.6


def late(cmd, index):
    """The answer to frame `index` of `cmd` held back past the time-out, and
    every answer after it for half the time-out."""
    return dict(cmd=cmd, index=index, delay=1.5 * TIMEOUT, then=0.5 * TIMEOUT)


def content(addr, n):
    """Bytes that differ from chunk to chunk."""
    out = b""
    while len(out) < n:
        out += hashlib.sha256(b"%d:%d" % (addr, len(out))).digest()
    return out[:n]


def args(port, **fields):
    return types.SimpleNamespace(**{"ser": port, "LineId": 3, "max_preamble_cnt": 8, "memwrf": None, **fields})


def read(mgr, port, addr, n, name, **fields):
    return mgr.QRVMemRd(args(port, memaddr=addr, memlen=n, memrbf=name, **fields))


def write(mgr, port, addr, data):
    return mgr.QRVMemWr(args(port, memaddr=addr, wrdata=data))


# Each case: the late answer, the agent's refusal (a frame of a command by
# its count), and the operations, each (what it does, its result, the
# memory range (address, length) it must leave in its file or in memory).
CASES = [
    pytest.param(late(MEM_READ, 2), None,
                 [("read", 0x900000, 6 * 240, {}, 0)], id="read in chunks"),
    pytest.param(late(BLK_READ, 1), None,
                 [("read", 0x900000, 3 * 0x10000, dict(flhstep64k=1, agbaud=921600), 0)], id="read in blocks"),
    pytest.param(late(MEM_WRITE, 0), None,
                 [("write", 0x900000, 3 * 128, {}, 0)], id="write"),
    # Frame 1 (the second chunk) is late, frame 2 its repeat, frame 3 the
    # third chunk, which the agent refuses.
    pytest.param(late(MEM_WRITE, 1), (MEM_WRITE, 3),
                 [("write", 0x900000, 3 * 128, {}, 1)], id="write refused after a late answer"),
    pytest.param(late(MEM_READ, 1), None,
                 [("read", 0x900000, 2 * 240, {}, 0), ("read", 0x940000, 2 * 240, {}, 0)],
                 id="read right after a read whose last answer came late"),
    pytest.param(late(MEM_WRITE, 2), (MEM_WRITE, 4),
                 [("write", 0x900000, 3 * 128, {}, 0), ("write", 0x940000, 128, {}, 1)],
                 id="refused write right after a write whose last answer came late"),
]


@pytest.mark.parametrize("late_answer,refused,ops", CASES)
def test_late_answers_never_stand_in_for_a_later_step(mgr, sim_agent, logcap, tmp_path, monkeypatch,
                                                      late_answer, refused, ops):
    monkeypatch.chdir(tmp_path)
    port, agent = sim_agent(timeout=TIMEOUT)
    board = agent.board
    assert mgr.QRVSyncProcess(args(port)) == 0
    board.settle()
    for what, addr, n, _, _ in ops:
        board.flash.write(addr, content(addr, n) if what == "read" else b"\x00" * n)
    board.late_answer = late_answer
    board.agent_nack = refused
    for i, (what, addr, n, fields, result) in enumerate(ops):
        if what == "read":
            name = "r%d.bin" % i
            assert read(mgr, port, addr, n, name, **fields) == result
            assert (tmp_path / name).read_bytes() == content(addr, n)
        else:
            assert write(mgr, port, addr, content(addr, n)) == result
            if result == 0:
                board.settle()
                assert board.flash.read(addr, n) == content(addr, n)
    # The late answers were there, and each was refused by its sequence number.
    assert any(t.startswith("Cmd.Command=0x%x self.Sequence=" % late_answer["cmd"])
               for t in logcap.texts("Thread1", "error"))


def test_each_exchange_of_a_line_takes_the_next_sequence_number(drawn_mgr, sim_agent, tmp_path, monkeypatch):
    """From the line's start on, across the steps of an operation and across
    operations, 255 followed by 0 (260 exchanges pass it wherever the line
    starts); the repeats of one exchange keep its number."""
    monkeypatch.chdir(tmp_path)
    port, agent = sim_agent(timeout=TIMEOUT)
    seqs = []
    real_write = port.write

    def note(data):
        if len(data) >= 12:             # command frames, not the preamble
            seqs.append(data[1])
        return real_write(data)

    port.write = note
    assert drawn_mgr.QRVSyncProcess(args(port)) == 0
    agent.board.settle()
    assert write(drawn_mgr, port, 0x900000, bytes(128 * 200)) == 0        # 200 chunks
    assert read(drawn_mgr, port, 0x900000, 240 * 60, "r.bin") == 0          # 60 chunks
    assert seqs == [(seqs[0] + n) & 0xFF for n in range(260)]
    agent.board.agent_nack = MEM_WRITE
    Tessil.TestProtocol = Sendral.TestProtocolMagic                   # three repeats, then the refusal
    assert write(drawn_mgr, port, 0x900000, bytes(1)) == 1
    assert seqs[260:] == [(seqs[0] + 260) & 0xFF] * 4
    assert agent.nacks[-1] == REFUSED


def test_each_line_starts_its_numbering_at_a_random_number(line, fake_port):
    """An answer that an agent still owes to an earlier process or line
    object carries that one's number: line objects that all started at the
    same number would take it for their first exchange's answer. Sixteen
    line objects all drawing one start would happen one time in 256**15."""
    starts = set()
    for _ in range(16):
        port = fake_port(on_write=responder(lambda cmd, payload: bytes(4)))
        assert Tessil.QRVManage(line).QRVGetBurnStat(args(port)) == 0
        starts.add(frames_of(port)[0][1])
    assert len(starts) > 1
    # A start fixed through the code is taken as given; only a byte is.
    port = fake_port(on_write=responder(lambda cmd, payload: bytes(4)))
    assert Tessil.QRVManage(line, first_sequence=255).QRVGetBurnStat(args(port)) == 0
    assert frames_of(port)[0][1] == 255
    for bad in (-1, 256):
        with pytest.raises(ValueError):
            Tessil.QRVManage(line, first_sequence=bad)
