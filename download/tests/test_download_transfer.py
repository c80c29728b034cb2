import struct

import pytest
import Download
import Sendral

from dl_bootrom import FakeRom, MARKER, OBM, P0, P1, TIM
from dl_testwire import Img, cmd_frame, rsp_frame


def fport(fake_port, step=0, timeout=2.0, **rom):
    logic = FakeRom(step=rom.pop("rom_step", step), **rom)
    p = fake_port(on_write=logic, timeout=timeout)
    p.step = step
    return p, logic


# ---- preamble handshakes ----

def test_idle_preamble_silent_peer(mgr, fake_port, logcap):
    mgr.max_preamble_cnt = 8
    p, _ = fport(fake_port, silent_preamble=True)
    assert mgr.DLDIdleProcess(p) == 0x70
    assert p.written == [P0] * 18 and sum(map(len, p.written)) == 72
    assert {t for _, t in p.reads} == {0.5} and p.timeout == 2.0
    assert logcap.texts(module="Thread1", level="error") == []  # silent attempts leave no lines


def test_presync_silent_peer(mgr, fake_port):
    p, _ = fport(fake_port, step=0, silent_preamble=True)
    assert mgr.DLDPreSync(p) == 0x70
    assert p.written == [P1] * 14 and p.timeout == 2.0


def test_preamble_success_and_traces(mgr, fake_port, logcap, capsys):
    Download.TraceSendData = Download.TraceRspData = 1
    p, _ = fport(fake_port, step=1)
    assert mgr.DLDIdleProcess(p) == 0
    assert p.written == [P1, P1] and p.timeout == 2.0
    assert logcap.texts(module="Thread1") == ["Preamble Send", "aad3022baad3022b", "Preamble Received Rsp",
                                               "Peamble Sync Success", "aad3022b"]
    logcap.clear()
    Download.TracePreambleDisable = 1
    assert mgr.DLDPreSync(p) == 0
    assert capsys.readouterr().out == "aad3022baad3022b\n"
    assert logcap.texts(module="Thread1") == ["DLDPreSync Sync Success", "aad3022b"]


def test_preamble_wrong_answers_and_reset_marker(mgr, fake_port, logcap):
    answers = [b"\xaa\xd3", P1, MARKER]  # short, other framing's preamble, marker
    p = fake_port(replies=[None, answers[0], None, answers[1], None, answers[2]], timeout=2.0)
    p.step = 0
    assert mgr.DLDIdleProcess(p) == Sendral.DownloadBreakError
    assert len(p.written) == 6 and p.input_flushes == 1 and p.timeout == 2.0
    assert logcap.texts(module="Thread1", level="error") == ["Preamble Received Rsp err:aad3022b ", "Peamble Sync break"]
    assert "GlobalReset" in logcap.texts(module="Thread1", level="info")


def test_detect_try_sync(mgr, fake_port, logcap):
    p, _ = fport(fake_port, step=1, silent_preamble=True)
    mgr.max_preamble_cnt = 0
    assert mgr.DetectTrySync(p) == 0x70 and p.step == 0 and p.written == [P0, P0]
    assert logcap.texts(level="error") == ["Download->DetectSync failed"]

    def interrupt(_):
        raise KeyboardInterrupt

    p = fake_port(on_write=interrupt, timeout=2.0)
    p.step = 1
    assert mgr.DetectTrySync(p) == Sendral.DownloadBreakError and p.timeout == 2.0
    assert logcap.texts(level="error")[-1] == "Download->DetectSync DownloadBreak"


def test_presync_passes_interrupt_and_restores_timeout(mgr, fake_port):
    raised = KeyboardInterrupt("from the port")

    def interrupt(_):
        raise raised

    p = fake_port(on_write=interrupt, timeout=2.0)
    with pytest.raises(KeyboardInterrupt) as exc:
        mgr.DLDPreSync(p)
    assert exc.value is raised  # the host's own exception, unchanged
    assert p.timeout == 2.0


# ---- establish sequence ----

def test_establish_10000_bytes_in_4096_chunks(mgr, fake_port):
    data = bytes(i * 7 % 251 for i in range(10000))
    p, rom = fport(fake_port, select_ids=[OBM], chunk=4096)
    assert mgr.DLDEstablishProcess(p, data, OBM) == 0
    assert rom.heads == [10000, 5904, 1808] and rom.seqs == [0, 1, 2]
    assert rom.transfers == [(OBM, data)]
    assert [f[0] for f in rom.frames] == [0x20, 0x21, 0x22, 0x31, 0x32, 0x31, 0x32, 0x31, 0x32, 0x3A]
    assert rom.frames[4] == cmd_frame(0x32, 0, data[:0x1000], 0)
    assert rom.frames[8] == cmd_frame(0x32, 2, data[0x2000:], 0)


