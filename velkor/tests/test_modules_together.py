"""The modules as the flash operations combine them: image records made and
loaded by Image, sent by Download to a simulated boot ROM, and an agent
driven by Tessil, each behind a real pyserial port on a pseudo-terminal."""

import gc
import types
import weakref

import Velkor  # noqa: F401  (loads the four protocol modules)
import Download
import Image
import Sendral
import Tessil

from dl_bootrom import OBM, TIM, board  # noqa: F401  (board is a fixture)


class Line:
    ModName = "Thread3"

    def GetDetectPara(self):
        return 0


def record_args(**fields):
    base = dict(imgid=Image.DKBIDENTIFIER, agbaud=0, ghash=0, oxbpkg=0, sysburnaddr=0x80000,
                use_key_union=0, keyfile="", pubkeyfile="", privkeyfile="",
                keyfilebl="", pubkeyfilebl="", privkeyfilebl="", headpath="", bodypath="",
                pullup_qspi=0)
    base.update(fields)
    return types.SimpleNamespace(**base)


def loaded_image(tmp_path, imgtype, body, build):
    path = tmp_path / (imgtype + ".bin")
    path.write_bytes(body)
    rec = Image.ImageInfo()
    rec.InitInfo(record_args(bodypath=str(path)), imgtype)
    assert build(rec) == 0
    assert rec.LoadImage(record_args()) == 0
    return rec


def test_agent_image_built_by_image_goes_into_ram(tmp_path, board):
    body = bytes((i * 7) & 0xFF for i in range(9000))
    agent = loaded_image(tmp_path, "agentboot", body, lambda r: r.GenAgImgHdBuf(record_args()))
    mgr = Download.DLDManage(Line())
    mgr.DLDStatInit(agent)
    port, rom = board(chunk=4096)
    assert mgr.TryDownload(port, agent, 0) == 0
    head = agent.imghd.to_bytes()
    assert rom.transfers == [(TIM, head), (OBM, body)]
    assert agent.data == head + body
    assert mgr.GetDLDStat(agent).dldstate == Sendral.gdldsuccess


def test_system_image_goes_to_armed_agent_in_pieces(tmp_path, board):
    body = bytes((i * 13 + 5) & 0xFF for i in range(0x10000 + 1))
    system = loaded_image(tmp_path, "system", body,
                          lambda r: r.GenImgHdBuf(record_args(imgid=Image.DKBIDENTIFIER)))
    mgr = Download.DLDManage(Line())
    mgr.DLDStatInit(system)
    port, rom = board(select_ids=[TIM, Image.DKBIDENTIFIER], chunk=8192, agent_done=True)
    port.step = 0
    assert mgr.DLDPreSync(port) == 0
    assert mgr.TryDownloadForm(port, system, Image.DKBIDENTIFIER) == 0
    head = system.imghd.to_bytes()
    assert rom.transfers == [(TIM, head), (Image.DKBIDENTIFIER, body[:0x10000]),
                             (Image.DKBIDENTIFIER, body[0x10000:])]
    assert mgr.GetDLDProcSize() == len(head) + len(body)


def test_body_that_no_longer_loads_is_not_burnt(tmp_path, board):
    """A record loaded once whose body then cannot be read: the reload fails,
    and the download refuses the head-only data instead of reporting a burn."""
    body = bytes(range(256)) * 8
    system = loaded_image(tmp_path, "system", body,
                          lambda r: r.GenImgHdBuf(record_args(imgid=Image.DKBIDENTIFIER)))
    path = tmp_path / "system.bin"
    path.unlink()
    path.mkdir()
    assert system.LoadImage(record_args()) == Sendral.FileNotExistErr
    assert system.GetLoadImgFlag() == 0
    mgr = Download.DLDManage(Line())
    mgr.DLDStatInit(system)
    port, rom = board(select_ids=[TIM, Image.DKBIDENTIFIER], agent_done=True)
    assert mgr.TryDownloadForm(port, system, Image.DKBIDENTIFIER) == Sendral.ImageSizeErr
    assert rom.preambles == [] and rom.frames == []
    assert mgr.GetDLDStat(system).dldstate == Sendral.gdldfail


def test_loaded_trace_settings_reach_each_protocol_module_apart(tmp_path, monkeypatch):
    import Tessil
    import Tundrel

    prog = tmp_path / "prog"
    prog.mkdir()
    monkeypatch.setattr(Tundrel, "__file__", str(prog / "Tundrel.so"))
    for mod in (Tessil, Download):
        for name, value in (("TraceCmdFlag", 0), ("TraceSendData", 0), ("TestProtocol", "")):
            monkeypatch.setattr(mod, name, value)
    cfg = tmp_path / "line.ini"
    cfg.write_text("[config]\nlinenum = 1\nline_0_com = /dev/null\n"
                   "[control]\ntrace = 0x5\n[test]\ntest_protocol = %s\n" % Sendral.TestProtocolMagic)
    assert Tundrel.SetTopCfgFile(str(cfg)) == 0
    args = types.SimpleNamespace(cfgfile=str(cfg))
    assert Tundrel.LoadParaToArgs(args) == 0
    assert (args.trace, args.test_protocol, args.max_preamble_cnt) == ("0x5", Sendral.TestProtocolMagic, 16)

    Tessil.SetTraceInfo(args)
    assert (Tessil.TraceCmdFlag, Tessil.TraceSendData, Tessil.TestProtocol) == (1, 1, Sendral.TestProtocolMagic)
    assert (Download.TraceCmdFlag, Download.TestProtocol) == (0, "")
    Download.SetTraceInfo(types.SimpleNamespace(trace="0"))
    assert (Download.TraceCmdFlag, Download.TestProtocol) == (0, 0)
    assert Tessil.TraceCmdFlag == 1


def test_a_line_and_its_managers_are_freed_when_the_host_drops_them():
    """The managers hold their line and the line holds them: the collector
    frees the cycle."""

    class Line:
        ModName = "Thread7"

        def GetDetectPara(self):
            return 0

    line = Line()
    line.tDLDMgr = Download.DLDManage(line)
    line.tQRVMgr = Tessil.QRVManage(line)
    gone = weakref.ref(line)
    del line
    gc.collect()
    assert gone() is None
