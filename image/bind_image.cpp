// Python face of the Image module: the head records, ImageHead and
// ImageInfo. Head generation, keys and signing decisions, loading and
// verification are plain C++ (headgen.cpp); this file converts the host's
// records, reaches the key and patch-package modules and holds each
// record's loaded bytes as a bytes object, which other lines read in place.
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "head.hpp"
#include "headgen.hpp"
#include "imgfile.hpp"
#include "info.hpp"
#include "pybind/toolkit.hpp"

namespace py = pybind11;
using image::Bytes;
using image::ImageHead;

namespace {

// The module's host, made while the module starts.
flashbind::PyHost* g_host = nullptr;

flashbind::PyHost& host() { return *g_host; }

py::bytes pybytes(const Bytes& b) { return flashbind::to_bytes(b); }

Bytes vec(const py::handle& obj) { return flashbind::to_vec(obj); }

py::object kovask(const char* name) { return flashbind::platform_module("Kovask").attr(name); }

// Head hash type of a hashtype or ghash value: 1, 2, or 0 for any other.
int hash_kind(const py::handle& v) { return flashbind::equals(v, 1) ? 1 : flashbind::equals(v, 2) ? 2 : 0; }

// ---- the key module and the patch package ----

class PyKeys final : public image::KeyHost {
public:
    explicit PyKeys(py::object args = py::none()) : args_(std::move(args)) {}

    std::optional<int64_t> init_key(const char* kind) override {
        py::object ret = kovask("ECCInit")(args_, kind);
        if (py::isinstance<py::int_>(ret) && !flashbind::equals(ret, 0)) return flashbind::to_int64(ret);
        return std::nullopt;
    }
    Bytes sign(const flashcore::Digest256& digest) override {
        py::object e = py::module_::import("builtins").attr("int").attr("from_bytes")(
            pybytes(Bytes(digest.begin(), digest.end())), "little");
        py::object k = kovask("randrange")(1, kovask("n"));
        py::object sig = kovask("privkey").attr("sign")(e, k);
        Bytes out = vec(sig.attr("r").attr("to_bytes")(32, "little"));
        const Bytes sb = vec(sig.attr("s").attr("to_bytes")(32, "little"));
        out.insert(out.end(), sb.begin(), sb.end());
        return out;
    }
    std::optional<Bytes> public_key(const char* field) override {
        py::object pk = kovask("GetPubkey")(args_, args_.attr(field));
        if (pk.is_none()) return std::nullopt;
        return vec(pk);
    }
    Bytes patch_package() override { return vec(flashbind::platform_module("Oxbane").attr("OxbTest")()); }

private:
    py::object args_;
};

// The fields of the argument record that head generation reads.
image::HeadRequest head_request(const py::object& args) {
    using flashbind::equals;
    using flashbind::field;
    using flashbind::opt_field;
    using KeyPath = std::optional<std::string>;
    const auto integer = [](const py::object& v) { return flashbind::to_int64(v); };
    const auto nonzero = [](const py::object& v) { return !equals(v, 0); };
    const auto is_one = [](const py::object& v) { return equals(v, 1); };
    const auto key_path = [](const py::object& v) -> KeyPath {
        if (v.is_none()) return std::nullopt;
        return v.cast<std::string>();
    };
    image::HeadRequest q;
    q.imgid = field<int64_t>(args, "imgid", integer);
    q.pullup_qspi = opt_field<bool>(args, "pullup_qspi", nonzero);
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

// ---- image information record ----

struct ImageInfo {
    image::Record rec;
    py::object data;  // bytes; null until the first load
};

py::object loaded_data(const ImageInfo& s) {
    if (!s.data) throw py::attribute_error("'ImageInfo' object has no attribute 'data'");
    return s.data;
}

py::bytes concat(const Bytes& a, const Bytes& b) {
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(a.size() + b.size()));
    if (raw == nullptr) throw py::error_already_set();
    auto out = py::reinterpret_steal<py::bytes>(raw);
    char* p = PyBytes_AS_STRING(raw);
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
    return out;
}

// The record's loaded bytes: a new bytes object replaces them whole.
class PyLoaded final : public image::LoadedBytes {
public:
    explicit PyLoaded(ImageInfo& s) : s_(s) {}
    void set(const Bytes& head, const Bytes& body) override { s_.data = concat(head, body); }
    void read(const std::function<void(image::View)>& use) override {
        const py::object data = loaded_data(s_);
        const flashbind::ByteView buf(data);
        use(image::View{buf.data(), buf.size()});
    }

private:
    ImageInfo& s_;
};

// Calls of the record that use its loaded bytes.
template <typename Op>
auto with_data(Op op) {
    return [op](ImageInfo& s) {
        PyLoaded data(s);
        return op(host(), s.rec, data);
    };
}

// Calls of the record that generate a head from the argument record.
template <typename Op>
auto with_args(Op op) {
    return [op](ImageInfo& s, const py::object& args) {
        PyKeys keys(args);
        return op(host(), s.rec, head_request(args), keys);
    };
}

// ---- binding helpers ----

template <typename Cls, typename R>
void bytes_field(Cls& cls, const char* name, Bytes R::*member) {
    cls.def_property(
        name, [member](const R& c) { return pybytes(c.*member); },
        [member](R& c, const py::object& v) { c.*member = vec(v); });
}

template <typename T>
py::bytes record_bytes(T& rec) {
    return pybytes(rec.to_bytes());
}

template <typename T>
void parse_record(T& rec, const py::object& data) {
    const Bytes b = vec(data);
    rec.from_bytes(image::view(b));
}

}  // namespace