@pytest.mark.parametrize("size,chunk,pieces", [
    (8192, 4096, [4096, 4096]), (100, 4096, [100]), (0, 4096, [0]), (10, [3, 5, 100], [3, 5, 2]),
])
def test_establish_chunking(mgr, fake_port, size, chunk, pieces):
    data = bytes(range(256)) * (size // 256) + bytes(size % 256)
    p, rom = fport(fake_port, step=1, select_ids=[TIM], chunk=chunk)
    assert mgr.DLDEstablishProcess(p, data, TIM) == 0
    assert [len(f) - 12 for f in rom.frames if f[0] == 0x32] == pieces
    assert rom.transfers == [(TIM, data)]


def test_establish_more_than_256_chunks(mgr, fake_port):
    data = bytes(300)
    p, rom = fport(fake_port, select_ids=[TIM], chunk=1)
    assert mgr.DLDEstablishProcess(p, data, TIM) == 0
    assert rom.seqs[255:258] == [255, 0, 1] and rom.transfers == [(TIM, data)]


def test_establish_wrong_image(mgr, fake_port, logcap):
    p, rom = fport(fake_port, select_ids=[OBM])
    assert mgr.DLDEstablishProcess(p, b"abc", TIM) == Sendral.UnknownImageError
    assert [f[0] for f in rom.frames] == [0x20, 0x21]
    assert logcap.texts(level="error") == ["Info.CurImageId=0x%x invalid, required ImageId %x" % (OBM, TIM)]
    assert "DumpAll:" not in logcap.texts()


def test_establish_verify_fails(mgr, fake_port, logcap):
    p, rom = fport(fake_port, select_ids=[TIM], nack=0x22)
    assert mgr.DLDEstablishProcess(p, b"abc", TIM) == Sendral.MsgMaxCntErr
    assert [f[0] for f in rom.frames] == [0x20, 0x21] + [0x22] * 5
    assert logcap.texts()[-2:] == ["DumpAll:", "ProtocolInfo Dump:"]


@pytest.mark.parametrize("mis", [dict(chunk=0), dict(short_head=True), dict(chunk=[4, 0])])
def test_establish_no_room_announced_fails(mgr, fake_port, logcap, mis):
    """A peer announcing a chunk size of 0, or a data-head answer without
    one, fails the transfer instead of looping or reading past the answer."""
    p, rom = fport(fake_port, select_ids=[TIM], **mis)
    assert mgr.DLDEstablishProcess(p, b"0123456789", TIM) == Sendral.RspDataLenErr
    assert len(rom.frames) < 10 and rom.transfers == []
    assert logcap.texts()[-2:] == ["DumpAll:", "ProtocolInfo Dump:"]


@pytest.mark.parametrize("step", [0, 1])
def test_the_fake_rom_refuses_a_data_head_after_the_whole_image(step):
    """A sender that goes on after the whole image meets a NACK at its next
    data head (its end condition slipped would otherwise loop for ever on
    empty pieces); a transfer that begins anew is taken again."""
    rom = FakeRom(step=step, select_ids=[TIM], chunk=4)
    for cmd, data in [(0x20, b""), (0x21, b""), (0x22, b""), (0x31, (6).to_bytes(4, "little")),
                      (0x32, b"abcd"), (0x31, (2).to_bytes(4, "little")), (0x32, b"ef")]:
        assert rom(cmd_frame(cmd, 0, data, step))[4] == 0
    for _ in range(2):
        assert rom(cmd_frame(0x31, 0, bytes(4), step)) == rsp_frame(0x31, 0, b"", step, status=1)
    assert rom.refused == [0, 0] and rom.heads == [6, 2]
    assert rom(cmd_frame(0x3A, 0, b"", step))[4] == 0 and rom.transfers == [(TIM, b"abcdef")]
    for cmd, data in [(0x20, b""), (0x21, b""), (0x22, b""), (0x31, (0).to_bytes(4, "little")), (0x32, b"")]:
        assert rom(cmd_frame(cmd, 0, data, step))[4] == 0     # an empty image: one head, one empty piece
    assert rom(cmd_frame(0x31, 0, bytes(4), step))[4] == 1 and rom.refused == [0, 0, 0]


def test_except_process(mgr, fake_port, pauses, logcap):
    p, rom = fport(fake_port, step=1)
    assert mgr.DLDEstablishExceptProcess(p, b"x", TIM) == Sendral.DownloadBreakError
    assert p.written == [cmd_frame(0x40, step=1)] * 2 and pauses == [0.1]
    assert logcap.texts(module="Thread1") == ["DLDEstablishProcess:Sending disconnect for test start",
                                               "DLDEstablishProcess:Sending disconnect for test end"]
    p, rom = fport(fake_port, step=1, silent=0x40)
    assert mgr.DLDEstablishExceptProcess(p, b"x", TIM) == Sendral.UartReadWriteTimeOutErr
    assert len(p.written) == 6 and "DumpAll:" in logcap.texts()


# ---- entries ----

def test_download_preamble_fails(mgr, fake_port, logcap):
    mgr.max_preamble_cnt = 1
    p, rom = fport(fake_port, silent_preamble=True)
    assert mgr.Download(p, b"abc", TIM) == 0x70
    assert rom.frames == [] and p.written == [P0] * 4
    assert logcap.texts(level="error") == ["Download->DLDIdleProcess failed, ImageId=0x%x, ret=0x70" % TIM]


def test_download_interrupts(mgr, fake_port, logcap):
    rom = FakeRom(select_ids=[TIM])

    def on_write(data):
        if len(data) > 4 and data[0] == 0x22:
            raise KeyboardInterrupt
        return rom(data)

    p = fake_port(on_write=on_write)
    p.step = 0
    # Interrupted in the establish sequence: disconnect, answered.
    assert mgr.Download(p, b"abc", TIM) == Sendral.DownloadBreakError
    assert [w[0] for w in p.written[-2:]] == [0x40, 0x40]
    assert "Download->DownloadVagueEst start" not in logcap.texts()

    def pre_break(data):
        raise KeyboardInterrupt

    p = fake_port(on_write=pre_break, timeout=2.0)
    p.step = 0
    assert mgr.Download(p, b"abc", TIM) == Sendral.DownloadBreakError and p.timeout == 2.0
    assert logcap.texts(level="error")[-1] == "Download->DLDIdleProcess DownloadBreak, ImageId=0x%x" % TIM


def test_download_vague_est(mgr, fake_port, logcap):
    p, rom = fport(fake_port, step=1, select_ids=[TIM])
    assert mgr.DownloadVagueEst(p, b"abc", TIM) == 0
    assert rom.preambles == [] and p.step == 1 and rom.transfers == [(TIM, b"abc")]
    assert logcap.texts(module="Thread1") == ["Download->DownloadVagueEst start", "Download->DownloadVagueEst end"]
    logcap.clear()
    p, rom = fport(fake_port, step=1, select_ids=[OBM])
    assert mgr.DownloadVagueEst(p, b"abc", TIM) == Sendral.UnknownImageError
    assert logcap.texts(module="Thread1")[-2:] == [
        "Download->DownloadVagueEst failed, ImageId=0x%x, ret=0x%x" % (TIM, Sendral.UnknownImageError),
        "Download->DownloadVagueEst end"]


def test_download_vague_est_interrupted(mgr, fake_port, logcap):
    rom = FakeRom(step=1, select_ids=[TIM])

    def on_write(data):
        if data[0] == 0x21:
            raise KeyboardInterrupt
        return rom(data)

    p = fake_port(on_write=on_write)
    p.step = 1
    assert mgr.DownloadVagueEst(p, b"abc", TIM) == Sendral.DownloadBreakError
    assert [w[0] for w in p.written] == [0x20, 0x21, 0x40, 0x40]
    texts = logcap.texts(module="Thread1")
    assert texts[0] == "Download->DownloadVagueEst start" and "Download->DownloadVagueEst end" not in texts


# ---- image flows ----

def image(body_len, hdlen=272, imgtype="system", bodypath="/tmp/dl-body.bin"):
    head = bytes((i * 3) & 0xFF for i in range(hdlen))
    body = bytes((i * 13 + 5) & 0xFF for i in range(body_len))
    img = Img(imgtype, head + body, hdlen, bodypath)
    return img, head, body


def progress(logcap):
    return [t for t in logcap.texts(module="Thread1") if t.startswith("{")]


@pytest.mark.parametrize("body_len", [0x10001, 0x10000])
def test_form_body_in_64k_pieces(mgr, fake_port, pauses, logcap, tmp_path, body_len):
    """The body goes in pieces of 64 KiB; each progress line after a piece
    gives what remains and the start of the last piece sent."""
    body_file = tmp_path / "sys.bin"
    body_file.write_bytes(b"")
    img, head, body = image(body_len, bodypath=str(body_file))
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port, select_ids=[TIM, 0xABCD], chunk=0x8000, agent_done=True)
    assert mgr.TryDownloadForm(p, img, 0xABCD) == 0
    pieces = [body[i:i + 0x10000] for i in range(0, body_len, 0x10000)]
    assert p.step == 1 and len(rom.preambles) == 1 + len(pieces)
    assert rom.transfers == [(TIM, head)] + [(0xABCD, piece) for piece in pieces]
    assert pauses == [0.15] * len(pieces)
    size = 272 + body_len
    line = "imginfo.size=%d, RemainLen=%d, Offset=%d"
    positions = [t for t in logcap.texts(module="Thread1") if t.startswith("imginfo.size=")]
    if body_len == 0x10001:
        assert positions == [line % (size, size, 0), line % (size, 0x10001, 272),
                             line % (size, 1, 272 + 0x10000), line % (size, 0, 272 + 0x10000)]
        pct = [int(t.split()[-1][:-2]) for t in progress(logcap)]
        assert pct == [0, 100 * 272 // size, 100 * (size - 1) // size, 100]
    else:
        assert positions == [line % (size, size, 0), line % (size, 0x10000, 272), line % (size, 0, 272)]
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.dlderrval, rec.processize) == (Sendral.gdldsuccess, 0, size)


