// Python face of the Tundrel module: the configuration records, the module
// state, and the module's side of the configuration load (INI reader,
// records, settings); its log channel is "Para". Loading the module makes
// its host and state, then each concern registers its names.
#include <string>

#include "tundrel/bind_tundrel.hpp"

namespace py = pybind11;

namespace tundrel::bind {
namespace {

using flashbind::path_to_py;
using flashbind::require_path;

// The log manager and log module, the host, and the module's settings: the
// digest marker and file name, and the top configuration file.
void start(py::module_& m) {
    m.doc() = "Configuration: INI schema and load, configuration records, digest file.";
    g_host = &flashbind::PyHost::make_with_log(m, "Para");
    m.attr("hisdigesetval") = py::none();
    m.attr("hisdigestname") = "cfg.digest";
    m.attr("TopCfgFile") = py::none();
}

// Paths next to the program and to the top configuration file.
void define_paths(py::module_& m) {
    m.def("trans", [](const py::object& s) { return trans(flashbind::to_vec(s)); });
    m.def("GetPyExeScriptDir", [] { return path_to_py(PyStore().program_dir()); });
    m.def("GetPkgCfgFileAbsDir", [] {
        PyStore s;
        return path_to_py(pkg_cfg_dir(s));
    });
    m.def("GetTopCfgFile", [] { return mod().attr("TopCfgFile"); });
    m.def("SetTopCfgFile", [](const py::object& cfgfile) {
        PyStore s;
        return set_top_cfg_file(host(), s, path_arg(cfgfile));
    });
    m.def("GetImageAbsFile", [](const py::object& fname) {
        PyStore s;
        return path_to_py(image_abs_file(s, require_path(fname)));
    });
    m.def("GetDefaultAbsFile", [](const py::object& fname) {
        PyStore s;
        return path_to_py(default_abs_file(s, require_path(fname)));
    });
    m.def("GetDefaultCfgFile", [] {
        PyStore s;
        return path_to_py(default_cfg_file(s));
    });
}

// The digest of the configuration file last loaded, and of the current one.
void define_digest(py::module_& m) {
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
}

}  // namespace

}  // namespace tundrel::bind

PYBIND11_MODULE(Tundrel, m) {
    using namespace tundrel::bind;
    flashbind::load_module(m, {start, define_records, define_paths, define_digest, define_load});
}
