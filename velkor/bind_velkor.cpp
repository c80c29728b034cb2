// Python face of the top module: loading it loads the other four.
#include "pybind/toolkit.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Velkor, m) {
    m.doc() = "Velkor: production flashing tool, top module";
    for (const char* name : {"Image", "Download", "Tessil", "Tundrel"}) {
        m.attr(name) = py::module_::import(name);
    }
    m.attr("Sendral") = flashbind::platform_module("Sendral");
}
