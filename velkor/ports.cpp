// Port listing.
#include "velkor.hpp"

namespace py = pybind11;

void define_ports(py::module_& m) { (void)m; }
