// Python face of the Image module.
#include "pybind/flashbind.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Image, m) {
    m.doc() = "Image";
    py::module_::import("Sendral");
    m.attr("tLogMgr") = py::module_::import("Travim").attr("LogMgr")();
}
