// Python face of the Download module: the frame records, the per-image
// download status records, the synchronisation detection and the line's
// download manager. The module's state (trace switches, test key, time base)
// lives in its own attribute dict and is read at each use; so are the codes
// of the constants module. Loading the module finds the outside modules,
// makes the module's state and host, sets the constants, then each concern
// registers its names.
#include <cstdint>
#include <string>

#include "download/bind_download.hpp"
#include "flashcore/crc.hpp"

namespace py = pybind11;

namespace dl::bind {
namespace {

void start(py::module_& m) {
    m.doc() = "Boot-ROM download protocol, download status and the line's download manager";
    // Outside modules.
    m.attr("Sendral") = flashbind::platform_module("Sendral");
    m.attr("LogMgr") = flashbind::platform_module("Travim").attr("LogMgr");

    // Trace switches, test key, time base; the log manager and the module's
    // own (empty) log module name.
    flashbind::install_trace_state(m);
    g_host = &flashbind::PyHost::make_with_log(m, "");
}

// Frame constants, identifiers, own error code, command codes.
void define_constants(py::module_& m) {
    flashbind::define_constants(m, {
        {"RspFixLen", kRspFixLen}, {"RspCrcLen", kRspCrcLen}, {"MaxRspDataLen", kMaxRspDataLen}, {"NACK", kNack},
        {"CIDV", kCIDV}, {"NCIDV", kNCIDV}, {"QRVCIDV", kQRVCIDV}, {"QRVNCIDV", kQRVNCIDV},
        {"TIMIDENTIFIER", kTIMIDENTIFIER}, {"OBMIDENTIFIER", kOBMIDENTIFIER}, {"DKBIDENTIFIER", kDKBIDENTIFIER},
        {"PreambleNoRspErr", kPreambleNoRspErr},
        {"GetVersionCmd", kGetVersionCmd}, {"SelImageCmd", kSelImageCmd}, {"VerifyImageCmd", kVerifyImageCmd},
        {"DataHeadCmd", kDataHeadCmd}, {"DownloadDataCmd", kDownloadDataCmd}, {"DoneCmd", kDoneCmd},
        {"DisconnectCmd", kDisconnectCmd},
    });
}

// ---- reset marker, checksums and trace helpers ----
void define_trace(py::module_& m) {
    m.def("IsGlobalReset", [](const std::string& mod, const py::object& data) {
        // Anything that is not bytes-like is no marker.
        if (!PyObject_CheckBuffer(data.ptr())) return 0;
        return is_global_reset(host(), mod, flashbind::to_vec(data));
    }, py::arg("ModName"), py::arg("Data"));

    m.def("SetTraceInfo", [](const py::object& args) { flashbind::set_trace_info(host().module(), args); }, py::arg("args"));

    m.def("TraceTime", [](const std::string& mod) {
        trace_time(host(), mod);
    }, py::arg("ModName"));

    // The render form is fixed now, by the switch's value at load.
    set_trans_form(py::bool_(m.attr("TraceCfgRawData")).cast<bool>());
    m.def("trans", [](const py::object& s) { return trans(flashbind::to_vec(s)); }, py::arg("s"));

    m.def("trace", [](const std::string& mod, const std::string& msg) {
        trace(host(), mod, msg);
    }, py::arg("ModName"), py::arg("msg"));

    m.def("crc8", [](const py::object& data) { return flashcore::crc8(flashbind::to_vec(data)); }, py::arg("data"));

    m.def("CalLenWithCrc8", [](const py::int_& len) {
        return flashcore::len_with_crc8(py::object(len & py::int_(0xFFFFFF)).cast<uint64_t>());
    }, py::arg("Len"));
}

}  // namespace

}  // namespace dl::bind

PYBIND11_MODULE(Download, m) {
    using namespace dl::bind;
    flashbind::load_module(m, {start, define_constants, define_trace, define_frames, define_status, define_manager});
}
