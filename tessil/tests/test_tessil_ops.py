"""Agent operations against a fake port: exact requests, time-outs, files,
logs and the refusals."""

import os
import struct
import types

import pytest

import Calvex
import Sendral
import Tessil
import testkit
from tessil_wire import Raw, Reply, cmd_frame, frames_of, nack, refusal, responder, rsp_frame


def args(port, **fields):
    return types.SimpleNamespace(**{"ser": port, "LineId": 1, **fields})


def ranges(port):
    """(address, length) of the erase / read requests written."""
    out = []
    for cmd, _, payload in frames_of(port):
        length, addr = struct.unpack("<II", payload[:8])
        out.append((addr, length))
    return out


# ---- address checks ----

@pytest.mark.parametrize("addr,length,ok", [
    (0x0, 0x100000, True), (0xFFFFF, 2, False), (0x100000, 0x300000, False), (0x3FFF00, 0x100, False),
    (0x400000, 0x44000, True), (0x400000, 0x44001, False), (0x44000000, 0x180000, True),
    (0x44000000, 0x180001, False), (0xEFFFFFFF, 1, True), (0xEFFFFFFF, 2, False),
    (0xFFFFFF80, 0x100, False), (0x100000000, 0x10, True),
    # the range's end is held at the 64-bit ends instead of wrapping round
    # into a hole
    (2**63 - 1, 1, True), (-2**63, -1, True),
])
def test_rw_mem_addr_check(addr, length, ok):
    assert Tessil.RwMemAddrCheck(addr, length) == (0 if ok else Sendral.CmdParaError)


def test_test_address_check_and_holes():
    for addr in (0xFF000000, 0xFFFFFFFF):
        assert Tessil.RwMemAddrTestMagicCheck(addr, 12345) == 0
    for addr in (0xFEFFFFFF, 0):
        assert Tessil.RwMemAddrTestMagicCheck(addr, 1) == Sendral.CmdParaError
    assert Tessil.KwzMemHoleList == [(0x100000, 0x400000), (0x444000, 0x800000), (0x44180000, 0xE0000000),
                                     (0x20000000, 0x44000000), (0xF0000000, 0x100000000)]


# ---- flash erase ----

ERASE_CASES = [
    # addr, len, erasetype, port time-out -> steps, time-out while erasing, time-out lines
    (0x1000, 0x20000, None, 0.5, [(0x1000, 0xF000), (0x10000, 0x10000), (0x20000, 0x1000)], 40,
     ["Erase start, set wait time to :0x2 ", "Erase start, set wait time to :0x28 "]),
    (0x10000, 0x10000, None, 5, [(0x10000, 0x10000)], 40, ["Erase start, set wait time to :0x28 "]),
    (0x1000, 0x100, None, 5, [(0x1000, 0x100)], 40, ["Erase start, set wait time to :0x28 "]),
    (0x1000, 0, None, 5, [], None, ["Erase start, set wait time to :0x28 "]),
    (0x1000, 0x20000, 1, 5, [(0x1000, 0x20000)], 40,
     ["Erase start, chip erase wait enable, set wait time to :0x28 "]),
    (0x1000, 0x20000, 0, 0.5, [(0x1000, 0xF000), (0x10000, 0x10000), (0x20000, 0x1000)], 2,
     ["Erase start, set wait time to :0x2 "]),
    (0x1000, 0x20000, 0, 5, [(0x1000, 0xF000), (0x10000, 0x10000), (0x20000, 0x1000)], 5, []),
]


@pytest.mark.parametrize("addr,length,etype,timeout,steps,wait,lines", ERASE_CASES)
def test_flash_erase_steps_and_timeouts(drawn_mgr, fake_port, logcap, addr, length, etype, timeout, steps, wait,
                                        lines):
    port = fake_port(on_write=responder(), timeout=timeout)
    fields = dict(memaddr=addr, memlen=length)
    if etype is not None:
        fields["erasetype"] = etype
    assert drawn_mgr.QRVFlashErase(args(port, **fields)) == 0
    assert ranges(port) == steps
    # Each step is an exchange of its own, with the line's next sequence number.
    frames = frames_of(port)
    start = frames[0][1] if frames else 0
    assert [(cmd, seq) for cmd, seq, _ in frames] == [(Tessil.QrvFlashErase, (start + i) & 0xFF)
                                                      for i in range(len(steps))]
    assert {t for _, t in port.reads} <= {wait}
    assert port.timeout == timeout
    texts = logcap.texts("Thread1")
    assert [t for t in texts if "wait time" in t] == lines
    assert texts[-1] == "Erase OK, [0x%x, 0x%x]" % (addr, length)
    assert texts.count("Erase success, mem addr:0x%x, mem len:0x%x " % steps[0]) == 1 if steps else True


