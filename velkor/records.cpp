// The master argument record: configuration reload and copies.
#include "velkor.hpp"

namespace py = pybind11;

void define_records(py::module_& m) { (void)m; }
