// Time stamps of the protocol traces. The origin of relative stamps lives in
// the module's own attribute `StartTimeRecord` (a datetime, or None until the
// first stamp taken while relative stamps are on), so Python can read it.
#pragma once

#include <optional>
#include <string>

#include "flashcore/hex.hpp"
#include "pybind/flashbind.hpp"

namespace flashbind {

// The stamp text "Time:<seconds>.<microseconds>", or nothing while time
// stamps are off. Relative stamps give the time since the origin (whole days
// left out); otherwise the second within the minute of the wall clock.
inline std::optional<std::string> trace_stamp(const py::handle& module, bool time_on, bool delta_on) {
    py::object clock = py::module_::import("datetime").attr("datetime");
    if (delta_on && module.attr("StartTimeRecord").is_none()) module.attr("StartTimeRecord") = clock.attr("now")();
    if (!time_on) return std::nullopt;
    py::object now = clock.attr("now")();
    long secs, usecs;
    if (delta_on) {
        py::object elapsed = now.attr("__sub__")(module.attr("StartTimeRecord"));
        secs = elapsed.attr("seconds").cast<long>();
        usecs = elapsed.attr("microseconds").cast<long>();
    } else {
        secs = now.attr("second").cast<long>();
        usecs = now.attr("microsecond").cast<long>();
    }
    return flashcore::format("Time:%ld.%06ld", secs, usecs);
}

}  // namespace flashbind
