// Python face of the Download module: module state kept in the module's own
// attribute dict (read at each use), the frame records, the per-image
// download status records, synchronisation detection and the line's
// download manager.
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "dl_core.hpp"
#include "dl_protocol.hpp"
#include "dl_transfer.hpp"
#include "flashcore/crc.hpp"
#include "flashcore/hex.hpp"
#include "pybind/flashbind.hpp"
#include "pybind/runtime.hpp"
#include "pybind/pyport.hpp"
#include "pybind/tracestate.hpp"

namespace py = pybind11;
using flashcore::format;

namespace {

// Borrowed for the life of the process: the module itself and Sendral.
py::handle g_mod;
py::handle g_sendral;

// A user interrupt raised by any host call becomes dl::UserBreak inside the
// plain C++ layer and the original KeyboardInterrupt again on the way out.
template <typename F>
auto guarded(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) throw dl::UserBreak(std::current_exception());
        throw;
    }
}

class PyHost final : public dl::Host {
public:
    void log(const std::string& mod, flashcore::LogLevel lv, const std::string& text) override {
        guarded([&] { flashbind::log(g_mod.attr("tLogMgr"), mod, lv, text); });
    }
    void print(const std::string& text) override {
        guarded([&] { py::print(text); });
    }
    void sleep(double seconds) override {
        guarded([&] { flashbind::sleep_s(seconds); });
    }
    bool flag(dl::Flag f) override {
        return guarded([&] { return py::bool_(g_mod.attr(flashcore::trace_switch_name(f))).cast<bool>(); });
    }
    bool test_mode() override {
        return guarded([&] { return g_mod.attr("TestProtocol").equal(g_sendral.attr("TestProtocolMagic")); });
    }
    int64_t code(const char* name) override {
        return guarded([&] { return g_sendral.attr(name).cast<int64_t>(); });
    }
    void trace_time(const std::string& mod) override {
        guarded([&] {
            const auto stamp = flashbind::trace_stamp(g_mod, flag(dl::Flag::TraceTimeFlag),
                                                      flag(dl::Flag::TraceDeltaTimeFlag));
            if (stamp) log(mod, flashcore::LogLevel::Info, *stamp);
        });
    }
};

// The line's port as the download layer sees it: the shared port adapter,
// plus the framing selector the host keeps on the port object. Every call
// passes a user interrupt on as dl::UserBreak.
class PyLink final : public dl::Link {
public:
    explicit PyLink(py::object ser) : port_(std::move(ser)) {}
    int64_t step() override {
        return guarded([&] { return port_.object().attr("step").cast<int64_t>(); });
    }
    void set_step(int64_t step) override {
        guarded([&] { port_.object().attr("step") = step; });
    }
    void write(const dl::Bytes& data) override {
        guarded([&] { port_.write(data); });
    }
    dl::Bytes read(size_t n) override {
        return guarded([&] { return port_.read(n); });
    }
    size_t in_waiting() override {
        return guarded([&] { return port_.in_waiting(); });
    }
    void flush() override {
        guarded([&] { port_.flush(); });
    }
    void flush_input() override {
        guarded([&] { port_.flush_input(); });
    }
    std::optional<double> timeout() override {
        return guarded([&] { return port_.timeout(); });
    }
    void set_timeout(double seconds) override {
        guarded([&] { port_.set_timeout(seconds); });
    }
    std::unique_ptr<flashcore::Restorer> keep_timeout() override {
        return guarded([&] { return port_.keep_timeout(); });
    }

private:
    flashbind::PyPort port_;
};

py::object opt_bytes(const std::optional<dl::Bytes>& b) {
    if (!b) return py::none();
    return flashbind::to_bytes(*b);
}

std::optional<dl::Bytes> to_opt_bytes(const py::object& o) {
    if (o.is_none()) return std::nullopt;
    return flashbind::to_vec(o);
}

std::string parent_modname(const py::object& parent) {
    return py::str(parent.attr("ModName")).cast<std::string>();
}

// The bytes of a view as the download layer takes them.
dl::Span span(const flashbind::ByteView& v) { return dl::Span{v.data(), v.size()}; }

// ---- download status records and synchronisation detection ----

