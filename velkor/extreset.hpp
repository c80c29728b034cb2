// The external reset program of a line (extreset.cpp): the one place that
// runs a program of the host, and so the one place that knows the platform.
#pragma once

#include <cstdint>
#include <string>

#include "velkor/velkor.hpp"

namespace velkor::extreset {

// Sets the time limit setting `ExternResetTimeout` (seconds) of the module.
void define(pybind11::module_& m);

// `text` quoted for the platform's shell (the interpreter's shlex.quote for a
// POSIX shell, double quotes for cmd.exe), so that it reaches the program as
// one argument whatever it holds.
std::string shell_quote(const pybind11::handle& text);

// Runs `command` through the system shell in a process group of its own and
// gives its exit status. After the time limit the whole group is killed,
// an error line goes to the log module of `owner` (its ModName) and the result is
// kExternTimedOutStatus. The wait holds no GIL.
int64_t run(const pybind11::handle& owner, const std::string& command);

}  // namespace velkor::extreset
