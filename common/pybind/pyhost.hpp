// The one implementation of flashcore::Host, over a module object. Every
// module makes its own while it starts, so each keeps its own state: its
// log manager and log module name, trace switches, test key and time origin
// are attributes of its module object (Python reads and sets them, the cores
// see every change at once), and its codes read at start-up are its own.
//
// Every call into the interpreter goes through host_call: a KeyboardInterrupt
// crosses the cores as flashcore::Interrupted and leaves the module as the
// host's own exception (register_translators). Host calls need the GIL, as
// the cores hold it whenever they run outside Host::blocking.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "flashcore/host.hpp"
#include "pybind/flashbind.hpp"
#include "pybind/runtime.hpp"
#include "pybind/tracestate.hpp"

namespace flashbind {

class PyHost final : public flashcore::Host {
public:
    struct Options {
        // Codes of the constants module read once, while the module starts;
        // every other name is read at each use.
        std::vector<std::string> codes_at_start;
    };

    // The host of module `m`, made in PYBIND11_MODULE once `m.tLogMgr` is
    // set. It lives for the life of the process and is never destroyed, so
    // nothing of it is torn down after the interpreter.
    static PyHost& make(const py::module_& m, Options opts = {}) { return *new PyHost(m, std::move(opts)); }

    // The same, after giving the module its own log manager (a new one of
    // Travim's LogMgr, as `m.tLogMgr`) and its log module name `mod_name`
    // (`m.ModName`).
    static PyHost& make_with_log(py::module_& m, const char* mod_name, Options opts = {}) {
        m.attr("tLogMgr") = platform_module("Travim").attr("LogMgr")();
        m.attr("ModName") = mod_name;
        return make(m, std::move(opts));
    }

    PyHost(const PyHost&) = delete;
    PyHost& operator=(const PyHost&) = delete;

    const py::object& module() const { return mod_; }
    // The constants module (Sendral), as the module found it at start-up.
    const py::object& constants() const { return constants_; }

    void log(const std::string& mod, flashcore::LogLevel lv, const std::string& text) override {
        host_call([&] { flashbind::log(mod_.attr("tLogMgr"), mod, lv, text); });
    }
    std::string own_log() override {
        return host_call([&] { return mod_.attr("ModName").cast<std::string>(); });
    }
    void set_log_on(const std::string& mod, bool on) override {
        host_call([&] { mod_.attr("tLogMgr").attr("ModLog")(mod).attr(on ? "setOn" : "setOff")(); });
    }
    void print(const std::string& text) override {
        host_call([&] { py::print(shown_text(text)); });
    }

    int64_t code(const char* name) override {
        const auto it = start_codes_.find(name);
        if (it != start_codes_.end()) return it->second;
        return host_call([&] { return constants_.attr(name).cast<int64_t>(); });
    }
    bool test_mode() override {
        return host_call([&] { return mod_.attr("TestProtocol").equal(constants_.attr("TestProtocolMagic")); });
    }

    long switch_value(flashcore::TraceSwitch s) override {
        return host_call([&] { return mod_.attr(flashcore::trace_switch_name(s)).cast<long>(); });
    }
    bool switch_set(flashcore::TraceSwitch s) override {
        return host_call([&] { return py::bool_(mod_.attr(flashcore::trace_switch_name(s))).cast<bool>(); });
    }
    std::optional<std::string> time_stamp(bool time_on, bool delta_on) override {
        return host_call([&] { return trace_stamp(mod_, time_on, delta_on); });
    }

    void sleep(double seconds) override {
        host_call([&] { sleep_s(seconds); });
    }
    void blocking(const std::function<void()>& work) override { nogil(work); }
    void check_interrupt() override {
        host_call([] {
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
        });
    }

private:
    PyHost(const py::module_& m, Options opts) : mod_(m), constants_(platform_module("Sendral")) {
        for (const std::string& name : opts.codes_at_start)
            start_codes_[name] = constants_.attr(name.c_str()).cast<int64_t>();
    }

    py::object mod_;
    py::object constants_;
    // Filled while the module starts, only read afterwards.
    std::map<std::string, int64_t, std::less<>> start_codes_;
};

}  // namespace flashbind
