"""Commands through do_main on a board whose agent is slow for a while: it
holds one answer back past the line's read time-out (msg_waittime, 2 s
here), so the command is sent again and the agent answers both attempts back
to back, and answers every later command late too, inside the time-out.
Each late answer must be refused where it arrives, never taken for the
answer of the step the tool has moved on to."""

import hashlib
import types

import pytest

import Calvex
import Velkor

from flashop_kit import assert_in_flash
from simboard import BURN_ONE, BURN_STATUS, EFUSE_READ, MEM_READ

ADDR = 0x900000


def rec(**fields):
    return types.SimpleNamespace(**fields)


def slow_line(line_setup, sim_boards, cmd, index):
    board = sim_boards(late_answer=dict(cmd=cmd, index=index, delay=3.0, then=0.6))
    setup = line_setup(boards=[board])
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    return board, setup


# The bootloader's burn trigger or burn status answered late: the answer to
# the repeat then arrives in the download of the image, or in the system
# image's burn trigger.
@pytest.mark.parametrize("cmd", [BURN_ONE, BURN_STATUS], ids=["burn trigger", "burn status"])
def test_burn_with_a_late_agent_answer(fresh_product_line, line_setup, sim_boards, cmd):
    board, setup = slow_line(line_setup, sim_boards, cmd, 0)
    assert Velkor.do_main("burn", rec(lineid=0)) == 0
    assert_in_flash(board, setup, "bootloader", "system")


def test_memread_with_a_late_agent_answer(fresh_product_line, line_setup, sim_boards, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    board, _ = slow_line(line_setup, sim_boards, MEM_READ, 2)
    data = b"".join(hashlib.sha256(b"%d" % i).digest() for i in range(45))   # 6 chunks of 240 bytes
    board.flash.write(ADDR, data)
    assert Velkor.do_main("memread", rec(lineid=0, memaddr=ADDR, memlen=len(data), memrbf="rb.bin")) == 0
    assert (tmp_path / "rb.bin").read_bytes() == data


def test_an_answer_owed_to_an_earlier_process_is_not_taken(script, sim_boards, line_setup, tmp_path):
    """Two runs of "velkor --skipconnect 1 efuseread" on one agent that
    echoes the preamble apart from its command loop. The first run's efuse
    read is answered late, after the repeat went out, so the run ends with
    the first answer while the repeat's answer is still owed; the efuses
    then change. That answer carries the first run's number: the second
    run, whose line starts its numbering elsewhere, refuses it and reads
    the efuses as they are. Before, every process numbered its line from 0,
    and the second run wrote the old efuses and exited with 0."""
    n = Calvex.EFuseReadRspCellLen
    board = sim_boards(start="agent", late_answer=dict(cmd=EFUSE_READ, delay=4.0, then=1.0, apart=True))
    setup = line_setup(boards=[board])
    run = ["--cfgfile", setup.cfgfile, "--skipconnect", "1", "efuseread", "--efuserbf", "e.bin"]
    out = tmp_path / "line0_e.bin"
    board.efuse = bytes(range(n))
    first = script(*run, VELKOR_TEST_FIRST_SEQUENCE="90")
    assert first.returncode == 0, first.stderr[-2000:]
    assert out.read_bytes() == bytes(range(n))
    assert board.agent.counts[EFUSE_READ] == 2          # the first attempt and its repeat
    board.efuse = bytes(0xA5 for _ in range(n))
    out.unlink()
    second = script(*run, VELKOR_TEST_FIRST_SEQUENCE="91")
    assert second.returncode == 0, second.stderr[-2000:]
    assert out.read_bytes() == bytes(0xA5 for _ in range(n))
    assert "Cmd.Command=0x31 self.Sequence=0x5a, Cmd.Sequence=0x5b" in second.stderr
