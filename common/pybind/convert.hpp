// Conversions of host values into C++ values: bytes-like arguments, whole
// numbers, paths, fields of host records, and equality and "%" formatting
// as the host does them.
#pragma once

#include "pybind/capi.hpp"

#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flashcore/convertedfield.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/host.hpp"
#include "pybind/runtime.hpp"

namespace flashbind {

namespace py = pybind11;

// ---- bytes-like arguments ----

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
        if (held_ && may_call_python()) PyBuffer_Release(&view_);  // not on a thread ended at shutdown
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

// Optional byte strings: None or bytes on the host's side.
inline py::object opt_bytes(const std::optional<std::vector<uint8_t>>& b) {
    if (!b) return py::none();
    return to_bytes(*b);
}

inline std::optional<std::vector<uint8_t>> opt_vec(const py::handle& obj) {
    if (obj.is_none()) return std::nullopt;
    return to_vec(obj);
}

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

// ---- texts ----

// The bytes of a bytes object, as they are.
inline std::string bytes_of(const py::handle& b) {
    return std::string(PyBytes_AS_STRING(b.ptr()), static_cast<size_t>(PyBytes_GET_SIZE(b.ptr())));
}

// A host text (a str; any other object as its str()) as C++ holds text:
// UTF-8, except that a lone surrogate keeps its byte (surrogateescape: what
// os.fsdecode made of a file name's byte that the file-system encoding
// could not decode), or else its UTF-8 form (surrogatepass). Never fails on
// a str, so a text that carries a file name always reaches the log.
inline std::string text_of(const py::handle& obj) {
    // (pybind11's py::str takes bytes too: the checks here are the C API's.)
    if (PyBytes_Check(obj.ptr())) return bytes_of(obj);
    const py::object s = PyUnicode_Check(obj.ptr()) ? py::reinterpret_borrow<py::object>(obj)
                                                    : steal_or_raise(PyObject_Str(obj.ptr()));
    for (const char* errors : {"surrogateescape", "surrogatepass"}) {
        PyObject* b = PyUnicode_AsEncodedString(s.ptr(), "utf-8", errors);
        if (b != nullptr) return bytes_of(py::reinterpret_steal<py::bytes>(b));
        PyErr_Clear();
    }
    return s.cast<std::string>();  // not reached: surrogatepass encodes every str
}

// C++ text for the host as a value (a configuration text, a command line):
// UTF-8 when it is; else, as it may carry a file name's bytes, decoded as
// the interpreter decodes file names (os.fsdecode), so that it names the
// same file again; else UTF-8 with surrogateescape. Never fails.
inline py::str text_to_py(const std::string& text) {
    const auto n = static_cast<Py_ssize_t>(text.size());
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), n, nullptr);
    if (s == nullptr) {
        PyErr_Clear();
        s = PyUnicode_DecodeFSDefaultAndSize(text.data(), n);
    }
    if (s == nullptr) {
        PyErr_Clear();
        s = PyUnicode_DecodeUTF8(text.data(), n, "surrogateescape");
    }
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// C++ text for a reader (a log line, standard output): UTF-8 as it is, and a
// byte that is not UTF-8 (of a file name) written as "\xe9", so that no log
// file or terminal refuses the line, whatever its encoding; a NUL byte (of a
// name that names no file) is written as "\x00" alike.
inline py::str shown_text(const std::string& text) {
    const std::string shown = flashcore::nul_escaped(text);
    return py::reinterpret_steal<py::str>(steal_or_raise(
        PyUnicode_DecodeUTF8(shown.data(), static_cast<Py_ssize_t>(shown.size()), "backslashreplace")).release());
}

// ---- paths ----

// A path in C++ is the name as the system takes it (flashcore/files.hpp):
// what the interpreter's os.fsencode gives, the file-system encoding with
// its error handler (on POSIX the file name's own bytes, UTF-8 or not; on
// Windows UTF-8). Back on the host's side it is os.fsdecode of those bytes,
// so a name goes both ways unchanged.

