// The line object (FlashLineOne).
#include "velkor.hpp"

namespace py = pybind11;

void define_line(py::module_& m) { (void)m; }
