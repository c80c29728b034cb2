import pytest

import Download

_STATE = ["TraceFlag", "TraceCmdFlag", "TraceRspData", "TraceSendData", "TraceTimeFlag",
          "TraceCfgRawData", "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable",
          "TestProtocol", "StartTimeRecord"]


@pytest.fixture(autouse=True)
def dl_state():
    """The module's switches are process-wide: every test gets them back."""
    saved = {k: getattr(Download, k) for k in _STATE}
    yield Download
    for k, v in saved.items():
        setattr(Download, k, v)


class Line:
    """The line object a download manager is made with."""

    def __init__(self, lineid=1, detect=0):
        self.ModName = "Thread%d" % lineid
        self.detect = detect

    def GetDetectPara(self):
        return self.detect


@pytest.fixture
def line():
    return Line()


@pytest.fixture
def mgr(line):
    return Download.DLDManage(line)
