// Download's manager of a line (DLDManage): the download status table of the
// line's images, the synchronisation detection, and the transfer flows over
// the line's port.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "download/bind_download.hpp"
#include "download/dl_protocol.hpp"
#include "download/dl_transfer.hpp"

namespace py = pybind11;

namespace dl::bind {
namespace {

// The bytes of a view as the download layer takes them.
Span span(const flashbind::ByteView& v) { return Span{v.data(), v.size()}; }

// The download manager of one line, as the host sees it.
struct DLDManage {
    // tLineParent is set before the core is built because members are set in declaration order,
    // and parent_modname reads tLineParent, not the moved-from parent. The core starts with its
    // own fresh synchronisation record of the binding's type, which tReSyncInfo later hands back
    // to Python.
    explicit DLDManage(py::object parent)
        : tLineParent(std::move(parent)),
          core(host(), parent_modname(tLineParent), std::make_shared<PySyncDetInfo>()) {}

    // The line's host object, read by the vague-mode detection and exposed read-only to Python.
    py::object tLineParent;
    Manager core;
};

// An image record and its status record on the line, for the image flows.
class PyFlowImage final : public FlowImage {
public:
    // The key is taken once, at construction, so each status call of one flow uses the same key.
    PyFlowImage(DLDManage& mgr, py::object img) : mgr_(mgr), img_(std::move(img)), key_(key_of(img_)) {}
    int64_t size() override { return img_.attr("size").cast<int64_t>(); }
    // The header length comes from a method call on the image's header object, not from an
    // attribute.
    int64_t hdsize() override { return img_.attr("imghd").attr("lenth")().cast<int64_t>(); }
    Span data() override {
        // The span returned points into the view held in data_, which lives only as long as this
        // flow object.
        data_.emplace(img_.attr("data"));  // the image's bytes cross once, in place
        return span(*data_);
    }
    void set_start() override { mgr_.core.SetDLDStart(key_); }
    void set_fail(int64_t err) override { mgr_.core.SetDLDFail(key_, err); }
    void set_proc_size(int64_t n) override { mgr_.core.SetDLDProcSize(key_, n); }
    void set_success() override { mgr_.core.SetDLDSuccess(key_); }
    // Vague mode is detected again at each call and stored in the manager, so BootVagEst as read
    // from Python holds the last estimate a flow made: 1 when vague, else 0.
    int64_t boot_vague_estimate() override {
        mgr_.core.BootVagEst = flashbind::detect_mode_vague(mgr_.tLineParent) ? 1 : 0;
        return mgr_.core.BootVagEst;
    }
    // The remaining count is wrapped as a Python int so that the same routine also serves the
    // ShowDldImgPer binding, which receives the count from Python.
    void show_progress(int64_t remain) override { show_dld_img_per(mgr_, img_, py::int_(remain)); }

