// The production line: lines, claim and release, locks.
#include "velkor.hpp"

namespace py = pybind11;

void define_productline(py::module_& m) { (void)m; }
