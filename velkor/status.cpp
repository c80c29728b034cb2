// Status reads for a host: each module function hands its arguments to the
// production line's method of the same kind, which looks the line up under
// tPLLock without ever creating it and reads one value. Line commands never
// hold tPLLock while they talk to a board, so a read never waits behind
// serial traffic.
#include <functional>

#include "velkor/frontend.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace velkor {
namespace {

using Read = std::function<py::object(const py::object& line)>;

// One read: `read` of the line numbered `lineid`; when there is no such
// line, `absent`, after printing `absent_text` when one is given.
py::object read_line(const py::object& pl, const py::object& lineid, const py::object& absent, const Read& read,
                     const char* absent_text = nullptr) {
    HeldLock lock(pl, ProductLine::tPLLock);
    py::object line = pl.attr(ProductLine::FindLineById)(lineid);
    if (!line.is_none()) return read(line);
    if (absent_text) py::print(absent_text);
    return absent;
}

// The line's download status record of the image in slot `idx` of the
// image table, or None.
py::object dld_record(const py::object& line, const py::object& idx) {
    py::object imglist = attr(Velkor::imglist);
    if (idx >= py::int_(py::len(imglist))) return py::none();
    py::object img = imglist.attr(Python::dunder_getitem)(idx);
    if (img.is_none()) return py::none();
    return line.attr(FlashOperation::tDLDMgr).attr(DLDManage::GetDLDStat)(img);
}

Read record_field(const py::object& idx, Name field) {
    return [idx, field](const py::object& line) -> py::object {
        py::object rec = dld_record(line, idx);
        return rec.is_none() ? rec : py::object(rec.attr(field));
    };
}

// The module function `function`, which hands its arguments (lineid, and
// idx when `with_idx`) to the production line's method `method`.
void hand_on(py::module_& m, Name function, Name method, bool with_idx) {
    if (with_idx) {
        m.def(function, [method](py::object lineid, py::object idx) {
            return product_line().attr(method)(lineid, idx);
        }, py::arg("lineid"), py::arg("idx"));
    } else {
        m.def(function, [method](py::object lineid) { return product_line().attr(method)(lineid); },
              py::arg("lineid"));
    }
}

}  // namespace
}  // namespace velkor

void define_status(py::module_& m) {
    using namespace velkor;
    py::object pl = m.attr(Velkor::ProductLine);

    flashbind::method(pl, ProductLine::GetLineDldStat, [](py::object self, py::object lineid, py::object idx) {
        return read_line(self, lineid, py::none(), record_field(idx, DLDManage::dldstate));
    });
    flashbind::method(pl, ProductLine::GetLineDldErrV, [](py::object self, py::object lineid, py::object idx) {
        return read_line(self, lineid, py::none(), record_field(idx, DLDManage::dlderrval));
    });
    flashbind::method(pl, ProductLine::GetLineDldProcSize, [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(0), [](const py::object& line) {
            return line.attr(FlashOperation::tDLDMgr).attr(DLDManage::GetDLDProcSize)();
        });
    });
    flashbind::method(pl, ProductLine::GetLineDldTotalSize, [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(0),
                         [](const py::object& line) { return py::object(line.attr(FlashLineOne::TotalSize)); });
    });
    flashbind::method(pl, ProductLine::GetLineDetStat, [](py::object self, py::object lineid) {
        return read_line(self, lineid, py::int_(-1), [](const py::object& line) {
            return line.attr(FlashOperation::tBootDetMgr).attr(OstrelMgr::BootDetGetStat)();
        });
    });
    flashbind::method(pl, ProductLine::GetLineATResetRsp, [](py::object self, py::object lineid) {
        return read_line(
            self, lineid, py::none(),
            [](const py::object& line) { return py::object(line.attr(FlashOperation::ATResetRspStr)); },
            "GetLineATResetRsp fail");
    });

    hand_on(m, Velkor::GetLineDldStat, ProductLine::GetLineDldStat, true);
    hand_on(m, Velkor::GetLineDldErrV, ProductLine::GetLineDldErrV, true);
    hand_on(m, Velkor::GetDLDProcSize, ProductLine::GetLineDldProcSize, false);
    hand_on(m, Velkor::GetDLDTotalSize, ProductLine::GetLineDldTotalSize, false);
    hand_on(m, Velkor::GetLineDetStat, ProductLine::GetLineDetStat, false);
    hand_on(m, Velkor::GetLineATResetRsp, ProductLine::GetLineATResetRsp, false);
}
