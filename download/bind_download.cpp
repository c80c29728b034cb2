// Python face of the Download module.
#include "pybind/flashbind.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Download, m) {
    m.doc() = "Download";
    py::module_::import("Sendral");
    m.attr("tLogMgr") = py::module_::import("Travim").attr("LogMgr")();
}
