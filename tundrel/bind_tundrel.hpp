// What the binding files of the Tundrel module share: the module's host and
// object, values between the host and the configuration logic, the module's
// side of the load, and the define_* function of each concern, which the
// start-up (bind_tundrel.cpp) calls in order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pybind/toolkit.hpp"
#include "tundrel/cfg_load.hpp"

namespace tundrel::bind {

namespace py = pybind11;

// The module's host, made while the module starts (bind_tundrel.cpp).
inline flashbind::PyHost* g_host = nullptr;
inline flashbind::PyHost& host() { return *g_host; }
inline const py::object& mod() { return host().module(); }

// ---- values (bind_store.cpp) ----

py::object to_py(const Value& v);
Value from_py(const py::handle& o);
// A path argument: none stays none, anything else must be a path.
std::optional<std::string> path_arg(const py::handle& o);

// ---- the module's side of the load (bind_store.cpp) ----

// The module's settings, the INI reader (the interpreter's configparser,
// or the document `conf` a caller hands over) and the module's records.
class PyStore : public Store {
public:
    explicit PyStore(py::object conf = py::none()) : conf_(std::move(conf)) {}

    std::string program_dir() override;
    std::optional<std::string> top_cfg_file() override;
    void store_top_cfg_file(const std::string& path) override;
    std::string digest_name() override;
    bool digest_marker_set() override;
    void set_digest_marker(const Bytes& d) override;

    IniRead ini_read(const std::string& path, std::string& why) override;
    bool has_section(const std::string& s) override;
    bool has_option(const std::string& s, const std::string& o) override;
    std::vector<std::string> options(const std::string& s) override;
    std::optional<std::string> get(const std::string& s, const std::string& o) override;
    std::optional<std::string> get_raw(const std::string& s, const std::string& o) override;
    std::optional<std::string> get_path(const std::string& s, const std::string& o) override;

    void set_field(Rec rec, const char* field, const Value& v) override;
    void set_path(Rec rec, const char* field, const std::string& path) override;
    Value field(Rec rec, const char* field) override;
    void lines_reset() override;
    bool lines_port_exists(const std::string& port) override;
    void lines_add(const std::string& port, int64_t idx) override;
    void flex_new_list() override;
    bool flex_add(const std::string& name, const std::string& path, int64_t addr) override;

    // Looked up at each load, so a host may put its own hook in place.
    void load_done() override;

    // The module's record `rec` (config, security, ..., lineconfig).
    static py::object record(Rec rec);

private:
    // The option's text (raw: before interpolation); no value on any failure.
    std::optional<std::string> text(const std::string& s, const std::string& o, bool raw);
    py::object conf_;
};

// The record classes Tconfig, LinePara, LineConfig, TSecurity, TAgimg,
// TBlimg, TSysimg, TFleximg, TControl, and the module's records config,
// security, agimg, blimg, sysimg, control, flexflist, lineconfig
// (bind_records.cpp).
void define_records(py::module_& m);
// The load and the option reader: LoadPara, LoadParaToArgs, DumpPara,
// DumpArgsPara, CfgGetOpt (bind_load.cpp).
void define_load(py::module_& m);

}  // namespace tundrel::bind
