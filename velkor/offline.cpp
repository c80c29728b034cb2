// Offline commands: key pairs, the key source file, the image head of one
// configured image and the efuse files. None touches a board or a port.
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

py::object kovask() { return velkor::platform(Modules::Kovask); }

py::object efuse_tool() { return velkor::platform(Modules::Drevin).attr(Drevin::EFuseGen); }

}  // namespace

void define_offline(py::module_& m) {
    // The generator's result is not looked at and none is given: a failure
    // is the generator's exception.
    m.def(Velkor::genkey, [](py::object args) {
        if (flashbind::equals(args.attr(Args::use_key_union), 1)) {
            kovask().attr(Kovask::GenKeyUnion)(args.attr(Args::gkeyfile));
        } else {
            kovask().attr(Kovask::GenKeyPair)(args.attr(Args::gprivkeyfile), args.attr(Args::gpubkeyfile));
        }
    }, py::arg("args"));

    m.def(Velkor::genkeycsrc, [](py::object args) { return kovask().attr(Kovask::GenKeyCSrcFile)(args); },
          py::arg("args"));

    m.def(Velkor::genimghd, [](py::object args) {
        py::object imgtype = args.attr(Args::imgtype);
        velkor::top_log(flashcore::LogLevel::Debug, velkor::pyfmt("genimghd %s", imgtype));
        py::object rec = velkor::attr(Velkor::GetGLImgInfoByType)(imgtype);
        if (rec.is_none()) {
            velkor::top_log(flashcore::LogLevel::Error,
                            velkor::pyfmt("genimghd: GetGLImgInfoByType fail, args.imgtype=%s", imgtype));
            return py::object(py::int_(velkor::code(Sendral::UnknownImageError)));
        }
        // The head builder takes the identifier from the argument record.
        args.attr(Args::imgid) = rec.attr(ImageInfo::imgid);
        // The records of the image table are shared with the lines, which
        // make heads on them under the production line's image lock.
        velkor::LockCalls image_lock(velkor::attr(Velkor::tProductLine), ProductLine::ImageLock,
                                     ProductLine::ImageUnLock);
        py::object ret = rec.attr(ImageInfo::GenImghdForce)(args);
        image_lock.release();
        return ret;
    }, py::arg("args"));

    m.def(Velkor::efusegen, [](py::object args) { return efuse_tool().attr(EFuseGen::Generate)(args); },
          py::arg("args"));

    m.def(Velkor::cfgtoxml, [](py::object args) { return efuse_tool().attr(EFuseGen::CfgToXml)(args); },
          py::arg("args"));
}
