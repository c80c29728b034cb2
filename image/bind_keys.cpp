// Image's view of the host for head generation: the key module (keys,
// signing, public keys), the patch package, and the argument record's
// fields.
#include <string>
#include <utility>

#include "image/bind_image.hpp"

namespace py = pybind11;

namespace image::bind {
namespace {

// Resolves the attribute on every call, so privkey, n and the other names are read as the module
// holds them when used.
py::object kovask(const char* name) { return flashbind::platform_module("Kovask").attr(name); }

}  // namespace

std::optional<int64_t> PyKeys::init_key(const char* kind) {
    py::object ret = kovask("ECCInit")(args_, kind);
    // Only a nonzero int counts as a key result; 0, None or any non-int gives nullopt.
    if (py::isinstance<py::int_>(ret) && !flashbind::equals(ret, 0)) return flashbind::to_int64(ret);
    return std::nullopt;
}

Bytes PyKeys::sign(const flashcore::Digest256& digest) {
    // The digest is read as a little-endian integer, so its first byte is the least significant.
    py::object e = py::module_::import("builtins").attr("int").attr("from_bytes")(
        pybytes(Bytes(digest.begin(), digest.end())), "little");
    // A fresh k is drawn for each signature, from randrange(1, n) of the key module.
    py::object k = kovask("randrange")(1, kovask("n"));
    py::object sig = kovask("privkey").attr("sign")(e, k);
    // r and s are each written as 32 little-endian bytes, r first, giving 64 bytes. int.to_bytes
    // raises OverflowError if either value needs more than 32 bytes.
    Bytes out = vec(sig.attr("r").attr("to_bytes")(32, "little"));
    const Bytes sb = vec(sig.attr("s").attr("to_bytes")(32, "little"));
    out.insert(out.end(), sb.begin(), sb.end());
    return out;
}

std::optional<Bytes> PyKeys::public_key(const char* field) {
    // Passes the argument record together with the value of its attribute named by field; a None
    // from GetPubkey means there is no key.
    py::object pk = kovask("GetPubkey")(args_, args_.attr(field));
    if (pk.is_none()) return std::nullopt;
    return vec(pk);
}

Bytes PyKeys::patch_package() { return vec(flashbind::platform_module("Oxbane").attr("OxbTest")()); }

// The fields of the argument record that head generation reads.
HeadRequest head_request(const py::object& args) {
    using flashbind::equals;
    using flashbind::field;
    using flashbind::opt_field;
    using KeyPath = std::optional<std::string>;
    const auto integer = [](const py::object& v) { return flashbind::to_int64(v); };
    // These compare with equals rather than converting, so agbaud=0 gives agbaud_set false while
    // agbaud itself reads 0.
    const auto nonzero = [](const py::object& v) { return !equals(v, 0); };
    const auto is_one = [](const py::object& v) { return equals(v, 1); };
    // A key file's name as the system takes it (flashbind::to_path).
    const auto key_path = [](const py::object& v) -> KeyPath {
        if (v.is_none()) return std::nullopt;
        return flashbind::require_path(v);
    };
    HeadRequest q;
    q.imgid = field<int64_t>(args, "imgid", integer);
    q.pullup_qspi = opt_field<bool>(args, "pullup_qspi", nonzero);
    // pullup_qspi is read twice: as a flag, and as its "%d" text.
    q.pullup_qspi_text = opt_field<std::string>(args, "pullup_qspi", [](const py::object& v) { return flashbind::pyfmt("%d", v); });
    q.agbaud_set = field<bool>(args, "agbaud", nonzero);
    q.agbaud = field<int64_t>(args, "agbaud", integer);
    q.ghash = field<int>(args, "ghash", [](const py::object& v) { return hash_kind(v); });
    q.use_key_union = field<bool>(args, "use_key_union", is_one);
    q.keyfile = field<KeyPath>(args, "keyfile", key_path);
    q.pubkeyfile = field<KeyPath>(args, "pubkeyfile", key_path);
    q.privkeyfile = field<KeyPath>(args, "privkeyfile", key_path);
    q.keyfilebl = field<KeyPath>(args, "keyfilebl", key_path);
    q.pubkeyfilebl = field<KeyPath>(args, "pubkeyfilebl", key_path);
    q.privkeyfilebl = field<KeyPath>(args, "privkeyfilebl", key_path);
    q.burnaddr = opt_field<int64_t>(args, "burnaddr", integer);
    q.sysburnaddr = field<int64_t>(args, "sysburnaddr", integer);
    q.oxbpkg = field<bool>(args, "oxbpkg", is_one);
    q.genhead_zero = opt_field<bool>(args, "genhead", [](const py::object& v) { return equals(v, 0); });
    return q;
}

}  // namespace image::bind
