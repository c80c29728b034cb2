// Tundrel's load: the configuration load into the module's records, the copy
// into a command's argument record, its debug dump, and the option reader.
#include <string>
#include <vector>

#include "flashcore/hex.hpp"
#include "tundrel/bind_tundrel.hpp"

namespace py = pybind11;

namespace tundrel::bind {
namespace {

int64_t load_para_py(const py::object& args) {
    // When args has no cfgfile attribute, the load behaves as if None were given, and load_para
    // falls back to config.ini next to the program.
    const py::object cfgfile = flashbind::has(args, "cfgfile") ? py::object(args.attr("cfgfile")) : py::object(py::none());
    PyStore s;
    return load_para(host(), s, path_arg(cfgfile));
}

// This prints the argument record after the copy. Ports come from args.lineconfig.tLineList and
// flex entries from args.flexlist, which the copy points at the module's lineconfig and flexflist;
// each line goes to the module log at Debug level.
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
    // On a failed load nothing is copied, so args keeps what it held.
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
                // Any value other than the integer 0 becomes 2.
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

void define_load(py::module_& m) {
    // DumpPara does nothing here. PyStore::load_done looks up and calls the module's DumpPara at
    // the end of each load, so replacing this attribute hooks that point.
    m.def("DumpPara", [] {});
    m.def("DumpArgsPara", &dump_args_para);
    m.def("CfgGetOpt", [](const py::object& cfg, const std::string& section, const std::string& option,
                          const py::object& deflt, const py::object& datatype) -> py::object {
        PyStore s(cfg);
        // A datatype that is not a string reads the option as text. When the option cannot be
        // read, deflt is returned unchanged and unconverted.
        const Kind kind = py::isinstance<py::str>(datatype) ? kind_from_text(datatype.cast<std::string>()) : Kind::Str;
        if (auto v = cfg_get_opt_value(host(), s, section, option, kind)) return to_py(*v);
        return deflt;
    });
    m.def("LoadPara", &load_para_py);
    m.def("LoadParaToArgs", &load_para_to_args);
}

}  // namespace tundrel::bind
