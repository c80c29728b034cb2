// The line object (FlashLineOne): the flash operations of one line plus what
// the production line needs of it: its number, its log module, its running
// state, the size snapshot and the image lock hooks.
#include <string>

#include "velkor/frontend.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace velkor {
namespace {

// The production line's args, or None when it has none; update_snap treats None as missing
// configuration.
py::object master_record(const py::handle& line) {
    py::object pl = line.attr(FlashLineOne::tProductLine);
    return flashbind::field_or_none(pl, ProductLine::args);
}

void set_stat(py::object self, const char* text, Name value) {
    // The thread identifier is logged with the change; the new Stat is the value held in the
    // attribute named by `value` (0 for end, 1 for start).
    say(self, LogLevel::Info, pyfmt(text, thread_ident()));
    self.attr(FlashLineOne::Stat) = self.attr(value);
}

// Size snapshot: the total size of what the command `op` ("burn",
// "burnone") is to burn.
py::object update_snap(py::object self, const py::object& op) {
    py::object args = master_record(self);
    if (args.is_none()) {
        // The total is reset to 0 when there is no configuration, so an earlier total does not
        // stay.
        self.attr(FlashLineOne::TotalSize) = 0;
        say(self, LogLevel::Error, "UpdateDLDSnap fail, config para not exist");
        return py::none();
    }
    py::object total = py::int_(0);
    // Only a value equal to 1 counts as skipped here.
    const bool blskip = flashbind::equals(args.attr(Args::blskip), 1);
    const bool sysskip = flashbind::equals(args.attr(Args::sysskip), 1);
    for (const py::handle img : attr(Velkor::imglist)) {
        if (img.is_none()) continue;
        // Whether a fixed image counts is decided by snap_counts_fixed from its type text and the
        // two skip flags.
        if (!snap_counts_fixed(py::str(img.attr(ImageInfo::imgtype)).cast<std::string>(), blskip, sysskip)) continue;
        // Sizes are added as host integers, so large totals do not overflow.
        total = total + img.attr(ImageInfo::GetTotalSize)();
    }
    // Flex images count only when the operation is a string accepted by snap_counts_flex; for None
    // or any other non-string, only the fixed images are summed.
    if (py::isinstance<py::str>(op) && snap_counts_flex(op.cast<std::string>())) {
        for (const py::handle img : attr(Velkor::fleximglist)) {
            if (!img.is_none()) total = total + img.attr(ImageInfo::GetTotalSize)();
        }
    }
    say(self, LogLevel::Info, pyfmt("Download totalsize = %d", total));
    self.attr(FlashLineOne::TotalSize) = total;
    return total;
}

}  // namespace
}  // namespace velkor

void define_line(py::module_& m) {
    using namespace velkor;
    py::object base = m.attr(Velkor::FlashOperation);
    py::object line = flashbind::plain_class(m, Velkor::FlashLineOne,
                                             "One board on one serial port: its flash operations, "
                                             "number, log module, running state and size snapshot.",
                                             py::make_tuple(base));

    // Components made by the base constructor copy ModName, so it is set
    // and registered first.
    flashbind::constructor(line, [base](py::object self, py::object productline, py::object lineid) {
        // A new line starts in the end state (Stat 0), so IsBusy is false until SetStatStart.
        self.attr(FlashLineOne::tProductLine) = productline;
        self.attr(FlashLineOne::LineId) = lineid;
        self.attr(FlashLineOne::ModName) = pyfmt("Thread%d", lineid);
        self.attr(FlashLineOne::StatTypeEnd) = 0;
        self.attr(FlashLineOne::StatTypeStart) = 1;
        self.attr(FlashLineOne::Stat) = self.attr(FlashLineOne::StatTypeEnd);
        self.attr(FlashLineOne::TotalSize) = 0;
        attr(Velkor::tLogMgr).attr(LogMgr::AddMod)(self.attr(FlashLineOne::ModName));
        base.attr(Python::dunder_init)(self);
    });
    flashbind::method(line, FlashLineOne::SetStatStart,
                      [](py::object self) { set_stat(self, "ProcessStart[%d]", FlashLineOne::StatTypeStart); });
    flashbind::method(line, FlashLineOne::SetStatEnd,
                      [](py::object self) { set_stat(self, "ProcessEnd[%d]", FlashLineOne::StatTypeEnd); });
    flashbind::method(line, FlashLineOne::GetStat, [](py::object self) { return self.attr(FlashLineOne::Stat); });
    flashbind::method(line, FlashLineOne::IsBusy, [](py::object self) {
        // Busy means Stat equals the start value, 1.
        return py::object(self.attr(FlashLineOne::Stat)).equal(self.attr(FlashLineOne::StatTypeStart));
    });
    flashbind::method(line, FlashLineOne::GetDetectPara, [](py::object self) {
        // Read straight from the production line's args, with no None check, unlike update_snap.
        return self.attr(FlashLineOne::tProductLine).attr(ProductLine::args).attr(Args::detect);
    });
    flashbind::method(line, FlashLineOne::ImageLock,
                      [](py::object self) { self.attr(FlashLineOne::tProductLine).attr(ProductLine::ImageLock)(); });
    flashbind::method(line, FlashLineOne::ImageUnLock,
                      [](py::object self) { self.attr(FlashLineOne::tProductLine).attr(ProductLine::ImageUnLock)(); });
    flashbind::method(line, FlashLineOne::UpdateDldSnap,
                      [](py::object self, py::object cmd) { return update_snap(self, cmd); });
    // Same snapshot as UpdateDldSnap, but the total is only stored in TotalSize and the method
    // returns None.
    flashbind::method(line, FlashLineOne::LineOpSnap, [](py::object self, py::object op) { update_snap(self, op); });
}