def test_form_third_piece_fails(mgr, fake_port):
    img, head, body = image(3 * 0x10000 + 10)
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port, select_ids=[TIM, 7], chunk=0x10000, wrong_id=3)
    assert mgr.TryDownloadForm(p, img, 7) == Sendral.UnknownImageError
    assert len(rom.transfers) == 3
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.dlderrval, rec.processize) == (
        Sendral.gdldfail, Sendral.UnknownImageError, 272 + 2 * 0x10000)


@pytest.mark.parametrize("flow", ["TryDownload", "TryDownloadForm"])
def test_flows_refuse_empty_body(mgr, fake_port, logcap, flow):
    img, _, _ = image(0)
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port)
    assert getattr(mgr, flow)(p, img, 5) == Sendral.ImageSizeErr
    assert p.written == [] and mgr.GetDLDStat(img).dldstate == Sendral.gdldidle
    assert logcap.texts(level="error") == ["imginfo.size=272 too small"]
    assert p.step == (0 if flow == "TryDownload" else 1)


@pytest.mark.parametrize("flow", ["TryDownload", "TryDownloadForm"])
@pytest.mark.parametrize("missing", [1, 5000])
def test_flows_refuse_data_shorter_than_size(mgr, fake_port, logcap, flow, missing):
    """A body that did not load leaves less data than the record's size:
    nothing is sent and the image is marked failed, never successful."""
    img, _, _ = image(5000)
    img.data = img.data[:len(img.data) - missing]
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port)
    assert getattr(mgr, flow)(p, img, 5) == Sendral.ImageSizeErr
    assert p.written == []
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.dlderrval, rec.processize) == (Sendral.gdldfail, Sendral.ImageSizeErr, 0)
    assert logcap.texts(level="error") == [
        "imginfo.data length=%d shorter than imginfo.size=%d" % (272 + 5000 - missing, 272 + 5000)]


