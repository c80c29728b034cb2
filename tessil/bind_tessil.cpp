// Python face of the Tessil module.
#include "pybind/flashbind.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Tessil, m) {
    m.doc() = "Tessil";
    py::module_::import("Sendral");
    m.attr("tLogMgr") = py::module_::import("Travim").attr("LogMgr")();
}
