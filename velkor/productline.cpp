// The production line (ProductLine): the one object of the process that owns
// the lines, claims and releases them for one command at a time, holds the
// master argument record and the locks tPLLock and tImageLock.
#include <memory>
#include <string>

#include "velkor/frontend.hpp"

namespace py = pybind11;

namespace velkor {

std::shared_ptr<flashcore::Mutex> mutex_attr(const py::handle& obj, const char* name) {
    return obj.attr(name).cast<std::shared_ptr<flashcore::Mutex>>();
}

py::object product_line() { return attr("tProductLine"); }

namespace {

// A message writer on the top log module for line `lineid`: the text ends
// with the line number and the calling thread.
py::object line_msg(const py::handle& lineid) { return attr("TopThreadMsg")(attr("ModName"), lineid); }

bool busy(const py::object& pl, const py::handle& line) { return truthy(pl.attr("IsLineBusy")(line)); }

// Runs a claim or release step; whatever it raises is logged as `text` with
// the line's number and gives `refused`.
template <typename F>
py::object caught(const py::object& line, const char* text, const py::object& refused, F&& step) {
    try {
        return step();
    } catch (py::error_already_set&) {
    } catch (const flashcore::Interrupted&) {
    } catch (const std::exception&) {
    }
    top_log(LogLevel::Error, pyfmt(text, line.attr("LineId")));
    return refused;
}

py::object try_lock_line_func(py::object self, py::object line) {
    py::object msg = line_msg(line.attr("LineId"));
    HeldLock lock(self, "tPLLock");
    const int64_t stat = flashbind::to_int64(self.attr("Stat"));
    int64_t busy_found = 0;
    if (claim_walks_lines(stat)) {
        for (const py::handle other : self.attr("FlashLineList")) {
            if (!busy(self, other)) continue;
            ++busy_found;
            line_msg(other.attr("LineId")).attr("logError")("TryLockLine, thread stat not sync");
        }
    }
    switch (decide_claim(stat, busy_found, busy_found == 0 && busy(self, line))) {
        case Claim::NotSync:
            return py::int_(code("LineBusyError"));
        case Claim::Busy:
            msg.attr("logError")("TryLockLine, thread stat busy");
            return py::int_(code("LineBusyError"));
        case Claim::Granted:
            break;
    }
    self.attr("Stat") = stat_after_claim(stat);
    self.attr("SetLineStart")(line);
    return py::int_(0);
}

void unlock_line_func(py::object self, py::object line) {
    py::object msg = line_msg(line.attr("LineId"));
    HeldLock lock(self, "tPLLock");
    const int64_t stat = flashbind::to_int64(self.attr("Stat"));
    if (release_not_sync(stat)) msg.attr("logError")("UnLockLine, thread stat not sync");
    self.attr("SetLineEnd")(line);
    bool busy_after = false;
    for (const py::handle other : self.attr("FlashLineList")) busy_after = busy_after || busy(self, other);
    self.attr("Stat") = stat_after_release(stat, busy_after);
}

py::object find_line(const py::object& self, const py::object& lineid) {
    for (const py::handle line : self.attr("FlashLineList")) {
        if (lineid.equal(line.attr("LineId"))) return py::reinterpret_borrow<py::object>(line);
    }
    return py::none();
}

}  // namespace
}  // namespace velkor

