// A module's constants from one table: each row a name the host sees and its
// whole-number value, set as module attributes in the table's order.
#pragma once

#include "pybind/capi.hpp"

#include <cstdint>
#include <initializer_list>

namespace flashbind {

namespace py = pybind11;

struct Constant {
    const char* name;
    int64_t value;
};

inline void define_constants(py::module_& m, std::initializer_list<Constant> table) {
    for (const Constant& c : table) m.attr(c.name) = c.value;
}

}  // namespace flashbind