def test_flash_erase_stops_at_failing_step(mgr, fake_port, logcap):
    calls = []

    def answer(cmd, payload):
        calls.append(payload)
        return refusal(0x66) if len(calls) == 2 else b""

    port = fake_port(on_write=responder(answer), timeout=0.5)
    assert mgr.QRVFlashErase(args(port, memaddr=0x1000, memlen=0x20000)) == 1
    assert ranges(port) == [(0x1000, 0xF000), (0x10000, 0x10000)]
    assert port.timeout == 0.5
    texts = logcap.texts("Thread1")
    assert "Erase fail, mem addr:0x10000, mem len:0x10000 " in texts
    assert texts.index("DumpAll:") < texts.index("Erase fail, mem addr:0x10000, mem len:0x10000 ")
    assert not any(t.startswith("Erase OK") for t in texts)


@pytest.mark.parametrize("addr,length,etype,steps", [
    (0xFFFF0000, 0x10000, None, [(0xFFFF0000, 0x10000)]),     # ends exactly at 4 GiB: accepted
    (0xFFFF0000, 0x20000, None, None), (0xFFFF0000, 0x10001, 1, None),
    (0x100000000, 1, None, None), (-0x10000, 0x10000, 0, None),
    (0x80000, -0x10, None, None), (-0x10000, 0, None, None),   # negative, even with nothing to erase
])
def test_flash_erase_refuses_ranges_past_32_bits(mgr, fake_port, addr, length, etype, steps):
    port = fake_port(on_write=responder(), timeout=0.5)
    fields = dict(memaddr=addr, memlen=length)
    if etype is not None:
        fields["erasetype"] = etype
    if steps is None:
        assert mgr.QRVFlashErase(args(port, **fields)) == Sendral.CmdParaError
        assert port.written == []
    else:
        assert mgr.QRVFlashErase(args(port, **fields)) == 0
        assert ranges(port) == steps
    assert port.timeout == 0.5


def test_flash_erase_step_uses_cell(mgr, fake_port):
    port = fake_port(on_write=responder())
    cell = Tessil.QRVMemEraseCell()
    cell.Assign(0x30000, 0x800)
    assert mgr.QRVFlashEraseStep(args(port), cell) == 0
    assert port.written == [cmd_frame(0x10, struct.pack("<II", 0x800, 0x30000))]


def test_flash_erase_step_refuses_a_step_past_32_bits(mgr, fake_port):
    port = fake_port(on_write=responder())
    cell = Tessil.QRVMemEraseCell()
    cell.Assign(0xFFFFFF00, 0x200)
    assert mgr.QRVFlashEraseStep(args(port), cell) == Sendral.CmdParaError
    assert port.written == []


# ---- memory read ----

def memory(cmd, payload):
    """Answers reads with the low byte of each address."""
    length, addr = struct.unpack("<II", payload[:8])
    if cmd == Tessil.QrvFlhBlkRead:
        return Reply(bytes((addr + i) & 0xFF for i in range(0x10000)), lenbyte=0xFA)
    return bytes((addr + i) & 0xFF for i in range(length))


def expected_mem(addr, n):
    return bytes((addr + i) & 0xFF for i in range(n))


