"""End to end against a simulated boot ROM behind a real pyserial port."""

import pytest
import Sendral

from dl_bootrom import OBM, TIM, board  # noqa: F401  (board is a fixture)
from dl_testwire import Img


def image(imgtype, body_len, hdlen=272):
    head = bytes((i * 5 + 1) & 0xFF for i in range(hdlen))
    body = bytes((i * 31 + i // 256) & 0xFF for i in range(body_len))
    return Img(imgtype, head + body, hdlen), head, body


def test_agent_into_ram(mgr, board):
    img, head, body = image("agentboot", 10000)
    mgr.DLDStatInit(img)
    port, rom = board(chunk=4096)
    assert mgr.TryDownload(port, img, 0) == 0
    assert rom.transfers == [(TIM, head), (OBM, body)]
    assert rom.heads == [272, 10000, 5904, 1808] and port.step == 0 and port.timeout == 0.2
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.processize) == (Sendral.gdldsuccess, len(img.data))
    assert mgr.GetDLDProcSize() == 0  # the agent is not counted


def test_image_to_armed_agent(mgr, board):
    img, head, body = image("system", 0x10000 + 3000, hdlen=300)
    mgr.DLDStatInit(img)
    port, rom = board(select_ids=[TIM, 0x444B4249], chunk=8192, agent_done=True)
    port.step = 0
    assert mgr.DLDPreSync(port) == 0
    assert mgr.TryDownloadForm(port, img, 0x444B4249) == 0
    assert rom.transfers == [(TIM, head), (0x444B4249, body[:0x10000]), (0x444B4249, body[0x10000:])]
    assert rom.step == 1 and port.step == 1
    assert mgr.GetDLDProcSize() == len(img.data)


@pytest.mark.parametrize("mis,code", [
    (dict(silent_preamble=True), 0x70),
    (dict(silent=0x20), Sendral.UartReadWriteTimeOutErr),
    (dict(wrong_id=0), Sendral.UnknownImageError),
    (dict(nack=0x22), Sendral.MsgMaxCntErr),
    (dict(reset_preamble=True), Sendral.DownloadBreakError),
    (dict(reset_once=0x21), 0),
    (dict(chunk=0), Sendral.RspDataLenErr),
    (dict(short_head=True), Sendral.RspDataLenErr),
])
def test_misbehaving_boot_rom(mgr, board, mis, code):
    mgr.max_preamble_cnt = 0
    img, head, body = image("agentboot", 600)
    mgr.DLDStatInit(img)
    port, rom = board(**mis)
    assert mgr.TryDownload(port, img, 0) == code
    rec = mgr.GetDLDStat(img)
    if code:
        assert (rec.dldstate, rec.dlderrval, rec.processize) == (Sendral.gdldfail, code, 0)
        assert rom.transfers == []
    else:
        assert rom.transfers == [(TIM, head), (OBM, body)]
    assert port.timeout == 0.2
