// Flashing engine of one line (FlashOperation): its state and components,
// the hooks it calls on the line object, the board reset with its effect on
// the agent state and the policy questions the other operations ask; the
// line's port set-up and the image preparation that several operations share.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

int64_t as_code(const py::handle& result) { return flashbind::to_int64(result); }

bool equals_const(const py::handle& value, const char* name) { return value.equal(attr(name)); }

void close_port(const py::handle& self, const py::handle& args) { part(self, "tLineControl").attr("CloseSer")(args); }

int64_t detect_mode(const py::handle& args) { return flashbind::to_int64(args.attr("detect")); }

py::object named_port(const py::handle& args, const char* rate) {
    py::object ser = new_port(args.attr(rate), args.attr("msg_waittime"));
    ser.attr("port") = args.attr("port");
    ser.attr("dtr") = false;
    ser.attr("rts") = false;
    return ser;
}

int64_t setup_line_port(const py::handle& self, const py::handle& args, const char* fail_fmt) {
    args.attr("ser") = new_port(args.attr("baud"), args.attr("msg_waittime"));
    py::object lines = args.attr("lineconfig").attr("tLineList");
    const int64_t id = flashbind::to_int64(args.attr("LineId"));
    if (!fp::line_listed(id, py::len(lines))) {
        const int64_t err = code("ComOpenFailErr");
        say(self, LogLevel::Error, pyfmt(fail_fmt, err));
        return err;
    }
    py::object name = lines[py::int_(id)].attr("port");
    args.attr("port") = name;
    args.attr("ser").attr("port") = name;
    part(self, "tLineControl").attr("ReCfgPortByCli")(args);
    return 0;
}

int64_t reset_for_command(const py::handle& self, const py::handle& args, int way, const char* fail_fmt, bool close) {
    const int64_t ret = as_code(call(self, "FlashOpResetBoard", args, args.attr("ser"), way));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt(fail_fmt, ret));
        if (close) close_port(self, args);
    }
    return ret;
}

py::object slot_image(const py::handle& self, const char* slot, const char* fail_fmt) {
    py::object img = attr("GetImgInfoByIdx")(attr(slot));
    if (img.is_none()) say(self, LogLevel::Error, pyfmt(fail_fmt, code("FileNotExistErr")));
    return img;
}

void set_traces(const py::handle& args) {
    attr("Tessil").attr("SetTraceInfo")(args);
    attr("Download").attr("SetTraceInfo")(args);
}

int64_t ready_image(const py::handle& self, const py::handle& args, const py::handle& img, bool agent) {
    // The image lock all lines share, through the line's hooks.
    LockCalls lock(py::reinterpret_borrow<py::object>(self), "CallChildImageLock", "CallChildImageUnLock");
    int64_t ret = 0;
    if (as_code(img.attr("GetGenImgHdFlag")()) == 0) {
        if (agent) {
            py::object result;
            try {
                result = img.attr("GenAgImghd")(args);
            } catch (py::error_already_set& e) {
                if (e.matches(PyExc_KeyboardInterrupt)) throw;
                lock.release();
                say(self, LogLevel::Error, "TryDownload GenAgImghd except");
                return code("UnknownExceptError");
            }
            ret = as_code(result);
        } else {
            ret = as_code(img.attr("GenImghd")(args));
        }
    }
    if (ret == 0 && as_code(img.attr("GetLoadImgFlag")()) == 0) ret = as_code(img.attr("LoadImage")(args));
    lock.release();
    return ret;
}