    // The progress lines of `img`; an image that cannot tell its size or
    // name shows none.
    static void show_dld_img_per(DLDManage& mgr, const py::object& img, const py::object& remain) {
        int64_t total = 0, left = 0;
        std::string name;
        // Everything is read from Python before the manager is called. A missing GetTotalSize or
        // bodypath, or a remain that is not an integer, ends the call quietly with no progress
        // line.
        try {
            total = flashbind::to_int64(img.attr("GetTotalSize")());
            left = flashbind::to_int64(remain);
            name = flashbind::text_of(py::module_::import("os.path").attr("basename")(img.attr("bodypath")));
        } catch (py::error_already_set& e) {
            // A keyboard interrupt is raised again so the user can still stop the transfer; any
            // other Python error only suppresses the line.
            if (e.matches(PyExc_KeyboardInterrupt)) throw;
            return;
        } catch (const py::cast_error&) {
            return;
        }
        // Example: a GetTotalSize of 2000 and a remain of 500 give a 75 percent line under the
        // base name of the body file.
        mgr.core.ShowDldImgPer(name, total, left);
    }

private:
    DLDManage& mgr_;
    py::object img_;
    ImageKey key_;
    std::optional<flashbind::ByteView> data_;
};

// A transfer entry of the manager over a port, and one that also sends
// bytes, held in place for the call.
template <typename Entry>
auto port_entry(Entry entry) {
    // The returned callable builds a new Transfer on each call from the manager's current ModName
    // and max_preamble_cnt, so a SetDLDPara made before the call takes effect. The link wrapper
    // lives only for the call.
    return [entry](DLDManage& d, const py::object& ser) {
        PyLink link(ser);
        Transfer t = d.core.transfer();
        return (t.*entry)(link);
    };
}

template <typename Entry>
auto bytes_entry(Entry entry) {
    // The ByteView holds the Python buffer for the length of the transfer call, and the span
    // handed to the transfer points into that view, so it must not be kept past the call.
    return [entry](DLDManage& d, const py::object& ser, const py::object& data, uint32_t image_id) {
        PyLink link(ser);
        const flashbind::ByteView bytes(data);
        Transfer t = d.core.transfer();
        return (t.*entry)(link, span(bytes), image_id);
    };
}

}  // namespace

void define_manager(py::module_& m) {
    // Status calls: the image record as its key.
    auto on_image = [](auto call) {
        // The Python image record is turned into its key on each call; a type missing from the
        // table only logs a mismatch in the manager.
        return [call](DLDManage& d, const py::object& img) { (d.core.*call)(key_of(img)); };
    };
    py::class_<DLDManage>(m, "DLDManage", flashbind::holds_python_object<DLDManage, &DLDManage::tLineParent>())
        .def(py::init<py::object>(), py::arg("parent"))
        .def_readonly("tLineParent", &DLDManage::tLineParent)
        .def_property("ModName", [](const DLDManage& d) { return d.core.ModName; },
                      [](DLDManage& d, const std::string& v) { d.core.ModName = v; })
        .def_property_readonly("DLDStatDict", [](const DLDManage& d) {
            // A new dict is built on each read from one snapshot of the table, so it stays whole
            // even while the line thread installs a new table. The records are shared with the
            // table. Every record installed through DLDStatInit here is a PyDLDStat, which the
            // cast relies on.
            py::dict out;
            for (const auto& kv : *d.core.stats()) out[py::str(kv.first)] = std::static_pointer_cast<PyDLDStat>(kv.second);
            return out;
        })
        .def_property_readonly("tReSyncInfo", [](const DLDManage& d) {
            // This is always the record made in the constructor, so the cast to PySyncDetInfo
            // holds.
            return std::static_pointer_cast<PySyncDetInfo>(d.core.tReSyncInfo);
        })
        .def_property("BootVagEst", [](const DLDManage& d) { return d.core.BootVagEst; },
                      [](DLDManage& d, int64_t v) { d.core.BootVagEst = v; })
        .def_property("max_preamble_cnt", [](const DLDManage& d) { return d.core.max_preamble_cnt; },
                      [](DLDManage& d, int64_t v) { d.core.max_preamble_cnt = v; })
        .def("SetDLDPara", [](DLDManage& d, const py::object& args) {
            // Only max_preamble_cnt is taken from args. An args object without that attribute
            // leaves the count unchanged (16 at the start).
            if (flashbind::has(args, "max_preamble_cnt")) d.core.max_preamble_cnt = args.attr("max_preamble_cnt").cast<int64_t>();
        }, py::arg("args"))
        .def("DLDStatReset", [](DLDManage& d) { d.core.DLDStatReset(); })
        .def("DLDStatInit", [](DLDManage& d, const py::object& img) {
            // The record is built from the image object itself. Initialising the same type again
            // replaces its previous record, and it may make this image the one under detection.
            auto rec = std::make_shared<PyDLDStat>(img);
            d.core.DLDStatInit(key_of(img), std::move(rec));
        }, py::arg("imginfo"))
        .def("GetDLDStat", [](const DLDManage& d, const py::object& img) {
            // The lookup uses the type text only. An unknown type gives a null pointer, which
            // pybind11 returns as None.
            return std::static_pointer_cast<PyDLDStat>(d.core.GetDLDStat(key_of(img).type));
        }, py::arg("imginfo"))
        .def("SetDLDState", [](DLDManage& d, const py::object& img, int64_t stat) { d.core.SetDLDState(key_of(img), stat); },
             py::arg("imginfo"), py::arg("stat"))
        .def("SetDLDStart", on_image(&Manager::SetDLDStart), py::arg("imginfo"))
        .def("SetDLDSuccess", on_image(&Manager::SetDLDSuccess), py::arg("imginfo"))
        .def("SetDLDFail", [](DLDManage& d, const py::object& img, int64_t err) { d.core.SetDLDFail(key_of(img), err); },
             py::arg("imginfo"), py::arg("err"))
        .def("SetDLDIdle", on_image(&Manager::SetDLDIdle), py::arg("imginfo"))
        .def("SetDLDSkip", on_image(&Manager::SetDLDSkip), py::arg("imginfo"))
        .def("SetDLDSynDetStepStart", [](DLDManage& d) { d.core.SetDLDSynDetStepStart(); })
        .def("SetDLDSynDetStepEnd", [](DLDManage& d) { d.core.SetDLDSynDetStepEnd(); })
        .def("SetDLDSynDeting", on_image(&Manager::SetDLDSynDeting), py::arg("imginfo"))
        .def("SetDLDSynDetSuc", on_image(&Manager::SetDLDSynDetSuc), py::arg("imginfo"))
        .def("SetDLDSynDetFail", [](DLDManage& d, const py::object& img, int64_t err) {
            // This takes effect only while this image is the one under detection at the doing
            // step; otherwise a warning is logged and the record is left unchanged.
            d.core.SetDLDSynDetFail(key_of(img), err);
        }, py::arg("imginfo"), py::arg("err"))
        .def("SetDLDProcSize", [](DLDManage& d, const py::object& img, int64_t size) {
            d.core.SetDLDProcSize(key_of(img), size);
        }, py::arg("imginfo"), py::arg("processize"))
        .def("GetDLDProcSize", [](const DLDManage& d) { return d.core.GetDLDProcSize(); })
        .def("UpdateBootVagEstPara", [](DLDManage& d) {
            // Same rule as a flow's estimate: 1 when vague mode is detected on the line, else 0.
            d.core.BootVagEst = flashbind::detect_mode_vague(d.tLineParent) ? 1 : 0;
        })
        .def("GetBootVagEstPara", [](const DLDManage& d) { return d.core.BootVagEst; })
        .def("ShowDldImgPer", &PyFlowImage::show_dld_img_per, py::arg("imginfo"), py::arg("RemainLen"))
        .def("MsgProcess", [](DLDManage& d, const py::object& ser, Cmd& cmd, Rsp& rsp, Info& info) {
            // The caller's Cmd, Rsp and Info are changed in place, so the Python objects see the
            // new sequences, version, image id and buffer length after the call.
            PyLink link(ser);
            return MsgProcess(host(), d.core.ModName, link, cmd, rsp, info);
        }, py::arg("Ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"))
        .def("DLDPreSync", port_entry(&Transfer::DLDPreSync), py::arg("ser"))
        .def("DLDIdleProcess", port_entry(&Transfer::DLDIdleProcess), py::arg("ser"))
        .def("DLDEstablishProcess", bytes_entry(&Transfer::DLDEstablishProcess), py::arg("ser"), py::arg("Data"),
             py::arg("ImageId"))
        .def("DLDEstablishExceptProcess", [](DLDManage& d, const py::object& ser, const py::object&, const py::object&) {
            // Data and ImageId are accepted and ignored; only the port reaches the transfer.
            return port_entry(&Transfer::DLDEstablishExceptProcess)(d, ser);
        }, py::arg("ser"), py::arg("Data") = py::none(), py::arg("ImageId") = py::none())
        .def("DetectTrySync", port_entry(&Transfer::DetectTrySync), py::arg("ser"))
        .def("Download", bytes_entry(&Transfer::Download), py::arg("ser"), py::arg("Data"), py::arg("ImageId"))
        .def("DownloadVagueEst", bytes_entry(&Transfer::DownloadVagueEst), py::arg("ser"), py::arg("Data"),
             py::arg("ImageId"))
        .def("TryDownload", [](DLDManage& d, const py::object& ser, const py::object& img, const py::object&) {
            // The imageid argument is ignored. The flow reads size, header length and bytes from
            // the image record and reports status and progress back through this manager.
            PyLink link(ser);
            PyFlowImage flow(d, img);
            return d.core.transfer().TryDownload(link, flow);
        }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid") = py::none())
        .def("TryDownloadForm", [](DLDManage& d, const py::object& ser, const py::object& img, uint32_t id) {
            // Unlike TryDownload, this passes the image id on to the transfer.
            PyLink link(ser);
            PyFlowImage flow(d, img);
            return d.core.transfer().TryDownloadForm(link, flow, id);
        }, py::arg("ser"), py::arg("imginfo"), py::arg("imageid"));
}

}  // namespace dl::bind
