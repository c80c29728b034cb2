// Per-thread log messages (TopThreadMsg): every message carries the line
// number and the identifier of the thread that made the writer.
#include <string>

#include "velkor/core/convert.hpp"
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

// The suffix is built from the line number and the thread constructing the writer. Any Python or
// C++ failure gives kThreadUnknown instead.
std::string suffix_for(const py::object& id) {
    try {
        return velkor::thread_suffix(py::str(id), py::str(velkor::thread_ident()));
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    return velkor::kThreadUnknown;
}

template <flashcore::LogLevel Level>
void write(py::object self, py::object msg) {
    // Joined with the interpreter's `+`, so `msg` must be a text. The result goes to the log
    // module named by the writer's ModName.
    py::object text = msg + self.attr(TopThreadMsg::strid);
    velkor::say(self, Level, flashbind::text_of(text));
}

}  // namespace

void define_threadmsg(py::module_& m) {
    using flashcore::LogLevel;
    py::object cls = flashbind::plain_class(m, Velkor::TopThreadMsg, "Log writer that names the line and the thread.");
    // strid is fixed at construction, so messages written later from another thread still name the
    // constructing thread.
    flashbind::constructor(cls, [](py::object self, py::object ModName, py::object id) {
        const std::string strid = suffix_for(id);
        self.attr(TopThreadMsg::ModName) = ModName;
        self.attr(TopThreadMsg::strid) = strid;
    });
    flashbind::method(cls, TopThreadMsg::log, write<LogLevel::Info>);
    flashbind::method(cls, TopThreadMsg::logError, write<LogLevel::Error>);
    flashbind::method(cls, TopThreadMsg::logDebug, write<LogLevel::Debug>);
    flashbind::method(cls, TopThreadMsg::logWarn, write<LogLevel::Warn>);
}
