// What the binding files of the Download module share: the module's host,
// the line's port, the records a line's download manager keeps (download
// status, synchronisation detection), and the define_* function of each
// concern, which the start-up (bind_download.cpp) calls in order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "download/dl_core.hpp"
#include "download/dl_manage.hpp"
#include "pybind/toolkit.hpp"

namespace dl::bind {

namespace py = pybind11;

// The module's host, made while the module starts (bind_download.cpp).
inline flashbind::PyHost* g_host = nullptr;
inline flashbind::PyHost& host() { return *g_host; }

// The line's port as the download layer sees it: the shared port adapter,
// plus the framing selector the host keeps on the port object.
class PyLink final : public flashbind::PyPortOf<Link> {
public:
    using PyPortOf::PyPortOf;
    int64_t step() override {
        return flashbind::host_call([&] { return object().attr("step").cast<int64_t>(); });
    }
    void set_step(int64_t step) override {
        flashbind::host_call([&] { object().attr("step") = step; });
    }
};

inline std::string parent_modname(const py::object& parent) {
    return py::str(parent.attr("ModName")).cast<std::string>();
}

// An image record as the status table knows it: its type, and the record
// itself as its handle.
inline ImageKey key_of(const py::object& img) {
    return ImageKey{py::str(img.attr("imgtype")).cast<std::string>(), img.ptr()};
}

// The download status record of one image.
struct PyDLDStat final : DLDStat {
    explicit PyDLDStat(py::object img)
        : DLDStat(img.attr("imghd").attr("imgbody").attr("imagesize").cast<int64_t>(),
                  img.attr("size").cast<int64_t>(), host().code("gdldidle")),
          imginfo(std::move(img)) {}
    const py::object imginfo;
};

// The synchronisation detection record of a line.
class PySyncDetInfo final : public SyncDetInfo {
public:
    py::object SyncDetImg = py::none();

    void set_image(const void* img) override {
        SyncDetImg = py::reinterpret_borrow<py::object>(static_cast<PyObject*>(const_cast<void*>(img)));
    }
    bool is_image(const void* img) const override { return SyncDetImg.ptr() == img; }
};

// Frame records ProtocolCmd, ProtocolRsp, ProtocolInfo (bind_frames.cpp).
void define_frames(py::module_& m);
// Download status and synchronisation detection records (bind_status.cpp).
void define_status(py::module_& m);
// The line's download manager DLDManage (bind_manage.cpp).
void define_manager(py::module_& m);

}  // namespace dl::bind
