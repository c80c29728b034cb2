// Python face of the Image module: the head records, ImageHead and
// ImageInfo with loading, verification and head generation. Byte layout,
// hashing and file access live in head.cpp and imgfile.cpp; this file reads
// the host's records, calls the key and patch-package modules and logs.
//
// An image record's head and data are read by other lines without the
// image lock, so they are never changed in place: a new head or a new bytes
// object is made and then put in the record's slot.
#include "pybind/flashbind.hpp"
#include "pybind/runtime.hpp"

#include "head.hpp"
#include "imgfile.hpp"
#include "info.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace py = pybind11;
using flashbind::Level;
using image::Bytes;
using image::ImageHead;

namespace {

// ---- module services ----

void ilog(Level lv, const std::string& text) {
    py::module_ m = py::module_::import("Image");
    flashbind::log(m.attr("tLogMgr"), m.attr("ModName").cast<std::string>(), lv, text);
}

// Python's "%" formatting, so values from host records print as the host
// prints them.
template <typename... A>
std::string pyfmt(const char* fmt, A&&... a) {
    py::object text = py::str(fmt).attr("__mod__")(py::make_tuple(std::forward<A>(a)...));
    return text.cast<std::string>();
}

int sendral(const char* name) { return flashbind::platform_module("Sendral").attr(name).cast<int>(); }

py::object kovask(const char* name) { return flashbind::platform_module("Kovask").attr(name); }

bool eq(const py::handle& v, int64_t x) { return v.equal(py::int_(x)); }

py::bytes pybytes(const Bytes& b) { return flashbind::to_bytes(b); }

Bytes vec(const py::handle& obj) { return flashbind::to_vec(obj); }

// ---- head operations that log or call outside modules ----

void set_baud(ImageHead& h, int64_t agbaud) {
    if (agbaud == 0) {
        h.ctlinfo.baudratectrl = 0;
        return;
    }
    ilog(Level::Info, pyfmt("SetBaud %d", agbaud));
    if (agbaud > image::kMaxAgentBaud) {
        ilog(Level::Error, pyfmt("SetBaud agbaud %d large than 3200000", agbaud));
    }
    h.ctlinfo.baudratectrl = image::baud_ctrl(agbaud);
}

int64_t get_baud(const ImageHead& h) {
    ilog(Level::Info, pyfmt("GetBaudCtrl 0x%x", h.ctlinfo.baudratectrl));
    return h.ctlinfo.baudratectrl;
}

void update_oxb(ImageHead& h) {
    py::object pkg = flashbind::platform_module("Oxbane").attr("OxbTest")();
    if (!h.set_package(vec(pkg))) {
        py::print("UpdateOxb: no general package info");
        return;
    }
    ilog(Level::Info, pyfmt("UpdateOxb size %d", h.reservearea.ReservedAreaSize));
}

void update_hash_ih(ImageHead& h, const py::handle& hashtype) {
    h.update_hash(eq(hashtype, 1) ? 1 : eq(hashtype, 2) ? 2 : 0);
}

// ---- image information record ----

struct ImageInfo {
    image::InfoFields f;
    std::shared_ptr<ImageHead> imghd = std::make_shared<ImageHead>();
    py::object data;  // bytes; null until the first load
};

struct BodyHash {
    bool opened = false;
    flashcore::Digest256 digest{};
    uint64_t size = 0;
};

// Runs `f` with the GIL released: file-system calls and hashing block.
template <typename F>
auto nogil(F f) -> decltype(f()) {
    py::gil_scoped_release release;
    return f();
}

// The path helpers below take their own copy of the path: the record's
// fields may be set by another thread while the GIL is released.
BodyHash hash_body(std::string path) {
    return nogil([&] {
        BodyHash r;
        r.opened = image::hash_file(path, r.digest, r.size);
        return r;
    });
}

bool read_nogil(std::string path, Bytes& out, uint64_t& size) {
    return nogil([&] { return image::read_file(path, out, size); });
}

bool write_nogil(std::string path, const Bytes& b) {
    return nogil([&] { return image::write_file(path, b.data(), b.size()); });
}

bool exists_nogil(std::string path) {
    return nogil([&] { return image::path_exists(path); });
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

// A copy of the record's head, parsed from `bytes`, replaces the head.
void parse_into_new_head(ImageInfo& s, image::View bytes) {
    auto h = std::make_shared<ImageHead>(*s.imghd);
    h->from_bytes(bytes);
    s.imghd = std::move(h);
}

py::object loaded_data(const ImageInfo& s) {
    if (!s.data) throw py::attribute_error("'ImageInfo' object has no attribute 'data'");
    return s.data;
}

// The head parsed from the front of the loaded data replaces the head.
void load_imghd(ImageInfo& s) {
    const flashbind::ByteView buf(loaded_data(s));
    parse_into_new_head(s, image::View{buf.data(), buf.size()});
}

int verify_image(ImageInfo& s) {
    std::shared_ptr<ImageHead> hd = s.imghd;
    const size_t hdsize = hd->lenth();
    const flashbind::ByteView buf(loaded_data(s));
    const uint8_t* p = buf.data();
    const size_t n = buf.size();
    const flashcore::Digest256 digest =
        nogil([&] { return n > hdsize ? flashcore::sha256(p + hdsize, n - hdsize) : flashcore::sha256(nullptr, 0); });
    const Bytes& stored = hd->imgbody.hashv;
    if (stored.size() != digest.size() || !std::equal(stored.begin(), stored.end(), digest.begin())) {
        ilog(Level::Error, pyfmt("VerifyImage failed, imghd.imgbody.hashv: %s != hash %s",
                                 image::trans(stored), image::trans(digest.data(), digest.size())));
        ilog(Level::Error, pyfmt("VerifyImage failed, hash value  in %s used to verify does not match",
                                 s.f.headpath));
        return sendral("InvalidBodyKeyHashError");
    }
    return 0;
}

// True when something exists at `path`; otherwise logs `missing` (with the
// path for its %s) as an error.
bool present(const std::string& path, const char* missing) {
    if (exists_nogil(path)) return true;
    ilog(Level::Error, pyfmt(missing, path));
    return false;
}

int64_t get_total_size(ImageInfo& s) {
    if (!present(s.f.bodypath, "GetImageSize failed, src bin body path: %s does not exist")) return 0;
    std::shared_ptr<ImageHead> hd = s.imghd;
    const size_t hdlen = hd->lenth();
    const std::string body = s.f.bodypath;
    return static_cast<int64_t>(hdlen + nogil([&] { return image::entry_size(body); }));
}

// The record's data becomes `head` followed by the body file, with the sizes
// counted from the measured lengths; when the body does not open the data is
// `head` alone, the sizes stay, the record no longer counts as loaded and the
// result is false.
bool load_data(ImageInfo& s, const Bytes& head, uint64_t hdsize) {
    Bytes body;
    uint64_t bodysize = 0;
    if (!read_nogil(s.f.bodypath, body, bodysize)) {
        s.data = pybytes(head);
        s.f.loadimgflag = 0;
        return false;
    }
    s.data = concat(head, body);
    s.f.size = static_cast<int64_t>(hdsize + bodysize);
    s.f.totalsize = s.f.size;
    return true;
}

int load_image(ImageInfo& s, const py::object& /*args*/) {
    if (!present(s.f.bodypath, "LoadImage failed, src bin body path: %s does not exist")) {
        return sendral("FileNotExistErr");
    }
    std::shared_ptr<ImageHead> hd = s.imghd;
    const Bytes head = hd->to_bytes();
    if (!load_data(s, head, head.size())) return sendral("FileNotExistErr");
    const int ret = verify_image(s);
    if (ret == 0) s.f.loadimgflag = 1;
    return ret;
}

int load_image_file(ImageInfo& s, const py::object& /*args*/) {
    if (!present(s.f.bodypath, "LoadImageFile failed, src bin body path: %s does not exist") ||
        !present(s.f.headpath, "LoadImageFile failed, head path: %s does not exist")) {
        return sendral("FileNotExistErr");
    }
    Bytes head;
    uint64_t hdsize = 0;
    if (!read_nogil(s.f.headpath, head, hdsize) || !load_data(s, head, hdsize)) return sendral("FileNotExistErr");
    load_imghd(s);
    return verify_image(s);
}

int recfg_body_path(ImageInfo& s, const std::string& bodypath) {
    if (!present(bodypath, "ReConfigBodyPapth failed,  body path: %s does not exist")) {
        return sendral("FileNotExistErr");
    }
    s.f.bodypath = bodypath;
    return 0;
}

// ---- head files and key presence ----

int gen_head_bin(ImageInfo& s, ImageHead& hd) {
    const std::string path = image::head_file_path(s.f.bodypath);
    ilog(Level::Info, pyfmt("GenHeadBin bodypath %s", s.f.bodypath));
    if (!write_nogil(path, hd.to_bytes())) return sendral("FileNotExistErr");
    s.f.headpath = path;
    ilog(Level::Info, pyfmt("GenHeadBin %s success", s.f.headpath));
    return 0;
}

int gen_head_bin_skip() {
    ilog(Level::Info, "GenHeadBin skip");
    return 0;
}

// A key file that is not set (None) is absent, as the empty text is.
bool key_file_present(const py::handle& args, const char* field) {
    const py::object value = args.attr(field);
    if (value.is_none()) return false;
    const std::string path = value.cast<std::string>();
    return nogil([&] { return image::is_file_entry(path); });
}

int key_exist(const py::handle& args, const char* unionfile, const char* pubfile, const char* privfile) {
    if (eq(args.attr("use_key_union"), 1)) return key_file_present(args, unionfile) ? 1 : 0;
    if (!key_file_present(args, pubfile)) return 0;
    return key_file_present(args, privfile) ? 1 : 0;
}

int is_bl_key_exist(const py::handle& args) { return key_exist(args, "keyfilebl", "pubkeyfilebl", "privkeyfilebl"); }

int is_sys_key_exist(const py::handle& args) { return key_exist(args, "keyfile", "pubkeyfile", "privkeyfile"); }

// ---- head builders ----

// Steps shared by both builders: the body must exist and open; its size and
// SHA-256 come back in `out`. Returns 0 or FileNotExistErr.
int hash_body_file(const ImageInfo& s, BodyHash& out) {
    if (!present(s.f.bodypath, "genimghd failed, src bin body path: %s does not exist")) {
        return sendral("FileNotExistErr");
    }
    out = hash_body(s.f.bodypath);
    return out.opened ? 0 : sendral("FileNotExistErr");
}

Bytes digest_bytes(const flashcore::Digest256& d) { return Bytes(d.begin(), d.end()); }

int gen_ag_img_hd_buf(ImageInfo& s, const py::object& args) {
    BodyHash body;
    if (const int ret = hash_body_file(s, body)) return ret;
    auto h = std::make_shared<ImageHead>();
    if (flashbind::has(args, "pullup_qspi") && !eq(args.attr("pullup_qspi"), 0)) {
        h->reserved0.set_pullup_qspi(1);
        ilog(Level::Info, pyfmt("pullup_qspi %d", args.attr("pullup_qspi")));
    }
    py::object imgid = args.attr("imgid");
    h->imgbody.imageid = imgid.cast<int64_t>();
    h->imgbody.hashv = digest_bytes(body.digest);
    h->imgbody.imagesize = static_cast<int64_t>(body.size);
    py::object agbaud = args.attr("agbaud");
    if (!eq(agbaud, 0) && eq(imgid, image::OBMIDENTIFIER)) set_baud(*h, agbaud.cast<int64_t>());
    update_hash_ih(*h, args.attr("ghash"));
    s.imghd = std::move(h);
    return 0;
}

// Loads the signing key of `kind` through the key module. A key that cannot
// be loaded must not leave the head to be signed with whatever key was
// loaded before: that fails the build with FileCheckErr.
int ecc_init(const py::object& args, const char* kind) {
    py::object ret = kovask("ECCInit")(args, kind);
    if (py::isinstance<py::int_>(ret) && !eq(ret, 0)) {
        ilog(Level::Error, pyfmt("GenImgHdBuf ECCInit %s failed, ret=0x%x", kind, ret));
        return sendral("FileCheckErr");
    }
    return 0;
}

Bytes sign_digest(const flashcore::Digest256& digest) {
    py::object e = py::module_::import("builtins").attr("int").attr("from_bytes")(pybytes(digest_bytes(digest)), "little");
    py::object n = kovask("n");
    py::object k = kovask("randrange")(1, n);
    py::object sig = kovask("privkey").attr("sign")(e, k);
    Bytes out = vec(sig.attr("r").attr("to_bytes")(32, "little"));
    const Bytes sb = vec(sig.attr("s").attr("to_bytes")(32, "little"));
    out.insert(out.end(), sb.begin(), sb.end());
    return out;
}

int gen_img_hd_buf(ImageInfo& s, const py::object& args) {
    BodyHash body;
    if (const int ret = hash_body_file(s, body)) return ret;
    py::object imgid = args.attr("imgid");
    const bool is_sys = eq(imgid, image::DKBIDENTIFIER);
    const bool is_bl = eq(imgid, image::OBMIDENTIFIER);
    bool need_sign = false;
    if (is_sys && is_sys_key_exist(args)) {
        if (const int ret = ecc_init(args, "appkey")) return ret;
        need_sign = true;
    } else if (is_bl && is_bl_key_exist(args)) {
        if (const int ret = ecc_init(args, "blkey")) return ret;
        need_sign = true;
    }
    auto h = std::make_shared<ImageHead>();
    if (flashbind::has(args, "burnaddr")) {
        h->imgbody.burnaddr = args.attr("burnaddr").cast<int64_t>();
    } else if (is_sys) {
        h->imgbody.burnaddr = args.attr("sysburnaddr").cast<int64_t>();
    }
    h->imgbody.imageid = imgid.cast<int64_t>();
    h->imgbody.hashv = digest_bytes(body.digest);
    if (need_sign) {
        h->imgbody.ecdsasign = sign_digest(body.digest);
        ilog(Level::Info, pyfmt("GenImgHdBuf ECC Sign:%s", image::trans(h->imgbody.ecdsasign)));
        if (is_bl) {
            const char* field = eq(args.attr("use_key_union"), 1) ? "keyfile" : "pubkeyfile";
            py::object pk = kovask("GetPubkey")(args, args.attr(field));
            if (!pk.is_none()) h->imgbody.pubkey = vec(pk);
        }
    }
    h->imgbody.imagesize = static_cast<int64_t>(body.size);
    if (eq(args.attr("oxbpkg"), 1) && is_bl) update_oxb(*h);
    update_hash_ih(*h, args.attr("ghash"));
    s.imghd = std::move(h);
    return 0;
}

// ---- head generation entries ----

int gen_imghd(ImageInfo& s, const py::object& args) {
    if (eq(args.attr("imgid"), image::FLEXIDENTIFIER)) {
        const int ret = gen_img_hd_buf(s, args);
        if (ret == 0) s.f.genimghdflag = 1;
        return ret;
    }
    if (s.f.headcfgsrc == 1 && !s.f.headpath.empty()) {
        ilog(Level::Debug, "GenImghd Branch1");
        if (!present(s.f.headpath, "genimghd failed, head path: %s does not exist")) {
            return sendral("FileNotExistErr");
        }
        Bytes buf;
        uint64_t size = 0;
        if (!read_nogil(s.f.headpath, buf, size)) return sendral("FileNotExistErr");
        parse_into_new_head(s, image::view(buf));
        ilog(Level::Info, pyfmt("genimghd load buf from head path: %s exist", s.f.headpath));
        s.f.genimghdflag = 1;
        return 0;
    }
    ilog(Level::Debug, "GenImghd Branch2");
    if (const int ret = gen_img_hd_buf(s, args)) return ret;
    if (flashbind::has(args, "genhead")) {
        if (eq(args.attr("genhead"), 0)) return 0;
        std::shared_ptr<ImageHead> hd = s.imghd;
        const int ret = gen_head_bin(s, *hd);
        if (ret == 0) s.f.genimghdflag = 1;
        return ret;
    }
    gen_head_bin_skip();
    s.f.genimghdflag = 1;
    return 0;
}

int gen_imghd_force(ImageInfo& s, const py::object& args) {
    if (eq(args.attr("imgid"), image::FLEXIDENTIFIER)) {
        ilog(Level::Info, "genimghd skip,  file with imgid FLEXIDENTIFIER does not need genimghd file");
        return 0;
    }
    if (const int ret = gen_img_hd_buf(s, args)) return ret;
    std::shared_ptr<ImageHead> hd = s.imghd;
    if (!s.f.headpath.empty()) {
        const std::string headpath = s.f.headpath;
        std::string dir;
        switch (nogil([&] { return image::configured_head_target(headpath, dir); })) {
            case image::HeadTarget::IsDir:
                ilog(Level::Warn, pyfmt("path %s is dir, will be ignored!!!", s.f.headpath));
                break;
            case image::HeadTarget::NoDir:
                ilog(Level::Warn, pyfmt("%s do not exist , will be ignored!!!", dir));
                break;
            case image::HeadTarget::Usable:
                if (!write_nogil(s.f.headpath, hd->to_bytes())) return sendral("FileNotExistErr");
                ilog(Level::Info, pyfmt("GenImghdForce file %s success", s.f.headpath));
                return 0;
        }
    }
    return gen_head_bin(s, *hd);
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

    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const image::FileError& e) {
            py::object err = py::module_::import("builtins").attr("OSError")(
                e.errnum, std::string(std::strerror(e.errnum)), e.path);
            PyErr_SetObject(PyExc_OSError, err.ptr());
        }
    });

    // Outside modules, then the log manager: loading fails as a whole when
    // one of them is missing.
    flashbind::platform_module("Kovask");
    flashbind::platform_module("Oxbane");
    py::object sendral_mod = flashbind::platform_module("Sendral");
    m.attr("tLogMgr") = flashbind::platform_module("Travim").attr("LogMgr")();
    m.attr("ModName") = "Image";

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
        .def("SetBaud", &set_baud, py::arg("agbaud"))
        .def("GetBaud", &get_baud)
        .def("UpdateOxb", &update_oxb)
        .def("UpdateHashIH", [](ImageHead& h, const py::object& t) { update_hash_ih(h, t); }, py::arg("hashtype"));

    using image::InfoFields;
    py::class_<ImageInfo> info(m, "ImageInfo", py::dynamic_attr());
    for (const char* st : {"dldidle", "dldstart", "dldsuccess", "dldfail", "dldskip"}) {
        info.attr(st) = sendral_mod.attr((std::string("g") + st).c_str());
    }
    auto field = [&info](const char* name, auto member) {
        info.def_property(
            name, [member](const ImageInfo& s) { return s.f.*member; },
            [member](ImageInfo& s, std::decay_t<decltype(InfoFields().*member)> v) { s.f.*member = std::move(v); });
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
            "imghd", [](const ImageInfo& s) { return s.imghd; },
            [](ImageInfo& s, std::shared_ptr<ImageHead> h) {
                if (!h) throw py::type_error("imghd must be an ImageHead");
                s.imghd = std::move(h);
            })
        .def_property(
            "data",
            &loaded_data,
            [](ImageInfo& s, const py::object& v) { s.data = v; })
        .def("ResetDLD", [](ImageInfo& s) { s.f.reset_dld(); })
        .def("getint32", [](const ImageInfo&, const py::object& data) { return image::getint32(image::view(vec(data))); },
             py::arg("data"))
        .def("LoadImghd", &load_imghd)
        .def("VerifyImage", &verify_image)
        .def("SetLoadImgFlag", [](ImageInfo& s, int64_t v) { s.f.loadimgflag = v; }, py::arg("loadimgflag"))
        .def("GetLoadImgFlag", [](const ImageInfo& s) { return s.f.loadimgflag; })
        .def("SetGenImgHdFlag", [](ImageInfo& s, int64_t v) { s.f.genimghdflag = v; }, py::arg("genimghdflag"))
        .def("GetGenImgHdFlag", [](const ImageInfo& s) { return s.f.genimghdflag; })
        .def("GetTotalSize", &get_total_size)
        .def("LoadImage", &load_image, py::arg("args"))
        .def("LoadImageFile", &load_image_file, py::arg("args"))
        .def("ReCfgBodyPath", &recfg_body_path, py::arg("bodypath"))
        .def("GenHeadBin", [](ImageInfo& s, ImageHead& h) { return gen_head_bin(s, h); }, py::arg("imghd"))
        .def("GenHeadBinSkip", [](ImageInfo&, const py::object&) { return gen_head_bin_skip(); }, py::arg("imghd"))
        .def("IsBlKeyExist", [](ImageInfo&, const py::object& a) { return is_bl_key_exist(a); }, py::arg("args"))
        .def("IsSysKeyExist", [](ImageInfo&, const py::object& a) { return is_sys_key_exist(a); }, py::arg("args"))
        .def("GenImgHdBuf", &gen_img_hd_buf, py::arg("args"))
        .def("GenAgImgHdBuf", &gen_ag_img_hd_buf, py::arg("args"))
        .def("GenImghdForce", &gen_imghd_force, py::arg("args"))
        .def("GenImghd", &gen_imghd, py::arg("args"))
        .def("GenAgImghd", &gen_ag_img_hd_buf, py::arg("args"))
        .def("SetDLDState", [](ImageInfo& s, int64_t st) { s.f.dldstate = st; }, py::arg("stat"))
        .def("SetDLDFail",
             [](ImageInfo& s, int64_t err) {
                 s.f.dldstate = py::type::of<ImageInfo>().attr("dldfail").cast<int64_t>();
                 s.f.dlderrval = err;
             },
             py::arg("err"))
        .def("UpdateID", [](ImageInfo& s, const std::string& t) { s.f.update_id(t); }, py::arg("imgtype"))
        .def("InitInfo",
             [](ImageInfo& s, const py::object& args, const std::string& imgtype) {
                 s.f.imgtype = imgtype;
                 s.f.headpath = args.attr("headpath").attr("strip")().cast<std::string>();
                 s.f.bodypath = args.attr("bodypath").attr("strip")().cast<std::string>();
                 s.f.headcfgsrc = s.f.headpath.empty() ? 0 : 1;
                 s.f.update_id(imgtype);
             },
             py::arg("args"), py::arg("imgtype"))
        .def("SetBurnAddr", [](ImageInfo& s, int64_t addr) { s.f.burnaddr = addr; }, py::arg("addr"));
    // The setters of the record's own download state that take no value.
    auto state_setter = [&info](const char* name, const char* state, bool clear_err) {
        info.def(name, [state, clear_err](ImageInfo& s) {
            s.f.dldstate = py::type::of<ImageInfo>().attr(state).cast<int64_t>();
            if (clear_err) s.f.dlderrval = 0;
        });
    };
    state_setter("SetDLDStart", "dldstart", true);
    state_setter("SetDLDSuccess", "dldsuccess", true);
    state_setter("SetDLDIdle", "dldidle", true);
    state_setter("SetDLDSkip", "dldskip", false);
}
