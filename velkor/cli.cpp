// Command line (main, _main).
#include "velkor.hpp"

namespace py = pybind11;

void define_cli(py::module_& m) { (void)m; }
