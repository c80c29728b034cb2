"""Every agent operation end to end: a simulated agent behind a real pyserial
port on a pseudo-terminal."""

import struct
import types

import pytest

import Calvex
import Sendral
import Tessil
from simboard import BAD_IMAGE_STATUS, NOT_ARMED_STATUS


def args(port, **fields):
    return types.SimpleNamespace(**{"ser": port, "LineId": 2, "max_preamble_cnt": 8, **fields})


def synchronise(mgr, port, agent):
    assert mgr.QRVSyncProcess(args(port)) == 0
    assert mgr.GetSyncStat() == 1 and port.timeout == 0.5
    # The agent echoes both preamble words; the second echo is left in the
    # input. Let it arrive so that no exchange of a test ever sees it.
    agent.board.settle()
    assert port.in_waiting == 4


@pytest.fixture
def connected(mgr, sim_agent):
    port, agent = sim_agent(timeout=0.5)
    synchronise(mgr, port, agent)
    return port, agent


def test_sync_with_agent(mgr, connected):
    port, agent = connected
    # A synchronised manager synchronises again with the shorter limit.
    assert mgr.QRVSyncProcess(args(port)) == 0 and mgr.SyncStat == 1
    assert agent.preambles >= 2


def test_erase_write_read_back(mgr, connected, tmp_path, monkeypatch):
    port, agent = connected
    monkeypatch.chdir(tmp_path)
    agent.write_mem(0x801000, b"\x00" * 0x100)
    assert mgr.QRVFlashErase(args(port, memaddr=0x801000, memlen=0x100)) == 0
    assert port.timeout == 0.5
    data = bytes(range(256)) * 3 + b"tail"
    assert mgr.QRVMemWr(args(port, memaddr=0x801000, memwrf=None, wrdata=data)) == 0
    assert mgr.QRVMemRd(args(port, memaddr=0x801000, memlen=len(data) + 8, memrbf="memrbf")) == 0
    back = (tmp_path / "Thread2_memrbf_0x801000_0x30c.bin").read_bytes()
    assert back == data + b"\xff" * 8
    assert {cmd for cmd, _ in agent.frames} == {0x10, 0x21, 0x22}


def test_block_read_and_test_read(mgr, connected, tmp_path, monkeypatch):
    port, agent = connected
    monkeypatch.chdir(tmp_path)
    agent.write_mem(0x810000, b"block")
    assert mgr.QRVMemRd(args(port, memaddr=0x810000, memlen=0x100, memrbf="blk.bin", flhstep64k=1,
                             agbaud=921600)) == 0
    back = (tmp_path / "blk.bin").read_bytes()
    assert len(back) == 0x10000 and back[:5] == b"block" and back[5:] == b"\xff" * (0x10000 - 5)
    agent.write_mem(0xFF000000, b"test")
    assert mgr.QRVMemRd(args(port, memaddr=0xFF000000, memlen=4, memrbf="memrbf")) == 0
    assert (tmp_path / "2memrbf_0xff000000_0x4.bin").read_bytes() == b"test"


def test_efuse_burn_then_read(mgr, connected, tmp_path, monkeypatch):
    port, agent = connected
    monkeypatch.chdir(tmp_path)
    values = struct.pack("<8I", 1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80000000)
    (tmp_path / "efuse.bin").write_bytes(values)
    assert mgr.QRVEFuseBurn(args(port, efusebin="efuse.bin")) == 0
    assert port.timeout == 0.5
    assert agent.efuse == values
    assert mgr.QRVEFuseRead(args(port, efuserbf="rbf.bin")) == 0
    assert (tmp_path / "line2_rbf.bin").read_bytes() == values
    assert len(values) == Calvex.EFuseReadRspCellLen


def test_burn_trigger_and_status(mgr, connected):
    port, agent = connected
    assert mgr.QRVGetBurnStat(args(port)) == NOT_ARMED_STATUS
    assert mgr.QRVBurnOneTrig(args(port, imgid=0x4F424D49)) == 0
    assert agent.armed == 0x4F424D49
    # Armed, but no image arrived: the agent's refusal is the result.
    assert mgr.QRVGetBurnStat(args(port)) == BAD_IMAGE_STATUS
    agent.board.lenient_burn_status = True
    assert mgr.QRVBurnOneTrig(args(port, imgid=0x4F424D49)) == 0
    assert mgr.QRVGetBurnStat(args(port)) == 0


@pytest.mark.parametrize("irregular", [False, True])
def test_system_reset(mgr, sim_agent, logcap, irregular):
    port, agent = sim_agent(timeout=0.5, irregular_reset=irregular)
    synchronise(mgr, port, agent)
    assert mgr.QRVSysReset(args(port)) == 0
    assert agent.resets == 1
    assert "DumpAll:" not in logcap.texts("Thread1")
    if irregular:
        texts = logcap.texts("Thread1")
        assert "FixSysResetRspLen org len 128, new len8" in texts
        assert "CheckRsp, Likely a reset rsp" in texts


def test_test_mode_exchanges_recover_from_each_nack(mgr, connected):
    port, agent = connected
    Tessil.TestProtocol = Sendral.TestProtocolMagic
    assert mgr.QRVBurnOneTrig(args(port, imgid=7)) == 0
    assert agent.nacks == [Sendral.CommandIDError, Sendral.LenCrcCheckError, Sendral.CrcCheckError]
    assert agent.armed == 7


def test_two_lines_at_once(sim_agent, tmp_path, monkeypatch):
    """Each line's exchanges run on its own host thread; neither holds up the
    other."""
    import threading

    monkeypatch.chdir(tmp_path)
    results = {}
    errors = []

    def run(n):
        try:
            line = types.SimpleNamespace(ModName="Thread%d" % n, GetDetectPara=lambda: 0)
            mgr = Tessil.QRVManage(line)
            port, agent = lines[n]
            synchronise(mgr, port, agent)
            data = bytes([n]) * 1000
            a = args(port, LineId=n, memaddr=0x900000, memwrf=None, wrdata=data, memlen=1000, memrbf="memrbf")
            results[n] = (mgr.QRVMemWr(a), mgr.QRVMemRd(a))
        except Exception as exc:  # collected for the assert
            errors.append(exc)

    lines = {n: sim_agent(timeout=0.5) for n in (1, 2)}
    threads = [threading.Thread(target=run, args=(n,)) for n in lines]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    assert errors == []
    assert results == {1: (0, 0), 2: (0, 0)}
    for n in lines:
        assert (tmp_path / ("Thread%d_memrbf_0x900000_0x3e8.bin" % n)).read_bytes() == bytes([n]) * 1000
