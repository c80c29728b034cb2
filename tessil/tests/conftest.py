import os
import sys
import types

import pytest

# Test helpers of this folder (tessil_wire, the simulated agent).
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import Tessil

# The module's trace switches and test-mode text at load.
LOAD_STATE = {
    "TraceFlag": 1,
    "TraceCmdFlag": 0,
    "TraceRspData": 0,
    "TraceSendData": 0,
    "TraceTimeFlag": 0,
    "TraceCfgRawData": 1,
    "TraceDeltaTimeFlag": 1,
    "TraceMsgEnable": 0,
    "TracePreambleDisable": 0,
    "TestProtocol": "",
}


@pytest.fixture(autouse=True)
def tessil_state():
    """Module-wide switches are put back to their load values around every
    test, so no test sees another's trace set-up."""
    for k, v in LOAD_STATE.items():
        setattr(Tessil, k, v)
    yield Tessil
    for k, v in LOAD_STATE.items():
        setattr(Tessil, k, v)


@pytest.fixture
def parent():
    """What the exchange objects use of their manager: its log module name."""
    return types.SimpleNamespace(ModName="Thread1")


def line_texts(logcap, module="Thread1", level=None):
    return logcap.texts(module=module, level=level)


@pytest.fixture
def line():
    """The line object a manager is made with."""
    return types.SimpleNamespace(ModName="Thread1", GetDetectPara=lambda: 0)


@pytest.fixture
def mgr(line):
    return Tessil.QRVManage(line)


@pytest.fixture
def sim_agent():
    """Factory of simulated agents behind real pyserial ports on
    pseudo-terminals: make(**options) -> (port, agent)."""
    import testkit
    from tessil_agent import SimAgent

    made = []

    def make(timeout=0.3, **options):
        port, master = testkit.open_pty_serial(timeout=timeout)
        agent = SimAgent(master, **options).start()
        made.append((port, agent))
        return port, agent

    yield make
    for port, agent in made:
        port.close()
        agent.stop()

