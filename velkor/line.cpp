// The line object (FlashLineOne): the flash operations of one line plus what
// the production line needs of it: its number, its log module, its running
// state, the size snapshot and the image lock hooks.
#include <string>

#include "velkor/frontend.hpp"

namespace py = pybind11;

namespace velkor {
namespace {

py::object master_record(const py::handle& line) {
    py::object pl = line.attr("tProductLine");
    return flashbind::field_or_none(pl, "args");
}

void set_stat(py::object self, const char* text, const char* value) {
    say(self, LogLevel::Info, pyfmt(text, thread_ident()));
    self.attr("Stat") = self.attr(value);
}

// Size snapshot: the total size of what the command `op` ("burn",
// "burnone") is to burn.
py::object update_snap(py::object self, const py::object& op) {
    py::object args = master_record(self);
    if (args.is_none()) {
        self.attr("TotalSize") = 0;
        say(self, LogLevel::Error, "UpdateDLDSnap fail, config para not exist");
        return py::none();
    }
    py::object total = py::int_(0);
    const bool blskip = flashbind::equals(args.attr("blskip"), 1);
    const bool sysskip = flashbind::equals(args.attr("sysskip"), 1);
    for (const py::handle img : attr("imglist")) {
        if (img.is_none()) continue;
        if (!snap_counts_fixed(py::str(img.attr("imgtype")).cast<std::string>(), blskip, sysskip)) continue;
        total = total + img.attr("GetTotalSize")();
    }
    if (py::isinstance<py::str>(op) && snap_counts_flex(op.cast<std::string>())) {
        for (const py::handle img : attr("fleximglist")) {
            if (!img.is_none()) total = total + img.attr("GetTotalSize")();
        }
    }
    say(self, LogLevel::Info, pyfmt("Download totalsize = %d", total));
    self.attr("TotalSize") = total;
    return total;
}

}  // namespace
}  // namespace velkor

void define_line(py::module_& m) {
    using namespace velkor;
    py::object base = m.attr("FlashOperation");
    py::object line = flashbind::plain_class(m, "FlashLineOne", "One board on one serial port: its flash operations, "
                                             "number, log module, running state and size snapshot.",
                                             py::make_tuple(base));

    // Components made by the base constructor copy ModName, so it is set
    // and registered first.
    flashbind::constructor(line, [base](py::object self, py::object productline, py::object lineid) {
        self.attr("tProductLine") = productline;
        self.attr("LineId") = lineid;
        self.attr("ModName") = pyfmt("Thread%d", lineid);
        self.attr("StatTypeEnd") = 0;
        self.attr("StatTypeStart") = 1;
        self.attr("Stat") = self.attr("StatTypeEnd");
        self.attr("TotalSize") = 0;
        attr("tLogMgr").attr("AddMod")(self.attr("ModName"));
        base.attr("__init__")(self);
    });
    flashbind::method(line, "SetStatStart", [](py::object self) { set_stat(self, "ProcessStart[%d]", "StatTypeStart"); });
    flashbind::method(line, "SetStatEnd", [](py::object self) { set_stat(self, "ProcessEnd[%d]", "StatTypeEnd"); });
    flashbind::method(line, "GetStat", [](py::object self) { return self.attr("Stat"); });
    flashbind::method(line, "IsBusy", [](py::object self) { return py::object(self.attr("Stat")).equal(self.attr("StatTypeStart")); });
    flashbind::method(line, "GetDetectPara", [](py::object self) { return self.attr("tProductLine").attr("args").attr("detect"); });
    flashbind::method(line, "ImageLock", [](py::object self) { self.attr("tProductLine").attr("ImageLock")(); });
    flashbind::method(line, "ImageUnLock", [](py::object self) { self.attr("tProductLine").attr("ImageUnLock")(); });
    flashbind::method(line, "UpdateDldSnap", [](py::object self, py::object cmd) { return update_snap(self, cmd); });
    flashbind::method(line, "LineOpSnap", [](py::object self, py::object op) { update_snap(self, op); });
}