@pytest.fixture
def in_tmp(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


def read_args(port, **fields):
    base = dict(memrbf="memrbf", agbaud=115200)
    base.update(fields)
    return args(port, **base)


def test_chunked_read(mgr, fake_port, logcap, in_tmp):
    Tessil.TraceCfgRawData = 0
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=1000)) == 0
    assert ranges(port) == [(0x800000 + 240 * i, 240) for i in range(4)] + [(0x8003C0, 40)]
    assert (in_tmp / "Thread1_memrbf_0x800000_0x3e8.bin").read_bytes() == expected_mem(0x800000, 1000)
    texts = logcap.texts("Thread1")
    assert texts[0] == "Read start, mem addr:0x800000, mem len:0x3e8 "
    assert [t for t in texts if t.startswith("read success")] == [
        "read success, mem addr:0x800000, Cnt:0x0 ", "read success, mem addr:0x8003c0, Cnt:0x4 "]
    assert port.flushes == 5


def test_chunked_read_raw_trace(mgr, fake_port, logcap, in_tmp):
    port = fake_port(on_write=responder(lambda c, p: b"\x00A'\n"))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=4, memrbf="x.bin")) == 0
    texts = logcap.texts("Thread1", "info")
    assert "Rsp.Data Type b\"\\x00A'\\n\":" in texts
    assert "read success, mem addr:0x800000, mem len:0x4 " in texts
    assert logcap.texts("Thread1", "debug") == ["0x00800000:     0a274100" + " " * 12]


@pytest.mark.parametrize("memrbf,length,name", [
    ("memrbf", 0, "Thread1_memrbf_0x800000_0x0.bin"),
    ("", 0, "Thread1_memrbf"),
    ("dump.bin", 0, "dump.bin"),
])
def test_read_names_and_empty_reads(mgr, fake_port, in_tmp, memrbf, length, name):
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=length, memrbf=memrbf)) == 0
    assert port.written == []
    assert os.listdir(in_tmp) == [name] and (in_tmp / name).read_bytes() == b""


def test_block_read_and_its_baud_rule(mgr, fake_port, logcap, in_tmp):
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=0x18000, flhstep64k=1, agbaud=921600)) == 0
    assert [(c, p) for c, _, p in frames_of(port)] == [
        (Tessil.QrvFlhBlkRead, struct.pack("<II", 1, 0x800000)), (Tessil.QrvFlhBlkRead, struct.pack("<II", 1, 0x810000))]
    assert (in_tmp / "Thread1_memrbf_0x800000_0x18000.bin").read_bytes() == expected_mem(0x800000, 0x20000)
    assert [t for t in logcap.texts("Thread1") if "FlhBlk64KRead" in t] == [
        "FlhBlk64KRead start, mem addr:0x800000, mem len:0x18000 ",
        "FlhBlk64KRead success, mem addr:0x800000, mem len:0x10000 ",
        "FlhBlk64KRead success, mem addr:0x810000, mem len:0x10000 "]

    logcap.clear()
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=240, flhstep64k=1, agbaud=115200)) == 0
    assert logcap.texts("Thread1", "warning") == [
        "FlhBlk64KRead not allowed as agbuad(115200) too slow, pass to normal read "]
    assert frames_of(port)[0][0] == Tessil.QrvMemRead
    logcap.clear()
    mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=240, flhstep64k=0))
    assert logcap.texts("Thread1", "warning") == []


def test_block_read_at_test_address_is_refused(mgr, fake_port, in_tmp):
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0xFF000000, memlen=0x100, flhstep64k=1,
                                  agbaud=921600)) == Sendral.CmdParaError
    assert port.written == []
    assert (in_tmp / "Thread1_memrbf_0xff000000_0x100.bin").read_bytes() == b""


@pytest.mark.parametrize("addr,length,blocks", [
    (0xF8000, 0x8000, 0),    # the one block asked for runs on to 0x107FFF
    (0xE8000, 0x18000, 1),   # the second does
])
def test_block_read_checks_the_whole_block_asked_for(mgr, fake_port, logcap, in_tmp, addr, length, blocks):
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=addr, memlen=length, memrbf="blk.bin", flhstep64k=1,
                                  agbaud=921600)) == Sendral.CmdParaError
    assert [struct.unpack("<II", p)[1] for _, _, p in frames_of(port)] == [addr + 0x10000 * i for i in range(blocks)]
    assert (in_tmp / "blk.bin").read_bytes() == expected_mem(addr, 0x10000 * blocks)
    assert logcap.texts("Thread1", "error") == [
        "FlhBlk64KRead error, invalid mem addr:0x%x, mem len:0x10000." % (addr + 0x10000 * blocks)]


