// Python face of the Tessil module: the agent command protocol.
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "agent.hpp"
#include "flashcore/crc.hpp"
#include "frames.hpp"
#include "pybind/toolkit.hpp"

namespace py = pybind11;
using flashbind::has;
using flashbind::to_bytes;
using flashbind::to_vec;
using tessil::Bytes;

namespace {

// The module's host and the efuse payload module, both found while the
// module starts and kept for the life of the process.
flashbind::PyHost* g_host = nullptr;
py::object* g_calvex = nullptr;

flashbind::PyHost& host() { return *g_host; }
const py::object& calvex() { return *g_calvex; }

// The efuse payload module's view of an efuse read reply.
class CalvexReply final : public tessil::EfuseReply {
public:
    long read_rsp_len() override { return calvex().attr("EFuseReadRspCellLen").cast<long>(); }
    void check_read_rsp(const std::string& m, const Bytes& data) override {
        calvex().attr("CheckEFuseReadRspCell")(m, to_bytes(data));
    }
};

CalvexReply& efuse_reply() {
    static CalvexReply reply;
    return reply;
}

std::string mod_name_of(const py::handle& parent) { return parent.attr("ModName").cast<std::string>(); }

using flashbind::opt_bytes;
using flashbind::opt_vec;
using flashbind::to_int64;

std::string text_of(const py::handle& o) { return py::str(o).cast<std::string>(); }

flashbind::PyPort port_of(const py::handle& args) { return flashbind::PyPort(args.attr("ser")); }

// The agent manager of one line, as the host sees it.
struct PyManage {
    explicit PyManage(py::object parent) : tLineParent(std::move(parent)), core(host(), efuse_reply()) {
        core.ModName = mod_name_of(tLineParent);
    }
    py::object tLineParent;
    tessil::Manager core;
};

// Efuse cells of the outside efuse module; value cells are made with the
// line's manager object.
class CalvexValueCell final : public tessil::EfuseValueCell {
public:
    explicit CalvexValueCell(py::object cell) : cell_(std::move(cell)) {}
    void from_bytes(const Bytes& data) override { cell_.attr("from_bytes")(flashbind::to_bytes(data)); }
    bool try_from_bytes(const Bytes& data) override {
        try {
            from_bytes(data);
            return true;
        } catch (py::error_already_set& e) {
            if (e.matches(PyExc_Exception)) return false;
            throw;
        }
    }
    void dump_value() override { cell_.attr("DumpValue")(); }
    Bytes to_bytes() override { return to_vec(cell_.attr("to_bytes")()); }

private:
    py::object cell_;
};

class CalvexCells final : public tessil::EfuseCells {
public:
    explicit CalvexCells(py::object manager) : manager_(std::move(manager)) {}
    Bytes read_request() override { return to_vec(calvex().attr("QRVEFuseReadCell")().attr("to_bytes")()); }
    std::unique_ptr<tessil::EfuseValueCell> value_cell() override {
        return std::make_unique<CalvexValueCell>(calvex().attr("QRVEFuseRWCell")(manager_));
    }

private:
    py::object manager_;
};

tessil::ReadReq read_req(const py::handle& args) {
    tessil::ReadReq r;
    r.addr = to_int64(args.attr("memaddr"));
    r.len = to_int64(args.attr("memlen"));
    py::object rbf = flashbind::field_or_none(args, "memrbf");
    r.memrbf = rbf.is_none() ? std::string() : text_of(rbf);
    r.line_id = text_of(args.attr("LineId"));
    r.block = has(args, "flhstep64k") && flashbind::equals(args.attr("flhstep64k"), 1);
    if (r.block) r.agbaud = to_int64(args.attr("agbaud"));
    return r;
}

tessil::EfuseReq efuse_req(const py::handle& args, bool with_line) {
    tessil::EfuseReq r;
    if (with_line) {
        r.line_id = text_of(args.attr("LineId"));
        py::object rbf = flashbind::field_or_none(args, "efuserbf");
        if (py::isinstance<py::str>(rbf)) r.efuserbf = rbf.cast<std::string>();
    } else {
        py::object bin = flashbind::field_or_none(args, "efusebin");
        r.efusebin = flashbind::to_path(bin);
        r.efusebin_text = text_of(bin);
    }
    return r;
}

template <class Cell>
void bind_addr_len_cell(py::module_& m, const char* name, int64_t Cell::*len, const char* len_name,
                        int64_t Cell::*addr, const char* addr_name) {
    py::class_<Cell>(m, name)
        .def(py::init<>())
        .def_readwrite(len_name, len)
        .def_readwrite(addr_name, addr)
        .def("Reset", &Cell::reset)
        .def("Assign", &Cell::assign)
        .def("to_bytes", [](const Cell& c) { return to_bytes(c.to_bytes()); });
}

}  // namespace

