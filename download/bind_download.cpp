// Python face of the Download module: the frame records, the per-image
// download status records, the synchronisation detection and the line's
// download manager. The module's state (trace switches, test key, time base)
// lives in its own attribute dict and is read at each use; so are the codes
// of the constants module.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dl_core.hpp"
#include "dl_manage.hpp"
#include "dl_protocol.hpp"
#include "dl_transfer.hpp"
#include "flashcore/crc.hpp"
#include "pybind/toolkit.hpp"

namespace py = pybind11;

namespace {

// The module's host, made while the module starts.
flashbind::PyHost* g_host = nullptr;

flashbind::PyHost& host() { return *g_host; }

// The line's port as the download layer sees it: the shared port adapter,
// plus the framing selector the host keeps on the port object.
class PyLink final : public flashbind::PyPortOf<dl::Link> {
public:
    using PyPortOf::PyPortOf;
    int64_t step() override {
        return flashbind::host_call([&] { return object().attr("step").cast<int64_t>(); });
    }
    void set_step(int64_t step) override {
        flashbind::host_call([&] { object().attr("step") = step; });
    }
};

std::string parent_modname(const py::object& parent) {
    return py::str(parent.attr("ModName")).cast<std::string>();
}

template <typename T>
void init_record(T& rec, const py::object& parent) {
    rec.ModName = parent_modname(parent);
}

// The bytes of a view as the download layer takes them.
dl::Span span(const flashbind::ByteView& v) { return dl::Span{v.data(), v.size()}; }

// ---- download status records and synchronisation detection ----

// An image record as the status table knows it: its type, and the record
// itself as its handle.
dl::ImageKey key_of(const py::object& img) {
    return dl::ImageKey{py::str(img.attr("imgtype")).cast<std::string>(), img.ptr()};
}

struct PyDLDStat final : dl::DLDStat {
    explicit PyDLDStat(py::object img)
        : dl::DLDStat(img.attr("imghd").attr("imgbody").attr("imagesize").cast<int64_t>(),
                      img.attr("size").cast<int64_t>(), host().code("gdldidle")),
          imginfo(std::move(img)) {}
    const py::object imginfo;
};

class PySyncDetInfo final : public dl::SyncDetInfo {
public:
    py::object SyncDetImg = py::none();

    void set_image(const void* img) override {
        SyncDetImg = py::reinterpret_borrow<py::object>(static_cast<PyObject*>(const_cast<void*>(img)));
    }
    bool is_image(const void* img) const override { return SyncDetImg.ptr() == img; }
};

// The download manager of one line, as the host sees it.
struct DLDManage {
    explicit DLDManage(py::object parent)
        : tLineParent(std::move(parent)),
          core(host(), parent_modname(tLineParent), std::make_shared<PySyncDetInfo>()) {}

    py::object tLineParent;
    dl::Manager core;
};

// An image record and its status record on the line, for the image flows.
class PyFlowImage final : public dl::FlowImage {
public:
    PyFlowImage(DLDManage& mgr, py::object img) : mgr_(mgr), img_(std::move(img)), key_(key_of(img_)) {}
    int64_t size() override { return img_.attr("size").cast<int64_t>(); }
    int64_t hdsize() override { return img_.attr("imghd").attr("lenth")().cast<int64_t>(); }
    dl::Span data() override {
        data_.emplace(img_.attr("data"));  // the image's bytes cross once, in place
        return span(*data_);
    }
    void set_start() override { mgr_.core.SetDLDStart(key_); }
    void set_fail(int64_t err) override { mgr_.core.SetDLDFail(key_, err); }
    void set_proc_size(int64_t n) override { mgr_.core.SetDLDProcSize(key_, n); }
    void set_success() override { mgr_.core.SetDLDSuccess(key_); }
    int64_t boot_vague_estimate() override {
        mgr_.core.BootVagEst = flashbind::detect_mode_vague(mgr_.tLineParent) ? 1 : 0;
        return mgr_.core.BootVagEst;
    }
    void show_progress(int64_t remain) override { show_dld_img_per(mgr_, img_, py::int_(remain)); }

