// Image's information record ImageInfo: one image of the image table, its
// download state, and its loaded bytes, held as a bytes object that other
// lines read in place.
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "image/bind_image.hpp"
#include "image/imgfile.hpp"
#include "image/info.hpp"

namespace py = pybind11;

namespace image::bind {
namespace {

// Pairs the plain record with its loaded bytes. The bytes stay a Python bytes object, so the data
// attribute hands back the object that set or the data setter stored.
struct ImageInfo {
    Record rec;
    py::object data;  // bytes; null until the first load
};

// Before any load or set, reading data raises AttributeError, the error Python gives for an
// unassigned attribute, so hasattr(info, "data") stays False until then.
py::object loaded_data(const ImageInfo& s) {
    if (!s.data) throw py::attribute_error("'ImageInfo' object has no attribute 'data'");
    return s.data;
}

// Builds head followed by body in one allocation: PyBytes_FromStringAndSize with a null source
// leaves the contents unset, and the two copies fill them. For example, a 272-byte head and a
// 1000-byte body give 1272 bytes, with the body starting at offset 272. An empty part is skipped,
// because an empty vector's data() may be null.
py::bytes concat(const Bytes& a, const Bytes& b) {
    PyObject* raw = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(a.size() + b.size()));
    if (raw == nullptr) throw py::error_already_set();
    // From here on, out owns the new reference, so the object is released however this function
    // leaves.
    auto out = py::reinterpret_steal<py::bytes>(raw);
    char* p = PyBytes_AS_STRING(raw);
    if (!a.empty()) std::memcpy(p, a.data(), a.size());
    if (!b.empty()) std::memcpy(p + a.size(), b.data(), b.size());
    return out;
}

// The record's loaded bytes: a new bytes object replaces them whole.
class PyLoaded final : public LoadedBytes {
public:
    // Holds a reference to the record, so a PyLoaded is only made on the stack for the span of one
    // call on that record.
    explicit PyLoaded(ImageInfo& s) : s_(s) {}
    // Replaces the object rather than writing into it, so a bytes object a script already holds
    // keeps its old content.
    void set(const Bytes& head, const Bytes& body) override { s_.data = concat(head, body); }
    void read(const std::function<void(View)>& use) override {
        // The local copy keeps the bytes object alive while use runs, even if use replaces s_.data
        // through set.
        const py::object data = loaded_data(s_);
        const flashbind::ByteView buf(data);
        use(View{buf.data(), buf.size()});
    }

private:
    ImageInfo& s_;
};

// Calls of the record that use its loaded bytes.
template <typename Op>
auto with_data(Op op) {
    // The returned lambda takes only the record, so pybind sees a method without arguments; the
    // host and a PyLoaded over that record are supplied on each call.
    return [op](ImageInfo& s) {
        PyLoaded data(s);
        return op(host(), s.rec, data);
    };
}

// Calls of the record that generate a head from the argument record.
template <typename Op>
auto with_args(Op op) {
    // Each call builds a fresh PyKeys over the same argument record that the HeadRequest is read
    // from, so the key module and head generation see the same arguments.
    return [op](ImageInfo& s, const py::object& args) {
        PyKeys keys(args);
        return op(host(), s.rec, head_request(args), keys);
    };
}

// The record's own fields as read-write attributes, each a name and its
// member of InfoFields.
void info_fields(py::class_<ImageInfo>&) {}

// Each step binds one name to a pointer to a member, then recurses on the rest until the empty
// overload ends it. The setter converts the Python value to M first, so a value of the wrong type
// raises TypeError and leaves the field unchanged.
template <typename M, typename... Rest>
void info_fields(py::class_<ImageInfo>& info, const char* name, M InfoFields::*member, Rest... rest) {
    info.def_property(
        name, [member](const ImageInfo& s) { return s.rec.f.*member; },
        [member](ImageInfo& s, M v) { s.rec.f.*member = std::move(v); });
    info_fields(info, rest...);
}

// The record's path fields: a str (os.fsdecode of the name) to the host,
// any path (str, bytes, os.PathLike) from it, kept as the name the system
// takes, so a file name that is not UTF-8 reaches the file as it is.
void path_fields(py::class_<ImageInfo>&) {}

// Same recursion as info_fields, but the value passes through require_path on the way in and
// path_to_py on the way out.
template <typename... Rest>
void path_fields(py::class_<ImageInfo>& info, const char* name, std::string InfoFields::*member, Rest... rest) {
    info.def_property(
        name, [member](const ImageInfo& s) { return flashbind::path_to_py(s.rec.f.*member); },
        [member](ImageInfo& s, const py::object& v) { s.rec.f.*member = flashbind::require_path(v); });
    path_fields(info, rest...);
}

}  // namespace

