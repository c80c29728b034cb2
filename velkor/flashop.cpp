// Flashing engine of one line (FlashOperation).
#include "velkor.hpp"

namespace py = pybind11;

void define_flashop(py::module_& m) { (void)m; }
