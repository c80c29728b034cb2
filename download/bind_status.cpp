// Download's status records: the download status of one image (DLDStat) and
// a line's synchronisation detection (SyncDetInfo).
#include <cstdint>
#include <memory>

#include "download/bind_download.hpp"

namespace py = pybind11;

namespace dl::bind {

void define_status(py::module_& m) {
    // Records are held by shared_ptr so the same object can sit in the manager's status table and
    // in Python at once. bodysize and size are fixed at construction and exposed read-only.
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

    using Sync = SyncDetInfo;
    // This record is shared the same way, as the manager's tReSyncInfo. The four step constants
    // are exposed as read-only class attributes.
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
            // The step is stored as given, with no range check. This setter and the two below
            // always return 0.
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
            // None stands for any image, so the match then depends only on the enable flag and the
            // step. Otherwise the object's pointer is the handle that is_image compares.
            return s.IsSyncDetMatch(step, img.is_none() ? nullptr : img.ptr());
        }, py::arg("step"), py::arg("imginfo") = py::none());
}

}  // namespace dl::bind
