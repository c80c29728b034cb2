// The module-wide image table and its look-ups.
#include "velkor.hpp"

namespace py = pybind11;

void define_imagetable(py::module_& m) { (void)m; }
