import types

import pytest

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
    """A line's agent manager whose numbering starts at 0, so that canned
    replies can carry the sequence number of the line's first exchange."""
    return Tessil.QRVManage(line, first_sequence=0)


@pytest.fixture
def drawn_mgr(line):
    """A line's agent manager as the line makes it: its numbering starts
    where the system's random source says."""
    return Tessil.QRVManage(line)


@pytest.fixture
def sim_agent(sim_boards):
    """Factory of simulated boards running their agent, each behind a real
    pyserial port on its pseudo-terminal: make(**options) -> (port, agent);
    the options are the agent's (irregular_reset)."""
    def make(timeout=0.3, **options):
        board = sim_boards(start="agent", agent_options=options)
        port = board.open_port(timeout=timeout)
        return port, board.agent

    return make