struct DLDStat {
    explicit DLDStat(py::object img)
        : imginfo(std::move(img)),
          bodysize(imginfo.attr("imghd").attr("imgbody").attr("imagesize").cast<int64_t>()),
          size(imginfo.attr("size").cast<int64_t>()),
          dldstate(g_sendral.attr("gdldidle").cast<int64_t>()) {}

    const py::object imginfo;
    const int64_t bodysize;
    const int64_t size;
    // Written by the line's command thread, read by host threads: each field
    // is one indivisible store.
    std::atomic<int64_t> dldstate;
    std::atomic<int64_t> dlderrval{0};
    std::atomic<int64_t> processize{0};
};

struct SyncDetInfo {
    static constexpr int64_t step_sync_none = 0;
    static constexpr int64_t step_sync_idle = 1;
    static constexpr int64_t step_sync_doing = 2;
    static constexpr int64_t step_sync_finish = 3;

    py::object SyncDetImg = py::none();
    int64_t SynDetEn = 0;
    int64_t SynDetStep = step_sync_idle;

    int64_t IsSyncDetMatch(int64_t step, const py::object& img) const {
        if (!img.is_none() && !img.is(SyncDetImg)) return 0;
        return (SynDetEn == 1 && SynDetStep == step) ? 1 : 0;
    }
};

using StatMap = std::map<std::string, std::shared_ptr<DLDStat>>;

int64_t sendral(const char* name) { return g_sendral.attr(name).cast<int64_t>(); }

std::string imgtype_of(const py::object& img) { return py::str(img.attr("imgtype")).cast<std::string>(); }

class DLDManage {
public:
    explicit DLDManage(py::object parent)
        : tLineParent(std::move(parent)),
          ModName(parent_modname(tLineParent)),
          stats_(std::make_shared<const StatMap>()),
          tReSyncInfo(std::make_shared<SyncDetInfo>()) {}

    py::object tLineParent;
    std::string ModName;

private:
    // The table is replaced as a whole, never changed in place, so a reader
    // always holds a complete one.
    std::shared_ptr<const StatMap> stats_;

public:
    std::shared_ptr<SyncDetInfo> tReSyncInfo;
    int64_t BootVagEst = 0;
    int64_t max_preamble_cnt = 16;

    void log(flashcore::LogLevel lv, const std::string& text) { host_.log(ModName, lv, text); }

    std::shared_ptr<const StatMap> stats() const { return std::atomic_load(&stats_); }

    void SetDLDPara(const py::object& args) {
        if (flashbind::has(args, "max_preamble_cnt")) max_preamble_cnt = args.attr("max_preamble_cnt").cast<int64_t>();
    }

    void DLDStatReset() { std::atomic_store(&stats_, std::make_shared<const StatMap>()); }

    void DLDStatInit(const py::object& img) {
        auto rec = std::make_shared<DLDStat>(img);
        auto next = std::make_shared<StatMap>(*stats());
        (*next)[imgtype_of(img)] = rec;
        std::atomic_store(&stats_, std::shared_ptr<const StatMap>(std::move(next)));
        SyncDetInfo& s = *tReSyncInfo;
        if (s.IsSyncDetMatch(SyncDetInfo::step_sync_idle, py::none())) {
            s.SyncDetImg = img;
            s.SynDetStep = SyncDetInfo::step_sync_doing;
        }
    }

    std::shared_ptr<DLDStat> GetDLDStat(const py::object& img) const {
        auto map = stats();
        auto it = map->find(imgtype_of(img));
        return it == map->end() ? nullptr : it->second;
    }

    // The record of `img`, or the mismatch line of `what` and nothing.
    std::shared_ptr<DLDStat> find(const py::object& img, const char* what) {
        auto rec = GetDLDStat(img);
        if (!rec) log(flashcore::LogLevel::Error, format("ImageInfo %s mismatch when %s ", imgtype_of(img).c_str(), what));
        return rec;
    }

    void set(const py::object& img, const char* what, int64_t state, std::optional<int64_t> err) {
        if (auto rec = find(img, what)) {
            rec->dldstate = state;
            if (err) rec->dlderrval = *err;
        }
    }

