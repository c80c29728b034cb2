// The production line (ProductLine): the one object of the process that owns
// the lines, claims and releases them for one command at a time, holds the
// master argument record and the locks tPLLock and tImageLock.
#include <memory>
#include <string>

#include "velkor/frontend.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace velkor {

// The mutex is held through a shared_ptr cast from the attribute, so it stays alive for the caller
// even if the attribute is replaced meanwhile.
std::shared_ptr<flashcore::Mutex> mutex_attr(const py::handle& obj, Name name) {
    return obj.attr(name).cast<std::shared_ptr<flashcore::Mutex>>();
}

py::object product_line() { return attr(Velkor::tProductLine); }

namespace {

// A message writer on the top log module for line `lineid`: the text ends
// with the line number and the calling thread.
py::object line_msg(const py::handle& lineid) { return attr(Velkor::TopThreadMsg)(attr(Velkor::ModName), lineid); }

// Asks through the production line's IsLineBusy, which in turn asks the line's own IsBusy.
bool busy(const py::object& pl, const py::handle& line) { return truthy(pl.attr(ProductLine::IsLineBusy)(line)); }

// Runs a claim or release step; whatever it raises is logged as `text` with
// the line's number and gives `refused`.
template <typename F>
py::object caught(const py::object& line, const char* text, const py::object& refused, F&& step) {
    // Python errors, interrupts and C++ exceptions all end the same way, in one logged line and
    // `refused`; anything else passes out unchanged.
    try {
        return step();
    } catch (py::error_already_set&) {
    } catch (const flashcore::Interrupted&) {
    } catch (const std::exception&) {
    }
    top_log(LogLevel::Error, pyfmt(text, line.attr(FlashLineOne::LineId)));
    return refused;
}

py::object try_lock_line_func(py::object self, py::object line) {
    py::object msg = line_msg(line.attr(FlashLineOne::LineId));
    // tPLLock is held until return, so reading Stat, deciding and writing the new Stat form one
    // step against every other claim and release.
    HeldLock lock(self, ProductLine::tPLLock);
    const int64_t stat = flashbind::to_int64(self.attr(ProductLine::Stat));
    int64_t busy_found = 0;
    // Only some states make the claim count busy lines; each busy line found logs its own "not
    // sync" error.
    if (claim_walks_lines(stat)) {
        for (const py::handle other : self.attr(ProductLine::FlashLineList)) {
            if (!busy(self, other)) continue;
            ++busy_found;
            line_msg(other.attr(FlashLineOne::LineId))
                .attr(TopThreadMsg::logError)("TryLockLine, thread stat not sync");
        }
    }
    // Because of the `&&`, the claimed line's own busy state is asked only when no busy line was
    // counted.
    switch (decide_claim(stat, busy_found, busy_found == 0 && busy(self, line))) {
        case Claim::NotSync:
            // No further log here: the walk above has already logged each line that was busy.
            return py::int_(code(Sendral::LineBusyError));
        case Claim::Busy:
            msg.attr(TopThreadMsg::logError)("TryLockLine, thread stat busy");
            return py::int_(code(Sendral::LineBusyError));
        case Claim::Granted:
            break;
    }
    // Stat takes its new value before the line is marked started, both still under tPLLock.
    self.attr(ProductLine::Stat) = stat_after_claim(stat);
    self.attr(ProductLine::SetLineStart)(line);
    return py::int_(0);
}

void unlock_line_func(py::object self, py::object line) {
    py::object msg = line_msg(line.attr(FlashLineOne::LineId));
    HeldLock lock(self, ProductLine::tPLLock);
    const int64_t stat = flashbind::to_int64(self.attr(ProductLine::Stat));
    // A state that is out of step is only logged: the release still goes on.
    if (release_not_sync(stat)) msg.attr(TopThreadMsg::logError)("UnLockLine, thread stat not sync");
    // The line is marked ended before the walk, so busy_after reflects the line's state after its
    // end is set.
    self.attr(ProductLine::SetLineEnd)(line);
    bool busy_after = false;
    // The `||` stops asking lines once one is found busy.
    for (const py::handle other : self.attr(ProductLine::FlashLineList)) busy_after = busy_after || busy(self, other);
    self.attr(ProductLine::Stat) = stat_after_release(stat, busy_after);
}

// Linear search, first match by interpreter equality, None when absent. It takes no lock itself.
py::object find_line(const py::object& self, const py::object& lineid) {
    for (const py::handle line : self.attr(ProductLine::FlashLineList)) {
        if (lineid.equal(line.attr(FlashLineOne::LineId))) return py::reinterpret_borrow<py::object>(line);
    }
    return py::none();
}

}  // namespace
}  // namespace velkor

