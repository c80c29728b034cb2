// Python face of the top module. Loading it is the start-up of the whole
// tool: the other modules and the platform modules, the log modules, the
// process-wide lock, the port list, the module values, every class and
// function (each concern registers its own), then the production line.
// Nothing here opens a port, starts a thread or reads a configuration.
#include <memory>

#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

PYBIND11_MODULE(Velkor, m) {
    m.doc() = "Velkor: production flashing tool, top module";
    flashbind::register_translators();

    // What the tool uses: the four other modules and the platform modules.
    m.attr(Velkor::Image) = py::module_::import(Modules::Image);
    m.attr(Velkor::Ostrel) = flashbind::platform_module(Modules::Ostrel);
    m.attr(Velkor::Download) = py::module_::import(Modules::Download);
    m.attr(Velkor::Kovask) = flashbind::platform_module(Modules::Kovask);
    m.attr(Velkor::Tessil) = py::module_::import(Modules::Tessil);
    m.attr(Velkor::Tundrel) = py::module_::import(Modules::Tundrel);
    m.attr(Velkor::Sendral) = flashbind::platform_module(Modules::Sendral);
    m.attr(Velkor::LogMgr) = flashbind::platform_module(Modules::Travim).attr(Travim::LogMgr);
    m.attr(Velkor::EFuseGen) = flashbind::platform_module(Modules::Drevin).attr(Drevin::EFuseGen);

    m.attr(Velkor::dunder_version) = "1.0";
    m.attr(Velkor::DEFAULT_BAUD) = "115200";
    m.attr(Velkor::DEFAULT_PORT) = "COM1";
    m.attr(Velkor::TopCfgFile) = py::none();

    // The log configuration, the module's log manager and the log modules of
    // the four other modules (Download's has the empty name).
    m.attr(Velkor::LogMgr).attr(LogMgr::loadconfig)();
    py::object logmgr = m.attr(Velkor::LogMgr)();
    m.attr(Velkor::tLogMgr) = logmgr;
    for (const char* name : {"Board0", "Para", "Image", ""}) logmgr.attr(LogMgr::AddMod)(name);

    flashbind::bind_mutex(m, Velkor::Mutex);
    m.attr(Velkor::tGlobalLock) = std::make_shared<flashcore::Mutex>();

    m.attr(Velkor::ModName) = "ZovuzOvo";
    logmgr.attr(LogMgr::AddMod)(m.attr(Velkor::ModName));
    velkor::init_context(m);

    // The ports present now; never refreshed.
    m.attr(Velkor::plist) = py::list(velkor::present_ports());
    m.attr(Velkor::tProductLine) = py::none();

    m.attr(Velkor::BoardStatusNotReset) = 0;
    m.attr(Velkor::BoardStatusReset) = 1;
    m.attr(Velkor::AgNotDownloadStatus) = 0;
    m.attr(Velkor::AgDownloadStatus) = 1;

    define_errors(m);
    define_threadmsg(m);
    define_linecontrol(m);
    define_imagetable(m);
    define_records(m);
    define_offline(m);
    define_ports(m);
    define_flashop(m);
    define_line(m);
    define_productline(m);
    define_status(m);

    // The production line, made once under tGlobalLock.
    m.attr(Velkor::tProductLine) = m.attr(Velkor::GetProductLine)();

    define_command(m);
    define_cli(m);
}