namespace {

void construct(py::object self) {
    self.attr("AgDownloadStatusVar") = attr("AgNotDownloadStatus");
    self.attr("tLineControl") = attr("LineControl")(self);
    self.attr("tBootDetMgr") = attr("Ostrel").attr("OstrelMgr")(self);
    self.attr("tDLDMgr") = attr("Download").attr("DLDManage")(self);
    self.attr("tQRVMgr") = attr("Tessil").attr("QRVManage")(self);
    self.attr("ATResetRspStr") = py::none();
}

void set_agent_status(py::object self, py::object stat) {
    self.attr("AgDownloadStatusVar") = stat;
    say(self, LogLevel::Debug, pyfmt("SetAgDownloadStatus %d", self.attr("AgDownloadStatusVar")));
}

py::object get_agent_status(py::object self) {
    py::object stat = self.attr("AgDownloadStatusVar");
    say(self, LogLevel::Debug, pyfmt("GetAgDownloadStatus %d", stat));
    return stat;
}

void update_after_reset(py::object self) {
    if (equals_const(self.attr("AgDownloadStatusVar"), "AgDownloadStatus"))
        call(self, "SetAgDownloadStatus", attr("AgNotDownloadStatus"));
    py::object qrv = part(self, "tQRVMgr");
    if (as_code(qrv.attr("GetSyncStat")()) != 0) qrv.attr("ResetSyncStat")();
}

int64_t reset_board(py::object self, py::object args, py::object /*ser: the reset uses args.ser*/, py::object way) {
    py::object lc = part(self, "tLineControl");
    py::object before = lc.attr("BoardStatusVar");
    py::object ret = lc.attr("ResetBoard")(args, args.attr("ser"), way);
    py::object after = lc.attr("BoardStatusVar");
    const bool became_reset = equals_const(before, "BoardStatusNotReset") && equals_const(after, "BoardStatusReset");
    switch (fp::after_reset(way.equal(py::int_(1)), became_reset, field(args, "reset").one,
                            extern_reset_configured(args))) {
        case fp::AfterReset::ClearAll: call(self, "UpdateStatAfterReset"); break;
        case fp::AfterReset::ClearAgentOnly: call(self, "SetAgDownloadStatus", attr("AgNotDownloadStatus")); break;
        case fp::AfterReset::Nothing: break;
    }
    return as_code(ret);
}

int64_t try_recover(py::object self, py::object args) {
    const fp::Recovery r = fp::recovery(field(args, "cli_flag"), field(args, "qrv_recover_en"));
    say(self, LogLevel::Info, r.text);
    return r.allowed ? 1 : 0;
}

}  // namespace

}  // namespace flashop
}  // namespace velkor

void define_flashop(pybind11::module_& m) {
    namespace py = pybind11;
    using namespace velkor::flashop;
    py::object op = flashbind::plain_class(
        m, "FlashOperation",
        "Flashing engine of one line: board reset, boot detection, agent download and recovery, the burns, the "
        "agent service commands and the detect command. The line object derives from it and supplies ModName, "
        "GetDetectPara() and the hooks ImageLock, ImageUnLock and LineOpSnap.");
    flashbind::constructor(op, &construct);
    flashbind::method(op, "CallChildImageLock", [](py::object self) {
        call_hook(self, "ImageLock", "CallChildImageLock fail");
    });
    flashbind::method(op, "CallChildImageUnLock", [](py::object self) {
        call_hook(self, "ImageUnLock", "CallChildImageUnLock fail");
    });
    // The line's snapshot hook takes the operation text; it is handed on as
    // given.
    flashbind::method(op, "CallChildOpSnap", [](py::object self, py::object args) {
        call_hook(self, "LineOpSnap", "CallChildOpSnap fail", args);
    });
    flashbind::method(op, "ResetDldStat", [](py::object self) { part(self, "tDLDMgr").attr("DLDStatReset")(); });
    flashbind::method(op, "SetAgDownloadStatus", &set_agent_status);
    flashbind::method(op, "GetAgDownloadStatus", &get_agent_status);
    flashbind::method(op, "UpdateStatAfterReset", &update_after_reset);
    flashbind::method(op, "FlashOpResetBoard", &reset_board);
    flashbind::method(op, "GetQRVTryRecover", &try_recover);
    flashbind::method(op, "GetCliFlag", [](py::object, py::object args) {
        return fp::cli_flag_set(velkor::field(args, "cli_flag")) ? 1 : 0;
    });
    flashbind::method(op, "GetCliSkipConnect", [](py::object, py::object args) {
        return fp::skip_connect(velkor::field(args, "skipconnect")) ? 1 : 0;
    });
    define_agent(op);
    define_burn(op);
    define_detect(op);
    define_service(op);
}
