// Offline commands: key pairs, the key source file, the image head of one
// configured image and the efuse files. None touches a board or a port.
#include "velkor/velkor.hpp"

namespace py = pybind11;

namespace {

py::object kovask() { return velkor::platform("Kovask"); }

py::object efuse_tool() { return velkor::platform("Drevin").attr("EFuseGen"); }

}  // namespace

void define_offline(py::module_& m) {
    // The generator's result is not looked at and none is given: a failure
    // is the generator's exception.
    m.def("genkey", [](py::object args) {
        if (flashbind::equals(args.attr("use_key_union"), 1)) {
            kovask().attr("GenKeyUnion")(args.attr("gkeyfile"));
        } else {
            kovask().attr("GenKeyPair")(args.attr("gprivkeyfile"), args.attr("gpubkeyfile"));
        }
    }, py::arg("args"));

    m.def("genkeycsrc", [](py::object args) { return kovask().attr("GenKeyCSrcFile")(args); }, py::arg("args"));

    m.def("genimghd", [](py::object args) {
        py::object imgtype = args.attr("imgtype");
        velkor::top_log(flashcore::LogLevel::Debug, velkor::pyfmt("genimghd %s", imgtype));
        py::object rec = velkor::attr("GetGLImgInfoByType")(imgtype);
        if (rec.is_none()) {
            velkor::top_log(flashcore::LogLevel::Error,
                            velkor::pyfmt("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", imgtype));
            return py::object(py::int_(velkor::code("UnknownImageError")));
        }
        // The head builder takes the identifier from the argument record.
        args.attr("imgid") = rec.attr("imgid");
        // The records of the image table are shared with the lines, which
        // make heads on them under the production line's image lock.
        velkor::LockCalls image_lock(velkor::attr("tProductLine"), "ImageLock", "ImageUnLock");
        py::object ret = rec.attr("GenImghdForce")(args);
        image_lock.release();
        return ret;
    }, py::arg("args"));

    m.def("efusegen", [](py::object args) { return efuse_tool().attr("Generate")(args); }, py::arg("args"));

    m.def("cfgtoxml", [](py::object args) { return efuse_tool().attr("CfgToXml")(args); }, py::arg("args"));
}
