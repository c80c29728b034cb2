"""A burn through do_main on a line that damages the done command of a
transfer: the armed agent refuses the damaged frame (its own identifier
check fails), and the tool must send it again rather than take the refusal
for the end of the transfer. The agent reports success whatever arrived
(`lenient_burn_status`), so only the tool decides whether an image is
complete."""

import types

import pytest

import Image
import Sendral
import Velkor

from flashop_kit import assert_in_flash

OBM, DKB = Image.OBMIDENTIFIER, Image.DKBIDENTIFIER
DONE = 0x3A
REFUSAL = "MsgProcess: CheckRsp agent refused Done, Status=0x1"


def rec(**fields):
    return types.SimpleNamespace(**fields)


def burn(line_setup, sim_boards, **damage):
    """A "burn" of one line whose board damages the done commands `damage`
    chooses; gives (result, board, set-up)."""
    board = sim_boards(lenient_burn_status=True, damage_frame=dict(cmd=DONE, **damage))
    setup = line_setup(boards=[board])
    assert Velkor.do_main("setcfgfile", rec(cfgfile=setup.cfgfile)) == 0
    assert Velkor.do_main("loadpara", rec()) == 0
    return Velkor.do_main("burn", rec(lineid=0)), board, setup


def records():
    """(state, error) of the image slots: agent, bootloader, system."""
    return [(Velkor.GetLineDldStat(0, slot), Velkor.GetLineDldErrV(0, slot)) for slot in range(3)]


# The bootloader (5000 bytes) is sent as its head and one body piece, the
# system (64 KiB + 700 bytes) as its head and two pieces; each transfer ends
# with a done command, counted from the image's burn trigger.
@pytest.mark.parametrize("image, index", [(OBM, 0), (OBM, 1), (DKB, 0), (DKB, 1), (DKB, 2)],
                         ids=["bootloader-head", "bootloader-body", "system-head", "system-body-1", "system-body-2"])
def test_one_refused_done_is_sent_again(fresh_product_line, line_setup, sim_boards, logcap, image, index):
    result, board, setup = burn(line_setup, sim_boards, image=image, index=index)
    assert result == 0
    assert board.agent.nacks == [Sendral.CommandIDError]
    assert_in_flash(board, setup, "bootloader", "system")
    assert [state for state, _ in records()] == [Sendral.gdldsuccess] * 3
    assert logcap.texts("Thread0", "error").count(REFUSAL) == 1


OK = (Sendral.gdldsuccess, 0)
FAILED = (Sendral.gdldfail, Sendral.MsgMaxCntErr)
# A failed bootloader is left to the synchronisation detection, as any failure
# of its transfer; the system image then never starts.
BL_FAILED = [OK, (Sendral.gdldfailsyning, 0), (None, None)]


@pytest.mark.parametrize("image, index, states", [
    (OBM, 0, BL_FAILED), (OBM, 1, BL_FAILED), (DKB, 0, [OK, OK, FAILED]), (DKB, 2, [OK, OK, FAILED]),
], ids=["bootloader-head", "bootloader-body", "system-head", "system-body-2"])
def test_five_refused_dones_fail_the_image(fresh_product_line, line_setup, sim_boards, logcap, image, index, states):
    result, board, setup = burn(line_setup, sim_boards, image=image, index=index, times=5)
    assert result == Sendral.MsgMaxCntErr
    assert board.agent.nacks == [Sendral.CommandIDError] * 5
    assert records() == states
    if image == DKB:
        assert_in_flash(board, setup, "bootloader")
    assert logcap.texts("Thread0", "error").count(REFUSAL) == 5
    assert "Burn Failed(0x%x)" % Sendral.MsgMaxCntErr in logcap.texts("Thread0", "error")