    // The progress lines of `img`; an image that cannot tell its size or
    // name shows none.
    static void show_dld_img_per(DLDManage& mgr, const py::object& img, const py::object& remain) {
        int64_t total = 0, left = 0;
        std::string name;
        try {
            total = flashbind::to_int64(img.attr("GetTotalSize")());
            left = flashbind::to_int64(remain);
            name = py::module_::import("os.path").attr("basename")(img.attr("bodypath")).cast<std::string>();
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_KeyboardInterrupt)) throw;
            return;
        } catch (const py::cast_error&) {
            return;
        }
        mgr.core.ShowDldImgPer(name, total, left);
    }

private:
    DLDManage& mgr_;
    py::object img_;
    dl::ImageKey key_;
    std::optional<flashbind::ByteView> data_;
};

// A transfer entry of the manager over a port, and one that also sends
// bytes, held in place for the call.
template <typename Entry>
auto port_entry(Entry entry) {
    return [entry](DLDManage& d, const py::object& ser) {
        PyLink link(ser);
        dl::Transfer t = d.core.transfer();
        return (t.*entry)(link);
    };
}

template <typename Entry>
auto bytes_entry(Entry entry) {
    return [entry](DLDManage& d, const py::object& ser, const py::object& data, uint32_t image_id) {
        PyLink link(ser);
        const flashbind::ByteView bytes(data);
        dl::Transfer t = d.core.transfer();
        return (t.*entry)(link, span(bytes), image_id);
    };
}

}  // namespace