PYBIND11_MODULE(Tessil, m) {
    m.doc() = "Agent command protocol: frames, replies, trace helpers and agent operations.";

    flashbind::register_translators();

    // Outside modules (the error codes are read once, now), then the log
    // manager and the module's own state.
    g_calvex = new py::object(flashbind::platform_module("Calvex"));
    flashbind::PyHost::Options at_start;
    at_start.codes_at_start.assign(std::begin(tessil::kCodeNames), std::end(tessil::kCodeNames));
    g_host = &flashbind::PyHost::make(m, at_start);
    m.attr("tLogMgr") = flashbind::platform_module("Travim").attr("LogMgr")();
    m.attr("ModName") = "Board0";
    flashbind::install_trace_state(m);

    m.attr("CIDV") = tessil::CIDV;
    m.attr("NCIDV") = tessil::NCIDV;
    m.attr("QrvFlashErase") = tessil::QrvFlashErase;
    m.attr("QrvMemRead") = tessil::QrvMemRead;
    m.attr("QrvMemWrite") = tessil::QrvMemWrite;
    m.attr("QrvFlhBlkRead") = tessil::QrvFlhBlkRead;
    m.attr("QrvEFuseRead") = tessil::QrvEFuseRead;
    m.attr("QrvEFuseBurn") = tessil::QrvEFuseBurn;
    m.attr("QrvBurnAll") = tessil::QrvBurnAll;
    m.attr("QrvBurnOne") = tessil::QrvBurnOne;
    m.attr("QrvGetBurnStatus") = tessil::QrvGetBurnStatus;
    m.attr("QrvKeepAlive") = tessil::QrvKeepAlive;
    m.attr("QrvSysReset") = tessil::QrvSysReset;
    m.attr("RspFixLen") = tessil::RspFixLen;
    m.attr("RspCrcLen") = tessil::RspCrcLen;
    m.attr("FlhBlkRdRspFakeLen") = tessil::FlhBlkRdRspFakeLen;
    m.attr("MaxRspFlhBlkRdDataLen") = tessil::MaxRspFlhBlkRdDataLen;
    m.attr("QrvSysResetAckRspCellLen") = tessil::QrvSysResetAckRspCellLen;
    m.attr("QrvSysResetNackRspDataLen") = tessil::QrvSysResetNackRspDataLen;
    m.attr("NACK") = tessil::NACK;

    // ---- checksums and trace helpers ----
    m.def("crc8", [](const py::object& data) { return flashcore::crc8(to_vec(data)); });
    m.def("CalLenWithCrc8", [](uint64_t len) { return flashcore::len_with_crc8(len); });

    m.def("SetTraceInfo", [](const py::object& args) { flashbind::set_trace_info(host().module(), args); });
    m.def("TraceTime", [](const std::string& name) { tessil::trace_time(host(), name); });
    m.def("trace", [](const std::string& name, const std::string& msg) { tessil::trace(host(), name, msg); });
    m.def("trans", [](const py::object& s) { return tessil::trans(to_vec(s)); });
    m.def("ConvertWord", [](const py::object& d) { return tessil::convert_word(to_vec(d)); });
    m.def("ConvertLine", [](const py::object& d) { return tessil::convert_line(to_vec(d)); });
    m.def("DumpData", [](const std::string& name, int64_t addr, const py::object& d) {
        tessil::dump_data(host(), name, addr, to_vec(d));
    });
    m.def("TestLog", [](const std::string& name, const py::object& lineno) {
        host().info(name, "Tessil lineno: " + py::str(lineno).cast<std::string>() + " ");
    });

    // ---- command frame ----
    py::class_<tessil::Cmd>(m, "QRVCmd")
        .def(py::init([](const py::object& parent) {
                 tessil::Cmd c;
                 c.ModName = mod_name_of(parent);
                 c.reset();
                 return c;
             }),
             py::arg("parent"))
        .def_readwrite("ModName", &tessil::Cmd::ModName)
        .def_readwrite("Command", &tessil::Cmd::Command)
        .def_readwrite("Sequence", &tessil::Cmd::Sequence)
        .def_readwrite("CID", &tessil::Cmd::CID)
        .def_readwrite("NCID", &tessil::Cmd::NCID)
        .def_readwrite("Lenth", &tessil::Cmd::Lenth)
        .def_property(
            "Data", [](const tessil::Cmd& c) { return opt_bytes(c.Data); },
            [](tessil::Cmd& c, const py::object& o) { c.Data = opt_vec(o); })
        .def_readwrite("FCS", &tessil::Cmd::FCS)
        .def_readwrite("ErrCount", &tessil::Cmd::ErrCount)
        .def("Reset", &tessil::Cmd::reset)
        .def("CalCrcWithOutCrc8", [](const tessil::Cmd&, const py::object& b) {
            return tessil::Cmd::crc_without_crc8(to_vec(b));
        })
        .def("TestAbnormalCase", [](const tessil::Cmd& c, const py::object& b) {
            return to_bytes(c.test_abnormal_case(host(), to_vec(b)));
        })
        .def("TestAbnormalFCS", [](const tessil::Cmd& c, uint32_t fcs) { return c.test_abnormal_fcs(host(), fcs); })
        .def("CmdBytes", [](tessil::Cmd& c) { return to_bytes(c.cmd_bytes(host())); })
        .def("CmdBytesFix", [](const tessil::Cmd& c) { return to_bytes(c.cmd_bytes_fix()); })
        .def("UpdateSequece", [](tessil::Cmd& c, const py::object& info) {
            c.Sequence = info.attr("CurCmdSequence").cast<int64_t>();
        })
        .def("SendCmdDelay", [](tessil::Cmd& c, const py::object& ser) {
            flashbind::PyPort port(ser);
            c.send_delay(host(), port);
        })
        .def("Send", [](tessil::Cmd& c, const py::object& ser) {
            flashbind::PyPort port(ser);
            c.send(host(), port);
        })
        .def("Dump", [](tessil::Cmd& c) { c.dump(host()); })
        .def("DumpFix", [](tessil::Cmd& c) { c.dump_fix(host()); });

    // ---- payload cells ----
    bind_addr_len_cell<tessil::MemEraseCell>(m, "QRVMemEraseCell", &tessil::MemEraseCell::EraseLen, "EraseLen",
                                             &tessil::MemEraseCell::EraseAddr, "EraseAddr");
    bind_addr_len_cell<tessil::MemRdCell>(m, "QRVMemRdCell", &tessil::MemRdCell::RdLen, "RdLen",
                                          &tessil::MemRdCell::RdAddr, "RdAddr");
    py::class_<tessil::MemWrCell>(m, "QRVMemWrCell")
        .def(py::init<>())
        .def_readwrite("WrLen", &tessil::MemWrCell::WrLen)
        .def_readwrite("WrAddr", &tessil::MemWrCell::WrAddr)
        .def_property(
            "Data", [](const tessil::MemWrCell& c) { return opt_bytes(c.Data); },
            [](tessil::MemWrCell& c, const py::object& o) { c.Data = opt_vec(o); })
        .def("Reset", &tessil::MemWrCell::reset)
        .def("Assign", &tessil::MemWrCell::assign)
        .def("AssignWrData", [](tessil::MemWrCell& c, const py::object& o) { c.Data = opt_vec(o); })
        .def("to_bytes", [](const tessil::MemWrCell& c) { return to_bytes(c.to_bytes()); });
    py::class_<tessil::FlhBlkRdCell>(m, "QRVFlhBlkRdCell")
        .def(py::init<>())
        .def_readwrite("RdLen", &tessil::FlhBlkRdCell::RdLen)
        .def_readwrite("RdAddr", &tessil::FlhBlkRdCell::RdAddr)
        .def("Reset", &tessil::FlhBlkRdCell::reset)
        .def("Assign", &tessil::FlhBlkRdCell::assign)
        .def("to_bytes", [](const tessil::FlhBlkRdCell& c) { return to_bytes(c.to_bytes()); });
    py::class_<tessil::BurnOneCell>(m, "QRVBurnOneCell")
        .def(py::init<>())
        .def_readwrite("ImageId", &tessil::BurnOneCell::ImageId)
        .def("Reset", &tessil::BurnOneCell::reset)
        .def("Assign", &tessil::BurnOneCell::assign)
        .def("to_bytes", [](const tessil::BurnOneCell& c) { return to_bytes(c.to_bytes()); });

    // ---- reply frame ----
    py::class_<tessil::Rsp>(m, "QRVRsp")
        .def(py::init([](const py::object& parent) {
                 tessil::Rsp r;
                 r.ModName = mod_name_of(parent);
                 return r;
             }),
             py::arg("parent"))
        .def_readwrite("ModName", &tessil::Rsp::ModName)
        .def_readwrite("Command", &tessil::Rsp::Command)
        .def_readwrite("Sequence", &tessil::Rsp::Sequence)
        .def_readwrite("CID", &tessil::Rsp::CID)
        .def_readwrite("NCID", &tessil::Rsp::NCID)
        .def_readwrite("Status", &tessil::Rsp::Status)
        .def_readwrite("Lenth", &tessil::Rsp::Lenth)
        .def_property(
            "Data", [](const tessil::Rsp& r) { return opt_bytes(r.Data); },
            [](tessil::Rsp& r, const py::object& o) { r.Data = opt_vec(o); })
        .def_readwrite("FCS", &tessil::Rsp::FCS)
        .def_readwrite("NackErrorCode", &tessil::Rsp::NackErrorCode)
        .def_readwrite("readfixlen", &tessil::Rsp::readfixlen)
        .def("Reset", &tessil::Rsp::reset)
        .def("UnpackFix", [](tessil::Rsp& r, const py::object& b) { r.unpack_fix(to_vec(b)); })
        .def("UnpackData", [](tessil::Rsp& r, const py::object& b) { r.Data = to_vec(b); })
        .def("UnpackFCS", [](tessil::Rsp& r, const py::object& b) { r.unpack_fcs(to_vec(b)); })
        .def("RspBytes", [](const tessil::Rsp& r) { return to_bytes(r.rsp_bytes()); })
        .def("FixSysResetRspLen", [](tessil::Rsp& r, size_t len, const py::object& ser, const py::object&) {
            flashbind::PyPort port(ser);
            return r.fix_sys_reset_len(host(), port, len);
        })
        .def("RecvRsp", [](tessil::Rsp& r, const py::object& ser, const py::object& cmd) {
            flashbind::PyPort port(ser);
            return r.recv(host(), port, cmd.attr("Command").cast<int64_t>());
        })
        .def("CheckCrc", [](tessil::Rsp& r, const py::object&) { return r.check_crc(host()) ? 1 : 0; })
        .def("IsLikelyResetRsp", [](tessil::Rsp& r) { return r.likely_reset_rsp(host()) ? 1 : 0; })
        .def("CheckRsp", [](tessil::Rsp& r, const py::object& cmd) {
            return r.check(host(), efuse_reply(), cmd.attr("Command").cast<int64_t>(), cmd.attr("Sequence").cast<int64_t>());
        })
        .def("Dump", [](tessil::Rsp& r) { r.dump(host()); });

    // ---- exchange record ----
    py::class_<tessil::Info>(m, "QRVInfo")
        .def(py::init([](const py::object& parent) {
                 tessil::Info i;
                 i.ModName = mod_name_of(parent);
                 return i;
             }),
             py::arg("parent"))
        .def_readwrite("ModName", &tessil::Info::ModName)
        .def_readwrite("CurCmdSequence", &tessil::Info::CurCmdSequence)
        .def_readwrite("DldStatus", &tessil::Info::DldStatus)
        .def("Reset", &tessil::Info::reset)
        .def("Dump", [](tessil::Info& i) { i.dump(host()); });

    m.def("DumpAll", [](const std::string& name, tessil::Cmd& cmd, tessil::Rsp& rsp, tessil::Info& info) {
        tessil::dump_all(host(), name, cmd, rsp, info);
    });
    // ---- memory address checks ----
    {
        py::list holes;
        for (const tessil::Hole& h : tessil::KwzMemHoleList) holes.append(py::make_tuple(h.Start, h.End));
        m.attr("KwzMemHoleList") = holes;
    }
    m.def("RwMemAddrCheck", [](const py::object& addr, const py::object& len) {
        return tessil::rw_mem_addr_check(to_int64(addr), to_int64(len), tessil::code(host(), "CmdParaError"));
    });
    m.def("RwMemAddrTestMagicCheck", [](const py::object& addr, const py::object& len) {
        return tessil::rw_mem_addr_test_magic_check(to_int64(addr), to_int64(len), tessil::code(host(), "CmdParaError"));
    });

    // ---- agent manager ----
    py::class_<PyManage>(m, "QRVManage", flashbind::holds_python_object<PyManage, &PyManage::tLineParent>())
        .def(py::init<py::object>(), py::arg("parent"))
        .def_readwrite("tLineParent", &PyManage::tLineParent)
        .def_property(
            "ModName", [](const PyManage& q) { return q.core.ModName; },
            [](PyManage& q, const std::string& v) { q.core.ModName = v; })
        .def_property(
            "SyncStat", [](const PyManage& q) { return q.core.SyncStat; },
            [](PyManage& q, int v) { q.core.SyncStat = v; })
        .def_property(
            "max_preamble_cnt", [](const PyManage& q) { return q.core.max_preamble_cnt; },
            [](PyManage& q, const py::object& v) { q.core.max_preamble_cnt = to_int64(v); })
        .def("SetQRVPara", [](PyManage& q, const py::object& args) {
            q.core.set_para(flashbind::opt_int64(args, "max_preamble_cnt"));
        })
        .def("ResetSyncStat", [](PyManage& q) { q.core.reset_sync_stat(); })
        .def("SetSyncStat", [](PyManage& q, int stat) { q.core.set_sync_stat(stat); })
        .def("GetSyncStat", [](const PyManage& q) { return q.core.get_sync_stat(); })
        .def("GetDetectMode", [](const PyManage& q) { return flashbind::detect_mode_vague(q.tLineParent) ? 1 : 0; })
        .def("MsgProcess", [](PyManage& q, const py::object& ser, tessil::Cmd& cmd, tessil::Rsp& rsp,
                              tessil::Info& info) {
            flashbind::PyPort port(ser);
            return q.core.msg_process(port, cmd, rsp, info);
        })
        .def("QRVSyncProcess", [](PyManage& q, const py::object& args) {
            // Ctrl-C while synchronising breaks the synchronisation off; the
            // handler has put the read time-out back by then.
            return flashbind::on_interrupt(
                [&] {
                    auto max_cnt = flashbind::opt_int64(args, "max_preamble_cnt");
                    flashbind::PyPort port = port_of(args);
                    return q.core.sync_process(port, max_cnt);
                },
                [&] { return q.core.sync_interrupted(); });
        })
        .def("QRVSyncProcessHandler", [](PyManage& q, const py::object& ser) {
            flashbind::PyPort port(ser);
            return q.core.sync_handler(port);
        })
        .def("QRVFlashErase", [](PyManage& q, const py::object& args) {
            tessil::EraseReq r;
            r.addr = to_int64(args.attr("memaddr"));
            r.len = to_int64(args.attr("memlen"));
            if (has(args, "erasetype"))
                r.type = py::object(args.attr("erasetype")).equal(py::int_(1)) ? tessil::EraseType::Chip
                                                                   : tessil::EraseType::Stepped;
            flashbind::PyPort port = port_of(args);
            return q.core.flash_erase(port, r);
        })
        .def("QRVFlashEraseStep", [](PyManage& q, const py::object& args, const tessil::MemEraseCell& step) {
            flashbind::PyPort port = port_of(args);
            return q.core.flash_erase_step(port, step.EraseAddr, step.EraseLen);
        })
        .def("QRVMemRd", [](PyManage& q, const py::object& args) {
            tessil::ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.mem_rd(port, r);
        })
        .def("QRVFlhBlk64KRd", [](PyManage& q, const py::object& args) {
            tessil::ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.flh_blk_64k_rd(port, r);
        })
        .def("QRVMemRdFlashTest", [](PyManage& q, const py::object& args) {
            tessil::ReadReq r = read_req(args);
            flashbind::PyPort port = port_of(args);
            return q.core.mem_rd_flash_test(port, r);
        })
        .def("QRVMemWr", [](PyManage& q, const py::object& args) {
            tessil::WriteReq r;
            r.addr = to_int64(args.attr("memaddr"));
            py::object wrf = flashbind::field_or_none(args, "memwrf");
            r.file_text = text_of(wrf);
            if (!wrf.is_none() && !(py::isinstance<py::str>(wrf) && wrf.cast<std::string>().empty())) {
                r.file = flashbind::to_path(wrf);
                if (!r.file) r.file = r.file_text;
            }
            r.wrdata = [args]() { return to_vec(args.attr("wrdata")); };
            flashbind::PyPort port = port_of(args);
            return q.core.mem_wr(port, r);
        })
        .def("QRVEFuseRead", [](py::object self, const py::object& args) {
            PyManage& q = self.cast<PyManage&>();
            CalvexCells cells(self);
            tessil::EfuseReq r = efuse_req(args, true);
            flashbind::PyPort port = port_of(args);
            return q.core.efuse_read(port, cells, r);
        })
        .def("QRVEFuseBurn", [](py::object self, const py::object& args) {
            PyManage& q = self.cast<PyManage&>();
            CalvexCells cells(self);
            tessil::EfuseReq r = efuse_req(args, false);
            flashbind::PyPort port = port_of(args);
            return q.core.efuse_burn(port, cells, r);
        })
        .def("QRVEFuseDumpFile", [](py::object self, const py::object& args) {
            PyManage& q = self.cast<PyManage&>();
            CalvexCells cells(self);
            tessil::EfuseReq r = efuse_req(args, false);
            return q.core.efuse_dump_file(cells, r);
        })
        .def("QRVBurnOneTrig", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            const int64_t imgid = to_int64(args.attr("imgid"));
            return q.core.burn_one_trig(port, imgid);
        })
        .def("QRVGetBurnStat", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            return q.core.get_burn_stat(port);
        })
        .def("QRVSysReset", [](PyManage& q, const py::object& args) {
            flashbind::PyPort port = port_of(args);
            return q.core.sys_reset(port);
        });
}
