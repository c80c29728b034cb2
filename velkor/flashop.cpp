// Flashing engine of one line (FlashOperation): its state and components,
// the hooks it calls on the line object, the board reset with its effect on
// the agent state and the policy questions the other operations ask; the
// line's port set-up and the image preparation that several operations share.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

using namespace names;

// Every step result goes through flashbind::to_int64, so results of any int-like type compare the
// same way against 0.
int64_t as_code(const py::handle& result) { return flashbind::to_int64(result); }

// The constant is looked up on the module at each call and compared with the interpreter's
// equality, not by identity.
bool equals_const(const py::handle& value, Name name) { return value.equal(attr(name)); }

void close_port(const py::handle& self, const py::handle& args) {
    part(self, FlashOperation::tLineControl).attr(LineControl::CloseSer)(args);
}

int64_t detect_mode(const py::handle& args) { return flashbind::to_int64(args.attr(Args::detect)); }

// Both reset lines are set to false before the port is opened, so opening it does not drive the
// board's reset or boot lines.
py::object named_port(const py::handle& args, Name rate) {
    py::object ser = new_port(args.attr(rate), args.attr(Args::msg_waittime));
    ser.attr(Serial::port) = args.attr(Args::port);
    ser.attr(Serial::dtr) = false;
    ser.attr(Serial::rts) = false;
    return ser;
}

// fp::line_listed guards the index, so a LineId outside the line list gives None instead of an
// IndexError.
py::object configured_port(const py::handle& args) {
    py::object lines = args.attr(Args::lineconfig).attr(LineConfig::tLineList);
    const int64_t id = flashbind::to_int64(args.attr(Args::LineId));
    if (!fp::line_listed(id, py::len(lines))) return py::none();
    return lines[py::int_(id)].attr(LineConfig::port);
}

int64_t setup_line_port(const py::handle& self, const py::handle& args, const char* fail_fmt) {
    args.attr(Args::ser) = new_port(args.attr(Args::baud), args.attr(Args::msg_waittime));
    py::object name = configured_port(args);
    if (name.is_none()) {
        const int64_t err = code(Sendral::ComOpenFailErr);
        say(self, LogLevel::Error, pyfmt(fail_fmt, err));
        return err;
    }
    args.attr(Args::port) = name;
    args.attr(Args::ser).attr(Serial::port) = name;
    // ReCfgPortByCli may replace args.port with the command-line port, so own_port reads args.port
    // only after it and the state ends up tied to the port actually used.
    part(self, FlashOperation::tLineControl).attr(LineControl::ReCfgPortByCli)(args);
    own_port(self, args.attr(Args::port));
    return 0;
}

// There are three cases: no recorded port takes `port` as it is, the same port keeps the state,
// and a different port first forgets the agent and board state.
void own_port(const py::handle& self, const py::handle& port) {
    py::object recorded = self.attr(FlashOperation::StatePort);
    if (!recorded.is_none() && !recorded.equal(port)) {
        say(self, LogLevel::Info, pyfmt("port %s in place of %s: board and agent state forgotten", port, recorded));
        mark_agent_lost(self);
        py::object qrv = part(self, FlashOperation::tQRVMgr);
        // The synchronisation state is reset only when it is not already 0.
        if (as_code(qrv.attr(QRVManage::GetSyncStat)()) != 0) qrv.attr(QRVManage::ResetSyncStat)();
    }
    self.attr(FlashOperation::StatePort) = port;
}

int64_t reset_for_command(const py::handle& self, const py::handle& args, int way, const char* fail_fmt, bool close) {
    // The reset is called by name, so a line object that overrides FlashOpResetBoard is used. Way
    // 0 leaves the choice to the reset policy and 1 forces the reset.
    const int64_t ret = as_code(call(self, FlashOperation::FlashOpResetBoard, args, args.attr(Args::ser), way));
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt(fail_fmt, ret));
        if (close) close_port(self, args);
    }
    return ret;
}

py::object slot_image(const py::handle& self, Name slot, const char* fail_fmt) {
    // The slot name is looked up on the module to get the index, which GetImgInfoByIdx maps to an
    // image record; None means the table has none.
    py::object img = attr(Velkor::GetImgInfoByIdx)(attr(slot));
    if (img.is_none()) say(self, LogLevel::Error, pyfmt(fail_fmt, code(Sendral::FileNotExistErr)));
    return img;
}