PYBIND11_MODULE(Download, m) {
    m.doc() = "Boot-ROM download protocol, download status and the line's download manager";
    flashbind::register_translators();

    // Outside modules.
    m.attr("Sendral") = flashbind::platform_module("Sendral");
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
    g_host = &flashbind::PyHost::make(m);

    m.def("IsGlobalReset", [](const std::string& mod, const py::object& data) {
        // Anything that is not bytes-like is no marker.
        if (!PyObject_CheckBuffer(data.ptr())) return 0;
        return dl::is_global_reset(host(), mod, flashbind::to_vec(data));
    }, py::arg("ModName"), py::arg("Data"));

    m.def("SetTraceInfo", [](const py::object& args) { flashbind::set_trace_info(host().module(), args); }, py::arg("args"));

    m.def("TraceTime", [](const std::string& mod) {
        dl::trace_time(host(), mod);
    }, py::arg("ModName"));

    // The render form is fixed now, by the switch's value at load.
    dl::set_trans_form(py::bool_(m.attr("TraceCfgRawData")).cast<bool>());
    m.def("trans", [](const py::object& s) { return dl::trans(flashbind::to_vec(s)); }, py::arg("s"));

    m.def("trace", [](const std::string& mod, const std::string& msg) {
        dl::trace(host(), mod, msg);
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
            PyLink link(ser);
            return flashbind::to_bytes(c.CmdBytes(link.step(), host()));
        }, py::arg("ser"))
        .def("CmdBytesFix", [](const dl::Cmd& c) { return flashbind::to_bytes(c.CmdBytesFix()); })
        .def("CalCrcWithOutCrc8", [](const dl::Cmd&, const py::object& msg) {
            return dl::CalCrcWithOutCrc8(flashbind::to_vec(msg));
        }, py::arg("msgbytes"))
        .def("UpdateSequece", &dl::Cmd::UpdateSequece, py::arg("Info"))
        .def("Send", [](dl::Cmd& c, const py::object& ser) {
            PyLink link(ser);
            c.Send(link, host());
        }, py::arg("ser"))
        .def("SendCmdDelay", [](dl::Cmd& c, const py::object& ser) {
            PyLink link(ser);
            c.SendCmdDelay(link, host());
        }, py::arg("ser"))
        .def("Dump", [](dl::Cmd& c, const py::object& ser) {
            PyLink link(ser);
            c.Dump(link, host());
        }, py::arg("ser"))
        .def("DumpFix", [](dl::Cmd& c) {
            c.DumpFix(host());
        })
        .def("TestAbnormalCase", [](dl::Cmd& c, const py::object& msg) {
            return flashbind::to_bytes(c.TestAbnormalCase(flashbind::to_vec(msg), host()));
        }, py::arg("msgbytes"))
        .def("TestAbnormalFCS", [](dl::Cmd& c, uint32_t fcs) {
            return c.TestAbnormalFCS(fcs, host());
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
        .def_property("Data", [](const dl::Rsp& r) { return flashbind::opt_bytes(r.Data); },
                      [](dl::Rsp& r, const py::object& v) { r.Data = flashbind::opt_vec(v); })
        .def_readwrite("FCS", &dl::Rsp::FCS)
        .def_readwrite("step", &dl::Rsp::step)
        .def_readwrite("readfixlen", &dl::Rsp::readfixlen)
        .def("Reset", &dl::Rsp::Reset)
        .def("UnpackFix", [](dl::Rsp& r, const py::object& b) { r.UnpackFix(flashbind::to_vec(b)); }, py::arg("MsgFix"))
        .def("UnpackData", [](dl::Rsp& r, const py::object& b) { r.UnpackData(flashbind::to_vec(b)); }, py::arg("MsgData"))
        .def("UnpackFCS", [](dl::Rsp& r, const py::object& b) { r.UnpackFCS(flashbind::to_vec(b)); }, py::arg("FCSData"))
        .def("RspBytes", [](const dl::Rsp& r) { return flashbind::to_bytes(r.RspBytes()); })
        .def("RecvRsp", [](dl::Rsp& r, const py::object& ser, const py::object&) {
            PyLink link(ser);
            return r.RecvRsp(link, host());
        }, py::arg("ser"), py::arg("Cmd") = py::none())
        .def("CheckCrc", [](const dl::Rsp& r, const py::object&) {
            return r.CheckCrc(host());
        }, py::arg("Cmd") = py::none())
        .def("CheckRsp", [](dl::Rsp& r, const dl::Cmd& c) {
            return r.CheckRsp(c, host());
        }, py::arg("Cmd"))
        .def("CheckDoneCmdRsp", [](const dl::Rsp& r, const py::object&) {
            return r.CheckDoneCmdRsp(host());
        }, py::arg("Cmd") = py::none())
        .def("Dump", [](dl::Rsp& r) {
            r.Dump(host());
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
        .def_property("Version", [](const dl::Info& i) { return flashbind::opt_bytes(i.Version); },
                      [](dl::Info& i, const py::object& v) { i.Version = flashbind::opt_vec(v); })
        .def("Reset", &dl::Info::Reset)
        .def("UpdateSize", &dl::Info::UpdateSize, py::arg("Size"))
        .def("UpdateRemain", &dl::Info::UpdateRemain, py::arg("Cmd"))
        .def("GetRemain", &dl::Info::GetRemain)
        .def("Dump", [](const dl::Info& i) {
            i.Dump(host());
        });

    m.def("DumpAll", [](const std::string& mod, const py::object& ser, dl::Cmd& c, dl::Rsp& r, const dl::Info& i) {
        PyLink link(ser);
        dl::DumpAll(host(), mod, link, c, r, i);
    }, py::arg("ModName"), py::arg("ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));

    py::class_<PyDLDStat, std::shared_ptr<PyDLDStat>>(m, "DLDStat")
        .def(py::init<py::object>(), py::arg("imginfo"))
        .def_readonly("imginfo", &PyDLDStat::imginfo)
        .def_property("dldstate", [](const PyDLDStat& s) { return s.dldstate.load(); },
                      [](PyDLDStat& s, int64_t v) { s.dldstate = v; })
        .def_property("dlderrval", [](const PyDLDStat& s) { return s.dlderrval.load(); },
                      [](PyDLDStat& s, int64_t v) { s.dlderrval = v; })
        .def_property("processize", [](const PyDLDStat& s) { return s.processize.load(); },
                      [](PyDLDStat& s, int64_t v) { s.processize = v; })
        .def_property_readonly("bodysize", [](const PyDLDStat& s) { return s.bodysize; })
        .def_property_readonly("size", [](const PyDLDStat& s) { return s.size; });

    using Sync = dl::SyncDetInfo;
    py::class_<PySyncDetInfo, std::shared_ptr<PySyncDetInfo>>(m, "SyncDetInfo")
        .def(py::init<>())
        .def_readonly_static("step_sync_none", &Sync::step_sync_none)
        .def_readonly_static("step_sync_idle", &Sync::step_sync_idle)
        .def_readonly_static("step_sync_doing", &Sync::step_sync_doing)
        .def_readonly_static("step_sync_finish", &Sync::step_sync_finish)
        .def_readwrite("SyncDetImg", &PySyncDetInfo::SyncDetImg)
        .def_property("SynDetEn", [](const PySyncDetInfo& s) { return s.SynDetEn; },
                      [](PySyncDetInfo& s, int64_t v) { s.SynDetEn = v; })
        .def_property("SynDetStep", [](const PySyncDetInfo& s) { return s.SynDetStep; },
                      [](PySyncDetInfo& s, int64_t v) { s.SynDetStep = v; })
        .def("SetSyncDetImg", [](PySyncDetInfo& s, const py::object& img) { s.SyncDetImg = img; }, py::arg("imginfo"))
        .def("SetSyncDetStep", [](PySyncDetInfo& s, int64_t step) {
            s.SynDetStep = step;
            return 0;
        }, py::arg("step"))
        .def("SetSyncDetEn", [](PySyncDetInfo& s) {
            s.SynDetEn = 1;
            return 0;
        })
        .def("SetSyncDetDis", [](PySyncDetInfo& s) {
            s.SynDetEn = 0;
            return 0;
        })
        .def("IsSyncDetMatch", [](const PySyncDetInfo& s, int64_t step, const py::object& img) {
            return s.IsSyncDetMatch(step, img.is_none() ? nullptr : img.ptr());
        }, py::arg("step"), py::arg("imginfo") = py::none());

    // Status calls: the image record as its key.
    auto on_image = [](auto call) {
        return [call](DLDManage& d, const py::object& img) { (d.core.*call)(key_of(img)); };
    };
    py::class_<DLDManage>(m, "DLDManage", flashbind::holds_python_object<DLDManage, &DLDManage::tLineParent>())
        .def(py::init<py::object>(), py::arg("parent"))
        .def_readonly("tLineParent", &DLDManage::tLineParent)
        .def_property("ModName", [](const DLDManage& d) { return d.core.ModName; },
                      [](DLDManage& d, const std::string& v) { d.core.ModName = v; })
        .def_property_readonly("DLDStatDict", [](const DLDManage& d) {
            py::dict out;
            for (const auto& kv : *d.core.stats()) out[py::str(kv.first)] = std::static_pointer_cast<PyDLDStat>(kv.second);
            return out;
        })
        .def_property_readonly("tReSyncInfo", [](const DLDManage& d) {
            return std::static_pointer_cast<PySyncDetInfo>(d.core.tReSyncInfo);
        })
        .def_property("BootVagEst", [](const DLDManage& d) { return d.core.BootVagEst; },
                      [](DLDManage& d, int64_t v) { d.core.BootVagEst = v; })
        .def_property("max_preamble_cnt", [](const DLDManage& d) { return d.core.max_preamble_cnt; },
                      [](DLDManage& d, int64_t v) { d.core.max_preamble_cnt = v; })
        .def("SetDLDPara", [](DLDManage& d, const py::object& args) {
            if (flashbind::has(args, "max_preamble_cnt")) d.core.max_preamble_cnt = args.attr("max_preamble_cnt").cast<int64_t>();
        }, py::arg("args"))
        .def("DLDStatReset", [](DLDManage& d) { d.core.DLDStatReset(); })
        .def("DLDStatInit", [](DLDManage& d, const py::object& img) {
            auto rec = std::make_shared<PyDLDStat>(img);
            d.core.DLDStatInit(key_of(img), std::move(rec));
        }, py::arg("imginfo"))
        .def("GetDLDStat", [](const DLDManage& d, const py::object& img) {
            return std::static_pointer_cast<PyDLDStat>(d.core.GetDLDStat(key_of(img).type));
        }, py::arg("imginfo"))
        .def("SetDLDState", [](DLDManage& d, const py::object& img, int64_t stat) { d.core.SetDLDState(key_of(img), stat); },
             py::arg("imginfo"), py::arg("stat"))
        .def("SetDLDStart", on_image(&dl::Manager::SetDLDStart), py::arg("imginfo"))
        .def("SetDLDSuccess", on_image(&dl::Manager::SetDLDSuccess), py::arg("imginfo"))
        .def("SetDLDFail", [](DLDManage& d, const py::object& img, int64_t err) { d.core.SetDLDFail(key_of(img), err); },
             py::arg("imginfo"), py::arg("err"))
        .def("SetDLDIdle", on_image(&dl::Manager::SetDLDIdle), py::arg("imginfo"))
        .def("SetDLDSkip", on_image(&dl::Manager::SetDLDSkip), py::arg("imginfo"))
        .def("SetDLDSynDetStepStart", [](DLDManage& d) { d.core.SetDLDSynDetStepStart(); })
        .def("SetDLDSynDetStepEnd", [](DLDManage& d) { d.core.SetDLDSynDetStepEnd(); })
        .def("SetDLDSynDeting", on_image(&dl::Manager::SetDLDSynDeting), py::arg("imginfo"))
        .def("SetDLDSynDetSuc", on_image(&dl::Manager::SetDLDSynDetSuc), py::arg("imginfo"))
        .def("SetDLDSynDetFail", [](DLDManage& d, const py::object& img, int64_t err) {
            d.core.SetDLDSynDetFail(key_of(img), err);
        }, py::arg("imginfo"), py::arg("err"))
        .def("SetDLDProcSize", [](DLDManage& d, const py::object& img, int64_t size) {
            d.core.SetDLDProcSize(key_of(img), size);
        }, py::arg("imginfo"), py::arg("processize"))
        .def("GetDLDProcSize", [](const DLDManage& d) { return d.core.GetDLDProcSize(); })
        .def("UpdateBootVagEstPara", [](DLDManage& d) {
            d.core.BootVagEst = flashbind::detect_mode_vague(d.tLineParent) ? 1 : 0;
        })
        .def("GetBootVagEstPara", [](const DLDManage& d) { return d.core.BootVagEst; })
        .def("ShowDldImgPer", &PyFlowImage::show_dld_img_per, py::arg("imginfo"), py::arg("RemainLen"))
        .def("MsgProcess", [](DLDManage& d, const py::object& ser, dl::Cmd& cmd, dl::Rsp& rsp, dl::Info& info) {
            PyLink link(ser);
            return dl::MsgProcess(host(), d.core.ModName, link, cmd, rsp, info);
        }, py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
        .def("DLDPreSync", port_entry(&dl::Transfer::DLDPreSync), py::arg("ser"))
        .def("DLDIdleProcess", port_entry(&dl::Transfer::DLDIdleProcess), py::arg("ser"))
        .def("DLDEstablishProcess", bytes_entry(&dl::Transfer::DLDEstablishProcess), py::arg("ser"), py::arg("Data"),
             py::arg("ImageId"))
        .def("DLDEstablishExceptProcess", [](DLDManage& d, const py::object& ser, const py::object&, const py::object&) {
            return port_entry(&dl::Transfer::DLDEstablishExceptProcess)(d, ser);
        }, py::arg("ser"), py::arg("Data") = py::none(), py::arg("ImageId") = py::none())
        .def("DetectTrySync", port_entry(&dl::Transfer::DetectTrySync), py::arg("ser"))
        .def("Download", bytes_entry(&dl::Transfer::Download), py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
        .def("DownloadVagueEst", bytes_entry(&dl::Transfer::DownloadVagueEst), py::arg("ser"), py::arg("Data"),
             py::arg("ImageId"))
        .def("TryDownload", [](DLDManage& d, const py::object& ser, const py::object& img, const py::object&) {
            PyLink link(ser);
            PyFlowImage flow(d, img);
            return d.core.transfer().TryDownload(link, flow);
        }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = py::none())
        .def("TryDownloadForm", [](DLDManage& d, const py::object& ser, const py::object& img, uint32_t id) {
            PyLink link(ser);
            PyFlowImage flow(d, img);
            return d.core.transfer().TryDownloadForm(link, flow, id);
        }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid"));
}
