// Host command entry (do_main).
#include "velkor.hpp"

namespace py = pybind11;

void define_command(py::module_& m) { (void)m; }
