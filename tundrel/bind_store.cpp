// Tundrel's side of the configuration load: values between the host and the
// configuration logic, the module's settings, the INI reader (the
// interpreter's configparser) and the module's records. Paths cross as the
// names the system takes (flashbind::to_path, path_to_py): a file name that
// is not UTF-8 goes both ways unchanged.
#include <string>
#include <vector>

#include "flashcore/files.hpp"

#include "tundrel/bind_tundrel.hpp"

namespace py = pybind11;

namespace tundrel::bind {
namespace {

using flashbind::path_to_py;
using flashbind::require_path;
using flashbind::text_of;

bool matches_exception(py::error_already_set& e) { return e.matches(PyExc_Exception); }

}  // namespace

// ---- values ----

py::object to_py(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return py::int_(*i);
    if (const auto* d = std::get_if<double>(&v)) return py::float_(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return flashbind::text_to_py(*s);
    return py::none();
}

Value from_py(const py::handle& o) {
    if (o.is_none()) return Value();
    if (py::isinstance<py::float_>(o)) return Value(o.cast<double>());
    if (py::isinstance<py::int_>(o)) {
        try {
            return Value(o.cast<int64_t>());
        } catch (const py::cast_error&) {
            return Value(text_of(o));
        }
    }
    return Value(text_of(o));
}

std::optional<std::string> path_arg(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    return require_path(o);
}

// ---- module settings ----

std::string PyStore::program_dir() {
    py::module_ sys = py::module_::import("sys");
    const py::object p = py::hasattr(sys, "frozen") ? py::object(sys.attr("executable")) : py::object(mod().attr("__file__"));
    return dirname(abspath(require_path(p)));
}

std::optional<std::string> PyStore::top_cfg_file() {
    const py::object top = mod().attr("TopCfgFile");
    if (top.is_none()) return std::nullopt;
    return require_path(top);
}

void PyStore::store_top_cfg_file(const std::string& path) { mod().attr("TopCfgFile") = path_to_py(path); }
std::string PyStore::digest_name() { return require_path(mod().attr("hisdigestname")); }
bool PyStore::digest_marker_set() { return !mod().attr("hisdigesetval").is_none(); }
void PyStore::set_digest_marker(const Bytes& d) { mod().attr("hisdigesetval") = flashbind::to_bytes(d); }

// ---- the INI reader ----

// The file is read here, through the checked open of flashcore/files.hpp
// (a regular file only, an open that never waits, so a FIFO or a device
// named as the configuration holds nothing), not by the reader's own read.
// The reader then gets its text as that read would have: decoded by the
// interpreter's open() rules for a text file with no encoding given (the
// locale's encoding, strictly; universal newlines).
IniRead PyStore::ini_read(const std::string& path, std::string& why) {
    std::optional<Bytes> data;
    try {
        host().blocking([&] { data = flashcore::read_file(path, flashcore::ReadTo::Size, nullptr, &why); });
    } catch (const flashcore::FileError& e) {
        why = e.code.message();
        return IniRead::Unreadable;
    }
    if (!data) return IniRead::Unreadable;
    try {
        py::module_ io = py::module_::import("io");
        const py::object text = io.attr("TextIOWrapper")(io.attr("BytesIO")(flashbind::to_bytes(*data)));
        conf_ = py::module_::import("configparser").attr("ConfigParser")();
        conf_.attr("read_file")(text, path_to_py(path));
        return IniRead::Ok;
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_UnicodeError)) {
            why = text_of(e.value());
            return IniRead::Unreadable;
        }
        if (!matches_exception(e)) throw;
        return IniRead::Invalid;
    }
}

bool PyStore::has_section(const std::string& s) { return conf_.attr("has_section")(s).cast<bool>(); }

bool PyStore::has_option(const std::string& s, const std::string& o) {
    return conf_.attr("has_option")(s, o).cast<bool>();
}

std::vector<std::string> PyStore::options(const std::string& s) {
    std::vector<std::string> out;
    for (const auto& o : conf_.attr("options")(s)) out.push_back(text_of(o));
    return out;
}

std::optional<std::string> PyStore::get(const std::string& s, const std::string& o) { return text(s, o, false); }
std::optional<std::string> PyStore::get_raw(const std::string& s, const std::string& o) { return text(s, o, true); }

std::optional<std::string> PyStore::text(const std::string& s, const std::string& o, bool raw) {
    try {
        // The plain read passes no keyword: a document a caller of CfgGetOpt
        // hands over needs no more than get(section, option).
        const py::object v = raw ? conf_.attr("get")(s, o, py::arg("raw") = true) : conf_.attr("get")(s, o);
        if (!py::isinstance<py::str>(v)) return std::nullopt;
        return text_of(v);
    } catch (py::error_already_set& e) {
        if (!matches_exception(e)) throw;
        return std::nullopt;
    }
}

// The text as os.fsencode gives it: a name the configuration writes in any
// character its encoding has reaches the file system as the interpreter's
// own open() would pass it.
std::optional<std::string> PyStore::get_path(const std::string& s, const std::string& o) {
    try {
        const py::object v = conf_.attr("get")(s, o);
        if (!py::isinstance<py::str>(v)) return std::nullopt;
        return flashbind::to_path(v);
    } catch (py::error_already_set& e) {
        if (!matches_exception(e)) throw;
        return std::nullopt;  // no value, or a text the file-system encoding cannot take
    }
}

// ---- the records ----

void PyStore::set_field(Rec rec, const char* field, const Value& v) { record(rec).attr(field) = to_py(v); }
void PyStore::set_path(Rec rec, const char* field, const std::string& path) {
    record(rec).attr(field) = path_to_py(path);
}
Value PyStore::field(Rec rec, const char* field) { return from_py(record(rec).attr(field)); }
void PyStore::lines_reset() { mod().attr("lineconfig").attr("Reset")(); }

bool PyStore::lines_port_exists(const std::string& port) {
    return py::bool_(mod().attr("lineconfig").attr("IsPortExist")(port));
}

void PyStore::lines_add(const std::string& port, int64_t idx) {
    py::object line = mod().attr("LinePara")();
    line.attr("port") = port;
    line.attr("valid") = 1;
    line.attr("idx") = idx;
    mod().attr("lineconfig").attr("AddLine")(line);
}

void PyStore::flex_new_list() { mod().attr("flexflist") = py::list(); }

bool PyStore::flex_add(const std::string& name, const std::string& path, int64_t addr) {
    py::object img = mod().attr("TFleximg")();
    img.attr("flexname") = name;
    img.attr("filepath") = path_to_py(path);
    img.attr("burnaddr") = addr;
    if (!py::bool_(img.attr("valid")())) return false;
    mod().attr("flexflist").attr("append")(img);
    return true;
}

void PyStore::load_done() { mod().attr("DumpPara")(); }

py::object PyStore::record(Rec rec) {
    switch (rec) {
        case Rec::Config: return mod().attr("config");
        case Rec::Security: return mod().attr("security");
        case Rec::Agimg: return mod().attr("agimg");
        case Rec::Blimg: return mod().attr("blimg");
        case Rec::Sysimg: return mod().attr("sysimg");
        case Rec::Control: return mod().attr("control");
        case Rec::LineConfig: return mod().attr("lineconfig");
    }
    return py::none();
}

}  // namespace tundrel::bind
