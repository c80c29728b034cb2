// Serial line and board reset control of one line (LineControl).
#include "velkor.hpp"

namespace py = pybind11;

void define_linecontrol(py::module_& m) { (void)m; }
