// Attributes of bound C++ records: read-write fields, the fields that the
// frame records of both serial protocols share, and optional byte strings.
#pragma once

#include "pybind/capi.hpp"

#include <cstdint>
#include <optional>
#include <vector>

#include "pybind/convert.hpp"

namespace flashbind {

namespace py = pybind11;

// Read-write attributes of a bound class, each a name and the member it
// reads and writes: readwrite(cls, "a", &T::a, "b", &T::b, ...).
template <typename Cls>
Cls& readwrite(Cls& cls) {
    return cls;
}

template <typename Cls, typename Member, typename... Rest>
Cls& readwrite(Cls& cls, const char* name, Member member, Rest... rest) {
    cls.def_readwrite(name, member);
    return readwrite(cls, rest...);
}

// A frame record's log module and head fields as read-write attributes:
// ModName, Command, Sequence, CID, NCID, Lenth and FCS.
template <typename Frame, typename... Options>
py::class_<Frame, Options...>& frame_fields(py::class_<Frame, Options...>& cls) {
    return readwrite(cls, "ModName", &Frame::ModName, "Command", &Frame::Command, "Sequence", &Frame::Sequence,
                     "CID", &Frame::CID, "NCID", &Frame::NCID, "Lenth", &Frame::Lenth, "FCS", &Frame::FCS);
}

// An optional byte string member as an attribute: None or bytes, set from
// None or any bytes-like object.
template <typename Rec, typename... Options>
py::class_<Rec, Options...>& opt_bytes_field(py::class_<Rec, Options...>& cls, const char* name,
                                             std::optional<std::vector<uint8_t>> Rec::*member) {
    return cls.def_property(
        name, [member](const Rec& r) { return opt_bytes(r.*member); },
        [member](Rec& r, const py::object& v) { r.*member = opt_vec(v); });
}

}  // namespace flashbind
