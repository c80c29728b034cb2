// The connect sequence of the agent service commands and the commands
// themselves: efuse read and burn, memory read and write, flash erase and
// chip reset each reach the agent and run one agent operation on the open
// port; the efuse dump only reads an efuse file.
#include "velkor/flashop.hpp"

namespace velkor {
namespace flashop {

namespace {

int64_t try_connect(py::object self, py::object args) {
    int64_t ret = setup_line_port(self, args, "Burn Failed(0x%x)");
    if (ret != 0) return ret;
    ret = reset_for_command(self, args, 0, "TryConnect failed(0x%x)", false);
    if (ret != 0) return ret;
    py::object lc = part(self, "tLineControl");
    ret = as_code(lc.attr("OpenSer")(args));
    if (ret != 0) return ret;
    const int64_t found = as_code(call(self, "BootSyncDetSelProc", args));
    set_traces(args);
    if (found == 0) {
        ret = agent_with_fallback(self, args);
        if (ret != 0) return ret;
    }
    // The agent is synchronised at once at its baud rate, in every mode.
    lc.attr("ConfigAgentBaud")(args);
    ret = as_code(part(self, "tQRVMgr").attr("QRVSyncProcess")(args));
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
void connecting(py::object& cls, const char* name, const char* op) {
    flashbind::method(cls, name, [op](py::object self, py::object args) {
        const int64_t ret = as_code(call(self, "TryConnect", args));
        if (ret != 0) return ret;
        return as_code(part(self, "tQRVMgr").attr(op)(args));
    });
}

int64_t sys_reset(py::object self, py::object args) {
    const bool cli = as_code(call(self, "GetCliFlag", args)) != 0;
    // The agent status is asked only for a command without the flag.
    if (!cli && fp::refuse_chip_reset(cli, equals_const(call(self, "GetAgDownloadStatus"), "AgDownloadStatus"))) {
        say(self, LogLevel::Error, "sysreset does need when not sync yet ");
        return code("AgNotSyncInvRstErr");
    }
    int64_t ret = as_code(call(self, "TryConnect", args));
    if (ret != 0) return ret;
    ret = as_code(part(self, "tQRVMgr").attr("QRVSysReset")(args));
    // The chip restarts whatever the reply said: board and agent start over.
    part(self, "tLineControl").attr("SetBoardStatus")(attr("BoardStatusNotReset"));
    call(self, "UpdateStatAfterReset");
    return ret;
}

}  // namespace

void define_service(py::object& cls) {
    flashbind::method(cls, "TryConnect", &try_connect);
    connecting(cls, "EfuseRead", "QRVEFuseRead");
    connecting(cls, "EfuseBurn", "QRVEFuseBurn");
    connecting(cls, "MemRead", "QRVMemRd");
    connecting(cls, "MemWrite", "QRVMemWr");
    connecting(cls, "FlashErase", "QRVFlashErase");
    flashbind::method(cls, "SysReset", &sys_reset);
    flashbind::method(cls, "EfuseDump", [](py::object self, py::object args) {
        return as_code(part(self, "tQRVMgr").attr("QRVEFuseDumpFile")(args));
    });
}

}  // namespace flashop
}  // namespace velkor
