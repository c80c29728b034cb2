// Agent download, synchronisation and recovery of a line: the agent goes to
// the chip's RAM through the boot ROM, the port moves to the agent baud rate
// and the agent is synchronised by preamble; after a failed download the line
// may fall back on an agent that still runs.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

using namespace names;

int64_t lost_agent_code(const py::handle& self, int64_t ret) {
    if (!equals_const(call(self, FlashOperation::GetAgDownloadStatus), Velkor::AgDownloadStatus)) return ret;
    say(self, LogLevel::Warn, "Agentboot connection break");
    return code(Sendral::AgentBootSyncErr);
}

void mark_agent_lost(const py::handle& self) {
    call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgNotDownloadStatus));
    part(self, FlashOperation::tLineControl).attr(LineControl::SetBoardStatus)(attr(Velkor::BoardStatusNotReset));
}

namespace {

int64_t download_agent(py::object self, py::object args) {
    py::object dld = part(self, FlashOperation::tDLDMgr);
    dld.attr(DLDManage::SetDLDPara)(args);
    const bool running = equals_const(call(self, FlashOperation::GetAgDownloadStatus), Velkor::AgDownloadStatus);
    if (running) say(self, LogLevel::Info, "agentboot is downloaded already");
    const bool skipconnect = !running && as_code(call(self, FlashOperation::GetCliSkipConnect, args)) == 1;
    const bool skip = fp::agent_skip(running, skipconnect);
    args.attr(Args::agskip) = skip ? 1 : 0;

    const char* fail = "TryDownload agentboot failed(0x%x)";
    if (skip) {
        py::object img = slot_image(self, Velkor::imgidx_ag, fail);
        if (img.is_none()) return code(Sendral::FileNotExistErr);
        dld.attr(DLDManage::DLDStatInit)(img);
        dld.attr(DLDManage::SetDLDSkip)(img);
        say(self, LogLevel::Info, "TryDownload agentboot skip");
        return 0;
    }

    call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgNotDownloadStatus));
    py::object img = slot_image(self, Velkor::imgidx_ag, fail);
    if (img.is_none()) return code(Sendral::FileNotExistErr);
    py::object obm = attr(Velkor::Image).attr(Image::OBMIDENTIFIER);
    args.attr(Args::imgid) = obm;
    int64_t ret = ready_image(self, args, img, true);
    if (ret != 0) return ret;
    dld.attr(DLDManage::DLDStatInit)(img);
    say(self, LogLevel::Info, pyfmt("TryDownload %s start", img.attr(ImageInfo::bodypath)));
    ret = as_code(dld.attr(DLDManage::TryDownload)(args.attr(Args::ser), img, obm));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt("TryDownload failed(0x%x)", ret));
        return ret;
    }
    say(self, LogLevel::Info, "TryDownload agentboot success");
    call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgDownloadStatus));
    part(self, FlashOperation::tLineControl).attr(LineControl::ConfigAgentBaud)(args);
    return 0;
}

int64_t sync_detect(py::object self, py::object args) {
    part(self, FlashOperation::tLineControl).attr(LineControl::ConfigAgentBaud)(args);
    if (fp::pause_before_sync(detect_mode(args))) sleep(2);
    const int64_t ret = as_code(part(self, FlashOperation::tQRVMgr).attr(QRVManage::QRVSyncProcess)(args));
    if (ret == 0) {
        say(self, LogLevel::Info, "QRVSyncDetect: success");
        call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgDownloadStatus));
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
    py::object img = attr(Velkor::GetImgInfoByIdx)(attr(Velkor::imgidx_ag));
    if (img.is_none()) return;
    py::object dld = part(self, FlashOperation::tDLDMgr);
    py::object info = dld.attr(DLDManage::tReSyncInfo);
    if (as_code(info.attr(DLDManage::IsSyncDetMatch)(info.attr(DLDManage::step_sync_doing), img)) == 0) return;
    if (recovered) {
        dld.attr(DLDManage::SetDLDSynDetSuc)(img);
    } else {
        dld.attr(DLDManage::SetDLDSynDetFail)(img, download_code);
    }
}

int64_t agent_or_sync(py::object self, py::object args, py::object selector) {
    if (selector.equal(py::int_(0))) return agent_with_fallback(self, args);
    part(self, FlashOperation::tDLDMgr).attr(DLDManage::SetDLDSynDetStepStart)();
    const int64_t ret = as_code(call(self, FlashOperation::QRVSyncDetect, args));
    if (ret != 0) close_port(self, args);
    return ret;
}

}  // namespace

int64_t agent_with_fallback(const py::handle& self, const py::handle& args) {
    part(self, FlashOperation::tDLDMgr).attr(DLDManage::SetDLDSynDetStepStart)();
    const int64_t ret = as_code(call(self, FlashOperation::DownloadAgent, args));
    if (ret == 0) return 0;
    say(self, LogLevel::Error, pyfmt("DownloadAgent failed(0x%x)", ret));
    const bool recovered = as_code(call(self, FlashOperation::GetQRVTryRecover, args)) != 0 &&
                           as_code(call(self, FlashOperation::QRVSyncDetect, args)) == 0;
    end_recovery(self, recovered, ret);
    if (recovered) return 0;
    close_port(self, args);
    return ret;
}

void define_agent(py::object& cls) {
    flashbind::method(cls, FlashOperation::DownloadAgent, &download_agent);
    flashbind::method(cls, FlashOperation::QRVSyncDetect, &sync_detect);
    flashbind::method(cls, FlashOperation::TryAgDldOrSync, &agent_or_sync);
}

}  // namespace flashop
}  // namespace velkor
