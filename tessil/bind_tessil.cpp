// Python face of the Tessil module: the agent command protocol. Loading it
// finds the outside modules, makes the module's host and state, sets the
// constants, then each concern registers its names.
#include <cstdint>
#include <iterator>
#include <string>

#include "flashcore/crc.hpp"
#include "tessil/agent.hpp"
#include "tessil/bind_tessil.hpp"

namespace py = pybind11;

namespace tessil::bind {
namespace {

// The efuse payload module, found while the module starts.
py::object* g_calvex = nullptr;

// The efuse payload module's view of an efuse read reply.
class CalvexReply final : public EfuseReply {
public:
    long read_rsp_len() override { return calvex().attr("EFuseReadRspCellLen").cast<long>(); }
    void check_read_rsp(const std::string& m, const Bytes& data) override {
        calvex().attr("CheckEFuseReadRspCell")(m, flashbind::to_bytes(data));
    }
};

void start(py::module_& m) {
    m.doc() = "Agent command protocol: frames, replies, trace helpers and agent operations.";
    // The efuse payload module; the log manager, log module name and host
    // (the error codes are read once, now); the trace state.
    g_calvex = new py::object(flashbind::platform_module("Calvex"));
    flashbind::PyHost::Options at_start;
    at_start.codes_at_start.assign(std::begin(kCodeNames), std::end(kCodeNames));
    g_host = &flashbind::PyHost::make_with_log(m, "Board0", at_start);
    flashbind::install_trace_state(m);
}

void define_constants(py::module_& m) {
    flashbind::define_constants(m, {
        // Frame identifiers and command codes.
        {"CIDV", CIDV}, {"NCIDV", NCIDV},
        {"QrvFlashErase", QrvFlashErase}, {"QrvMemRead", QrvMemRead}, {"QrvMemWrite", QrvMemWrite},
        {"QrvFlhBlkRead", QrvFlhBlkRead}, {"QrvEFuseRead", QrvEFuseRead}, {"QrvEFuseBurn", QrvEFuseBurn},
        {"QrvBurnAll", QrvBurnAll}, {"QrvBurnOne", QrvBurnOne}, {"QrvGetBurnStatus", QrvGetBurnStatus},
        {"QrvKeepAlive", QrvKeepAlive}, {"QrvSysReset", QrvSysReset},
        // Reply frame.
        {"RspFixLen", RspFixLen}, {"RspCrcLen", RspCrcLen}, {"FlhBlkRdRspFakeLen", FlhBlkRdRspFakeLen},
        {"MaxRspFlhBlkRdDataLen", MaxRspFlhBlkRdDataLen}, {"QrvSysResetAckRspCellLen", QrvSysResetAckRspCellLen},
        {"QrvSysResetNackRspDataLen", QrvSysResetNackRspDataLen}, {"NACK", NACK},
    });
}

// ---- checksums and trace helpers ----
void define_trace(py::module_& m) {
    using flashbind::to_vec;
    m.def("crc8", [](const py::object& data) { return flashcore::crc8(to_vec(data)); });
    m.def("CalLenWithCrc8", [](uint64_t len) { return flashcore::len_with_crc8(len); });

    m.def("SetTraceInfo", [](const py::object& args) { flashbind::set_trace_info(host().module(), args); });
    m.def("TraceTime", [](const std::string& name) { trace_time(host(), name); });
    m.def("trace", [](const std::string& name, const std::string& msg) { trace(host(), name, msg); });
    m.def("trans", [](const py::object& s) { return trans(to_vec(s)); });
    m.def("ConvertWord", [](const py::object& d) { return convert_word(to_vec(d)); });
    m.def("ConvertLine", [](const py::object& d) { return convert_line(to_vec(d)); });
    m.def("DumpData", [](const std::string& name, int64_t addr, const py::object& d) {
        dump_data(host(), name, addr, to_vec(d));
    });
    m.def("TestLog", [](const std::string& name, const py::object& lineno) {
        host().info(name, "Tessil lineno: " + py::str(lineno).cast<std::string>() + " ");
    });
}

// ---- memory address checks ----
void define_memcheck(py::module_& m) {
    using flashbind::to_int64;
    py::list holes;
    for (const Hole& h : KwzMemHoleList) holes.append(py::make_tuple(h.Start, h.End));
    m.attr("KwzMemHoleList") = holes;
    m.def("RwMemAddrCheck", [](const py::object& addr, const py::object& len) {
        return rw_mem_addr_check(to_int64(addr), to_int64(len), code(host(), "CmdParaError"));
    });
    m.def("RwMemAddrTestMagicCheck", [](const py::object& addr, const py::object& len) {
        return rw_mem_addr_test_magic_check(to_int64(addr), to_int64(len), code(host(), "CmdParaError"));
    });
}

}  // namespace

const py::object& calvex() { return *g_calvex; }

EfuseReply& efuse_reply() {
    static CalvexReply reply;
    return reply;
}

std::string mod_name_of(const py::handle& parent) { return parent.attr("ModName").cast<std::string>(); }

}  // namespace tessil::bind

PYBIND11_MODULE(Tessil, m) {
    using namespace tessil::bind;
    flashbind::load_module(m, {start, define_constants, define_trace, define_frames, define_memcheck, define_manager});
}