void define_productline(py::module_& m) {
    using namespace velkor;
    py::object pl = flashbind::plain_class(m, Velkor::ProductLine, "The production line: the lines of the process, "
                                           "their claim and release, the master argument record and the locks.");
    // Stays None until the first construction completes.
    pl.attr(ProductLine::instance) = py::none();

    // One instance per process: a later construction gives the first one,
    // untouched.
    pl.attr(Python::dunder_new) = py::staticmethod(py::cpp_function(
        [](py::object cls) -> py::object {
            // Python still calls the constructor on the instance returned here, which is why the
            // constructor checks `instance` again.
            py::object inst = cls.attr(ProductLine::instance);
            if (!inst.is_none()) return inst;
            // Only the first construction gets a fresh object, from object.__new__.
            return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type))
                .attr(Python::dunder_new)(cls);
        },
        py::name(Python::dunder_new)));
    flashbind::constructor(pl, [](py::object self) {
        py::object cls = py::type::of(self);
        // A later construction returns here, so the lines, locks and Stat of the single instance
        // are left as they are.
        if (!cls.attr(ProductLine::instance).is_none()) return;
        self.attr(ProductLine::FlashLineList) = py::list();
        self.attr(ProductLine::tImageLock) = py::cast(std::make_shared<flashcore::Mutex>());
        self.attr(ProductLine::tPLLock) = py::cast(std::make_shared<flashcore::Mutex>());
        self.attr(ProductLine::Stat) = 0;
        self.attr(ProductLine::ModName) = attr(Velkor::ModName);
        top_log(LogLevel::Info, "init");
        // `instance` is set last, so if a step above fails, no instance is recorded and the next
        // construction starts over.
        cls.attr(ProductLine::instance) = self;
    });

    flashbind::method(pl, ProductLine::IsLineExist, [](py::object self, py::object lineid) {
        return find_line(self, lineid).is_none() ? 0 : 1;
    });
    flashbind::method(pl, ProductLine::CreateOneLine, [](py::object self, py::object lineid) -> int64_t {
        // A duplicate line number gives CreateLineFailError and leaves the list unchanged.
        if (truthy(self.attr(ProductLine::IsLineExist)(lineid))) return code(Sendral::CreateLineFailError);
        py::object line = attr(Velkor::FlashLineOne)(self, lineid);
        self.attr(ProductLine::FlashLineList).attr(Python::append)(line);
        return 0;
    });
    flashbind::method(pl, ProductLine::FindLineById,
                      [](py::object self, py::object lineid) { return find_line(self, lineid); });
    flashbind::method(pl, ProductLine::GetLineById, [](py::object self, py::object lineid) -> py::object {
        HeldLock lock(self, ProductLine::tPLLock);
        // Both the existence check and the creation run under tPLLock, so concurrent calls for one
        // new line number add it once. None comes back only when creation returned a nonzero code.
        if (!truthy(self.attr(ProductLine::IsLineExist)(lineid)) &&
            truthy(self.attr(ProductLine::CreateOneLine)(lineid))) {
            return py::none();
        }
        return self.attr(ProductLine::FindLineById)(lineid);
    });

    flashbind::method(pl, ProductLine::SetLineStart,
                      [](py::object, py::object line) { line.attr(FlashLineOne::SetStatStart)(); });
    flashbind::method(pl, ProductLine::SetLineEnd,
                      [](py::object, py::object line) { line.attr(FlashLineOne::SetStatEnd)(); });
    flashbind::method(pl, ProductLine::GetLineStat,
                      [](py::object, py::object line) { return line.attr(FlashLineOne::GetStat)(); });
    flashbind::method(pl, ProductLine::IsLineBusy,
                      [](py::object, py::object line) { return line.attr(FlashLineOne::IsBusy)(); });

    // lock_nogil waits with the GIL released, so other Python threads keep running while one
    // waits. Each Lock must be followed by the matching UnLock.
    flashbind::method(pl, ProductLine::ImageLock,
                      [](py::object self) { flashbind::lock_nogil(*mutex_attr(self, ProductLine::tImageLock)); });
    flashbind::method(pl, ProductLine::ImageUnLock,
                      [](py::object self) { mutex_attr(self, ProductLine::tImageLock)->unlock(); });
    flashbind::method(pl, ProductLine::PLLock,
                      [](py::object self) { flashbind::lock_nogil(*mutex_attr(self, ProductLine::tPLLock)); });
    flashbind::method(pl, ProductLine::PLUnLock,
                      [](py::object self) { mutex_attr(self, ProductLine::tPLLock)->unlock(); });

    flashbind::method(pl, ProductLine::TryLockLineFunc, &try_lock_line_func);
    flashbind::method(pl, ProductLine::UnLockLineFunc, &unlock_line_func);
    // Reaches TryLockLineFunc through its attribute name, so a replacement of that method takes
    // effect. Any failure gives LineBusyError.
    flashbind::method(pl, ProductLine::TryLockLine, [](py::object self, py::object line) {
        return caught(line, "TryLockLine except %d", py::int_(code(Sendral::LineBusyError)),
                      [&] { return self.attr(ProductLine::TryLockLineFunc)(line); });
    });
    flashbind::method(pl, ProductLine::UnLockLine, [](py::object self, py::object line) {
        // None when the release went through, LineBusyError when it raised.
        return caught(line, "UnLockLine except %d", py::int_(code(Sendral::LineBusyError)), [&] {
            self.attr(ProductLine::UnLockLineFunc)(line);
            return py::object(py::none());
        });
    });

    flashbind::method(pl, ProductLine::GetPLStat, [](py::object self) {
        HeldLock lock(self, ProductLine::tPLLock);
        return self.attr(ProductLine::Stat);
    });
    flashbind::method(pl, ProductLine::ResetDldStat, [](py::object self) {
        HeldLock lock(self, ProductLine::tPLLock);
        // Refused only while Stat is 1. Otherwise every line resets its download state, all under
        // tPLLock.
        if (flashbind::to_int64(self.attr(ProductLine::Stat)) == 1) {
            top_log(LogLevel::Error, "Can not reset download statwhen process is not idle");
            return;
        }
        for (const py::handle line : self.attr(ProductLine::FlashLineList)) line.attr(FlashOperation::ResetDldStat)();
    });

    // The production line is made once, under the process-wide lock.
    m.def(Velkor::GetProductLine, [] {
        // Constructing the class gives the single instance, so every call returns the same object.
        // tGlobalLock keeps two first calls from both finding `instance` still None.
        HeldLock lock(module(), Velkor::tGlobalLock);
        return attr(Velkor::ProductLine)();
    });
}