@pytest.mark.parametrize("length,ok", [(0xFF, True), (0x100, False), (0x200, False)])
def test_test_address_read_longer_than_one_reply(mgr, fake_port, logcap, in_tmp, length, ok):
    """A test address is read in one reply, which carries at most 255 data
    bytes: a longer test read is refused before anything is sent, and no
    file is made."""
    port = fake_port(on_write=responder(memory))
    name = "1memrbf_0xff000000_0x%x.bin" % length
    if ok:
        assert mgr.QRVMemRd(read_args(port, memaddr=0xFF000000, memlen=length)) == 0
        assert (in_tmp / name).read_bytes() == expected_mem(0xFF000000, length)
        return
    assert mgr.QRVMemRd(read_args(port, memaddr=0xFF000000, memlen=length)) == Sendral.CmdParaError
    assert port.written == [] and os.listdir(in_tmp) == []
    assert logcap.texts("Thread1", "error") == [
        "Read error, mem addr:0xff000000, mem len:0x%x: a test address is read in one reply, "
        "which carries at most 0xff bytes." % length]


def test_test_address_read_writes_only_its_own_file(mgr, fake_port, logcap, in_tmp):
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0xFF000010, memlen=0x40)) == 0
    assert ranges(port) == [(0xFF000010, 0x40)]
    assert os.listdir(in_tmp) == ["1memrbf_0xff000010_0x40.bin"]
    assert (in_tmp / "1memrbf_0xff000010_0x40.bin").read_bytes() == expected_mem(0xFF000010, 0x40)
    texts = logcap.texts("Thread1")
    assert texts.count("Read start, mem addr:0xff000010, mem len:0x40 ") == 2
    assert "read success, mem addr:0xff000010, mem len:0x40 " in texts


def test_chunked_read_stops_at_hole(mgr, fake_port, logcap, in_tmp):
    Tessil.TraceCfgRawData = 0
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0, memlen=0x100100, memrbf="low.bin")) == Sendral.CmdParaError
    data = (in_tmp / "low.bin").read_bytes()
    assert len(data) == 0x100000 - 16 and data[-1] == 0xEF
    assert logcap.texts("Thread1", "error") == ["Read error, invalid mem addr:0xffff0, mem len:0xf0."]


def test_read_stops_at_failed_exchange(mgr, fake_port, logcap, in_tmp):
    calls = []

    def answer(cmd, payload):
        calls.append(1)
        return refusal(0x77) if len(calls) == 3 else memory(cmd, payload)

    port = fake_port(on_write=responder(answer))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=1000, memrbf="r.bin")) == 1
    assert (in_tmp / "r.bin").read_bytes() == expected_mem(0x800000, 480)
    assert "DumpAll:" in logcap.texts("Thread1")


@pytest.mark.parametrize("extra", [-1, 1])
def test_read_reply_of_wrong_length_is_an_error(mgr, fake_port, logcap, in_tmp, extra):
    def answer(cmd, payload):
        length, addr = struct.unpack("<II", payload)
        n = length + extra if addr == 0x8000F0 else length
        return bytes((addr + i) & 0xFF for i in range(n))

    port = fake_port(on_write=responder(answer))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=720, memrbf="r.bin")) == Sendral.RspDataLenErr
    assert len(port.written) == 2
    assert (in_tmp / "r.bin").read_bytes() == expected_mem(0x800000, 240)
    assert logcap.texts("Thread1", "error") == [
        "Read error, mem addr:0x8000f0, mem len:0xf0, rsp len:0x%x." % (240 + extra)]


@pytest.mark.parametrize("addr,length,flh,ok", [(0xFFFFFFF0, 0x10, 0, True),      # ends exactly at 4 GiB
                                                (0x100000000, 0x10, 0, False), (0xFFFFFF00, 0x200, 0, False),
                                                (0xFFFF0000, 0x20000, 1, False), (-16, 0x20, 0, False),
                                                (0x800000, -5, 0, False), (-0x10000000, 0, 1, False)])
