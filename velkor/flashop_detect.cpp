// AT reset, boot detection and the detect command of a line. A detection run
// makes one or more attempts through the line's boot-detection manager; in
// detection modes 1 and 2 each attempt may begin with an AT reset that asks
// the firmware still running on the board to restart into its boot ROM.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

using namespace names;

namespace {

// The line's port again at args.baud, opened by the line control.
int64_t reopen_at_baud(const py::handle& self, const py::handle& args) {
    // args.ser is replaced by the port at the normal baud before OpenSer, so later steps use the
    // new port object.
    args.attr(Args::ser) = named_port(args, Args::baud);
    return as_code(part(self, FlashOperation::tLineControl).attr(LineControl::OpenSer)(args));
}

int64_t detect_try_sync(py::object self, py::object args) {
    // The port name is read once, before the sync, and used in every log line.
    py::object port = args.attr(Args::ser).attr(Serial::port);
    say(self, LogLevel::Info, pyfmt("DetectTrySync %s start", port));
    const int64_t ret =
        as_code(part(self, FlashOperation::tDLDMgr).attr(DLDManage::DetectTrySync)(args.attr(Args::ser)));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt("DetectTrySync %s failed(0x%x)", port, ret));
        return ret;
    }
    say(self, LogLevel::Info, pyfmt("DetectTrySync %s success", port));
    return 0;
}

int64_t at_open(py::object self, py::object args) {
    // args.ser is replaced by the port at the AT baud before it is opened; serial_step runs the
    // open under the given log prefix.
    args.attr(Args::ser) = named_port(args, Args::atbaud);
    say(self, LogLevel::Info, pyfmt("ATResetOpen:baud  %d", args.attr(Args::atbaud)));
    return serial_step(self, args, "ATResetOpen:", [&] { args.attr(Args::ser).attr(Serial::open)(); });
}

void at_response(py::object self, py::object args) {
    // Reset to empty bytes, so a check with nothing waiting leaves b'' and not an earlier reply.
    // at_reset_step sets None first, so None means no AT reset was sent this attempt and b'' means
    // no reply came.
    self.attr(FlashOperation::ATResetRspStr) = py::bytes();
    say(self, LogLevel::Info, "AT Reset Response check");
    py::object ser = args.attr(Args::ser);
    py::object waiting = ser.attr(Serial::in_waiting);
    // Zero or a negative count means nothing is read.
    if (as_code(waiting) <= 0) return;
    say(self, LogLevel::Info, pyfmt("AT Reset Response %d bytes ", waiting));
    // The count is read again for the read call, so bytes that came in after the count was logged
    // are read as well.
    self.attr(FlashOperation::ATResetRspStr) = ser.attr(Serial::read)(ser.attr(Serial::in_waiting));
    say(self, LogLevel::Info, pyfmt("AT Reset Response  str %s ", self.attr(FlashOperation::ATResetRspStr)));
}

int64_t at_close(py::object self, py::object args) {
    return serial_step(self, args, "ATResetClose:", [&] { args.attr(Args::ser).attr(Serial::close)(); });
}

int64_t at_reset_step(py::object self, py::object args) {
    // Cleared at the start of every attempt, so a reply from an earlier attempt never stays.
    self.attr(FlashOperation::ATResetRspStr) = py::none();
    // Only detect modes for which fp::at_reset_mode is true send the AT command; the others return
    // 0 and use the port as it is.
    if (!fp::at_reset_mode(detect_mode(args))) return 0;
    py::object text = args.attr(Args::atreset);
    // A None or empty reset text cancels the reset with 0.
    if (!py::bool_(text)) {
        say(self, LogLevel::Info, "BootSyncDetATReset args.atreset empty, cancel atreset");
        return 0;
    }
    // The line's port is closed before being opened again at the AT baud.
    close_port(self, args);
    // A port that does not open at the AT rate gives up the AT reset: the
    // attempt goes on at the normal rate.
    if (as_code(call(self, FlashOperation::BootATResetCfgBaudOpen, args)) != 0) return reopen_at_baud(self, args);

    py::object ser = args.attr(Args::ser);
    // Pending output is flushed and buffered input dropped, so the response check sees only what
    // arrives after the write.
    ser.attr(Serial::flush)();
    ser.attr(Serial::flushInput)();
    // The text is sent as UTF-8 exactly as configured; no line ending is added here.
    py::object data = text.attr("encode")("utf-8");
    say(self, LogLevel::Info, pyfmt("%s", data));
    ser.attr(Serial::write)(data);
    // Half a second for the board to answer before the waiting bytes are counted.
    sleep(0.5);
    call(self, FlashOperation::BootATResetResponseCheck, args);
    args.attr(Args::ser).attr(Serial::flush)();
    // A failed close returns its code without reopening the port at the normal baud.
    const int64_t ret = as_code(call(self, FlashOperation::BootATResetCfgBaudClose, args));
    if (ret != 0) return ret;
    // The step's result is the result of reopening at args.baud.
    const int64_t opened = reopen_at_baud(self, args);
    say(self, LogLevel::Info, "ATReset finish");
    return opened;
}

