// Conversions of host values into C++ values: bytes-like arguments, whole
// numbers, paths and optional fields of host records.
#pragma once

#include <pybind11/pybind11.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "pybind/flashbind.hpp"

namespace flashbind {

namespace py = pybind11;

// ---- bytes-like arguments ----

// The bytes of any object with the buffer protocol (bytes, bytearray, a
// memoryview of any shape and strides, array.array), read in place when
// they lie contiguous and copied in order otherwise. Anything else raises
// TypeError. Needs the GIL for its whole life.
class ByteView {
public:
    explicit ByteView(const py::handle& obj) {
        if (PyObject_GetBuffer(obj.ptr(), &view_, PyBUF_FULL_RO) != 0) throw py::error_already_set();
        if (!PyBuffer_IsContiguous(&view_, 'C')) {
            copy_.resize(static_cast<size_t>(view_.len));
            if (PyBuffer_ToContiguous(copy_.data(), &view_, view_.len, 'C') != 0) {
                PyBuffer_Release(&view_);
                throw py::error_already_set();
            }
            copied_ = true;
        }
    }
    ~ByteView() { PyBuffer_Release(&view_); }
    ByteView(const ByteView&) = delete;
    ByteView& operator=(const ByteView&) = delete;

    const uint8_t* data() const { return copied_ ? copy_.data() : static_cast<const uint8_t*>(view_.buf); }
    size_t size() const { return static_cast<size_t>(view_.len); }
    std::vector<uint8_t> vec() const { return std::vector<uint8_t>(data(), data() + size()); }

private:
    Py_buffer view_{};
    std::vector<uint8_t> copy_;
    bool copied_ = false;
};

// A bytes-like object's bytes as a vector.
inline std::vector<uint8_t> bytes_of(const py::handle& obj) { return ByteView(obj).vec(); }

// ---- whole numbers ----

// An int (or anything with __index__) as int64_t. The one overflow rule of
// the bindings: a value beyond 64 bits is held at the nearest end of int64_t,
// which every range check of the cores refuses. Anything else raises
// TypeError.
inline int64_t to_int64(const py::handle& obj) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj.ptr(), &overflow);
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    if (overflow > 0) return std::numeric_limits<int64_t>::max();
    if (overflow < 0) return std::numeric_limits<int64_t>::min();
    return v;
}

// ---- paths ----

// A path argument as the interpreter's os.fspath reads it (a str, bytes, or
// an os.PathLike giving either); nothing for any other object. The text is
// handed over as it is: the file functions of flashcore/files.hpp refuse a
// text with a NUL byte, so such a name reaches no file.
inline std::optional<std::string> to_path(const py::handle& obj) {
    if (py::isinstance<py::str>(obj) || py::isinstance<py::bytes>(obj)) return obj.cast<std::string>();
    if (!py::hasattr(obj, "__fspath__")) return std::nullopt;
    py::object p = obj.attr("__fspath__")();
    if (py::isinstance<py::str>(p) || py::isinstance<py::bytes>(p)) return p.cast<std::string>();
    return std::nullopt;
}

// A path argument that must be there: anything but a path raises TypeError,
// as the interpreter's own path functions do.
inline std::string require_path(const py::handle& obj) {
    if (auto p = to_path(obj)) return *p;
    throw py::type_error(std::string("expected str, bytes or os.PathLike object, not ") +
                         Py_TYPE(obj.ptr())->tp_name);
}

// ---- optional fields of host records ----

// Fields that only some paths set are tested for presence with has()
// (flashbind.hpp) before use.

// The field, or None when the record has no such field.
inline py::object field_or_none(const py::handle& obj, const char* name) {
    return has(obj, name) ? py::object(obj.attr(name)) : py::object(py::none());
}

// The field as a whole number (to_int64), or nothing when the record has no
// such field.
inline std::optional<int64_t> opt_int64(const py::handle& obj, const char* name) {
    if (!has(obj, name)) return std::nullopt;
    return to_int64(obj.attr(name));
}

}  // namespace flashbind
