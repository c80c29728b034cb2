import importlib
import logging
import os
import shutil
import sys
import tempfile
import time

import pytest
import serial
from hypothesis import HealthCheck, Phase, settings

import velkor_standins

# The stand-ins under their plain names, as a host provides its platform
# modules, whatever else the machine has installed: `import Sendral` in a test
# then gives the very module the extension modules use. The ones the other
# stand-ins import come first.
for _name in ("Sendral", "Travim", "Calvex", "Kovask", "Oxbane", "Ostrel", "Drevin"):
    sys.modules[_name] = importlib.import_module(velkor_standins.__name__ + "." + _name)

import simboard  # noqa: E402
import testkit  # noqa: E402

# Property tests run the same examples on every run (no seed, no example
# database), so a result in CI is a result anywhere; each test sets its own
# number of examples. Sleep is instant and the ports are scripted, so no
# deadline is needed. The autouse fixtures of the folders (module switches,
# instant sleep) are function-scoped: a property test puts back whatever it
# changes in its own body, for every example.
settings.register_profile("flasher", derandomize=True, database=None, deadline=None, print_blob=False,
                          phases=[p for p in Phase if p != Phase.explain],
                          suppress_health_check=[HealthCheck.function_scoped_fixture])
settings.load_profile("flasher")


@pytest.fixture(autouse=True)
def pauses(monkeypatch):
    """Every pause of the protocol is instant in tests; the list records the
    requested durations in order."""
    seen = []
    monkeypatch.setattr(time, "sleep", lambda s: seen.append(s))
    return seen


@pytest.fixture
def logcap():
    """Capture of the log manager's output as (module, level, text)."""
    handler = testkit.LogCapture()
    root = logging.getLogger("Travim")
    old_level = root.level
    root.addHandler(handler)
    root.setLevel(logging.DEBUG)
    yield handler
    root.removeHandler(handler)
    root.setLevel(old_level)


@pytest.fixture
def fake_port():
    return testkit.FakePort


@pytest.fixture
def sim_boards(monkeypatch, pauses):
    """Factory of started simulated boards: make(**settings) -> SimBoard
    (testing/simboard.py), on the board's own pseudo-terminal, with a control
    directory for the external reset program.

    While it is in use `serial.Serial` is `simboard.PinSerial`, whose record
    (`make.events`) starts empty, and every pause of the tool, still instant,
    is added to `pauses` and to that record as ("sleep", None, seconds) and
    first lets the boards take what was written and answer it. The boards are
    stopped after the test; an exception in a board's threads fails it."""
    ctl = tempfile.mkdtemp(prefix="sb-", dir="/tmp" if os.path.isdir("/tmp") else None)
    events = []
    made = []
    monkeypatch.setattr(simboard.PinSerial, "events", events)
    monkeypatch.setattr(serial, "Serial", simboard.PinSerial)

    def sleep(seconds):
        pauses.append(seconds)
        events.append(("sleep", None, seconds))
        for board in made:
            board.settle()

    monkeypatch.setattr(time, "sleep", sleep)

    def make(**settings):
        board = simboard.SimBoard(ctl_dir=ctl, **settings).start()
        made.append(board)
        return board

    make.events = events
    yield make
    errors = []
    for board in made:
        try:
            board.stop()
        except Exception as exc:
            errors.append(exc)
    shutil.rmtree(ctl, ignore_errors=True)
    if errors:
        raise errors[0]


@pytest.fixture
def sim_board(sim_boards):
    """One started simulated board, running its firmware (both reset lines
    released)."""
    return sim_boards()


@pytest.fixture
def port_events(sim_boards):
    """What the tool's ports did, in order, pauses included (see
    simboard.PinSerial)."""
    return sim_boards.events
