// Python face of the Tundrel module.
#include "pybind/flashbind.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Tundrel, m) {
    m.doc() = "Tundrel";
    py::module_::import("Sendral");
    m.attr("tLogMgr") = py::module_::import("Travim").attr("LogMgr")();
}
