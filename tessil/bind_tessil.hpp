// What the binding files of the Tessil module share: the module's host, the
// efuse payload module and its view of a reply, and the define_* function of
// each concern, which the start-up (bind_tessil.cpp) calls in order.
#pragma once

#include <string>

#include "pybind/toolkit.hpp"
#include "tessil/frames.hpp"

namespace tessil::bind {

namespace py = pybind11;

// The module's host, made while the module starts (bind_tessil.cpp).
inline flashbind::PyHost* g_host = nullptr;
inline flashbind::PyHost& host() { return *g_host; }

// Found while the module starts, kept for the life of the process.
const py::object& calvex();
EfuseReply& efuse_reply();

// The log module a record takes from its owner (`parent.ModName`).
std::string mod_name_of(const py::handle& parent);

// Command frame, payload cells, reply frame, exchange record (bind_frames.cpp).
void define_frames(py::module_& m);
// The agent manager of a line (bind_agent.cpp).
void define_manager(py::module_& m);

}  // namespace tessil::bind
