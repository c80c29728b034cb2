// Python face of the Tundrel module: the configuration records, the module
// state, and the module's side of the configuration load (INI reader,
// records, settings); its log channel is "Para".
#include <string>
#include <utility>
#include <vector>

#include "cfg_load.hpp"
#include "flashcore/hex.hpp"
#include "pybind/toolkit.hpp"

namespace py = pybind11;
using namespace tundrel;

namespace {

// The module's host, made while the module starts.
flashbind::PyHost* g_host = nullptr;

flashbind::PyHost& host() { return *g_host; }
const py::object& mod() { return host().module(); }

// ---- values ----

py::object to_py(const Value& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) return py::int_(*i);
    if (const auto* d = std::get_if<double>(&v)) return py::float_(*d);
    if (const auto* s = std::get_if<std::string>(&v)) return py::str(*s);
    return py::none();
}

Value from_py(const py::handle& o) {
    if (o.is_none()) return Value();
    if (py::isinstance<py::float_>(o)) return Value(o.cast<double>());
    if (py::isinstance<py::int_>(o)) {
        try {
            return Value(o.cast<int64_t>());
        } catch (const py::cast_error&) {
            return Value(py::str(o).cast<std::string>());
        }
    }
    return Value(py::str(o).cast<std::string>());
}

// A path argument: none stays none, anything else must be a path.
std::optional<std::string> path_arg(const py::handle& o) {
    if (o.is_none()) return std::nullopt;
    return flashbind::require_path(o);
}

using flashbind::require_path;

bool matches_exception(py::error_already_set& e) { return e.matches(PyExc_Exception); }

// ---- the module's side of the load ----

class PyStore : public Store {
public:
    explicit PyStore(py::object conf = py::none()) : conf_(std::move(conf)) {}

    std::string program_dir() override {
        py::module_ sys = py::module_::import("sys");
        const py::object p = py::hasattr(sys, "frozen") ? py::object(sys.attr("executable")) : py::object(mod().attr("__file__"));
        return dirname(abspath(require_path(p)));
    }
    std::optional<std::string> top_cfg_file() override {
        const py::object top = mod().attr("TopCfgFile");
        if (top.is_none()) return std::nullopt;
        return top.cast<std::string>();
    }
    void store_top_cfg_file(const std::string& path) override { mod().attr("TopCfgFile") = path; }
    std::string digest_name() override { return mod().attr("hisdigestname").cast<std::string>(); }
    bool digest_marker_set() override { return !mod().attr("hisdigesetval").is_none(); }
    void set_digest_marker(const Bytes& d) override { mod().attr("hisdigesetval") = flashbind::to_bytes(d); }

    // The reader skips a file it cannot open and reads nothing from it; that
    // is told apart from a document it read.
    IniRead ini_read(const std::string& path) override {
        try {
            conf_ = py::module_::import("configparser").attr("ConfigParser")();
            const py::object read = conf_.attr("read")(path);  // the names it could read
            return py::len(read) == 0 ? IniRead::Unreadable : IniRead::Ok;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_UnicodeError)) return IniRead::Unreadable;
            if (!matches_exception(e)) throw;
            return IniRead::Invalid;
        }
    }
    bool has_section(const std::string& s) override { return conf_.attr("has_section")(s).cast<bool>(); }
    bool has_option(const std::string& s, const std::string& o) override {
        return conf_.attr("has_option")(s, o).cast<bool>();
    }
    std::vector<std::string> options(const std::string& s) override {
        std::vector<std::string> out;
        for (const auto& o : conf_.attr("options")(s)) out.push_back(py::str(o).cast<std::string>());
        return out;
    }
    std::optional<std::string> get(const std::string& s, const std::string& o) override {
        try {
            const py::object v = conf_.attr("get")(s, o);
            if (!py::isinstance<py::str>(v)) return std::nullopt;
            return v.cast<std::string>();
        } catch (py::error_already_set& e) {
            if (!matches_exception(e)) throw;
            return std::nullopt;
        }
    }

    void set_field(Rec rec, const char* field, const Value& v) override { record(rec).attr(field) = to_py(v); }
    Value field(Rec rec, const char* field) override { return from_py(record(rec).attr(field)); }
    void lines_reset() override { mod().attr("lineconfig").attr("Reset")(); }
    bool lines_port_exists(const std::string& port) override {
        return py::bool_(mod().attr("lineconfig").attr("IsPortExist")(port));
    }
    void lines_add(const std::string& port, int64_t idx) override {
        py::object line = mod().attr("LinePara")();
        line.attr("port") = port;
        line.attr("valid") = 1;
        line.attr("idx") = idx;
        mod().attr("lineconfig").attr("AddLine")(line);
    }
    void flex_new_list() override { mod().attr("flexflist") = py::list(); }
    bool flex_add(const std::string& name, const std::string& path, int64_t addr) override {
        py::object img = mod().attr("TFleximg")();
        img.attr("flexname") = name;
        img.attr("filepath") = path;
        img.attr("burnaddr") = addr;
        if (!py::bool_(img.attr("valid")())) return false;
        mod().attr("flexflist").attr("append")(img);
        return true;
    }

    // Looked up at each load, so a host may put its own hook in place.
    void load_done() override { mod().attr("DumpPara")(); }

    static py::object record(Rec rec) {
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

private:
    py::object conf_;
};

