// The production line's master argument record: the configuration reload
// that installs it, the copy each command takes of it, and the set-up
// helpers that load a configuration without installing it. tGlobalLock
// guards replacing and copying the record; it is taken without the GIL and
// given back on every way out. The production line's own lock may be taken
// under it (its state is asked for), never the reverse.
#include "velkor/frontend.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

py::object tundrel() { return velkor::attr(Velkor::Tundrel); }

py::object production_line() { return velkor::attr(Velkor::tProductLine); }

}  // namespace

void define_records(py::module_& m) {
    m.def(Velkor::SetTopCfgFile, [](py::object cfgfile) { return tundrel().attr(Tundrel::SetTopCfgFile)(cfgfile); },
          py::arg("cfgfile"));

    m.def(Velkor::LoadParaToArgs, [](py::object args) {
        py::object pl = production_line();
        py::object ret;
        {
            velkor::HeldLock guard(velkor::module(), Velkor::tGlobalLock);
            if (flashbind::equals(pl.attr(ProductLine::GetPLStat)(), 1)) {
                velkor::top_log(flashcore::LogLevel::Error, "Can not reload para when process is not idle");
                return py::object(py::int_(velkor::code(Sendral::LineBusyError)));
            }
            args.attr(Args::cfgfile) = tundrel().attr(Tundrel::GetTopCfgFile)();
            ret = tundrel().attr(Tundrel::LoadParaToArgs)(args);
            // Installed also when the load failed: the record then holds no
            // configuration, and every line command fails on it.
            pl.attr(ProductLine::args) = args;
        }
        // Refused by the production line itself when a line has started meanwhile.
        pl.attr(ProductLine::ResetDldStat)();
        return ret;
    }, py::arg("args"));

    m.def(Velkor::GetCopyFromPLArgs, []() {
        py::object pl = production_line();
        velkor::HeldLock guard(velkor::module(), Velkor::tGlobalLock);
        if (!flashbind::has(pl, ProductLine::args)) {
            PyErr_SetString(velkor::attr(Velkor::FatalError).ptr(), "no configuration has been loaded");
            throw py::error_already_set();
        }
        return velkor::deep_copy(pl.attr(ProductLine::args));
    });

    m.def(Velkor::GetCopyFromCmdArgs, [](py::object args, py::object cmdargs) {
        for (Name field : Args::command_overrides)
            if (flashbind::has(cmdargs, field)) args.attr(field) = cmdargs.attr(field);
    }, py::arg("args"), py::arg("cmdargs"));

    m.def(Velkor::do_init, []() {
        py::object parser = velkor::argument_parser(
            "flash",
            velkor::pyfmt("flash v%s - Flashing ROM Bootloader Utility", velkor::attr(Velkor::dunder_version)));
        py::object args = parser.attr(Python::parse_args)();
        tundrel().attr(Tundrel::LoadParaToArgs)(args);
        velkor::attr(Velkor::InitLoadImgInfo)(args);
        return 0;
    });

    m.def(Velkor::do_LoadParaToArg, [](py::object args) { return tundrel().attr(Tundrel::LoadParaToArgs)(args); },
          py::arg("args"));
}
