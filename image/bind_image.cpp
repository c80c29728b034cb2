// Python face of the Image module: the head records, ImageHead and
// ImageInfo. Head generation, keys and signing decisions, loading and
// verification are plain C++ (headgen.cpp); the binding files convert the
// host's records, reach the key and patch-package modules and hold each
// record's loaded bytes as a bytes object, which other lines read in place.
// Loading the module finds the outside modules, makes the module's host,
// sets the constants, then each concern registers its names.
#include "image/bind_image.hpp"
#include "image/imgfile.hpp"

namespace py = pybind11;

namespace image::bind {
namespace {

void start(py::module_& m) {
    m.doc() = "Image heads: head records, signed head generation, image loading and verification";
    // Outside modules, then the log manager: loading fails as a whole when
    // one of them is missing.
    flashbind::platform_module("Kovask");
    flashbind::platform_module("Oxbane");
    flashbind::platform_module("Sendral");
    g_host = &flashbind::PyHost::make_with_log(m, "Image");
}

void define_constants(py::module_& m) {
    // Head identifiers: TIMH, OBMI, DKBI; the patch area's OPTH; FLXI.
    flashbind::define_constants(m, {
        {"TIMIDENTIFIER", TIMIDENTIFIER}, {"OBMIDENTIFIER", OBMIDENTIFIER}, {"DKBIDENTIFIER", DKBIDENTIFIER},
        {"PATCHAREAID", PATCHAREAID}, {"FLEXIDENTIFIER", FLEXIDENTIFIER},
    });
}

// Byte and name helpers.
void define_functions(py::module_& m) {
    m.def("trans", [](const py::object& s) { return trans(vec(s)); }, py::arg("s"));
    m.def("getint32", [](const py::object& data) { return getint32(view(vec(data))); }, py::arg("data"));
    m.def("GetImgName", [](const py::object& p) { return flashbind::path_to_py(img_name(flashbind::require_path(p))); },
          py::arg("biname"));
    m.def("GetImgPath", [](const py::object& p) { return flashbind::path_to_py(img_path(flashbind::require_path(p))); },
          py::arg("imgname"));
}

}  // namespace

}  // namespace image::bind

PYBIND11_MODULE(Image, m) {
    using namespace image::bind;
    flashbind::load_module(m, {start, define_constants, define_functions, define_heads, define_info});
}
