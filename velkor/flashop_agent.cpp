// Agent download, synchronisation and recovery of a line: the agent goes to
// the chip's RAM through the boot ROM, the port moves to the agent baud rate
// and the agent is synchronised by preamble; after a failed download the line
// may fall back on an agent that still runs.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

int64_t lost_agent_code(const py::handle& self, int64_t ret) {
    if (!equals_const(call(self, "GetAgDownloadStatus"), "AgDownloadStatus")) return ret;
    say(self, LogLevel::Warn, "Agentboot connection break");
    return code("AgentBootSyncErr");
}

void mark_agent_lost(const py::handle& self) {
    call(self, "SetAgDownloadStatus", attr("AgNotDownloadStatus"));
    part(self, "tLineControl").attr("SetBoardStatus")(attr("BoardStatusNotReset"));
}

namespace {

int64_t download_agent(py::object self, py::object args) {
    py::object dld = part(self, "tDLDMgr");
    dld.attr("SetDLDPara")(args);
    const bool running = equals_const(call(self, "GetAgDownloadStatus"), "AgDownloadStatus");
    if (running) say(self, LogLevel::Info, "agentboot is downloaded already");
    const bool skipconnect = !running && as_code(call(self, "GetCliSkipConnect", args)) == 1;
    const bool skip = fp::agent_skip(running, skipconnect);
    args.attr("agskip") = skip ? 1 : 0;

    const char* fail = "TryDownload agentboot failed(0x%x)";
    if (skip) {
        py::object img = slot_image(self, "imgidx_ag", fail);
        if (img.is_none()) return code("FileNotExistErr");
        dld.attr("DLDStatInit")(img);
        dld.attr("SetDLDSkip")(img);
        say(self, LogLevel::Info, "TryDownload agentboot skip");
        return 0;
    }

    call(self, "SetAgDownloadStatus", attr("AgNotDownloadStatus"));
    py::object img = slot_image(self, "imgidx_ag", fail);
    if (img.is_none()) return code("FileNotExistErr");
    py::object obm = attr("Image").attr("OBMIDENTIFIER");
    args.attr("imgid") = obm;
    int64_t ret = ready_image(self, args, img, true);
    if (ret != 0) return ret;
    dld.attr("DLDStatInit")(img);
    say(self, LogLevel::Info, pyfmt("TryDownload %s start", img.attr("bodypath")));
    ret = as_code(dld.attr("TryDownload")(args.attr("ser"), img, obm));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt("TryDownload failed(0x%x)", ret));
        return ret;
    }
    say(self, LogLevel::Info, "TryDownload agentboot success");
    call(self, "SetAgDownloadStatus", attr("AgDownloadStatus"));
    part(self, "tLineControl").attr("ConfigAgentBaud")(args);
    return 0;
}

int64_t sync_detect(py::object self, py::object args) {
    part(self, "tLineControl").attr("ConfigAgentBaud")(args);
    if (fp::pause_before_sync(detect_mode(args))) sleep(2);
    const int64_t ret = as_code(part(self, "tQRVMgr").attr("QRVSyncProcess")(args));
    if (ret == 0) {
        say(self, LogLevel::Info, "QRVSyncDetect: success");
        call(self, "SetAgDownloadStatus", attr("AgDownloadStatus"));
        return 0;
    }
    say(self, LogLevel::Error, pyfmt("QRVSyncDetect failed(0x%x)", ret));
    const int64_t result = lost_agent_code(self, ret);
    mark_agent_lost(self);
    return result;
}

// A recovery after a failed agent download ends the synchronisation
// detection of the agent image with its outcome, so that the image's record
// tells how the line got on: recovered, or failed with the download's code.
// Only a download that made the agent image the detection image is closed.
void end_recovery(const py::handle& self, bool recovered, int64_t download_code) {
    py::object img = attr("GetImgInfoByIdx")(attr("imgidx_ag"));
    if (img.is_none()) return;
    py::object dld = part(self, "tDLDMgr");
    py::object info = dld.attr("tReSyncInfo");
    if (as_code(info.attr("IsSyncDetMatch")(info.attr("step_sync_doing"), img)) == 0) return;
    if (recovered) {
        dld.attr("SetDLDSynDetSuc")(img);
    } else {
        dld.attr("SetDLDSynDetFail")(img, download_code);
    }
}

int64_t agent_or_sync(py::object self, py::object args, py::object selector) {
    if (selector.equal(py::int_(0))) return agent_with_fallback(self, args);
    part(self, "tDLDMgr").attr("SetDLDSynDetStepStart")();
    const int64_t ret = as_code(call(self, "QRVSyncDetect", args));
    if (ret != 0) close_port(self, args);
    return ret;
}

}  // namespace

int64_t agent_with_fallback(const py::handle& self, const py::handle& args) {
    part(self, "tDLDMgr").attr("SetDLDSynDetStepStart")();
    const int64_t ret = as_code(call(self, "DownloadAgent", args));
    if (ret == 0) return 0;
    say(self, LogLevel::Error, pyfmt("DownloadAgent failed(0x%x)", ret));
    const bool recovered =
        as_code(call(self, "GetQRVTryRecover", args)) != 0 && as_code(call(self, "QRVSyncDetect", args)) == 0;
    end_recovery(self, recovered, ret);
    if (recovered) return 0;
    close_port(self, args);
    return ret;
}

void define_agent(py::object& cls) {
    flashbind::method(cls, "DownloadAgent", &download_agent);
    flashbind::method(cls, "QRVSyncDetect", &sync_detect);
    flashbind::method(cls, "TryAgDldOrSync", &agent_or_sync);
}

}  // namespace flashop
}  // namespace velkor