    void SetDLDState(const py::object& img, int64_t stat) { set(img, "SetDLDState", stat, std::nullopt); }
    void SetDLDStart(const py::object& img) { set(img, "SetDLDStart", sendral("gdldstart"), 0); }
    void SetDLDSuccess(const py::object& img) { set(img, "SetDLDSuccess", sendral("gdldsuccess"), 0); }
    void SetDLDIdle(const py::object& img) { set(img, "SetDLDIdle", sendral("gdldidle"), 0); }
    void SetDLDSkip(const py::object& img) { set(img, "SetDLDSkip", sendral("gdldskip"), 0); }

    void SetDLDFail(const py::object& img, int64_t err) {
        auto rec = find(img, "SetDLDFail");
        if (!rec) return;
        if (tReSyncInfo->IsSyncDetMatch(SyncDetInfo::step_sync_doing, img)) {
            SetDLDSynDeting(img);
            return;
        }
        rec->dldstate = sendral("gdldfail");
        rec->dlderrval = err;
        log(flashcore::LogLevel::Debug, format("ImageInfo %s SetDLDFail", imgtype_of(img).c_str()));
    }

    void SetDLDSynDetStepStart() {
        tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_idle;
        tReSyncInfo->SynDetEn = 1;
    }

    void SetDLDSynDetStepEnd() {
        tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_none;
        tReSyncInfo->SynDetEn = 0;
    }

    void SetDLDSynDeting(const py::object& img) {
        auto rec = find(img, "SetDLDSynDetingl");
        if (!rec) return;
        rec->dldstate = sendral("gdldfailsyning");
        rec->dlderrval = 0;
        log(flashcore::LogLevel::Debug, format("ImageInfo %s SetDLDSynDeting", imgtype_of(img).c_str()));
        tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_doing;
    }

    // Outcome of the synchronisation for the image under detection.
    void sync_outcome(const py::object& img, const char* what, const char* state, int64_t err) {
        auto rec = find(img, what);
        if (!rec) return;
        const std::string type = imgtype_of(img);
        if (!tReSyncInfo->IsSyncDetMatch(SyncDetInfo::step_sync_doing, img)) {
            log(flashcore::LogLevel::Warn, format("ImageInfo %s %s sync step not match", type.c_str(), what));
            return;
        }
        rec->dldstate = sendral(state);
        rec->dlderrval = err;
        tReSyncInfo->SynDetStep = SyncDetInfo::step_sync_finish;
        log(flashcore::LogLevel::Debug, format("ImageInfo %s %s", type.c_str(), what));
    }

    void SetDLDSynDetSuc(const py::object& img) { sync_outcome(img, "SetDLDSynDetSuc", "gdldfailsynsuc", 0); }
    void SetDLDSynDetFail(const py::object& img, int64_t err) {
        sync_outcome(img, "SetDLDSynDetFail", "gdldfailsynfail", err);
    }

    void SetDLDProcSize(const py::object& img, int64_t size) {
        if (auto rec = find(img, "SetDLDProcSize")) rec->processize = size;
    }

    int64_t GetDLDProcSize() const {
        int64_t sum = 0;
        for (const auto& kv : *stats()) {
            if (kv.first != "agentboot") sum += kv.second->processize;
        }
        return sum;
    }

    void UpdateBootVagEstPara() {
        const py::object mode = tLineParent.attr("GetDetectPara")();
        BootVagEst = (mode.equal(py::int_(1)) || mode.equal(py::int_(2))) ? 1 : 0;
    }

