// Python face of the top module: loading it loads the other four.
#include "pybind/flashbind.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Velkor, m) {
    m.doc() = "Velkor: production flashing tool, top module";
    for (const char* name : {"Image", "Download", "Tessil", "Tundrel", "Sendral"}) {
        m.attr(name) = py::module_::import(name);
    }
}