// A path argument as the interpreter's os.fspath reads it (a str, bytes, or
// an os.PathLike giving either), as os.fsencode gives it; nothing for any
// other object. A str that the file-system encoding cannot encode raises
// the interpreter's UnicodeEncodeError. A name with a NUL byte is handed
// over as it is: the file functions of flashcore/files.hpp refuse it, so
// it reaches no file.
inline std::optional<std::string> to_path(const py::handle& obj) {
    // (pybind11's py::str takes bytes too: the checks here are the C API's.)
    const auto is_path = [](const py::handle& o) { return PyUnicode_Check(o.ptr()) || PyBytes_Check(o.ptr()); };
    py::object p;
    if (is_path(obj)) {
        p = py::reinterpret_borrow<py::object>(obj);
    } else {
        if (!py::hasattr(obj, "__fspath__")) return std::nullopt;
        p = obj.attr("__fspath__")();
        if (!is_path(p)) return std::nullopt;
    }
    if (PyUnicode_Check(p.ptr())) p = steal_or_raise(PyUnicode_EncodeFSDefault(p.ptr()));
    return bytes_of(p);
}

// A path argument that must be there: anything but a path raises TypeError,
// as the interpreter's own path functions do.
inline std::string require_path(const py::handle& obj) {
    if (auto p = to_path(obj)) return *p;
    throw py::type_error(std::string("expected str, bytes or os.PathLike object, not ") +
                         Py_TYPE(obj.ptr())->tp_name);
}

// A path for the host: a str, os.fsdecode of the name.
inline py::str path_to_py(const std::string& path) {
    PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
    if (s == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(s);
}

// ---- optional fields of host records ----

// Records from the host are plain Python objects: fields that only some
// paths set are tested for presence (hasattr) before use.
inline bool has(const py::handle& obj, const char* name) { return py::hasattr(obj, name); }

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

// The host's "%" formatting, `fmt % (args...)`: values from host records
// written as the host writes them (a file name that is not UTF-8 too, see
// text_of).
template <typename... A>
std::string pyfmt(const char* fmt, A&&... args) {
    return text_of(py::str(fmt).attr("__mod__")(py::make_tuple(std::forward<A>(args)...)));
}

// The value equals the whole number `v` as the host compares them.
inline bool equals(const py::handle& value, int64_t v) { return value.equal(py::int_(v)); }

// The line's detection mode (its GetDetectPara()) is 1 or 2: the boot ROM is
// met without the preamble handshake.
inline bool detect_mode_vague(const py::handle& line) {
    const py::object mode = line.attr("GetDetectPara")();
    return equals(mode, 1) || equals(mode, 2);
}

// Field `name` of a record, converted by `convert(value)` now; an ordinary
// error of reading or converting it (the record lacks it, a wrong type) is
// kept in the field and raised where the core reads it (flashcore::ConvertedField).
// A host interrupt is not kept.
template <typename T, typename Convert>
flashcore::ConvertedField<T> field(const py::handle& rec, const char* name, Convert&& convert) {
    try {
        return flashcore::ConvertedField<T>(convert(py::object(rec.attr(name))));
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return flashcore::ConvertedField<T>::failed(std::current_exception());
    } catch (const flashcore::Interrupted&) {
        throw;
    } catch (const std::exception&) {
        return flashcore::ConvertedField<T>::failed(std::current_exception());
    }
}

// The same for a field the core tests for presence first (hasattr): not
// present when the record lacks it.
template <typename T, typename Convert>
flashcore::ConvertedField<T> opt_field(const py::handle& rec, const char* name, Convert&& convert) {
    if (!has(rec, name)) return flashcore::ConvertedField<T>();
    return field<T>(rec, name, std::forward<Convert>(convert));
}

}  // namespace flashbind