    void ShowDldImgPer(const py::object& img, const py::object& remain) {
        try {
            const py::object total = img.attr("GetTotalSize")();
            py::object done = total - remain;
            if (done < py::int_(0)) done = py::int_(0);
            const std::string name = py::module_::import("os.path").attr("basename")(img.attr("bodypath")).cast<std::string>();
            if (total > py::int_(0)) {
                const py::object pct = py::int_((done * py::int_(100)).attr("__truediv__")(total));
                log(flashcore::LogLevel::Info, format("{%s-percent files transferred   %lld%%}", name.c_str(), pct.cast<long long>()));
                log(flashcore::LogLevel::Info, "");
            }
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_KeyboardInterrupt)) throw;
        } catch (const py::cast_error&) {
        }
    }

    int64_t MsgProcess(const py::object& ser, dl::Cmd& cmd, dl::Rsp& rsp, dl::Info& info) {
        PyLink link(ser);
        return dl::MsgProcess(host_, ModName, link, cmd, rsp, info);
    }

    dl::Transfer transfer() { return dl::Transfer(host_, ModName, max_preamble_cnt); }

    int64_t DLDIdleProcess(const py::object& ser) {
        PyLink link(ser);
        return transfer().DLDIdleProcess(link);
    }
    int64_t DetectTrySync(const py::object& ser) {
        PyLink link(ser);
        return transfer().DetectTrySync(link);
    }
    int64_t DLDPreSync(const py::object& ser) {
        PyLink link(ser);
        return transfer().DLDPreSync(link);
    }
    int64_t DLDEstablishProcess(const py::object& ser, const py::object& data, uint32_t image_id) {
        PyLink link(ser);
        const flashbind::ByteView bytes(data);
        return transfer().DLDEstablishProcess(link, span(bytes), image_id);
    }
    int64_t DLDEstablishExceptProcess(const py::object& ser) {
        PyLink link(ser);
        return transfer().DLDEstablishExceptProcess(link);
    }
    int64_t Download(const py::object& ser, const py::object& data, uint32_t image_id) {
        PyLink link(ser);
        const flashbind::ByteView bytes(data);
        return transfer().Download(link, span(bytes), image_id);
    }
    int64_t DownloadVagueEst(const py::object& ser, const py::object& data, uint32_t image_id) {
        PyLink link(ser);
        const flashbind::ByteView bytes(data);
        return transfer().DownloadVagueEst(link, span(bytes), image_id);
    }
    int64_t TryDownload(const py::object& ser, const py::object& img, const py::object&);
    int64_t TryDownloadForm(const py::object& ser, const py::object& img, uint32_t image_id);

private:
    PyHost host_;
};

// An image record and its status record on the line, for the image flows.
class PyFlowImage final : public dl::FlowImage {
public:
    PyFlowImage(DLDManage& mgr, py::object img) : mgr_(mgr), img_(std::move(img)) {}
    int64_t size() override { return img_.attr("size").cast<int64_t>(); }
    int64_t hdsize() override { return img_.attr("imghd").attr("lenth")().cast<int64_t>(); }
    dl::Span data() override {
        data_.emplace(img_.attr("data"));  // the image's bytes cross once, in place
        return span(*data_);
    }
    void set_start() override { mgr_.SetDLDStart(img_); }
    void set_fail(int64_t err) override { mgr_.SetDLDFail(img_, err); }
    void set_proc_size(int64_t n) override { mgr_.SetDLDProcSize(img_, n); }
    void set_success() override { mgr_.SetDLDSuccess(img_); }
    int64_t boot_vague_estimate() override {
        mgr_.UpdateBootVagEstPara();
        return mgr_.BootVagEst;
    }
    void show_progress(int64_t remain) override { mgr_.ShowDldImgPer(img_, py::int_(remain)); }

private:
    DLDManage& mgr_;
    py::object img_;
    std::optional<flashbind::ByteView> data_;
};

int64_t DLDManage::TryDownload(const py::object& ser, const py::object& img, const py::object&) {
    PyLink link(ser);
    PyFlowImage flow(*this, img);
    return transfer().TryDownload(link, flow);
}

int64_t DLDManage::TryDownloadForm(const py::object& ser, const py::object& img, uint32_t image_id) {
    PyLink link(ser);
    PyFlowImage flow(*this, img);
    return transfer().TryDownloadForm(link, flow, image_id);
}

template <typename T>
void init_record(T& rec, const py::object& parent) {
    rec.ModName = parent_modname(parent);
}

}  // namespace