void define_info(py::module_& m) {
    // The download states, as class attributes, are the constants module's.
    const py::object sendral = flashbind::platform_module("Sendral");
    // dynamic_attr lets scripts attach their own attributes to an ImageInfo instance.
    py::class_<ImageInfo> info(m, "ImageInfo", py::dynamic_attr());
    // Copies each state once, at module load, from the g-prefixed attribute of Sendral; for
    // example dldfail comes from Sendral.gdldfail.
    for (const char* st : {"dldidle", "dldstart", "dldsuccess", "dldfail", "dldskip"}) {
        info.attr(st) = sendral.attr((std::string("g") + st).c_str());
    }
    info_fields(info, "imgid", &InfoFields::imgid, "totalsize", &InfoFields::totalsize,
                "processize", &InfoFields::processize, "size", &InfoFields::size, "headcfgsrc", &InfoFields::headcfgsrc,
                "dldstate", &InfoFields::dldstate, "dlderrval", &InfoFields::dlderrval, "imgtype", &InfoFields::imgtype,
                "burnaddr", &InfoFields::burnaddr, "loadimgflag", &InfoFields::loadimgflag,
                "genimghdflag", &InfoFields::genimghdflag);
    path_fields(info, "bodypath", &InfoFields::bodypath, "headpath", &InfoFields::headpath);
    info.def(py::init<>())
        .def_property(
            "imghd", [](const ImageInfo& s) { return s.rec.imghd; },
            [](ImageInfo& s, std::shared_ptr<ImageHead> h) {
                // A None from Python arrives as an empty shared_ptr; rejecting it means this
                // setter never stores a null head.
                if (!h) throw py::type_error("imghd must be an ImageHead");
                s.rec.imghd = std::move(h);
            })
        .def_property(
            "data",
            &loaded_data,
            [](ImageInfo& s, const py::object& v) { s.data = v; })
        .def("ResetDLD", [](ImageInfo& s) { s.rec.f.reset_dld(); })
        .def("getint32", [](const ImageInfo&, const py::object& data) { return getint32(view(vec(data))); },
             py::arg("data"))
        .def("LoadImghd", [](ImageInfo& s) {
            // Unlike with_data, this passes no host, only the record and its loaded bytes.
            PyLoaded data(s);
            load_imghd(s.rec, data);
        })
        .def("VerifyImage", with_data(&verify_image))
        .def("SetLoadImgFlag", [](ImageInfo& s, int64_t v) { s.rec.f.loadimgflag = v; }, py::arg("loadimgflag"))
        .def("GetLoadImgFlag", [](const ImageInfo& s) { return s.rec.f.loadimgflag; })
        .def("SetGenImgHdFlag", [](ImageInfo& s, int64_t v) { s.rec.f.genimghdflag = v; }, py::arg("genimghdflag"))
        .def("GetGenImgHdFlag", [](const ImageInfo& s) { return s.rec.f.genimghdflag; })
        .def("GetTotalSize", [](ImageInfo& s) { return get_total_size(host(), s.rec); })
        .def("LoadImage", [](ImageInfo& s, const py::object&) { return with_data(&load_image)(s); }, py::arg("args"))
        .def("LoadImageFile", [](ImageInfo& s, const py::object&) { return with_data(&load_image_file)(s); },
             py::arg("args"))
        .def("ReCfgBodyPath",
             [](ImageInfo& s, const py::object& path) { return recfg_body_path(host(), s.rec, flashbind::require_path(path)); },
             py::arg("bodypath"))
        .def("GenHeadBin", [](ImageInfo& s, ImageHead& h) { return gen_head_bin(host(), s.rec, h); }, py::arg("imghd"))
        .def("GenHeadBinSkip", [](ImageInfo&, const py::object&) { return gen_head_bin_skip(host()); },
             py::arg("imghd"))
        .def("IsBlKeyExist", [](ImageInfo&, const py::object& a) { return key_exist(host(), head_request(a), true); },
             py::arg("args"))
        .def("IsSysKeyExist", [](ImageInfo&, const py::object& a) { return key_exist(host(), head_request(a), false); },
             py::arg("args"))
        .def("GenImgHdBuf", with_args(&gen_img_hd_buf), py::arg("args"))
        .def("GenAgImgHdBuf", [](ImageInfo& s, const py::object& a) { return gen_ag_img_hd_buf(host(), s.rec, head_request(a)); },
             py::arg("args"))
        .def("GenImghdForce", with_args(&gen_imghd_force), py::arg("args"))
        .def("GenImghd", with_args(&gen_imghd), py::arg("args"))
        .def("GenAgImghd", [](ImageInfo& s, const py::object& a) { return gen_ag_img_hd_buf(host(), s.rec, head_request(a)); },
             py::arg("args"))
        .def("SetDLDState", [](ImageInfo& s, int64_t st) { s.rec.f.dldstate = st; }, py::arg("stat"))
        .def("SetDLDFail",
             [](ImageInfo& s, int64_t err) {
                 // The fail state is read from the class attribute at call time, so a script that
                 // reassigned ImageInfo.dldfail changes the stored value. That value must convert
                 // to int64, or the call raises.
                 s.rec.f.dldstate = py::type::of<ImageInfo>().attr("dldfail").cast<int64_t>();
                 s.rec.f.dlderrval = err;
             },
             py::arg("err"))
        .def("UpdateID", [](ImageInfo& s, const std::string& t) { s.rec.f.update_id(t); }, py::arg("imgtype"))
        .def("InitInfo",
             [](ImageInfo& s, const py::object& args, const std::string& imgtype) {
                 // headpath and bodypath of args must support strip(); surrounding whitespace is
                 // dropped before each is turned into a system path.
                 s.rec.f.init(imgtype, flashbind::require_path(args.attr("headpath").attr("strip")()),
                              flashbind::require_path(args.attr("bodypath").attr("strip")()));
             },
             py::arg("args"), py::arg("imgtype"))
        .def("SetBurnAddr", [](ImageInfo& s, int64_t addr) { s.rec.f.burnaddr = addr; }, py::arg("addr"));
    // The setters of the record's own download state that take no value.
    auto state_setter = [&info](const char* name, const char* state, bool clear_err) {
        // state points to a string literal, so capturing the pointer by value stays valid for the
        // life of the module.
        info.def(name, [state, clear_err](ImageInfo& s) {
            s.rec.f.dldstate = py::type::of<ImageInfo>().attr(state).cast<int64_t>();
            if (clear_err) s.rec.f.dlderrval = 0;
        });
    };
    state_setter("SetDLDStart", "dldstart", true);
    state_setter("SetDLDSuccess", "dldsuccess", true);
    state_setter("SetDLDIdle", "dldidle", true);
    // SetDLDSkip keeps dlderrval as it was; the other three reset it to 0.
    state_setter("SetDLDSkip", "dldskip", false);
}

}  // namespace image::bind