// ---- record classes ----

// A field set by a constructor: a value, or a new empty list.
struct FieldInit {
    const char* name;
    Value value;
    bool new_list = false;
};

// Plain classes with their fields in the instance dictionary: fields can be
// added later (the load sets some), and copy.deepcopy and pickling work as
// for any plain object.
py::object record_class(py::module_& m, const char* name, const char* doc, std::vector<FieldInit> fields) {
    py::object cls = flashbind::plain_class(m, name, doc);
    flashbind::constructor(cls, [fields = std::move(fields)](py::object self) {
        for (const FieldInit& f : fields) {
            self.attr(f.name) = f.new_list ? py::object(py::list()) : to_py(f.value);
        }
    });
    return cls;
}

using flashbind::method;

void define_records(py::module_& m) {
    const Value none;
    record_class(m, "Tconfig", "Section config: baud rates.", {{"baud", none}, {"agbaud", none}});
    record_class(m, "LinePara", "One configured production line.",
                 {{"port", std::string()}, {"valid", int64_t{0}}, {"idx", none}});

    py::object lc = record_class(m, "LineConfig", "The configured lines.", {{"tLineList", none, true}});
    method(lc, "Reset", [](py::object self) { self.attr("tLineList") = py::list(); });
    method(lc, "AddLine", [](py::object self, py::object line) { self.attr("tLineList").attr("append")(line); });
    method(lc, "IsPortExist", [](py::object self, py::object portname) {
        for (const auto& line : self.attr("tLineList")) {
            if (py::object(line.attr("port")).equal(portname)) return 1;
        }
        return 0;
    });

    record_class(m, "TSecurity", "Section security: hashing, patch package, key files.",
                 {{"ghash", none},
                  {"oxbpkg", none},
                  {"use_key_union", int64_t{0}},
                  {"keyfile", none},
                  {"keyfilebl", none},
                  {"privkeyfile", none},
                  {"pubkeyfile", none},
                  {"privkeyfilebl", none},
                  {"pubkeyfilebl", none}});
    record_class(m, "TAgimg", "Section agentboot.", {{"ag", none}, {"agskip", none}});
    record_class(m, "TBlimg", "Section bootloader.", {{"blhead", none}, {"bl", none}, {"blskip", none}});
    record_class(m, "TSysimg", "Section system.", {{"syshead", none}, {"sys", none}, {"sysskip", none}});

    py::object fx = record_class(m, "TFleximg", "One flex image section.",
                                 {{"flexname", std::string("flexfile0")}, {"filepath", none}, {"burnaddr", int64_t{0}}});
    method(fx, "valid", [](py::object self) {
        if (py::object(self.attr("burnaddr")).equal(py::int_(0))) return 0;
        const py::object p = self.attr("filepath");
        if (!py::isinstance<py::str>(p) && !py::hasattr(p, "__fspath__")) return 0;
        const std::string path = require_path(p);
        return flashbind::nogil([&] { return path_exists(path); }) ? 1 : 0;
    });

    record_class(m, "TControl", "Sections control and test.",
                 {{"reset", int64_t{0}},
                  {"trace", none},
                  {"genhead", int64_t{0}},
                  {"max_preamble_cnt", int64_t{16}},
                  {"msg_waittime", int64_t{5}},
                  {"qrv_recover_en", int64_t{0}},
                  {"detect", int64_t{0}},
                  {"prempt_detect_time", int64_t{6}},
                  {"pullup_qspi", int64_t{0}}});
}

// ---- operations ----

int64_t load_para_py(const py::object& args) {
    const py::object cfgfile = flashbind::has(args, "cfgfile") ? py::object(args.attr("cfgfile")) : py::object(py::none());
    PyStore s;
    return load_para(host(), s, path_arg(cfgfile));
}

void dump_args_para(const py::object& args) {
    std::vector<Value> ports;
    for (const auto& line : args.attr("lineconfig").attr("tLineList")) ports.push_back(from_py(line.attr("port")));
    std::vector<FlexView> flex;
    for (const auto& f : args.attr("flexlist")) {
        flex.push_back({from_py(f.attr("flexname")), from_py(f.attr("filepath")), from_py(f.attr("burnaddr"))});
    }
    const auto lines = dump_args_lines([&](const char* name) { return from_py(args.attr(name)); }, ports, flex);
    for (const std::string& line : lines) host().own(Level::Debug, line);
}

