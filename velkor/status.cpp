// Status functions for a host.
#include "velkor.hpp"

namespace py = pybind11;

void define_status(py::module_& m) { (void)m; }
