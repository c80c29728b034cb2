// FatalError, the argument converters, the version and the test log.
#include "velkor.hpp"

namespace py = pybind11;

void define_errors(py::module_& m) { (void)m; }
