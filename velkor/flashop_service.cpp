// The connect sequence of the agent service commands and the commands
// themselves: efuse read and burn, memory read and write, flash erase and
// chip reset each reach the agent and run one agent operation on the open
// port; the efuse dump only reads an efuse file.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

using namespace names;

namespace {

int64_t try_connect(py::object self, py::object args) {
    int64_t ret = setup_line_port(self, args, "Burn Failed(0x%x)");
    if (ret != 0) return ret;
    ret = reset_for_command(self, args, 0, "TryConnect failed(0x%x)", false);
    if (ret != 0) return ret;
    py::object lc = part(self, FlashOperation::tLineControl);
    ret = as_code(lc.attr(LineControl::OpenSer)(args));
    if (ret != 0) return ret;
    const int64_t found = as_code(call(self, FlashOperation::BootSyncDetSelProc, args));
    set_traces(args);
    if (found == 0) {
        ret = agent_with_fallback(self, args);
        if (ret != 0) return ret;
    }
    // The agent is synchronised at once at its baud rate, in every mode.
    lc.attr(LineControl::ConfigAgentBaud)(args);
    ret = as_code(part(self, FlashOperation::tQRVMgr).attr(QRVManage::QRVSyncProcess)(args));
    if (ret == 0) return 0;
    say(self, LogLevel::Error, pyfmt("QRVSyncProcess failed(0x%x)", ret));
    ret = lost_agent_code(self, ret);
    say(self, LogLevel::Error, pyfmt("QRVSyncProcess failed(0x%x)", ret));
    mark_agent_lost(self);
    close_port(self, args);
    return ret;
}

// A service command: connect, then the one agent operation `op` on the
// port the connect left open.
void connecting(py::object& cls, Name name, Name op) {
    flashbind::method(cls, name, [op](py::object self, py::object args) {
        const int64_t ret = as_code(call(self, FlashOperation::TryConnect, args));
        if (ret != 0) return ret;
        return as_code(part(self, FlashOperation::tQRVMgr).attr(op)(args));
    });
}

int64_t sys_reset(py::object self, py::object args) {
    const bool cli = as_code(call(self, FlashOperation::GetCliFlag, args)) != 0;
    // The agent status is asked only for a command without the flag, which
    // uses the line's configured port: an agent known to run behind another
    // port is none on this one.
    if (!cli) {
        py::object port = configured_port(args);
        if (!port.is_none()) own_port(self, port);
    }
    if (!cli && fp::refuse_chip_reset(
                    cli, equals_const(call(self, FlashOperation::GetAgDownloadStatus), Velkor::AgDownloadStatus))) {
        say(self, LogLevel::Error, "sysreset does need when not sync yet ");
        return code(Sendral::AgNotSyncInvRstErr);
    }
    int64_t ret = as_code(call(self, FlashOperation::TryConnect, args));
    if (ret != 0) return ret;
    ret = as_code(part(self, FlashOperation::tQRVMgr).attr(QRVManage::QRVSysReset)(args));
    // The chip restarts whatever the reply said: board and agent start over.
    part(self, FlashOperation::tLineControl).attr(LineControl::SetBoardStatus)(attr(Velkor::BoardStatusNotReset));
    call(self, FlashOperation::UpdateStatAfterReset);
    return ret;
}

}  // namespace

void define_service(py::object& cls) {
    flashbind::method(cls, FlashOperation::TryConnect, &try_connect);
    connecting(cls, FlashOperation::EfuseRead, QRVManage::QRVEFuseRead);
    connecting(cls, FlashOperation::EfuseBurn, QRVManage::QRVEFuseBurn);
    connecting(cls, FlashOperation::MemRead, QRVManage::QRVMemRd);
    connecting(cls, FlashOperation::MemWrite, QRVManage::QRVMemWr);
    connecting(cls, FlashOperation::FlashErase, QRVManage::QRVFlashErase);
    flashbind::method(cls, FlashOperation::SysReset, &sys_reset);
    flashbind::method(cls, FlashOperation::EfuseDump, [](py::object self, py::object args) {
        return as_code(part(self, FlashOperation::tQRVMgr).attr(QRVManage::QRVEFuseDumpFile)(args));
    });
}

}  // namespace flashop
}  // namespace velkor