def test_read_refuses_ranges_past_32_bits(mgr, fake_port, in_tmp, addr, length, flh, ok):
    port = fake_port(on_write=responder(memory))
    fields = dict(memaddr=addr, memlen=length, memrbf="r.bin")
    if flh:
        fields.update(flhstep64k=1, agbaud=921600)
    if not ok:
        assert mgr.QRVMemRd(read_args(port, **fields)) == Sendral.CmdParaError
        assert port.written == [] and os.listdir(in_tmp) == []
        return
    assert mgr.QRVMemRd(read_args(port, **fields)) == 0
    assert ranges(port) == [(addr, length)]
    [name] = os.listdir(in_tmp)
    assert (in_tmp / name).read_bytes() == expected_mem(addr, length)


def test_read_file_that_cannot_be_opened(mgr, fake_port, in_tmp):
    (in_tmp / "adir").mkdir()
    port = fake_port(on_write=responder(memory))
    assert mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=16, memrbf="adir")) == Sendral.FileNotExistErr
    assert port.written == []


# ---- memory write ----

def write_args(port, **fields):
    return args(port, **fields)


@pytest.mark.parametrize("length,chunks", [(300, [128, 128, 44]), (128, [128]), (129, [128, 1]), (0, [])])
def test_write_chunks_from_wrdata(mgr, fake_port, logcap, length, chunks):
    data = bytes(range(256)) * 2
    data = data[:length]
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf=None, wrdata=data)) == 0
    sent = frames_of(port)
    assert [len(p) - 8 for _, _, p in sent] == chunks
    assert b"".join(p[8:] for _, _, p in sent) == data
    addrs = [struct.unpack("<II", p[:8])[1] for _, _, p in sent]
    assert addrs == [0x20000 + sum(chunks[:i]) for i in range(len(chunks))]
    texts = logcap.texts("Thread1", "info")
    assert texts[:2] == ["Write start, mem addr:0x20000, file = None.",
                         "Write start, mem addr:0x20000, data source from wrdata:"]
    assert len([t for t in texts if t.startswith("write success")]) == len(chunks)


def test_write_from_file_and_sources(mgr, fake_port, logcap, tmp_path):
    f = tmp_path / "w.bin"
    f.write_bytes(bytes(range(200)))
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf=str(f), wrdata=b"ignored")) == 0
    assert b"".join(p[8:] for _, _, p in frames_of(port)) == bytes(range(200))
    assert "Write start, mem addr:0x20000, data source from file %s:" % f in logcap.texts("Thread1")

    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf="", wrdata=b"abc")) == 0
    assert frames_of(port)[0][2][8:] == b"abc"

    (tmp_path / "empty.bin").write_bytes(b"")
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf=str(tmp_path / "empty.bin"))) == 0
    assert port.written == []


def test_write_missing_or_unreadable_file(mgr, fake_port, logcap, tmp_path):
    port = fake_port(on_write=responder())
    missing = str(tmp_path / "nope.bin")
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf=missing, wrdata=b"abc")) == Sendral.FileNotExistErr
    assert port.written == []
    assert logcap.texts("Thread1") == ["Write start, mem addr:0x20000, file = %s." % missing,
                                       "Write error, file %s does not exist." % missing]
    logcap.clear()
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, memwrf=str(tmp_path))) == Sendral.FileNotExistErr
    assert logcap.texts("Thread1")[-2:] == ["Write start, mem addr:0x20000, data source from file %s:" % tmp_path,
                                            "Write error, file %s cannot be read: is a directory." % tmp_path]


def test_write_address_checks(mgr, fake_port, logcap):
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0xFFF80, wrdata=bytes(300))) == Sendral.CmdParaError
    assert len(port.written) == 1
    assert logcap.texts("Thread1", "error") == ["Write error, invalid mem addr:0x100000, mem len:0x80."]
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0xFF000000, wrdata=bytes(200))) == 0
    assert len(port.written) == 2
    # Past the top of the address space: refused before anything is sent.
    port = fake_port(on_write=responder())
    assert mgr.QRVMemWr(write_args(port, memaddr=0xFFFFFFC0, wrdata=bytes(0x80))) == Sendral.CmdParaError
    assert port.written == []


