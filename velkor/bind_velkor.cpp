// Python face of the top module. Loading it is the start-up of the whole
// tool: the other modules and the platform modules, the log modules, the
// process-wide lock, the port list, the module values, every class and
// function (each concern registers its own), then the production line.
// Nothing here opens a port, starts a thread or reads a configuration.
#include <memory>

#include "velkor/velkor.hpp"

namespace py = pybind11;

PYBIND11_MODULE(Velkor, m) {
    m.doc() = "Velkor: production flashing tool, top module";
    flashbind::register_translators();

    // What the tool uses: the four other modules and the platform modules.
    m.attr("Image") = py::module_::import("Image");
    m.attr("Ostrel") = flashbind::platform_module("Ostrel");
    m.attr("Download") = py::module_::import("Download");
    m.attr("Kovask") = flashbind::platform_module("Kovask");
    m.attr("Tessil") = py::module_::import("Tessil");
    m.attr("Tundrel") = py::module_::import("Tundrel");
    m.attr("Sendral") = flashbind::platform_module("Sendral");
    m.attr("LogMgr") = flashbind::platform_module("Travim").attr("LogMgr");
    m.attr("EFuseGen") = flashbind::platform_module("Drevin").attr("EFuseGen");

    m.attr("__version__") = "1.0";
    m.attr("DEFAULT_BAUD") = "115200";
    m.attr("DEFAULT_PORT") = "COM1";
    m.attr("TopCfgFile") = py::none();

    // The log configuration, the module's log manager and the log modules of
    // the four other modules (Download's has the empty name).
    m.attr("LogMgr").attr("loadconfig")();
    py::object logmgr = m.attr("LogMgr")();
    m.attr("tLogMgr") = logmgr;
    for (const char* name : {"Board0", "Para", "Image", ""}) logmgr.attr("AddMod")(name);

    flashbind::bind_mutex(m, "Mutex");
    m.attr("tGlobalLock") = std::make_shared<flashcore::Mutex>();

    m.attr("ModName") = "ZovuzOvo";
    logmgr.attr("AddMod")(m.attr("ModName"));
    velkor::init_context(m);

    // The ports present now; never refreshed.
    m.attr("plist") = py::list(py::module_::import("serial.tools.list_ports").attr("comports")());
    m.attr("tProductLine") = py::none();

    m.attr("BoardStatusNotReset") = 0;
    m.attr("BoardStatusReset") = 1;
    m.attr("AgNotDownloadStatus") = 0;
    m.attr("AgDownloadStatus") = 1;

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
    m.attr("tProductLine") = m.attr("GetProductLine")();

    define_command(m);
    define_cli(m);
}
