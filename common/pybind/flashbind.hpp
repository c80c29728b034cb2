// Helpers shared by the binding files of every module: optional fields of
// host records, pauses, log writers and the port's read time-out.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "flashcore/loglevel.hpp"

namespace flashbind {

namespace py = pybind11;

// Records from the host are plain Python objects: fields that only some
// paths set are tested for presence before use.
inline bool has(const py::handle& obj, const char* name) {
    return py::hasattr(obj, name);
}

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
// anew for every message.
inline void log(const py::handle& logmgr, const std::string& mod, Level lv,
                const std::string& text) {
    logmgr.attr("ModLog")(mod).attr(level_method(lv))(text);
}

// The bytes of a bytes-like object (bytes, bytearray, memoryview, any
// object with the buffer protocol) for as long as the view lives. A buffer
// that lies in one piece is read in place; a strided or indirect one (a
// memoryview with a step) is copied in its logical order first. An object
// without the buffer protocol is refused with TypeError.
class ByteView {
public:
    explicit ByteView(const py::handle& obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_INDIRECT) != 0) throw py::error_already_set();
        if (PyBuffer_IsContiguous(&view_, 'C')) {
            held_ = true;
            return;
        }
        copy_.resize(static_cast<size_t>(view_.len));
        const int rc = PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C');
        PyBuffer_Release(&view_);
        if (rc != 0) throw py::error_already_set();
    }
    ~ByteView() {
        if (held_) PyBuffer_Release(&view_);
    }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    const uint8_t* data() const { return held_ ? static_cast<const uint8_t*>(view_.buf) : copy_.data(); }
    size_t size() const { return held_ ? static_cast<size_t>(view_.len) : copy_.size(); }

private:
    Py_buffer view_{};
    bool held_ = false;
    std::vector<uint8_t> copy_;
};

// A copy of the bytes of a bytes-like object; TypeError for anything else.
inline std::vector<uint8_t> to_vec(const py::handle& obj) {
    const ByteView v(obj);
    return std::vector<uint8_t>(v.data(), v.data() + v.size());
}

inline py::bytes to_bytes(const std::vector<uint8_t>& v) {
    return py::bytes(reinterpret_cast<const char*>(v.data()), v.size());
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
