"""The simulated boot ROM (or armed agent) of the download tests.

`RomLogic` (simboard.py) answers whole preambles and frames; `FakeRom` drives
it from a FakePort's writes; the `board` fixture puts it behind a real
pyserial port on a simulated board's pseudo-terminal. Both keep what they
received as (image id, bytes) per transfer in `transfers`.
"""

import pytest

from simboard import MARKER, OBM, P0, P1, TIM, RomLogic  # noqa: F401  (used by the tests)


class FakeRom(RomLogic):
    """on_write for testkit.FakePort: every write is one preamble copy or one frame."""

    _pre_half = None

    def __call__(self, data):
        if data in (P0, P1):
            if self._pre_half is None:
                self._pre_half = data
                return None
            self._pre_half = None
            return self.preamble(data)
        return self.frame(data)


@pytest.fixture
def board(sim_boards):
    """Factory of simulated boards in their boot ROM: each call opens a real
    pyserial port on the board's pseudo-terminal and returns (port, rom
    logic); the keywords go to the boot ROM's RomLogic."""
    def make(**kw):
        sim = sim_boards(start="rom", rom_options=kw)
        return sim.open_port(timeout=0.2), sim.rom

    return make
