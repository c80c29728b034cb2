// Tessil's frame records: the command frame, its payload cells, the reply
// frame and the exchange record.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tessil/bind_tessil.hpp"

namespace py = pybind11;

namespace tessil::bind {
namespace {

using flashbind::opt_vec;
using flashbind::to_bytes;
using flashbind::to_vec;

// A record made for its owner: it logs on the owner's log module.
template <typename Rec>
Rec for_owner(const py::object& parent) {
    Rec r;
    r.ModName = mod_name_of(parent);
    return r;
}

// A frame record class (command or reply): made for its owner, with the
// shared fields and its optional data; the caller adds the rest.
template <typename Frame>
py::class_<Frame> frame_class(py::module_& m, const char* name) {
    py::class_<Frame> cls(m, name);
    cls.def(py::init(&for_owner<Frame>), py::arg("parent"));
    flashbind::frame_fields(cls);
    flashbind::opt_bytes_field(cls, "Data", &Frame::Data);
    return cls;
}

// A payload cell class: made empty, Reset, Assign (with what the cell
// takes) and its wire bytes; the caller adds the fields.
template <class Cell>
py::class_<Cell> cell_class(py::module_& m, const char* name) {
    py::class_<Cell> cls(m, name);
    cls.def(py::init<>())
        .def("Reset", &Cell::reset)
        .def("Assign", &Cell::assign)
        .def("to_bytes", [](const Cell& c) { return to_bytes(c.to_bytes()); });
    return cls;
}

// A cell of a length and an address.
template <class Cell>
void addr_len_cell(py::module_& m, const char* name, const char* len_name, int64_t Cell::*len, const char* addr_name,
                   int64_t Cell::*addr) {
    cell_class<Cell>(m, name).def_readwrite(len_name, len).def_readwrite(addr_name, addr);
}

// ---- command frame ----
void define_cmd(py::module_& m) {
    frame_class<Cmd>(m, "QRVCmd")
        .def_readwrite("ErrCount", &Cmd::ErrCount)
        .def("Reset", &Cmd::reset)
        .def("CalCrcWithOutCrc8", [](const Cmd&, const py::object& b) {
            return Cmd::crc_without_crc8(to_vec(b));
        })
        .def("TestAbnormalCase", [](const Cmd& c, const py::object& b) {
            return to_bytes(c.test_abnormal_case(host(), to_vec(b)));
        })
        .def("TestAbnormalFCS", [](const Cmd& c, uint32_t fcs) { return c.test_abnormal_fcs(host(), fcs); })
        .def("CmdBytes", [](Cmd& c) { return to_bytes(c.cmd_bytes(host())); })
        .def("CmdBytesFix", [](const Cmd& c) { return to_bytes(c.cmd_bytes_fix()); })
        .def("UpdateSequece", [](Cmd& c, const py::object& info) {
            c.Sequence = info.attr("CurCmdSequence").cast<int64_t>();
        })
        .def("SendCmdDelay", [](Cmd& c, const py::object& ser) {
            flashbind::PyPort port(ser);
            c.send_delay(host(), port);
        })
        .def("Send", [](Cmd& c, const py::object& ser) {
            flashbind::PyPort port(ser);
            c.send(host(), port);
        })
        .def("Dump", [](Cmd& c) { c.dump(host()); })
        .def("DumpFix", [](Cmd& c) { c.dump_fix(host()); });
}

// ---- payload cells ----
void define_cells(py::module_& m) {
    addr_len_cell(m, "QRVMemEraseCell", "EraseLen", &MemEraseCell::EraseLen, "EraseAddr", &MemEraseCell::EraseAddr);
    addr_len_cell(m, "QRVMemRdCell", "RdLen", &MemRdCell::RdLen, "RdAddr", &MemRdCell::RdAddr);
    py::class_<MemWrCell> wr = cell_class<MemWrCell>(m, "QRVMemWrCell");
    wr.def_readwrite("WrLen", &MemWrCell::WrLen)
        .def_readwrite("WrAddr", &MemWrCell::WrAddr)
        .def("AssignWrData", [](MemWrCell& c, const py::object& o) { c.Data = opt_vec(o); });
    flashbind::opt_bytes_field(wr, "Data", &MemWrCell::Data);
    addr_len_cell(m, "QRVFlhBlkRdCell", "RdLen", &FlhBlkRdCell::RdLen, "RdAddr", &FlhBlkRdCell::RdAddr);
    cell_class<BurnOneCell>(m, "QRVBurnOneCell").def_readwrite("ImageId", &BurnOneCell::ImageId);
}

// ---- reply frame ----
void define_rsp(py::module_& m) {
    frame_class<Rsp>(m, "QRVRsp")
        .def_readwrite("Status", &Rsp::Status)
        .def_readwrite("NackErrorCode", &Rsp::NackErrorCode)
        .def_readwrite("readfixlen", &Rsp::readfixlen)
        .def("Reset", &Rsp::reset)
        .def("UnpackFix", [](Rsp& r, const py::object& b) { r.unpack_fix(to_vec(b)); })
        .def("UnpackData", [](Rsp& r, const py::object& b) { r.Data = to_vec(b); })
        .def("UnpackFCS", [](Rsp& r, const py::object& b) { r.unpack_fcs(to_vec(b)); })
        .def("RspBytes", [](const Rsp& r) { return to_bytes(r.rsp_bytes()); })
        .def("FixSysResetRspLen", [](Rsp& r, size_t len, const py::object& ser, const py::object&) {
            flashbind::PyPort port(ser);
            return r.fix_sys_reset_len(host(), port, len);
        })
        .def("RecvRsp", [](Rsp& r, const py::object& ser, const py::object& cmd) {
            flashbind::PyPort port(ser);
            return r.recv(host(), port, cmd.attr("Command").cast<int64_t>());
        })
        .def("CheckCrc", [](Rsp& r, const py::object&) { return r.check_crc(host()) ? 1 : 0; })
        .def("IsLikelyResetRsp", [](Rsp& r) { return r.likely_reset_rsp(host()) ? 1 : 0; })
        .def("CheckRsp", [](Rsp& r, const py::object& cmd) {
            return r.check(host(), efuse_reply(), cmd.attr("Command").cast<int64_t>(), cmd.attr("Sequence").cast<int64_t>());
        })
        .def("Dump", [](Rsp& r) { r.dump(host()); });
}

// ---- exchange record ----
void define_info(py::module_& m) {
    py::class_<Info>(m, "QRVInfo")
        .def(py::init(&for_owner<Info>), py::arg("parent"))
        .def_readwrite("ModName", &Info::ModName)
        .def_readwrite("CurCmdSequence", &Info::CurCmdSequence)
        .def_readwrite("DldStatus", &Info::DldStatus)
        .def("Reset", &Info::reset)
        .def("Dump", [](Info& i) { i.dump(host()); });

    m.def("DumpAll", [](const std::string& name, Cmd& cmd, Rsp& rsp, Info& info) {
        dump_all(host(), name, cmd, rsp, info);
    });
}

}  // namespace

void define_frames(py::module_& m) {
    define_cmd(m);
    define_cells(m);
    define_rsp(m);
    define_info(m);
}

}  // namespace tessil::bind