def test_write_stops_at_failed_exchange(mgr, fake_port, logcap):
    calls = []

    def answer(cmd, payload):
        calls.append(1)
        return refusal(0x44) if len(calls) == 2 else b""

    port = fake_port(on_write=responder(answer))
    assert mgr.QRVMemWr(write_args(port, memaddr=0x20000, wrdata=bytes(300))) == 1
    assert len(port.written) == 2 and "DumpAll:" in logcap.texts("Thread1")


def test_write_without_data_source_raises(mgr, fake_port):
    with pytest.raises(Exception):
        mgr.QRVMemWr(write_args(fake_port(), memaddr=0x20000, memwrf=None, wrdata=None))


# ---- efuses ----

EFUSE = struct.pack("<8I", *range(0x10, 0x18))


def efuse_answer(cmd, payload):
    return EFUSE if cmd == Tessil.QrvEFuseRead else b""


def test_efuse_read_writes_read_back(mgr, fake_port, logcap, in_tmp):
    port = fake_port(on_write=responder(efuse_answer))
    assert mgr.QRVEFuseRead(args(port, LineId=3, efuserbf="efuse_rbf.bin")) == 0
    assert port.written == [cmd_frame(Tessil.QrvEFuseRead, Calvex.QRVEFuseReadCell().to_bytes())]
    assert (in_tmp / "line3_efuse_rbf.bin").read_bytes() == EFUSE
    texts = logcap.texts("Thread1")
    assert "EFuse word 0: 0x00000010" in texts
    assert texts[-1] == "QRVEFuseRead  efuserbf(line3_efuse_rbf.bin) success"


def test_efuse_read_failure_leaves_file(mgr, fake_port, logcap, in_tmp):
    (in_tmp / "line1_e.bin").write_bytes(b"old")
    port = fake_port(on_write=responder(lambda c, p: refusal(0x31)))
    assert mgr.QRVEFuseRead(args(port, efuserbf="e.bin")) == 1
    assert (in_tmp / "line1_e.bin").read_bytes() == b"old"
    port = fake_port(on_write=responder(efuse_answer))
    (in_tmp / "line1_d").mkdir()
    assert mgr.QRVEFuseRead(args(port, efuserbf="d")) == Sendral.FileNotExistErr
    assert logcap.texts("Thread1", "error")[-1] == \
        "QRVEFuseRead  efuserbf(line1_d) cannot be written: is a directory, read fail. "
    assert mgr.QRVEFuseRead(args(port, efuserbf=None)) == Sendral.FileNotExistErr


def test_efuse_burn(mgr, fake_port, logcap, tmp_path):
    f = tmp_path / "efuse.bin"
    f.write_bytes(EFUSE)
    port = fake_port(on_write=responder(), timeout=0.5)
    assert mgr.QRVEFuseBurn(args(port, efusebin=str(f))) == 0
    assert port.written == [cmd_frame(Tessil.QrvEFuseBurn, EFUSE)]
    assert {t for _, t in port.reads} == {10}
    assert port.timeout == 0.5
    assert logcap.texts("Thread1")[-1] == "QRVEFuseBurn  success"


@pytest.mark.parametrize("kind,result,text", [
    ("missing", "FileNotExistErr", "QRVEFuseBurn  efusebin(%s) does not exist, burn fail. "),
    ("directory", "FileNotExistErr", "QRVEFuseBurn  efusebin(%s) cannot be read: is a directory, burn fail. "),
    ("bad", "FileCheckErr", "QRVEFuseBurn EFuseBurnCell get data failed from efusebin(%s). "),
    ("nack", 1, None),
    ("silent", "UartReadWriteTimeOutErr", None),
])
def test_efuse_burn_failures_restore_timeout(mgr, fake_port, logcap, tmp_path, pauses, kind, result, text):
    path = tmp_path / "efuse.bin"
    if kind == "directory":
        path.mkdir()
    elif kind == "bad":
        path.write_bytes(b"\x01\x02")
    elif kind != "missing":
        path.write_bytes(EFUSE)
    answer = {"nack": lambda c, p: refusal(0x31), "silent": lambda c, p: None}.get(kind)
    port = fake_port(on_write=responder(answer), timeout=0.5)
    want = getattr(Sendral, result) if isinstance(result, str) else result
    assert mgr.QRVEFuseBurn(args(port, efusebin=str(path))) == want
    assert port.timeout == 0.5
    errors = [t for t in logcap.texts("Thread1", "error") if t.startswith("QRVEFuseBurn")]
    assert errors == ([text % path] if text else [])
    if kind in ("nack", "silent"):
        assert "DumpAll:" in logcap.texts("Thread1")
        assert {t for _, t in port.reads} == {10}
    else:
        assert port.written == []


