// What the binding files of the Image module share: the module's host, the
// byte conversions, the key module and the argument record as head
// generation reads them, and the define_* function of each concern, which
// the start-up (bind_image.cpp) calls in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "image/head.hpp"
#include "image/headgen.hpp"
#include "pybind/toolkit.hpp"

namespace image::bind {

namespace py = pybind11;

// The module's host, made while the module starts (bind_image.cpp).
inline flashbind::PyHost* g_host = nullptr;
inline flashbind::PyHost& host() { return *g_host; }

inline py::bytes pybytes(const Bytes& b) { return flashbind::to_bytes(b); }
inline Bytes vec(const py::handle& obj) { return flashbind::to_vec(obj); }

// Head hash type of a hashtype or ghash value: 1, 2, or 0 for any other.
inline int hash_kind(const py::handle& v) {
    return flashbind::equals(v, 1) ? 1 : flashbind::equals(v, 2) ? 2 : 0;
}

// The key module and the patch package (bind_keys.cpp).
class PyKeys final : public KeyHost {
public:
    explicit PyKeys(py::object args = py::none()) : args_(std::move(args)) {}

    std::optional<int64_t> init_key(const char* kind) override;
    Bytes sign(const flashcore::Digest256& digest) override;
    std::optional<Bytes> public_key(const char* field) override;
    Bytes patch_package() override;

private:
    py::object args_;
};

// The fields of the argument record that head generation reads
// (bind_keys.cpp).
HeadRequest head_request(const py::object& args);

// The head records: CtlInfo, ReservedArea, VersionInfo, ImageHeadReserve0,
// ImagebodyInfo, ImageHead (bind_head.cpp).
void define_heads(py::module_& m);
// The image information record ImageInfo (bind_info.cpp).
void define_info(py::module_& m);

}  // namespace image::bind
