// Helpers shared by the binding files of every module: pauses, log writers
// and the port's read time-out (with the conversions of convert.hpp).
#pragma once

#include "pybind/capi.hpp"
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flashcore/loglevel.hpp"
#include "pybind/convert.hpp"
#include "pybind/runtime.hpp"

namespace flashbind {

namespace py = pybind11;

// Pause through the interpreter's time.sleep, looked up at each call: the
// GIL is released while sleeping, Ctrl-C gets through, and tests can make
// pauses instant by patching time.sleep.
inline void sleep_s(double seconds) {
    py::module_::import("time").attr("sleep")(seconds);
}

using Level = flashcore::LogLevel;

inline const char* level_method(Level lv) {
    switch (lv) {
        case Level::Info: return "log";
        case Level::Debug: return "logDebug";
        case Level::Warn: return "logWarn";
        case Level::Error: return "logError";
        case Level::Critical: return "logCritical";
    }
    return "log";
}

// Write one finished text on a named log module; the writer is asked for
// anew for every message. A text that carries a file name which is not
// UTF-8 reaches the log as well, the name's other bytes escaped (shown_text).
inline void log(const py::handle& logmgr, const std::string& mod, Level lv,
                const std::string& text) {
    logmgr.attr("ModLog")(mod).attr(level_method(lv))(shown_text(text));
}

// Puts a port's read time-out back on every way out of a scope.
class TimeoutGuard {
public:
    explicit TimeoutGuard(py::object ser)
        : ser_(std::move(ser)), saved_(ser_.attr("timeout")) {}
    TimeoutGuard(py::object ser, const py::object& timeout) : TimeoutGuard(std::move(ser)) {
        ser_.attr("timeout") = timeout;
    }
    TimeoutGuard(const TimeoutGuard&) = delete;
    TimeoutGuard& operator=(const TimeoutGuard&) = delete;
    ~TimeoutGuard() {
        if (!may_call_python()) return;  // a thread ended at shutdown
        // Restoring must not throw out of a destructor; keep any pending error.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (PyObject_SetAttrString(ser_.ptr(), "timeout", saved_.ptr()) != 0) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }

private:
    py::object ser_;
    py::object saved_;
};

}  // namespace flashbind