void define_productline(py::module_& m) {
    using namespace velkor;
    py::object pl = flashbind::plain_class(m, "ProductLine", "The production line: the lines of the process, "
                                           "their claim and release, the master argument record and the locks.");
    pl.attr("_INSTANCE") = py::none();

    // One instance per process: a later construction gives the first one,
    // untouched.
    pl.attr("__new__") = py::staticmethod(py::cpp_function(
        [](py::object cls) -> py::object {
            py::object inst = cls.attr("_INSTANCE");
            if (!inst.is_none()) return inst;
            return py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyBaseObject_Type)).attr("__new__")(cls);
        },
        py::name("__new__")));
    flashbind::constructor(pl, [](py::object self) {
        py::object cls = py::type::of(self);
        if (!cls.attr("_INSTANCE").is_none()) return;
        self.attr("FlashLineList") = py::list();
        self.attr("tImageLock") = py::cast(std::make_shared<flashcore::Mutex>());
        self.attr("tPLLock") = py::cast(std::make_shared<flashcore::Mutex>());
        self.attr("Stat") = 0;
        self.attr("ModName") = attr("ModName");
        top_log(LogLevel::Info, "init");
        cls.attr("_INSTANCE") = self;
    });

    flashbind::method(pl, "IsLineExist", [](py::object self, py::object lineid) {
        return find_line(self, lineid).is_none() ? 0 : 1;
    });
    flashbind::method(pl, "CreateOneLine", [](py::object self, py::object lineid) -> int64_t {
        if (truthy(self.attr("IsLineExist")(lineid))) return code("CreateLineFailError");
        py::object line = attr("FlashLineOne")(self, lineid);
        self.attr("FlashLineList").attr("append")(line);
        return 0;
    });
    flashbind::method(pl, "FindLineById", [](py::object self, py::object lineid) { return find_line(self, lineid); });
    flashbind::method(pl, "GetLineById", [](py::object self, py::object lineid) -> py::object {
        HeldLock lock(self, "tPLLock");
        if (!truthy(self.attr("IsLineExist")(lineid)) && truthy(self.attr("CreateOneLine")(lineid))) return py::none();
        return self.attr("FindLineById")(lineid);
    });

    flashbind::method(pl, "SetLineStart", [](py::object, py::object line) { line.attr("SetStatStart")(); });
    flashbind::method(pl, "SetLineEnd", [](py::object, py::object line) { line.attr("SetStatEnd")(); });
    flashbind::method(pl, "GetLineStat", [](py::object, py::object line) { return line.attr("GetStat")(); });
    flashbind::method(pl, "IsLineBusy", [](py::object, py::object line) { return line.attr("IsBusy")(); });

    flashbind::method(pl, "ImageLock", [](py::object self) { flashbind::lock_nogil(*mutex_attr(self, "tImageLock")); });
    flashbind::method(pl, "ImageUnLock", [](py::object self) { mutex_attr(self, "tImageLock")->unlock(); });
    flashbind::method(pl, "PLLock", [](py::object self) { flashbind::lock_nogil(*mutex_attr(self, "tPLLock")); });
    flashbind::method(pl, "PLUnLock", [](py::object self) { mutex_attr(self, "tPLLock")->unlock(); });

    flashbind::method(pl, "TryLockLineFunc", &try_lock_line_func);
    flashbind::method(pl, "UnLockLineFunc", &unlock_line_func);
    flashbind::method(pl, "TryLockLine", [](py::object self, py::object line) {
        return caught(line, "TryLockLine except %d", py::int_(code("LineBusyError")),
                      [&] { return self.attr("TryLockLineFunc")(line); });
    });
    flashbind::method(pl, "UnLockLine", [](py::object self, py::object line) {
        return caught(line, "UnLockLine except %d", py::int_(code("LineBusyError")), [&] {
            self.attr("UnLockLineFunc")(line);
            return py::object(py::none());
        });
    });

    flashbind::method(pl, "GetPLStat", [](py::object self) {
        HeldLock lock(self, "tPLLock");
        return self.attr("Stat");
    });
    flashbind::method(pl, "ResetDldStat", [](py::object self) {
        HeldLock lock(self, "tPLLock");
        if (flashbind::to_int64(self.attr("Stat")) == 1) {
            top_log(LogLevel::Error, "Can not reset download statwhen process is not idle");
            return;
        }
        for (const py::handle line : self.attr("FlashLineList")) line.attr("ResetDldStat")();
    });

    // The production line is made once, under the process-wide lock.
    m.def("GetProductLine", [] {
        HeldLock lock(module(), "tGlobalLock");
        return attr("ProductLine")();
    });
}
