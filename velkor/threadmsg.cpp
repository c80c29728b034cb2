// Per-thread log messages (TopThreadMsg).
#include "velkor.hpp"

namespace py = pybind11;

void define_threadmsg(py::module_& m) { (void)m; }