void set_traces(const py::handle& args) {
    attr(Velkor::Tessil).attr(Tessil::SetTraceInfo)(args);
    attr(Velkor::Download).attr(Download::SetTraceInfo)(args);
}

int64_t ready_image(const py::handle& self, const py::handle& args, const py::handle& img, bool agent) {
    // The image lock all lines share, through the line's hooks.
    LockCalls lock(py::reinterpret_borrow<py::object>(self), FlashOperation::CallChildImageLock,
                   FlashOperation::CallChildImageUnLock);
    int64_t ret = 0;
    // The head is built only while its flag is 0, so an image that another line has already
    // prepared under the lock is not rebuilt.
    if (as_code(img.attr(ImageInfo::GetGenImgHdFlag)()) == 0) {
        if (agent) {
            py::object result;
            try {
                result = img.attr(ImageInfo::GenAgImghd)(args);
            } catch (py::error_already_set& e) {
                // A keyboard interrupt propagates unchanged; any other interpreter error from the
                // agent's head builder becomes UnknownExceptError.
                if (e.matches(PyExc_KeyboardInterrupt)) throw;
                // The lock is released before the error is logged and returned, so other lines are
                // not kept waiting by this failure.
                lock.release();
                say(self, LogLevel::Error, "TryDownload GenAgImghd except");
                return code(Sendral::UnknownExceptError);
            }
            ret = as_code(result);
        } else {
            ret = as_code(img.attr(ImageInfo::GenImghd)(args));
        }
    }
    // The image data is loaded only after a successful head step and only when it is not loaded
    // yet.
    if (ret == 0 && as_code(img.attr(ImageInfo::GetLoadImgFlag)()) == 0)
        ret = as_code(img.attr(ImageInfo::LoadImage)(args));
    lock.release();
    return ret;
}

namespace {

// StatePort starts as None, so the first port passed to own_port is taken without forgetting any
// state.
void construct(py::object self) {
    self.attr(FlashOperation::AgDownloadStatusVar) = attr(Velkor::AgNotDownloadStatus);
    self.attr(FlashOperation::tLineControl) = attr(Velkor::LineControl)(self);
    self.attr(FlashOperation::tBootDetMgr) = attr(Velkor::Ostrel).attr(Ostrel::OstrelMgr)(self);
    self.attr(FlashOperation::tDLDMgr) = attr(Velkor::Download).attr(Download::DLDManage)(self);
    self.attr(FlashOperation::tQRVMgr) = attr(Velkor::Tessil).attr(Tessil::QRVManage)(self);
    self.attr(FlashOperation::ATResetRspStr) = py::none();
    self.attr(FlashOperation::StatePort) = py::none();
}

// The status goes through this method so that every change is logged at debug level.
void set_agent_status(py::object self, py::object stat) {
    self.attr(FlashOperation::AgDownloadStatusVar) = stat;
    say(self, LogLevel::Debug, pyfmt("SetAgDownloadStatus %d", self.attr(FlashOperation::AgDownloadStatusVar)));
}

py::object get_agent_status(py::object self) {
    py::object stat = self.attr(FlashOperation::AgDownloadStatusVar);
    say(self, LogLevel::Debug, pyfmt("GetAgDownloadStatus %d", stat));
    return stat;
}

// Only a downloaded agent is marked not downloaded, through SetAgDownloadStatus so the change is
// logged. The synchronisation state is cleared in either case.
void update_after_reset(py::object self) {
    if (equals_const(self.attr(FlashOperation::AgDownloadStatusVar), Velkor::AgDownloadStatus))
        call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgNotDownloadStatus));
    py::object qrv = part(self, FlashOperation::tQRVMgr);
    if (as_code(qrv.attr(QRVManage::GetSyncStat)()) != 0) qrv.attr(QRVManage::ResetSyncStat)();
}

