// Status reads for a host: each module function hands its arguments to the
// production line's method of the same kind, which looks the line up under
// tPLLock without ever creating it and reads one value. Line commands never
// hold tPLLock while they talk to a board, so a read never waits behind
// serial traffic.
#include <functional>

#include "velkor/frontend.hpp"

namespace py = pybind11;

namespace velkor {
namespace {

using Read = std::function<py::object(const py::object& line)>;

// One read: `read` of the line numbered `lineid`; when there is no such
// line, `absent`, after printing `absent_text` when one is given.
py::object read_line(const py::object& pl, const py::object& lineid, const py::object& absent, const Read& read,
                     const char* absent_text = nullptr) {
    HeldLock lock(pl, "tPLLock");
    py::object line = pl.attr("FindLineById")(lineid);
    if (!line.is_none()) return read(line);
    if (absent_text) py::print(absent_text);
    return absent;
}

// The line's download status record of the image in slot `idx` of the
// image table, or None.
py::object dld_record(const py::object& line, const py::object& idx) {
    py::object imglist = attr("imglist");
    if (idx >= py::int_(py::len(imglist))) return py::none();
    py::object img = imglist.attr("__getitem__")(idx);
    if (img.is_none()) return py::none();
    return line.attr("tDLDMgr").attr("GetDLDStat")(img);
}

Read record_field(const py::object& idx, const char* field) {
    return [idx, field](const py::object& line) -> py::object {
        py::object rec = dld_record(line, idx);
        return rec.is_none() ? rec : py::object(rec.attr(field));
    };
}

}  // namespace
}  // namespace velkor

void define_status(py::module_& m) {
    using namespace velkor;
    py::object pl = m.attr("ProductLine");

    flashbind::method(pl, "GetLineDldStat", [](py::object self, py::object lineid, py::object idx) {
        return read_line(self, lineid, py::none(), record_field(idx, "dldstate"));
    });
    flashbind::method(pl, "GetLineDldErrV", [](py::object self, py::object lineid, py::object idx) {
        return read_line(self, lineid, py::none(), record_field(idx, "dlderrval"));
    });
    flashbind::method(pl, "GetLineDldProcSize", [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(0),
                         [](const py::object& line) { return line.attr("tDLDMgr").attr("GetDLDProcSize")(); });
    });
    flashbind::method(pl, "GetLineDldTotalSize", [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(0), [](const py::object& line) { return py::object(line.attr("TotalSize")); });
    });
    flashbind::method(pl, "GetLineDetStat", [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(-1),
                         [](const py::object& line) { return line.attr("tBootDetMgr").attr("BootDetGetStat")(); });
    });
    flashbind::method(pl, "GetLineATResetRsp", [](py::object self, py::object lineid) {
        return read_line(
            self, lineid, py::none(), [](const py::object& line) { return py::object(line.attr("ATResetRspStr")); },
            "GetLineATResetRsp fail");
    });

    m.def("GetLineDldStat", [](py::object lineid, py::object idx) { return product_line().attr("GetLineDldStat")(lineid, idx); },
          py::arg("lineid"), py::arg("idx"));
    m.def("GetLineDldErrV", [](py::object lineid, py::object idx) { return product_line().attr("GetLineDldErrV")(lineid, idx); },
          py::arg("lineid"), py::arg("idx"));
    m.def("GetDLDProcSize", [](py::object lineid) { return product_line().attr("GetLineDldProcSize")(lineid); }, py::arg("lineid"));
    m.def("GetDLDTotalSize", [](py::object lineid) { return product_line().attr("GetLineDldTotalSize")(lineid); }, py::arg("lineid"));
    m.def("GetLineDetStat", [](py::object lineid) { return product_line().attr("GetLineDetStat")(lineid); }, py::arg("lineid"));
    m.def("GetLineATResetRsp", [](py::object lineid) { return product_line().attr("GetLineATResetRsp")(lineid); }, py::arg("lineid"));
}
