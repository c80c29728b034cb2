import importlib
import logging
import os
import sys
import time

import pytest

import velkor_standins

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import testkit  # noqa: E402

# The stand-ins under their plain names, as a host provides its platform
# modules, whatever else the machine has installed: `import Sendral` in a test
# then gives the very module the extension modules use. The ones the other
# stand-ins import come first.
for _name in ("Sendral", "Travim", "Calvex", "Kovask", "Oxbane"):
    sys.modules[_name] = importlib.import_module(velkor_standins.__name__ + "." + _name)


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