@pytest.mark.parametrize("mode,preambles", [(0, 2), (1, 1), (2, 1), (3, 2)])
def test_agent_flow_vague_head(mgr, fake_port, line, mode, preambles):
    line.detect = mode
    img, head, body = image(5000, imgtype="agentboot")
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port, step=1, rom_step=0, select_ids=[TIM, OBM])
    assert mgr.TryDownload(p, img, 0x1234) == 0
    assert p.step == 0 and len(rom.preambles) == preambles
    assert rom.transfers == [(TIM, head), (OBM, body)]
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.processize) == (Sendral.gdldsuccess, 272 + 5000)


def test_agent_flow_body_fails_under_detection(mgr, fake_port):
    img, head, body = image(100, imgtype="agentboot")
    mgr.SetDLDSynDetStepStart()
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port, select_ids=[TIM, OBM], nack=0x22)
    ret = mgr.TryDownload(p, img, 0)
    assert ret == Sendral.MsgMaxCntErr
    rec = mgr.GetDLDStat(img)
    assert (rec.dldstate, rec.dlderrval, rec.processize) == (Sendral.gdldfailsyning, 0, 0)


def test_interrupt_in_piece_pause_and_port_errors_pass_out(mgr, fake_port, monkeypatch):
    import time
    import serial

    img, _, _ = image(10)
    mgr.DLDStatInit(img)
    p, rom = fport(fake_port, select_ids=[TIM, 3])

    def sleep(s):
        if s == 0.15:
            raise KeyboardInterrupt

    monkeypatch.setattr(time, "sleep", sleep)
    with pytest.raises(KeyboardInterrupt):
        mgr.TryDownloadForm(p, img, 3)
    assert len(rom.transfers) == 2

    def broken(_):
        raise serial.SerialException("gone")

    p = fake_port(on_write=broken, timeout=2.0)
    with pytest.raises(serial.SerialException):
        mgr.TryDownload(p, img, 0)
    assert p.timeout == 2.0