def test_efuse_dump_file(mgr, logcap, tmp_path):
    f = tmp_path / "efuse.bin"
    f.write_bytes(EFUSE)
    assert mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin=str(f))) == 0
    texts = logcap.texts("Thread1")
    assert texts[0] == "EFuse word 0: 0x00000010" and texts[-1] == "QRVEFuseBurnDumpFile  success"
    f.write_bytes(b"")
    assert mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin=str(f))) == Sendral.FileCheckErr
    assert logcap.texts("Thread1", "error")[-1] == "QRVEFuseBurnDumpFile efusebin(%s) except. " % f
    missing = tmp_path / "none.bin"
    assert mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin=str(missing))) == Sendral.FileNotExistErr
    assert logcap.texts("Thread1", "error")[-1] == \
        "QRVEFuseBurnDumpFile efusebin(%s) does not exist, dump fail. " % missing
    assert mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin=str(tmp_path))) == Sendral.FileNotExistErr


# ---- burn trigger, burn status, chip reset ----

def test_burn_trigger_frame_and_log(mgr, fake_port, logcap):
    port = fake_port(on_write=responder())
    assert mgr.QRVBurnOneTrig(args(port, imgid=0x4F424D49)) == 0
    assert port.written == [bytes.fromhex("42004CB30400009E494D424F2E82DA6C")]
    assert logcap.texts("Thread1") == ["QRVBurnOneTrig start       \t\t\t******"]


def test_burn_trigger_silent_agent_and_bad_id(mgr, fake_port, logcap, pauses):
    port = fake_port(on_write=responder(lambda c, p: None))
    assert mgr.QRVBurnOneTrig(args(port, imgid=1)) == Sendral.UartReadWriteTimeOutErr
    assert len(port.written) == 3 and "DumpAll:" in logcap.texts("Thread1")
    port = fake_port(on_write=responder())
    with pytest.raises(OverflowError):
        mgr.QRVBurnOneTrig(args(port, imgid=1 << 32))
    assert port.written == [] and port.flushes == 1


@pytest.mark.parametrize("reply,result,dump", [
    (bytes.fromhex("44004CB3000400000000F3EBF4EE"), 0, False),
    (bytes.fromhex("44004CB3000405000000C11B2AD9"), 5, False),
    (rsp_frame(0x44, bytes.fromhex("00000080")), 0x80000000, False),
    (nack(0x44, 0x99), 1, True),
])
def test_burn_status(mgr, fake_port, logcap, reply, result, dump):
    port = fake_port(on_write=responder(lambda c, p: Raw(reply)))
    assert mgr.QRVGetBurnStat(args(port)) == result
    assert port.written == [bytes.fromhex("44004CB300000000ADAB08E7")]
    assert ("DumpAll:" in logcap.texts("Thread1")) == dump


def test_burn_status_of_wrong_length_and_fresh_records(mgr, fake_port):
    port = fake_port(on_write=responder(lambda c, p: bytes(8)))
    assert mgr.QRVGetBurnStat(args(port)) == Sendral.MsgMaxCntErr
    assert len(port.written) == 5
    replies = iter([struct.pack("<I", 7), bytes(4)])
    port = fake_port(on_write=responder(lambda c, p: next(replies)))
    assert mgr.QRVGetBurnStat(args(port)) == 7
    assert mgr.QRVGetBurnStat(args(port)) == 0
    # The five attempts of the first exchange carried 0; each exchange after
    # it takes the line's next number.
    assert [w[1] for w in port.written] == [1, 2]


