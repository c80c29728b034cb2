// Offline commands: key pairs, the key source file, the image head of one
// configured image and the efuse files. None touches a board or a port.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "flashcore/files.hpp"
#include "flashcore/hex.hpp"
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

py::object kovask() { return velkor::platform(Modules::Kovask); }

py::object efuse_tool() { return velkor::platform(Modules::Drevin).attr(Drevin::EFuseGen); }

// The platform modules open the files of these commands themselves, by
// name. Each file that one reads is looked at first (flashcore::entry_kind,
// the look every read of the tool takes), so that a FIFO, a device, a socket
// or a directory never reaches the module, which would wait in its open for
// good or read without end, and neither does a name with a NUL byte, of
// which the module would open the part before the NUL; each file that one
// writes is held (flashcore::WriteHold), so that a FIFO that no one reads
// is refused rather than waited on, and a name with a NUL byte is refused
// too. A file that is not refused is handed over as it is (a missing one,
// unless the command needs it, or a field that is absent or holds no path:
// the module's own result then stands). A refused file gives "<cmd> failed,
// <field>(<path>) cannot be read: <why>" (or "written") at error level and
// FileNotExistErr, what the module gives for a file it cannot read or
// write; the module is then not called.
class HandOver {
public:
    HandOver(const char* cmd, py::object args) : cmd_(cmd), args_(std::move(args)) {}

    HandOver& reads(std::initializer_list<Name> fields) { return read_looks(fields, false); }

    // Files the module reads and gives no reason for when they are not
    // there: a missing one (or an empty name) is refused too, "cannot be
    // read: No such file or directory".
    HandOver& needs(std::initializer_list<Name> fields) { return read_looks(fields, true); }

    HandOver& writes(std::initializer_list<Name> fields) {
        for (Name field : fields) {
            look(field, "written", [this](const std::string& path, std::string& why) {
                holds_.emplace_back();
                return holds_.back().take(path, &why);
            });
        }
        return *this;
    }

    // The module's operation, unless a file was refused; the writes' holds
    // end after it.
    py::object run(const std::function<py::object()>& operation) {
        if (refused_) return py::int_(velkor::code(Sendral::FileNotExistErr));
        return operation();
    }

private:
    HandOver& read_looks(std::initializer_list<Name> fields, bool absent_refused) {
        for (Name field : fields) {
            look(field, "read", [absent_refused](const std::string& path, std::string& why) {
                const flashcore::Entry kind = flashcore::entry_kind(path, &why);
                return kind == flashcore::Entry::Regular || (kind == flashcore::Entry::Absent && !absent_refused);
            });
        }
        return *this;
    }

    template <typename Look>
    void look(Name field, const char* verb, Look&& may_go) {
        if (refused_) return;
        const std::optional<std::string> path = flashbind::to_path(flashbind::field_or_none(args_, field));
        if (!path) return;
        std::string why;
        if (flashbind::nogil([&] { return may_go(*path, why); })) return;
        refused_ = true;
        velkor::top_log(flashcore::LogLevel::Error, flashcore::fill("%s failed, %s(%s) cannot be %s: %s",
                                                                    {cmd_, field.text, *path, verb, why}));
    }

    const char* cmd_;
    py::object args_;
    std::vector<flashcore::WriteHold> holds_;
    bool refused_ = false;
};

// The bootloader's public key file, as the efuse tool reads it for
// "cfgtoxml": the combined key file in the union mode, else the public one.
Name bootloader_public_key(const py::object& args) {
    const bool union_mode = flashbind::equals(flashbind::field_or_none(args, Args::use_key_union), 1);
    return union_mode ? Args::keyfilebl : Args::pubkeyfilebl;
}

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

    m.def(Velkor::genkeycsrc, [](py::object args) {
        return HandOver("genkeycsrc", args).needs({Args::input}).writes({Args::output}).run([&] {
            return kovask().attr(Kovask::GenKeyCSrcFile)(args);
        });
    }, py::arg("args"));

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

    m.def(Velkor::efusegen, [](py::object args) {
        return HandOver("efusegen", args).reads({Args::xmlfile, Args::xsdfile}).writes({Args::outfile}).run([&] {
            return efuse_tool().attr(EFuseGen::Generate)(args);
        });
    }, py::arg("args"));

    m.def(Velkor::cfgtoxml, [](py::object args) {
        return HandOver("cfgtoxml", args)
            .reads({bootloader_public_key(args), Args::xsdfile})
            .writes({Args::xmlfile})
            .run([&] { return efuse_tool().attr(EFuseGen::CfgToXml)(args); });
    }, py::arg("args"));
}