// The board status is read before and after the reset. became_reset is true only for a change from
// NotReset to Reset, which tells whether a reset really happened.
int64_t reset_board(py::object self, py::object args, py::object /*ser: the reset uses args.ser*/, py::object way) {
    py::object lc = part(self, FlashOperation::tLineControl);
    py::object before = lc.attr(LineControl::BoardStatusVar);
    py::object ret = lc.attr(LineControl::ResetBoard)(args, args.attr(Args::ser), way);
    py::object after = lc.attr(LineControl::BoardStatusVar);
    const bool became_reset =
        equals_const(before, Velkor::BoardStatusNotReset) && equals_const(after, Velkor::BoardStatusReset);
    // fp::after_reset picks one of three results: clear all state, clear only the agent status, or
    // keep everything. It uses the forced way, the status change, args.reset and whether an
    // external reset is configured.
    switch (fp::after_reset(way.equal(py::int_(1)), became_reset, field(args, Args::reset).one,
                            extern_reset_configured(args))) {
        case fp::AfterReset::ClearAll: call(self, FlashOperation::UpdateStatAfterReset); break;
        case fp::AfterReset::ClearAgentOnly:
            call(self, FlashOperation::SetAgDownloadStatus, attr(Velkor::AgNotDownloadStatus));
            break;
        case fp::AfterReset::Nothing: break;
    }
    // The code is returned only after the state updates, so a failed reset still updates the agent
    // state as the policy chose.
    return as_code(ret);
}

int64_t try_recover(py::object self, py::object args) {
    const fp::Recovery r = fp::recovery(field(args, Args::cli_flag), field(args, Args::qrv_recover_en));
    // The policy's text is logged whether or not recovery is allowed; the caller gets 1 or 0.
    say(self, LogLevel::Info, r.text);
    return r.allowed ? 1 : 0;
}

}  // namespace

}  // namespace flashop
}  // namespace velkor

void define_flashop(pybind11::module_& m) {
    namespace py = pybind11;
    using namespace velkor::flashop;
    using namespace velkor::names;
    py::object op = flashbind::plain_class(
        m, Velkor::FlashOperation,
        "Flashing engine of one line: board reset, boot detection, agent download and recovery, the burns, the "
        "agent service commands and the detect command. The line object derives from it and supplies ModName, "
        "GetDetectPara() and the hooks ImageLock, ImageUnLock and LineOpSnap.");
    flashbind::constructor(op, &construct);
    // The hooks are looked up on the line object, and a missing one is logged at error level
    // instead of raising.
    flashbind::method(op, FlashOperation::CallChildImageLock, [](py::object self) {
        call_hook(self, FlashOperation::ImageLock, "CallChildImageLock fail");
    });
    flashbind::method(op, FlashOperation::CallChildImageUnLock, [](py::object self) {
        call_hook(self, FlashOperation::ImageUnLock, "CallChildImageUnLock fail");
    });
    // The line's snapshot hook takes the operation text; it is handed on as
    // given.
    flashbind::method(op, FlashOperation::CallChildOpSnap, [](py::object self, py::object args) {
        call_hook(self, FlashOperation::LineOpSnap, "CallChildOpSnap fail", args);
    });
    flashbind::method(op, FlashOperation::ResetDldStat,
                      [](py::object self) { part(self, FlashOperation::tDLDMgr).attr(DLDManage::DLDStatReset)(); });
    flashbind::method(op, FlashOperation::SetAgDownloadStatus, &set_agent_status);
    flashbind::method(op, FlashOperation::GetAgDownloadStatus, &get_agent_status);
    flashbind::method(op, FlashOperation::UpdateStatAfterReset, &update_after_reset);
    flashbind::method(op, FlashOperation::FlashOpResetBoard, &reset_board);
    flashbind::method(op, FlashOperation::GetQRVTryRecover, &try_recover);
    // Both flag queries return 1 or 0 rather than booleans, because callers compare the result
    // with 1.
    flashbind::method(op, FlashOperation::GetCliFlag, [](py::object, py::object args) {
        return fp::cli_flag_set(velkor::field(args, Args::cli_flag)) ? 1 : 0;
    });
    flashbind::method(op, FlashOperation::GetCliSkipConnect, [](py::object, py::object args) {
        return fp::skip_connect(velkor::field(args, Args::skipconnect)) ? 1 : 0;
    });
    // The other engine files add their methods to the same class object, after the shared methods
    // they call by name.
    define_agent(op);
    define_burn(op);
    define_detect(op);
    define_service(op);
}