def test_sys_reset(mgr, fake_port, logcap, pauses):
    ack = rsp_frame(0xAA, bytes([0x5A, 0x7A] * 4))
    port = fake_port(on_write=responder(lambda c, p: Raw(ack)))
    assert mgr.QRVSysReset(args(port)) == 0
    assert port.written == [bytes.fromhex("AA004CB300000000FE9C5271")]
    bent = rsp_frame(0xAA, bytes([0x5A, 0x7A] * 4), cid=0x11, fcs=5)
    port = fake_port(on_write=responder(lambda c, p: Raw(bent)))
    assert mgr.QRVSysReset(args(port)) == 0 and len(port.written) == 1
    assert "DumpAll:" not in logcap.texts("Thread1")
    port = fake_port(on_write=responder(lambda c, p: None))
    pauses.clear()
    assert mgr.QRVSysReset(args(port)) == Sendral.UartReadWriteTimeOutErr
    assert len(port.written) == 3 and pauses == [1.0, 1.0, 1.0, 1.2]
    assert "DumpAll:" in logcap.texts("Thread1")


# ---- file names ----

@pytest.mark.parametrize("op", ["memread", "memwrite", "efuseread", "efuseburn", "efusedump"])
def test_names_with_a_nul_byte_name_no_file(mgr, fake_port, logcap, in_tmp, op):
    """The part before the NUL is another file: it is neither written nor
    read. The log names it with the NUL byte written "\\x00"."""
    (in_tmp / "line1_e.bin").write_bytes(b"old")
    (in_tmp / "e.bin").write_bytes(EFUSE)
    port = fake_port(on_write=responder(lambda c, p: EFUSE if c == Tessil.QrvEFuseRead else memory(c, p)))
    call = {
        "memread": lambda: mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=16, memrbf="r.bin\0x")),
        "memwrite": lambda: mgr.QRVMemWr(args(port, memaddr=0x20000, memwrf="e.bin\0x")),
        "efuseread": lambda: mgr.QRVEFuseRead(args(port, efuserbf="e.bin\0x")),
        "efuseburn": lambda: mgr.QRVEFuseBurn(args(port, efusebin="e.bin\0x")),
        "efusedump": lambda: mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin="e.bin\0x")),
    }[op]
    assert call() == Sendral.FileNotExistErr
    assert sorted(os.listdir(in_tmp)) == ["e.bin", "line1_e.bin"]
    assert (in_tmp / "line1_e.bin").read_bytes() == b"old"
    assert [c for c, _, _ in frames_of(port)] == ([Tessil.QrvEFuseRead] if op == "efuseread" else [])
    assert any("\\x00x" in t for t in logcap.texts(level="error"))
    assert testkit.raw_nul(logcap.texts()) == []


@pytest.mark.parametrize("op", ["memread", "memwrite", "efuseread", "efuseburn", "efusedump"])
def test_names_that_are_not_utf8_reach_their_files(mgr, fake_port, in_tmp, op):
    """A file name in Latin-1, as the interpreter gives it (os.fsdecode):
    read or written at the same bytes. Before, the conversion failed."""
    name = os.fsdecode(b"caf\xe9.bin")
    with open(b"caf\xe9.bin", "wb") as f:
        f.write(EFUSE)
    port = fake_port(on_write=responder(lambda c, p: EFUSE if c == Tessil.QrvEFuseRead else memory(c, p)))
    call = {
        "memread": lambda: mgr.QRVMemRd(read_args(port, memaddr=0x800000, memlen=16, memrbf=name)),
        "memwrite": lambda: mgr.QRVMemWr(args(port, memaddr=0x20000, memwrf=name)),
        "efuseread": lambda: mgr.QRVEFuseRead(args(port, efuserbf=name)),
        "efuseburn": lambda: mgr.QRVEFuseBurn(args(port, efusebin=name)),
        "efusedump": lambda: mgr.QRVEFuseDumpFile(types.SimpleNamespace(efusebin=name)),
    }[op]
    assert call() == 0
    written = {"memread": (b"caf\xe9.bin", bytes(range(16))), "efuseread": (b"line1_caf\xe9.bin", EFUSE)}
    if op in written:
        with open(written[op][0], "rb") as f:
            assert f.read() == written[op][1]
