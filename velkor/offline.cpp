// Offline commands: keys, key source file, image head, efuse files.
#include "velkor.hpp"

namespace py = pybind11;

void define_offline(py::module_& m) { (void)m; }
