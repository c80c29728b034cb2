// AT reset, boot detection and the detect command of a line. A detection run
// makes one or more attempts through the line's boot-detection manager; in
// detection modes 1 and 2 each attempt may begin with an AT reset that asks
// the firmware still running on the board to restart into its boot ROM.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

namespace {

// The line's port again at args.baud, opened by the line control.
int64_t reopen_at_baud(const py::handle& self, const py::handle& args) {
    args.attr("ser") = named_port(args, "baud");
    return as_code(part(self, "tLineControl").attr("OpenSer")(args));
}

int64_t detect_try_sync(py::object self, py::object args) {
    py::object port = args.attr("ser").attr("port");
    say(self, LogLevel::Info, pyfmt("DetectTrySync %s start", port));
    const int64_t ret = as_code(part(self, "tDLDMgr").attr("DetectTrySync")(args.attr("ser")));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt("DetectTrySync %s failed(0x%x)", port, ret));
        return ret;
    }
    say(self, LogLevel::Info, pyfmt("DetectTrySync %s success", port));
    return 0;
}

int64_t at_open(py::object self, py::object args) {
    args.attr("ser") = named_port(args, "atbaud");
    say(self, LogLevel::Info, pyfmt("ATResetOpen:baud  %d", args.attr("atbaud")));
    return serial_step(self, args, "ATResetOpen:", [&] { args.attr("ser").attr("open")(); });
}

void at_response(py::object self, py::object args) {
    self.attr("ATResetRspStr") = py::bytes();
    say(self, LogLevel::Info, "AT Reset Response check");
    py::object ser = args.attr("ser");
    py::object waiting = ser.attr("in_waiting");
    if (as_code(waiting) <= 0) return;
    say(self, LogLevel::Info, pyfmt("AT Reset Response %d bytes ", waiting));
    self.attr("ATResetRspStr") = ser.attr("read")(ser.attr("in_waiting"));
    say(self, LogLevel::Info, pyfmt("AT Reset Response  str %s ", self.attr("ATResetRspStr")));
}

int64_t at_close(py::object self, py::object args) {
    return serial_step(self, args, "ATResetClose:", [&] { args.attr("ser").attr("close")(); });
}

int64_t at_reset_step(py::object self, py::object args) {
    self.attr("ATResetRspStr") = py::none();
    if (!fp::at_reset_mode(detect_mode(args))) return 0;
    py::object text = args.attr("atreset");
    if (!py::bool_(text)) {
        say(self, LogLevel::Info, "BootSyncDetATReset args.atreset empty, cancel atreset");
        return 0;
    }
    close_port(self, args);
    // A port that does not open at the AT rate gives up the AT reset: the
    // attempt goes on at the normal rate.
    if (as_code(call(self, "BootATResetCfgBaudOpen", args)) != 0) return reopen_at_baud(self, args);

    py::object ser = args.attr("ser");
    ser.attr("flush")();
    ser.attr("flushInput")();
    py::object data = text.attr("encode")("utf-8");
    say(self, LogLevel::Info, pyfmt("%s", data));
    ser.attr("write")(data);
    sleep(0.5);
    call(self, "BootATResetResponseCheck", args);
    args.attr("ser").attr("flush")();
    const int64_t ret = as_code(call(self, "BootATResetCfgBaudClose", args));
    if (ret != 0) return ret;
    const int64_t opened = reopen_at_baud(self, args);
    say(self, LogLevel::Info, "ATReset finish");
    return opened;
}

int64_t detect_loop(py::object self, py::object args, py::object loop_cnt) {
    py::object mgr = part(self, "tBootDetMgr");
    const int64_t attempts = flashbind::to_int64(loop_cnt);
    int64_t ret = 0;
    mgr.attr("BootDetClearStat")();
    for (int64_t i = 0; i < attempts; ++i) {
        say(self, LogLevel::Info, pyfmt("BootSyncDetLoop %d", i));
        const int64_t at = as_code(call(self, "BootDetATResetSel", args));
        if (at != 0) {
            say(self, LogLevel::Info, "BootDetATResetSel fail");
            mgr.attr("BootDetMarkStat")(mgr.attr("tDetFailStat"));
            return at;
        }
        mgr.attr("BootDetMarkStat")(i);
        ret = as_code(mgr.attr("BootDetMgrMain")(args));
        if (ret == 0) {
            mgr.attr("BootDetMarkStat")(mgr.attr("tDetSuccessStat"));
            return 0;
        }
    }
    if (ret != 0) mgr.attr("BootDetMarkStat")(mgr.attr("tDetFailStat"));
    return ret;
}

int64_t detect_select(py::object self, py::object args) {
    if (fp::skip_detection(field(args, "skipconnect"))) return 0;
    if (equals_const(call(self, "GetAgDownloadStatus"), "AgDownloadStatus")) return 0;
    switch (fp::detection_run(detect_mode(args))) {
        case fp::DetectRun::None: return 0;
        case fp::DetectRun::Configured: return as_code(call(self, "BootSyncDetLoop", args, args.attr("detcnt")));
        case fp::DetectRun::Once: break;
    }
    return as_code(call(self, "BootSyncDetLoop", args, 1));
}

int64_t idle_sync_detect(py::object self, py::object args) {
    int64_t ret = setup_line_port(self, args, "IdleSyncDetect Failed(0x%x)");
    if (ret != 0) return ret;
    ret = reset_for_command(self, args, 1, "IdleSyncDetect Failed(0x%x)", true);
    if (ret != 0) return ret;
    ret = as_code(part(self, "tLineControl").attr("OpenSer")(args));
    if (ret != 0) return ret;
    set_traces(args);
    call(self, "SetAgDownloadStatus", attr("AgNotDownloadStatus"));
    ret = as_code(call(self, "DetectTrySync", args));
    // Both outcomes go to the error level.
    say(self, LogLevel::Error, ret != 0 ? pyfmt("IdleSyncDetect failed(0x%x)", ret) : "IdleSyncDetect success");
    close_port(self, args);
    return ret;
}

}  // namespace

void define_detect(py::object& cls) {
    flashbind::method(cls, "DetectTrySync", &detect_try_sync);
    flashbind::method(cls, "BootATResetCfgBaudOpen", &at_open);
    flashbind::method(cls, "BootATResetResponseCheck", &at_response);
    flashbind::method(cls, "BootATResetCfgBaudClose", &at_close);
    flashbind::method(cls, "BootDetATResetSel", &at_reset_step);
    flashbind::method(cls, "BootSyncDetLoop", &detect_loop);
    flashbind::method(cls, "BootSyncDetSelProc", &detect_select);
    flashbind::method(cls, "IdleSyncDetect", &idle_sync_detect);
}

}  // namespace flashop
}  // namespace velkor
