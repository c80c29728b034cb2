"""Commands through do_main on a board whose agent is slow for a while: it
holds one answer back past the line's read time-out (msg_waittime, 2 s
here), so the command is sent again and the agent answers both attempts back
to back, and answers every later command late too, inside the time-out.
Each late answer must be refused where it arrives, never taken for the
answer of the step the tool has moved on to."""

import hashlib
import types

import pytest

import Velkor

from flashop_kit import assert_in_flash
from simboard import BURN_ONE, BURN_STATUS, MEM_READ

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
