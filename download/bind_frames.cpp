// Download's frame records: the command record, the response record and the
// transfer record of one pass.
#include <cstdint>
#include <memory>
#include <string>

#include "download/bind_download.hpp"
#include "download/dl_protocol.hpp"

namespace py = pybind11;

namespace dl::bind {
namespace {

using flashbind::to_bytes;
using flashbind::to_vec;

// A record made for its owner: it logs on the owner's log module.
template <typename Rec>
std::unique_ptr<Rec> for_owner(const py::object& parent) {
    // The record is made empty and returned as a unique_ptr, so py::init hands it to the new
    // Python instance, which owns it from then on.
    auto rec = std::make_unique<Rec>();
    // parent_modname passes parent.ModName through str(), so a name that is not text still yields
    // text; the record's later log lines go to that log module.
    rec->ModName = parent_modname(parent);
    return rec;
}

// ---- command record ----
void define_cmd(py::module_& m) {
    py::class_<Cmd> cmd(m, "ProtocolCmd");
    // Python builds every frame record as ProtocolCmd(parent), where parent is any object with a
    // ModName attribute.
    cmd.def(py::init(&for_owner<Cmd>), py::arg("parent"));
    flashbind::frame_fields(cmd)
        .def_property("Data",
            [](const Cmd& c) -> py::object {
                // Data reads as None while the command carries no data; otherwise it reads as a
                // new bytes object copied from data_len bytes at data_ptr.
                if (!c.has_data()) return py::none();
                return py::bytes(reinterpret_cast<const char*>(c.data_ptr()), c.data_len());
            },
            [](Cmd& c, const py::object& v) {
                // Assigning None clears the data; any other value goes through to_vec, so any
                // bytes-like value is accepted.
                if (v.is_none()) c.clear_data();
                else c.set_data(to_vec(v));
            })
        .def_readwrite("step", &Cmd::step)
        .def_readwrite("ErrCount", &Cmd::ErrCount)
        .def("Reset", &Cmd::Reset)
        .def("CmdBytes", [](Cmd& c, const py::object& ser) {
            // Each call wraps ser in a new PyLink and drops it at return, so the framing selector
            // is read again from ser.step on every call.
            PyLink link(ser);
            // link.step() runs through host_call, so a KeyboardInterrupt raised while reading
            // ser.step leaves as flashcore::Interrupted.
            return to_bytes(c.CmdBytes(link.step(), host()));
        }, py::arg("ser"))
        .def("CmdBytesFix", [](const Cmd& c) { return to_bytes(c.CmdBytesFix()); })
        .def("CalCrcWithOutCrc8", [](const Cmd&, const py::object& msg) {
            // The instance is ignored: the result depends on msgbytes alone.
            return CalCrcWithOutCrc8(to_vec(msg));
        }, py::arg("msgbytes"))
        .def("UpdateSequece", &Cmd::UpdateSequece, py::arg("Info"))
        .def("Send", [](Cmd& c, const py::object& ser) {
            // Writes on the link reach ser's own write, which releases the GIL itself.
            PyLink link(ser);
            c.Send(link, host());
        }, py::arg("ser"))
        .def("SendCmdDelay", [](Cmd& c, const py::object& ser) {
            PyLink link(ser);
            // The delay goes through the module's host, whose sleep runs under host_call.
            c.SendCmdDelay(link, host());
        }, py::arg("ser"))
        .def("Dump", [](Cmd& c, const py::object& ser) {
            PyLink link(ser);
            // The dump needs the link as well as the host.
            c.Dump(link, host());
        }, py::arg("ser"))
        .def("DumpFix", [](Cmd& c) {
            c.DumpFix(host());
        })
        .def("TestAbnormalCase", [](Cmd& c, const py::object& msg) {
            // The message is copied into a byte vector, and the core's result is returned as new
            // bytes.
            return to_bytes(c.TestAbnormalCase(to_vec(msg), host()));
        }, py::arg("msgbytes"))
        .def("TestAbnormalFCS", [](Cmd& c, uint32_t fcs) {
            return c.TestAbnormalFCS(fcs, host());
        }, py::arg("FCS"))
        .def("TestAbnormalDirtyData", [](const Cmd&, const py::object& msg) { return msg; }, py::arg("msgbytes"));
}

// ---- response record ----
void define_rsp(py::module_& m) {
    py::class_<Rsp> rsp(m, "ProtocolRsp");
    rsp.def(py::init(&for_owner<Rsp>), py::arg("parent"));
    flashbind::frame_fields(rsp)
        .def_readwrite("Status", &Rsp::Status)
        .def_readwrite("step", &Rsp::step)
        .def_readwrite("readfixlen", &Rsp::readfixlen);
    // Data uses the shared optional-bytes field helper instead of a plain read-write member.
    flashbind::opt_bytes_field(rsp, "Data", &Rsp::Data)
        .def("Reset", &Rsp::Reset)
        .def("UnpackFix", [](Rsp& r, const py::object& b) { r.UnpackFix(to_vec(b)); }, py::arg("MsgFix"))
        .def("UnpackData", [](Rsp& r, const py::object& b) { r.UnpackData(to_vec(b)); }, py::arg("MsgData"))
        .def("UnpackFCS", [](Rsp& r, const py::object& b) { r.UnpackFCS(to_vec(b)); }, py::arg("FCSData"))
        .def("RspBytes", [](const Rsp& r) { return to_bytes(r.RspBytes()); })
        .def("RecvRsp", [](Rsp& r, const py::object& ser, const py::object&) {
            // The Cmd argument is accepted for the callers' signature and ignored; only the link
            // over ser is used.
            PyLink link(ser);
            return r.RecvRsp(link, host());
        }, py::arg("ser"), py::arg("Cmd") = py::none())
        .def("CheckCrc", [](const Rsp& r, const py::object&) {
            // As in RecvRsp, Cmd is accepted and unused; the check uses only the response and the
            // host.
            return r.CheckCrc(host());
        }, py::arg("Cmd") = py::none())
        .def("CheckRsp", [](Rsp& r, const Cmd& c) {
            // Cmd is taken by reference, so None or any object that is not a ProtocolCmd fails the
            // conversion with TypeError.
            return r.CheckRsp(c, host());
        }, py::arg("Cmd"))
        .def("CheckDoneCmdRsp", [](const Rsp& r, const py::object&) {
            return r.CheckDoneCmdRsp(host());
        }, py::arg("Cmd") = py::none())
        .def("Dump", [](Rsp& r) {
            r.Dump(host());
        });
}

// ---- transfer record ----
void define_info(py::module_& m) {
    py::class_<Info> info(m, "ProtocolInfo");
    info.def(py::init(&for_owner<Info>), py::arg("parent"));
    // Each name is paired with the member that follows it, giving one read-write attribute per
    // pair.
    flashbind::readwrite(info, "ModName", &Info::ModName, "Stat", &Info::Stat, "BufferLen", &Info::BufferLen,
                         "CurImageId", &Info::CurImageId, "CurLen", &Info::CurLen,
                         "CurOtherCmdSequence", &Info::CurOtherCmdSequence,
                         "CurDownCmdSequence", &Info::CurDownCmdSequence, "AllSize", &Info::AllSize,
                         "Remain", &Info::Remain);
    // Version is an optional byte string, like the response's Data.
    flashbind::opt_bytes_field(info, "Version", &Info::Version)
        .def("Reset", &Info::Reset)
        .def("UpdateSize", &Info::UpdateSize, py::arg("Size"))
        .def("UpdateRemain", &Info::UpdateRemain, py::arg("Cmd"))
        .def("GetRemain", &Info::GetRemain)
        .def("Dump", [](const Info& i) {
            i.Dump(host());
        });

    // Cmd, Rsp and Info bind by reference to the records Python already holds, with no copies
    // made.
    m.def("DumpAll", [](const std::string& mod, const py::object& ser, Cmd& c, Rsp& r, const Info& i) {
        PyLink link(ser);
        DumpAll(host(), mod, link, c, r, i);
    }, py::arg("ModName"), py::arg("ser"), py::arg("Cmd"), py::arg("Rsp"), py::arg("Info"));
}

}  // namespace

void define_frames(py::module_& m) {
    // The command, response and transfer records are registered in this order.
    define_cmd(m);
    define_rsp(m);
    define_info(m);
}

}  // namespace dl::bind