PYBIND11_MODULE(Image, m) {
    m.doc() = "Image heads: head records, signed head generation, image loading and verification";

    flashbind::register_translators();

    // Outside modules, then the log manager: loading fails as a whole when
    // one of them is missing.
    flashbind::platform_module("Kovask");
    flashbind::platform_module("Oxbane");
    py::object sendral_mod = flashbind::platform_module("Sendral");
    m.attr("tLogMgr") = flashbind::platform_module("Travim").attr("LogMgr")();
    m.attr("ModName") = "Image";
    g_host = &flashbind::PyHost::make(m);

    m.attr("TIMIDENTIFIER") = image::TIMIDENTIFIER;
    m.attr("OBMIDENTIFIER") = image::OBMIDENTIFIER;
    m.attr("DKBIDENTIFIER") = image::DKBIDENTIFIER;
    m.attr("PATCHAREAID") = image::PATCHAREAID;
    m.attr("FLEXIDENTIFIER") = image::FLEXIDENTIFIER;

    m.def("trans", [](const py::object& s) { return image::trans(vec(s)); }, py::arg("s"));
    m.def("getint32", [](const py::object& data) { return image::getint32(image::view(vec(data))); },
          py::arg("data"));
    m.def("GetImgName", &image::img_name, py::arg("biname"));
    m.def("GetImgPath", &image::img_path, py::arg("imgname"));

    py::class_<image::CtlInfo> ctl(m, "CtlInfo");
    ctl.def(py::init<>())
        .def_readwrite("hashtype", &image::CtlInfo::hashtype)
        .def_readwrite("loadtype", &image::CtlInfo::loadtype)
        .def_readwrite("baudratectrl", &image::CtlInfo::baudratectrl)
        .def("to_bytes", &record_bytes<image::CtlInfo>)
        .def("from_bytes", &parse_record<image::CtlInfo>, py::arg("data"));

    py::class_<image::ReservedArea> area(m, "ReservedArea");
    area.def(py::init<>())
        .def_readwrite("ReservedAreaId", &image::ReservedArea::ReservedAreaId)
        .def_readwrite("ReservedAreaSize", &image::ReservedArea::ReservedAreaSize)
        .def_readwrite("Reserved0_1", &image::ReservedArea::Reserved0_1)
        .def("to_bytes", &record_bytes<image::ReservedArea>)
        .def("from_bytes", &parse_record<image::ReservedArea>, py::arg("data"))
        .def("lenth", &image::ReservedArea::lenth);

    py::class_<image::VersionInfo> ver(m, "VersionInfo");
    ver.def(py::init<>())
        .def_readwrite("version", &image::VersionInfo::version)
        .def_readwrite("identifier", &image::VersionInfo::identifier)
        .def_readwrite("date", &image::VersionInfo::date)
        .def_readwrite("oemreserve", &image::VersionInfo::oemreserve)
        .def("to_bytes", &record_bytes<image::VersionInfo>)
        .def("from_bytes", &parse_record<image::VersionInfo>, py::arg("data"))
        .def("lenth", &image::VersionInfo::lenth);

    using image::ImageHeadReserve0;
    py::class_<ImageHeadReserve0> res(m, "ImageHeadReserve0");
    res.def(py::init<>())
        .def_readwrite("byte0_bit0_pullup_qspi", &ImageHeadReserve0::byte0_bit0_pullup_qspi)
        .def_readwrite("byte0_bit7_2", &ImageHeadReserve0::byte0_bit7_2)
        .def_readwrite("byte0", &ImageHeadReserve0::byte0)
        .def_readwrite("byte1", &ImageHeadReserve0::byte1)
        .def_readwrite("byte2", &ImageHeadReserve0::byte2)
        .def_readwrite("byte3", &ImageHeadReserve0::byte3)
        .def_readwrite("reserved0", &ImageHeadReserve0::reserved0)
        .def("to_bytes", &record_bytes<ImageHeadReserve0>)
        .def("from_bytes", &parse_record<ImageHeadReserve0>, py::arg("data"))
        .def("set_pullup_qspi", &ImageHeadReserve0::set_pullup_qspi, py::arg("val"));

    using image::ImagebodyInfo;
    py::class_<ImagebodyInfo> body(m, "ImagebodyInfo");
    body.def(py::init<>())
        .def_readwrite("imageid", &ImagebodyInfo::imageid)
        .def_readwrite("burnaddr", &ImagebodyInfo::burnaddr)
        .def_readwrite("loadaddr", &ImagebodyInfo::loadaddr)
        .def_readwrite("imagesize", &ImagebodyInfo::imagesize);
    bytes_field(body, "reserve0_3", &ImagebodyInfo::reserve0_3);
    bytes_field(body, "hashv", &ImagebodyInfo::hashv);
    bytes_field(body, "ecdsasign", &ImagebodyInfo::ecdsasign);
    bytes_field(body, "pubkey", &ImagebodyInfo::pubkey);
    body.def("to_bytes", &record_bytes<ImagebodyInfo>)
        .def("from_bytes", &parse_record<ImagebodyInfo>, py::arg("data"))
        .def("lenth", &ImagebodyInfo::lenth)
        .def("SetHashValue", [](ImagebodyInfo& b, const py::object& v) { b.hashv = vec(v); }, py::arg("hashv"))
        .def("SetSign", [](ImagebodyInfo& b, const py::object& v) { b.ecdsasign = vec(v); }, py::arg("sign"))
        .def("SetPubkey", [](ImagebodyInfo& b, const py::object& v) { b.pubkey = vec(v); }, py::arg("pubkey"))
        .def("SetIdentifier", [](ImagebodyInfo& b, int64_t id) { b.imageid = id; }, py::arg("id"))
        .def("GetIdentifier", [](const ImagebodyInfo& b) { return b.imageid; })
        .def("SetBurnAddr", [](ImagebodyInfo& b, int64_t addr) { b.burnaddr = addr; }, py::arg("addr"));

    // The records of a head are its own for its whole life: the attributes
    // give the head's records themselves, never copies.
    const auto internal = py::return_value_policy::reference_internal;
    py::class_<ImageHead, std::shared_ptr<ImageHead>> head(m, "ImageHead");
    head.def(py::init<>())
        .def_readwrite("uctlpos", &ImageHead::uctlpos)
        .def_property_readonly("verinfo", [](ImageHead& h) -> image::VersionInfo& { return h.verinfo; }, internal)
        .def_readwrite("imgnum", &ImageHead::imgnum)
        .def_property_readonly("ctlinfo", [](ImageHead& h) -> image::CtlInfo& { return h.ctlinfo; }, internal)
        .def_property_readonly("reserved0", [](ImageHead& h) -> ImageHeadReserve0& { return h.reserved0; }, internal)
        .def_readwrite("reserved1", &ImageHead::reserved1);
    bytes_field(head, "hashih", &ImageHead::hashih);
    head.def_property_readonly("imgbody", [](ImageHead& h) -> ImagebodyInfo& { return h.imgbody; }, internal)
        .def_property_readonly("reservearea", [](ImageHead& h) -> image::ReservedArea& { return h.reservearea; },
                               internal)
        .def_property(
            "oxbpkg",
            [](const ImageHead& h) -> py::object {
                if (!h.oxbpkg) return py::none();
                return pybytes(*h.oxbpkg);
            },
            [](ImageHead& h, const py::object& v) {
                if (v.is_none()) {
                    h.oxbpkg.reset();
                } else {
                    h.oxbpkg = vec(v);
                }
            })
        .def("to_bytes", &record_bytes<ImageHead>)
        .def("from_bytes", &parse_record<ImageHead>, py::arg("data"))
        .def("lenth", &ImageHead::lenth)
        .def("SetBaud", [](ImageHead& h, int64_t agbaud) { image::set_baud(host(), h, agbaud); }, py::arg("agbaud"))
        .def("GetBaud", [](const ImageHead& h) { return image::get_baud(host(), h); })
        .def("UpdateOxb", [](ImageHead& h) {
            PyKeys keys;
            image::update_oxb(host(), h, keys);
        })
        .def("UpdateHashIH", [](ImageHead& h, const py::object& t) { h.update_hash(hash_kind(t)); }, py::arg("hashtype"));

    using image::InfoFields;
    py::class_<ImageInfo> info(m, "ImageInfo", py::dynamic_attr());
    for (const char* st : {"dldidle", "dldstart", "dldsuccess", "dldfail", "dldskip"}) {
        info.attr(st) = sendral_mod.attr((std::string("g") + st).c_str());
    }
    auto field = [&info](const char* name, auto member) {
        info.def_property(
            name, [member](const ImageInfo& s) { return s.rec.f.*member; },
            [member](ImageInfo& s, std::decay_t<decltype(InfoFields().*member)> v) { s.rec.f.*member = std::move(v); });
    };
    field("imgid", &InfoFields::imgid);
    field("totalsize", &InfoFields::totalsize);
    field("processize", &InfoFields::processize);
    field("size", &InfoFields::size);
    field("bodypath", &InfoFields::bodypath);
    field("headpath", &InfoFields::headpath);
    field("headcfgsrc", &InfoFields::headcfgsrc);
    field("dldstate", &InfoFields::dldstate);
    field("dlderrval", &InfoFields::dlderrval);
    field("imgtype", &InfoFields::imgtype);
    field("burnaddr", &InfoFields::burnaddr);
    field("loadimgflag", &InfoFields::loadimgflag);
    field("genimghdflag", &InfoFields::genimghdflag);
    info.def(py::init<>())
        .def_property(
            "imghd", [](const ImageInfo& s) { return s.rec.imghd; },
            [](ImageInfo& s, std::shared_ptr<ImageHead> h) {
                if (!h) throw py::type_error("imghd must be an ImageHead");
                s.rec.imghd = std::move(h);
            })
        .def_property(
            "data",
            &loaded_data,
            [](ImageInfo& s, const py::object& v) { s.data = v; })
        .def("ResetDLD", [](ImageInfo& s) { s.rec.f.reset_dld(); })
        .def("getint32", [](const ImageInfo&, const py::object& data) { return image::getint32(image::view(vec(data))); },
             py::arg("data"))
        .def("LoadImghd", [](ImageInfo& s) {
            PyLoaded data(s);
            image::load_imghd(s.rec, data);
        })
        .def("VerifyImage", with_data(&image::verify_image))
        .def("SetLoadImgFlag", [](ImageInfo& s, int64_t v) { s.rec.f.loadimgflag = v; }, py::arg("loadimgflag"))
        .def("GetLoadImgFlag", [](const ImageInfo& s) { return s.rec.f.loadimgflag; })
        .def("SetGenImgHdFlag", [](ImageInfo& s, int64_t v) { s.rec.f.genimghdflag = v; }, py::arg("genimghdflag"))
        .def("GetGenImgHdFlag", [](const ImageInfo& s) { return s.rec.f.genimghdflag; })
        .def("GetTotalSize", [](ImageInfo& s) { return image::get_total_size(host(), s.rec); })
        .def("LoadImage", [](ImageInfo& s, const py::object&) { return with_data(&image::load_image)(s); }, py::arg("args"))
        .def("LoadImageFile", [](ImageInfo& s, const py::object&) { return with_data(&image::load_image_file)(s); },
             py::arg("args"))
        .def("ReCfgBodyPath", [](ImageInfo& s, const std::string& path) { return image::recfg_body_path(host(), s.rec, path); },
             py::arg("bodypath"))
        .def("GenHeadBin", [](ImageInfo& s, ImageHead& h) { return image::gen_head_bin(host(), s.rec, h); }, py::arg("imghd"))
        .def("GenHeadBinSkip", [](ImageInfo&, const py::object&) { return image::gen_head_bin_skip(host()); },
             py::arg("imghd"))
        .def("IsBlKeyExist", [](ImageInfo&, const py::object& a) { return image::key_exist(host(), head_request(a), true); },
             py::arg("args"))
        .def("IsSysKeyExist", [](ImageInfo&, const py::object& a) { return image::key_exist(host(), head_request(a), false); },
             py::arg("args"))
        .def("GenImgHdBuf", with_args(&image::gen_img_hd_buf), py::arg("args"))
        .def("GenAgImgHdBuf", [](ImageInfo& s, const py::object& a) { return image::gen_ag_img_hd_buf(host(), s.rec, head_request(a)); },
             py::arg("args"))
        .def("GenImghdForce", with_args(&image::gen_imghd_force), py::arg("args"))
        .def("GenImghd", with_args(&image::gen_imghd), py::arg("args"))
        .def("GenAgImghd", [](ImageInfo& s, const py::object& a) { return image::gen_ag_img_hd_buf(host(), s.rec, head_request(a)); },
             py::arg("args"))
        .def("SetDLDState", [](ImageInfo& s, int64_t st) { s.rec.f.dldstate = st; }, py::arg("stat"))
        .def("SetDLDFail",
             [](ImageInfo& s, int64_t err) {
                 s.rec.f.dldstate = py::type::of<ImageInfo>().attr("dldfail").cast<int64_t>();
                 s.rec.f.dlderrval = err;
             },
             py::arg("err"))
        .def("UpdateID", [](ImageInfo& s, const std::string& t) { s.rec.f.update_id(t); }, py::arg("imgtype"))
        .def("InitInfo",
             [](ImageInfo& s, const py::object& args, const std::string& imgtype) {
                 s.rec.f.init(imgtype, args.attr("headpath").attr("strip")().cast<std::string>(),
                              args.attr("bodypath").attr("strip")().cast<std::string>());
             },
             py::arg("args"), py::arg("imgtype"))
        .def("SetBurnAddr", [](ImageInfo& s, int64_t addr) { s.rec.f.burnaddr = addr; }, py::arg("addr"));
    // The setters of the record's own download state that take no value.
    auto state_setter = [&info](const char* name, const char* state, bool clear_err) {
        info.def(name, [state, clear_err](ImageInfo& s) {
            s.rec.f.dldstate = py::type::of<ImageInfo>().attr(state).cast<int64_t>();
            if (clear_err) s.rec.f.dlderrval = 0;
        });
    };
    state_setter("SetDLDStart", "dldstart", true);
    state_setter("SetDLDSuccess", "dldsuccess", true);
    state_setter("SetDLDIdle", "dldidle", true);
    state_setter("SetDLDSkip", "dldskip", false);
}
