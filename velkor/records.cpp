// The production line's master argument record: the configuration reload
// that installs it, the copy each command takes of it, and the set-up
// helpers that load a configuration without installing it. tGlobalLock
// guards replacing and copying the record; it is taken without the GIL and
// given back on every way out. The production line's own lock may be taken
// under it (its state is asked for), never the reverse.
#include "velkor/frontend.hpp"

namespace py = pybind11;

namespace {

py::object tundrel() { return velkor::attr("Tundrel"); }

py::object production_line() { return velkor::attr("tProductLine"); }

// The fields of a command record that replace the configured ones.
constexpr const char* kCommandOverrides[] = {"reset", "cli_port", "cli_flag", "skipconnect", "erasetype"};

}  // namespace

void define_records(py::module_& m) {
    m.def("SetTopCfgFile", [](py::object cfgfile) { return tundrel().attr("SetTopCfgFile")(cfgfile); },
          py::arg("cfgfile"));

    m.def("LoadParaToArgs", [](py::object args) {
        py::object pl = production_line();
        py::object ret;
        {
            velkor::HeldLock guard(velkor::module(), "tGlobalLock");
            if (flashbind::equals(pl.attr("GetPLStat")(), 1)) {
                velkor::top_log(flashcore::LogLevel::Error, "Can not reload para when process is not idle");
                return py::object(py::int_(velkor::code("LineBusyError")));
            }
            args.attr("cfgfile") = tundrel().attr("GetTopCfgFile")();
            ret = tundrel().attr("LoadParaToArgs")(args);
            // Installed also when the load failed: the record then holds no
            // configuration, and every line command fails on it.
            pl.attr("args") = args;
        }
        // Refused by the production line itself when a line has started meanwhile.
        pl.attr("ResetDldStat")();
        return ret;
    }, py::arg("args"));

    m.def("GetCopyFromPLArgs", []() {
        py::object pl = production_line();
        velkor::HeldLock guard(velkor::module(), "tGlobalLock");
        if (!flashbind::has(pl, "args")) {
            PyErr_SetString(velkor::attr("FatalError").ptr(), "no configuration has been loaded");
            throw py::error_already_set();
        }
        return py::module_::import("copy").attr("deepcopy")(pl.attr("args"));
    });

    m.def("GetCopyFromCmdArgs", [](py::object args, py::object cmdargs) {
        for (const char* field : kCommandOverrides)
            if (flashbind::has(cmdargs, field)) args.attr(field) = cmdargs.attr(field);
    }, py::arg("args"), py::arg("cmdargs"));

    m.def("do_init", []() {
        py::object parser = py::module_::import("argparse").attr("ArgumentParser")(
            py::arg("prog") = "flash",
            py::arg("description") = velkor::pyfmt("flash v%s - Flashing ROM Bootloader Utility", velkor::attr("__version__")));
        py::object args = parser.attr("parse_args")();
        tundrel().attr("LoadParaToArgs")(args);
        velkor::attr("InitLoadImgInfo")(args);
        return 0;
    });

    m.def("do_LoadParaToArg", [](py::object args) { return tundrel().attr("LoadParaToArgs")(args); },
          py::arg("args"));
}