PYBIND11_MODULE(Download, m) {
    m.doc() = "Boot-ROM download protocol, download status and the line's download manager";
    g_mod = m;
    g_mod.inc_ref();

    // Outside modules.
    g_sendral = flashbind::platform_module("Sendral").release();
    m.attr("Sendral") = g_sendral;
    m.attr("LogMgr") = flashbind::platform_module("Travim").attr("LogMgr");

    // Trace switches, test key, time base.
    flashbind::install_trace_state(m);

    // Frame constants, identifiers, own error code, command codes.
    m.attr("RspFixLen") = dl::kRspFixLen;
    m.attr("RspCrcLen") = dl::kRspCrcLen;
    m.attr("MaxRspDataLen") = dl::kMaxRspDataLen;
    m.attr("NACK") = dl::kNack;
    m.attr("CIDV") = dl::kCIDV;
    m.attr("NCIDV") = dl::kNCIDV;
    m.attr("QRVCIDV") = dl::kQRVCIDV;
    m.attr("QRVNCIDV") = dl::kQRVNCIDV;
    m.attr("TIMIDENTIFIER") = dl::kTIMIDENTIFIER;
    m.attr("OBMIDENTIFIER") = dl::kOBMIDENTIFIER;
    m.attr("DKBIDENTIFIER") = dl::kDKBIDENTIFIER;
    m.attr("PreambleNoRspErr") = dl::kPreambleNoRspErr;
    m.attr("GetVersionCmd") = dl::kGetVersionCmd;
    m.attr("SelImageCmd") = dl::kSelImageCmd;
    m.attr("VerifyImageCmd") = dl::kVerifyImageCmd;
    m.attr("DataHeadCmd") = dl::kDataHeadCmd;
    m.attr("DownloadDataCmd") = dl::kDownloadDataCmd;
    m.attr("DoneCmd") = dl::kDoneCmd;
    m.attr("DisconnectCmd") = dl::kDisconnectCmd;

    m.attr("tLogMgr") = m.attr("LogMgr")();
    m.attr("ModName") = "";

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const dl::UserBreak& b) {
            std::rethrow_exception(b.original);  // the host's own KeyboardInterrupt
        }
    });

    m.def("IsGlobalReset", [](const std::string& mod, const py::object& data) {
        // Anything that is not bytes-like is no marker.
        if (!PyObject_CheckBuffer(data.ptr())) return 0;
        PyHost h;
        return dl::is_global_reset(h, mod, flashbind::to_vec(data));
    }, py::arg("ModName"), py::arg("Data"));

    m.def("SetTraceInfo", [](const py::object& args) { flashbind::set_trace_info(g_mod, args); }, py::arg("args"));

    m.def("TraceTime", [](const std::string& mod) {
        PyHost h;
        dl::trace_time(h, mod);
    }, py::arg("ModName"));

    // The render form is fixed now, by the switch's value at load.
    dl::set_trans_form(py::bool_(m.attr("TraceCfgRawData")).cast<bool>());
    m.def("trans", [](const py::object& s) { return dl::trans(flashbind::to_vec(s)); }, py::arg("s"));

    m.def("trace", [](const std::string& mod, const std::string& msg) {
        PyHost h;
        dl::trace(h, mod, msg);
    }, py::arg("ModName"), py::arg("msg"));

    m.def("crc8", [](const py::object& data) { return flashcore::crc8(flashbind::to_vec(data)); }, py::arg("data"));

    m.def("CalLenWithCrc8", [](const py::int_& len) {
        return flashcore::len_with_crc8(py::object(len & py::int_(0xFFFFFF)).cast<uint64_t>());
    }, py::arg("Len"));

    py::class_<dl::Cmd>(m, "ProtocolCmd")
        .def(py::init([](const py::object& parent) {
            auto c = std::make_unique<dl::Cmd>();
            init_record(*c, parent);
            return c;
        }), py::arg("parent"))
        .def_readwrite("ModName", &dl::Cmd::ModName)
        .def_readwrite("Command", &dl::Cmd::Command)
        .def_readwrite("Sequence", &dl::Cmd::Sequence)
        .def_readwrite("CID", &dl::Cmd::CID)
        .def_readwrite("NCID", &dl::Cmd::NCID)
        .def_readwrite("Lenth", &dl::Cmd::Lenth)
        .def_property("Data",
            [](const dl::Cmd& c) -> py::object {
                if (!c.has_data()) return py::none();
                return py::bytes(reinterpret_cast<const char*>(c.data_ptr()), c.data_len());
            },
            [](dl::Cmd& c, const py::object& v) {
                if (v.is_none()) c.clear_data();
                else c.set_data(flashbind::to_vec(v));
            })
        .def_readwrite("FCS", &dl::Cmd::FCS)
        .def_readwrite("step", &dl::Cmd::step)
        .def_readwrite("ErrCount", &dl::Cmd::ErrCount)
        .def("Reset", &dl::Cmd::Reset)
        .def("CmdBytes", [](dl::Cmd& c, const py::object& ser) {
            PyHost h;
            PyLink link(ser);
            return flashbind::to_bytes(c.CmdBytes(link.step(), h));
        }, py::arg("ser"))
        .def("CmdBytesFix", [](const dl::Cmd& c) { return flashbind::to_bytes(c.CmdBytesFix()); })
        .def("CalCrcWithOutCrc8", [](const dl::Cmd&, const py::object& msg) {
            return dl::CalCrcWithOutCrc8(flashbind::to_vec(msg));
        }, py::arg("msgbytes"))
        .def("UpdateSequece", &dl::Cmd::UpdateSequece, py::arg("Info"))
        .def("Send", [](dl::Cmd& c, const py::object& ser) {
            PyHost h;
            PyLink link(ser);
            c.Send(link, h);
        }, py::arg("ser"))
        .def("SendCmdDelay", [](dl::Cmd& c, const py::object& ser) {
            PyHost h;
            PyLink link(ser);
            c.SendCmdDelay(link, h);
        }, py::arg("ser"))
        .def("Dump", [](dl::Cmd& c, const py::object& ser) {
            PyHost h;
            PyLink link(ser);
            c.Dump(link, h);
        }, py::arg("ser"))
        .def("DumpFix", [](dl::Cmd& c) {
            PyHost h;
            c.DumpFix(h);
        })
        .def("TestAbnormalCase", [](dl::Cmd& c, const py::object& msg) {
            PyHost h;
            return flashbind::to_bytes(c.TestAbnormalCase(flashbind::to_vec(msg), h));
        }, py::arg("msgbytes"))
        .def("TestAbnormalFCS", [](dl::Cmd& c, uint32_t fcs) {
            PyHost h;
            return c.TestAbnormalFCS(fcs, h);
        }, py::arg("FCS"))
        .def("TestAbnormalDirtyData", [](const dl::Cmd&, const py::object& msg) { return msg; }, py::arg("msgbytes"));

    py::class_<dl::Rsp>(m, "ProtocolRsp")
        .def(py::init([](const py::object& parent) {
            auto r = std::make_unique<dl::Rsp>();
            init_record(*r, parent);
            return r;
        }), py::arg("parent"))
        .def_readwrite("ModName", &dl::Rsp::ModName)
        .def_readwrite("Command", &dl::Rsp::Command)
        .def_readwrite("Sequence", &dl::Rsp::Sequence)
        .def_readwrite("CID", &dl::Rsp::CID)
        .def_readwrite("NCID", &dl::Rsp::NCID)
        .def_readwrite("Status", &dl::Rsp::Status)
        .def_readwrite("Lenth", &dl::Rsp::Lenth)
        .def_property("Data", [](const dl::Rsp& r) { return opt_bytes(r.Data); },
                      [](dl::Rsp& r, const py::object& v) { r.Data = to_opt_bytes(v); })
        .def_readwrite("FCS", &dl::Rsp::FCS)
        .def_readwrite("step", &dl::Rsp::step)
        .def_readwrite("readfixlen", &dl::Rsp::readfixlen)
        .def("Reset", &dl::Rsp::Reset)
        .def("UnpackFix", [](dl::Rsp& r, const py::object& b) { r.UnpackFix(flashbind::to_vec(b)); }, py::arg("MsgFix"))
        .def("UnpackData", [](dl::Rsp& r, const py::object& b) { r.UnpackData(flashbind::to_vec(b)); }, py::arg("MsgData"))
        .def("UnpackFCS", [](dl::Rsp& r, const py::object& b) { r.UnpackFCS(flashbind::to_vec(b)); }, py::arg("FCSData"))
        .def("RspBytes", [](const dl::Rsp& r) { return flashbind::to_bytes(r.RspBytes()); })
        .def("RecvRsp", [](dl::Rsp& r, const py::object& ser, const py::object&) {
            PyHost h;
            PyLink link(ser);
            return r.RecvRsp(link, h);
        }, py::arg("ser"), py::arg("Cmd") = py::none())
        .def("CheckCrc", [](const dl::Rsp& r, const py::object&) {
            PyHost h;
            return r.CheckCrc(h);
        }, py::arg("Cmd") = py::none())
        .def("CheckRsp", [](dl::Rsp& r, const dl::Cmd& c) {
            PyHost h;
            return r.CheckRsp(c, h);
        }, py::arg("Cmd"))
        .def("CheckDoneCmdRsp", [](const dl::Rsp& r, const py::object&) {
            PyHost h;
            return r.CheckDoneCmdRsp(h);
        }, py::arg("Cmd") = py::none())
        .def("Dump", [](dl::Rsp& r) {
            PyHost h;
            r.Dump(h);
        });

    py::class_<dl::Info>(m, "ProtocolInfo")
        .def(py::init([](const py::object& parent) {
            auto i = std::make_unique<dl::Info>();
            init_record(*i, parent);
            return i;
        }), py::arg("parent"))
        .def_readwrite("ModName", &dl::Info::ModName)
        .def_readwrite("Stat", &dl::Info::Stat)
        .def_readwrite("BufferLen", &dl::Info::BufferLen)
        .def_readwrite("CurImageId", &dl::Info::CurImageId)
        .def_readwrite("CurLen", &dl::Info::CurLen)
        .def_readwrite("CurOtherCmdSequence", &dl::Info::CurOtherCmdSequence)
        .def_readwrite("CurDownCmdSequence", &dl::Info::CurDownCmdSequence)
        .def_readwrite("AllSize", &dl::Info::AllSize)
        .def_readwrite("Remain", &dl::Info::Remain)
        .def_property("Version", [](const dl::Info& i) { return opt_bytes(i.Version); },
                      [](dl::Info& i, const py::object& v) { i.Version = to_opt_bytes(v); })
        .def("Reset", &dl::Info::Reset)
        .def("UpdateSize", &dl::Info::UpdateSize, py::arg("Size"))
        .def("UpdateRemain", &dl::Info::UpdateRemain, py::arg("Cmd"))
        .def("GetRemain", &dl::Info::GetRemain)
        .def("Dump", [](const dl::Info& i) {
            PyHost h;
            i.Dump(h);
        });

    m.def("DumpAll", [](const std::string& mod, const py::object& ser, dl::Cmd& c, dl::Rsp& r, const dl::Info& i) {
        PyHost h;
        PyLink link(ser);
        dl::DumpAll(h, mod, link, c, r, i);
    }, py::arg("ModName"), py::arg("ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));

    py::class_<DLDStat, std::shared_ptr<DLDStat>>(m, "DLDStat")
        .def(py::init<py::object>(), py::arg("imginfo"))
        .def_readonly("imginfo", &DLDStat::imginfo)
        .def_property("dldstate", [](const DLDStat& s) { return s.dldstate.load(); },
                      [](DLDStat& s, int64_t v) { s.dldstate = v; })
        .def_property("dlderrval", [](const DLDStat& s) { return s.dlderrval.load(); },
                      [](DLDStat& s, int64_t v) { s.dlderrval = v; })
        .def_property("processize", [](const DLDStat& s) { return s.processize.load(); },
                      [](DLDStat& s, int64_t v) { s.processize = v; })
        .def_readonly("bodysize", &DLDStat::bodysize)
        .def_readonly("size", &DLDStat::size);

    py::class_<SyncDetInfo, std::shared_ptr<SyncDetInfo>>(m, "SyncDetInfo")
        .def(py::init<>())
        .def_readonly_static("step_sync_none", &SyncDetInfo::step_sync_none)
        .def_readonly_static("step_sync_idle", &SyncDetInfo::step_sync_idle)
        .def_readonly_static("step_sync_doing", &SyncDetInfo::step_sync_doing)
        .def_readonly_static("step_sync_finish", &SyncDetInfo::step_sync_finish)
        .def_readwrite("SyncDetImg", &SyncDetInfo::SyncDetImg)
        .def_readwrite("SynDetEn", &SyncDetInfo::SynDetEn)
        .def_readwrite("SynDetStep", &SyncDetInfo::SynDetStep)
        .def("SetSyncDetImg", [](SyncDetInfo& s, const py::object& img) { s.SyncDetImg = img; }, py::arg("imginfo"))
        .def("SetSyncDetStep", [](SyncDetInfo& s, int64_t step) {
            s.SynDetStep = step;
            return 0;
        }, py::arg("step"))
        .def("SetSyncDetEn", [](SyncDetInfo& s) {
            s.SynDetEn = 1;
            return 0;
        })
        .def("SetSyncDetDis", [](SyncDetInfo& s) {
            s.SynDetEn = 0;
            return 0;
        })
        .def("IsSyncDetMatch", &SyncDetInfo::IsSyncDetMatch, py::arg("step"), py::arg("imginfo") = py::none());

    py::class_<DLDManage>(m, "DLDManage")
        .def(py::init<py::object>(), py::arg("parent"))
        .def_readonly("tLineParent", &DLDManage::tLineParent)
        .def_readwrite("ModName", &DLDManage::ModName)
        .def_property_readonly("DLDStatDict", [](const DLDManage& d) {
            py::dict out;
            for (const auto& kv : *d.stats()) out[py::str(kv.first)] = py::cast(kv.second);
            return out;
        })
        .def_readonly("tReSyncInfo", &DLDManage::tReSyncInfo)
        .def_readwrite("BootVagEst", &DLDManage::BootVagEst)
        .def_readwrite("max_preamble_cnt", &DLDManage::max_preamble_cnt)
        .def("SetDLDPara", &DLDManage::SetDLDPara, py::arg("args"))
        .def("DLDStatReset", &DLDManage::DLDStatReset)
        .def("DLDStatInit", &DLDManage::DLDStatInit, py::arg("imginfo"))
        .def("GetDLDStat", &DLDManage::GetDLDStat, py::arg("imginfo"))
        .def("SetDLDState", &DLDManage::SetDLDState, py::arg("imginfo"), py::arg("stat"))
        .def("SetDLDStart", &DLDManage::SetDLDStart, py::arg("imginfo"))
        .def("SetDLDSuccess", &DLDManage::SetDLDSuccess, py::arg("imginfo"))
        .def("SetDLDFail", &DLDManage::SetDLDFail, py::arg("imginfo"), py::arg("err"))
        .def("SetDLDIdle", &DLDManage::SetDLDIdle, py::arg("imginfo"))
        .def("SetDLDSkip", &DLDManage::SetDLDSkip, py::arg("imginfo"))
        .def("SetDLDSynDetStepStart", &DLDManage::SetDLDSynDetStepStart)
        .def("SetDLDSynDetStepEnd", &DLDManage::SetDLDSynDetStepEnd)
        .def("SetDLDSynDeting", &DLDManage::SetDLDSynDeting, py::arg("imginfo"))
        .def("SetDLDSynDetSuc", &DLDManage::SetDLDSynDetSuc, py::arg("imginfo"))
        .def("SetDLDSynDetFail", &DLDManage::SetDLDSynDetFail, py::arg("imginfo"), py::arg("err"))
        .def("SetDLDProcSize", &DLDManage::SetDLDProcSize, py::arg("imginfo"), py::arg("processize"))
        .def("GetDLDProcSize", &DLDManage::GetDLDProcSize)
        .def("UpdateBootVagEstPara", &DLDManage::UpdateBootVagEstPara)
        .def("GetBootVagEstPara", [](const DLDManage& d) { return d.BootVagEst; })
        .def("ShowDldImgPer", &DLDManage::ShowDldImgPer, py::arg("imginfo"), py::arg("RemainLen"))
        .def("MsgProcess", &DLDManage::MsgProcess, py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
        .def("DLDPreSync", &DLDManage::DLDPreSync, py::arg("ser"))
        .def("DLDIdleProcess", &DLDManage::DLDIdleProcess, py::arg("ser"))
        .def("DLDEstablishProcess", &DLDManage::DLDEstablishProcess, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
        .def("DLDEstablishExceptProcess", [](DLDManage& d, const py::object& ser, const py::object&, const py::object&) {
            return d.DLDEstablishExceptProcess(ser);
        }, py::arg("ser"), py::arg("Data") = py::none(), py::arg("ImageId") = py::none())
        .def("DetectTrySync", &DLDManage::DetectTrySync, py::arg("ser"))
        .def("Download", &DLDManage::Download, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
        .def("DownloadVagueEst", &DLDManage::DownloadVagueEst, py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
        .def("TryDownload", &DLDManage::TryDownload, py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = py::none())
        .def("TryDownloadForm", &DLDManage::TryDownloadForm, py::arg("ser"), py::arg("imginfo"), py::arg("imageid"));
}