int64_t load_para_to_args(const py::object& args) {
    const int64_t ret = load_para_py(args);
    flashcore::Host& h = host();
    if (ret != 0) {
        h.own(Level::Error, flashcore::format("LoadParaToArgs failed 0x%llx  ", static_cast<unsigned long long>(ret)));
        return ret;
    }
    for (const CopyRow& row : copy_table()) {
        py::object v;
        switch (row.rule) {
            case CopyRule::Plain: v = PyStore::record(row.rec).attr(row.src); break;
            case CopyRule::LineConfig: v = mod().attr("lineconfig"); break;
            case CopyRule::FlexList: v = mod().attr("flexflist"); break;
            case CopyRule::BurnOneType: v = py::str("bootloader"); break;
            case CopyRule::BurnOneAddr: v = py::int_(16384); break;
            case CopyRule::Ghash: {
                v = PyStore::record(row.rec).attr(row.src);
                if (!equals_int(from_py(v), 0)) v = py::int_(2);
                break;
            }
            case CopyRule::Agbaud: {
                const AgbaudMap mapped = map_agbaud(int_or(from_py(PyStore::record(row.rec).attr(row.src)), 0));
                if (mapped.message) h.own(Level::Error, *mapped.message);
                v = py::int_(mapped.value);
                break;
            }
        }
        args.attr(row.dst) = v;
    }
    dump_args_para(args);
    return 0;
}

}  // namespace

PYBIND11_MODULE(Tundrel, m) {
    m.doc() = "Configuration: INI schema and load, configuration records, digest file.";
    flashbind::register_translators();

    m.attr("tLogMgr") = flashbind::platform_module("Travim").attr("LogMgr")();
    m.attr("ModName") = "Para";
    g_host = &flashbind::PyHost::make(m);
    m.attr("hisdigesetval") = py::none();
    m.attr("hisdigestname") = "cfg.digest";
    m.attr("TopCfgFile") = py::none();

    define_records(m);
    m.attr("config") = m.attr("Tconfig")();
    m.attr("security") = m.attr("TSecurity")();
    m.attr("agimg") = m.attr("TAgimg")();
    m.attr("blimg") = m.attr("TBlimg")();
    m.attr("sysimg") = m.attr("TSysimg")();
    m.attr("control") = m.attr("TControl")();
    m.attr("flexflist") = py::list();
    m.attr("lineconfig") = m.attr("LineConfig")();

    m.def("trans", [](const py::object& s) { return trans(flashbind::to_vec(s)); });
    m.def("GetPyExeScriptDir", [] { return PyStore().program_dir(); });
    m.def("GetPkgCfgFileAbsDir", [] {
        PyStore s;
        return pkg_cfg_dir(s);
    });
    m.def("GetTopCfgFile", [] { return mod().attr("TopCfgFile"); });
    m.def("SetTopCfgFile", [](const py::object& cfgfile) {
        PyStore s;
        return set_top_cfg_file(host(), s, path_arg(cfgfile));
    });
    m.def("GetImageAbsFile", [](const py::object& fname) {
        PyStore s;
        return image_abs_file(s, require_path(fname));
    });
    m.def("GetDefaultAbsFile", [](const py::object& fname) {
        PyStore s;
        return default_abs_file(s, require_path(fname));
    });
    m.def("GetDefaultCfgFile", [] {
        PyStore s;
        return default_cfg_file(s);
    });
    m.def("DumpPara", [] {});
    m.def("DumpArgsPara", &dump_args_para);
    m.def("GetHisDigest", []() -> py::object {
        PyStore s;
        const auto d = get_his_digest(host(), s);
        if (!d) return py::none();
        return flashbind::to_bytes(*d);
    });
    m.def("GetCurDigest", [](const py::object& cfgfile) {
        return flashbind::to_bytes(get_cur_digest(host(), path_arg(cfgfile).value_or(std::string())));
    });
    m.def("UpdateNewDigest", [](const py::object& digest) {
        PyStore s;
        update_new_digest(host(), s, flashbind::to_vec(digest));
    });
    m.def("CfgGetOpt", [](const py::object& cfg, const std::string& section, const std::string& option,
                          const py::object& deflt, const py::object& datatype) -> py::object {
        PyStore s(cfg);
        const Kind kind = py::isinstance<py::str>(datatype) ? kind_from_text(datatype.cast<std::string>()) : Kind::Str;
        if (auto v = cfg_get_opt_value(host(), s, section, option, kind)) return to_py(*v);
        return deflt;
    });
    m.def("LoadPara", &load_para_py);
    m.def("LoadParaToArgs", &load_para_to_args);
}