int64_t detect_loop(py::object self, py::object args, py::object loop_cnt) {
    py::object mgr = part(self, FlashOperation::tBootDetMgr);
    // With a count of 0 or less the loop never runs: 0 is returned, and the state is only cleared.
    const int64_t attempts = flashbind::to_int64(loop_cnt);
    int64_t ret = 0;
    mgr.attr(OstrelMgr::BootDetClearStat)();
    for (int64_t i = 0; i < attempts; ++i) {
        say(self, LogLevel::Info, pyfmt("BootSyncDetLoop %d", i));
        // A failed AT reset ends all attempts at once and marks the detection failed.
        const int64_t at = as_code(call(self, FlashOperation::BootDetATResetSel, args));
        if (at != 0) {
            say(self, LogLevel::Info, "BootDetATResetSel fail");
            mgr.attr(OstrelMgr::BootDetMarkStat)(mgr.attr(OstrelMgr::tDetFailStat));
            return at;
        }
        // The attempt index is marked before the manager runs, so an attempt still in progress
        // shows its number.
        mgr.attr(OstrelMgr::BootDetMarkStat)(i);
        ret = as_code(mgr.attr(OstrelMgr::BootDetMgrMain)(args));
        if (ret == 0) {
            mgr.attr(OstrelMgr::BootDetMarkStat)(mgr.attr(OstrelMgr::tDetSuccessStat));
            return 0;
        }
    }
    // Example: a count of 3 with every attempt failing marks 0, 1 and 2, then the fail state, and
    // returns the third attempt's code.
    if (ret != 0) mgr.attr(OstrelMgr::BootDetMarkStat)(mgr.attr(OstrelMgr::tDetFailStat));
    return ret;
}

int64_t detect_select(py::object self, py::object args) {
    // Detection is skipped when fp::skip_detection accepts the skipconnect field.
    if (fp::skip_detection(field(args, Args::skipconnect))) return 0;
    // An agent already in the downloaded state needs no boot detection.
    if (equals_const(call(self, FlashOperation::GetAgDownloadStatus), Velkor::AgDownloadStatus)) return 0;
    switch (fp::detection_run(detect_mode(args))) {
        case fp::DetectRun::None: return 0;
        case fp::DetectRun::Configured:
            return as_code(call(self, FlashOperation::BootSyncDetLoop, args, args.attr(Args::detcnt)));
        case fp::DetectRun::Once: break;
    }
    // A single attempt, whatever args.detcnt says.
    return as_code(call(self, FlashOperation::BootSyncDetLoop, args, 1));
}

int64_t idle_sync_detect(py::object self, py::object args) {
    int64_t ret = setup_line_port(self, args, "IdleSyncDetect Failed(0x%x)");
    if (ret != 0) return ret;
    // Reset way 1, with the port closed when the reset fails.
    ret = reset_for_command(self, args, 1, "IdleSyncDetect Failed(0x%x)", true);
    if (ret != 0) return ret;
    ret = as_code(part(self, FlashOperation::tLineControl).attr(LineControl::OpenSer)(args));
    if (ret != 0) return ret;
    set_traces(args);
    // The agent is marked not downloaded before the sync, whatever the sync returns.
    call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgNotDownloadStatus));
    ret = as_code(call(self, FlashOperation::DetectTrySync, args));
    // Both outcomes go to the error level.
    say(self, LogLevel::Error, ret != 0 ? pyfmt("IdleSyncDetect failed(0x%x)", ret) : "IdleSyncDetect success");
    // The port is closed on success and on failure.
    close_port(self, args);
    return ret;
}

}  // namespace

void define_detect(py::object& cls) {
    flashbind::method(cls, FlashOperation::DetectTrySync, &detect_try_sync);
    flashbind::method(cls, FlashOperation::BootATResetCfgBaudOpen, &at_open);
    flashbind::method(cls, FlashOperation::BootATResetResponseCheck, &at_response);
    flashbind::method(cls, FlashOperation::BootATResetCfgBaudClose, &at_close);
    flashbind::method(cls, FlashOperation::BootDetATResetSel, &at_reset_step);
    flashbind::method(cls, FlashOperation::BootSyncDetLoop, &detect_loop);
    flashbind::method(cls, FlashOperation::BootSyncDetSelProc, &detect_select);
    flashbind::method(cls, FlashOperation::IdleSyncDetect, &idle_sync_detect);
}

}  // namespace flashop
}  // namespace velkor
