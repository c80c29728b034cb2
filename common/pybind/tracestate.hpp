// Protocol trace state of a module. Both protocol modules keep their own
// switches, test key and time origin as module attributes, so Python can read
// and set them and the C++ reads them at each use; this file sets them up and
// fills them from a command's argument record in one way for both.
#pragma once

#include <optional>
#include <string>

#include "flashcore/hex.hpp"
#include "flashcore/tracemask.hpp"
#include "flashcore/traceswitch.hpp"
#include "pybind/flashbind.hpp"

namespace flashbind {

// Name of the switch that bit `bit` of the trace mask sets.
inline const char* trace_bit_name(int bit) {
    return flashcore::trace_switch_name(static_cast<flashcore::TraceSwitch>(bit));
}

// Values at load: everything off but raw-data dumps and relative stamps.
inline void install_trace_state(py::module_& m) {
    m.attr("TraceFlag") = 1;
    static const int at_load[flashcore::kTraceMaskBits] = {0, 0, 0, 0, 1, 1, 0, 0};
    for (int bit = 0; bit < flashcore::kTraceMaskBits; ++bit) m.attr(trace_bit_name(bit)) = at_load[bit];
    m.attr("TestProtocol") = "";
    m.attr("StartTimeRecord") = py::none();
}

// Sets the eight switches from `args.trace` (hexadecimal text) and the test
// key from `args.test_protocol`. An unreadable mask is reported on the
// module's own log module and switches every trace off; a record without a
// test key turns the test mode off (0 equals no text).
inline void set_trace_info(const py::handle& m, const py::object& args) {
    py::object text = has(args, "trace") ? py::object(args.attr("trace")) : py::object(py::none());
    std::optional<uint8_t> mask;
    if (py::isinstance<py::str>(text)) mask = flashcore::parse_trace_mask(text.cast<std::string>());
    if (!mask) {
        log(m.attr("tLogMgr"), m.attr("ModName").cast<std::string>(), Level::Error,
            flashcore::format("args.trace :%s invalid hex , trace will be set to 0",
                              py::str(text).cast<std::string>().c_str()));
        mask = 0;
    }
    for (int bit = 0; bit < flashcore::kTraceMaskBits; ++bit) m.attr(trace_bit_name(bit)) = (*mask >> bit) & 1;
    m.attr("TestProtocol") = has(args, "test_protocol") ? py::object(args.attr("test_protocol"))
                                                       : py::object(py::int_(0));
}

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
