// Tundrel's configuration records: plain classes with their fields in the
// instance dictionary, and the module's records of those classes.
#include <string>
#include <utility>
#include <vector>

#include "tundrel/bind_tundrel.hpp"

namespace py = pybind11;

namespace tundrel::bind {
namespace {

// A field set by a constructor: a value, or a new empty list.
struct FieldInit {
    const char* name;
    Value value;
    // When set, the field gets a new empty list at each construction, so no two records share one
    // list; value is then ignored.
    bool new_list = false;
};

// Plain classes with their fields in the instance dictionary: fields can be
// added later (the load sets some), and copy.deepcopy and pickling work as
// for any plain object.
py::object record_class(py::module_& m, const char* name, const char* doc, std::vector<FieldInit> fields) {
    py::object cls = flashbind::plain_class(m, name, doc);
    // The field list is moved into the constructor, which sets every field, in the given order, on
    // each new instance.
    flashbind::constructor(cls, [fields = std::move(fields)](py::object self) {
        for (const FieldInit& f : fields) {
            self.attr(f.name) = f.new_list ? py::object(py::list()) : to_py(f.value);
        }
    });
    return cls;
}

using flashbind::method;
using flashbind::require_path;

}  // namespace

// This runs once, as the module starts. The module's records are made once here, and a load
// overwrites their fields in place, so a field a load does not set keeps its earlier value.
void define_records(py::module_& m) {
    // Value() is what from_py makes of None, so to_py turns these fields back into None.
    const Value none;
    record_class(m, "Tconfig", "Section config: baud rates.", {{"baud", none}, {"agbaud", none}});
    record_class(m, "LinePara", "One configured production line.",
                 {{"port", std::string()}, {"valid", int64_t{0}}, {"idx", none}});

    py::object lc = record_class(m, "LineConfig", "The configured lines.", {{"tLineList", none, true}});
    // Reset binds a new list rather than clearing the old one, so a list already handed out keeps
    // its entries.
    method(lc, "Reset", [](py::object self) { self.attr("tLineList") = py::list(); });
    method(lc, "AddLine", [](py::object self, py::object line) { self.attr("tLineList").attr("append")(line); });
    method(lc, "IsPortExist", [](py::object self, py::object portname) {
        for (const auto& line : self.attr("tLineList")) {
            // Ports compare by Python equality, and the method returns the integer 1 or 0, not a
            // bool.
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
        // An image is valid only with a non-zero burnaddr and a filepath that is text or path-like
        // and names an existing path; any other filepath gives 0 without touching the file system.
        if (py::object(self.attr("burnaddr")).equal(py::int_(0))) return 0;
        const py::object p = self.attr("filepath");
        if (!py::isinstance<py::str>(p) && !py::hasattr(p, "__fspath__")) return 0;
        const std::string path = require_path(p);
        return flashbind::nogil([&] { return path_exists(path); }) ? 1 : 0;
    });

    // The defaults 16, 5 and 6 match what load_control stores when these options are absent, and
    // dump_args_lines prints these fields only when they differ from them.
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

    // The module's records, which a load fills.
    m.attr("config") = m.attr("Tconfig")();
    m.attr("security") = m.attr("TSecurity")();
    m.attr("agimg") = m.attr("TAgimg")();
    m.attr("blimg") = m.attr("TBlimg")();
    m.attr("sysimg") = m.attr("TSysimg")();
    m.attr("control") = m.attr("TControl")();
    // flexflist is a plain list, not a record, and load_flex replaces it with a new list at each
    // load.
    m.attr("flexflist") = py::list();
    m.attr("lineconfig") = m.attr("LineConfig")();
}

}  // namespace tundrel::bind
