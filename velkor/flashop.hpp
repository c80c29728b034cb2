// What the files of the flashing engine (FlashOperation) share: the line's
// log writer, record field tests, the line's port set-up and the steps that
// more than one operation runs. Each file registers its own methods on the
// class.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "velkor/core/flashpolicy.hpp"
#include "velkor/velkor.hpp"

namespace velkor {
namespace flashop {

namespace fp = flashpolicy;
using names::Name;

// A result of a step as a code (0 success).
int64_t as_code(const py::handle& result);

// Whether `value` equals the Velkor constant `name` (AgDownloadStatus, ...).
bool equals_const(const py::handle& value, Name name);

// An operation of the line called by its name, so that the line object can
// supply or replace it.
template <typename... A>
py::object call(const py::handle& self, Name name, A&&... a) {
    return self.attr(name)(std::forward<A>(a)...);
}

// A component of the line (tLineControl, tDLDMgr, tQRVMgr, tBootDetMgr).
inline py::object part(const py::handle& self, Name name) { return self.attr(name); }

// Closes the line's port (tLineControl.CloseSer).
void close_port(const py::handle& self, const py::handle& args);

// The record's detection mode as a whole number.
int64_t detect_mode(const py::handle& args);

// A new port object at the rate in field `rate` of the record, named
// args.port, both reset lines released; not opened.
py::object named_port(const py::handle& args, Name rate);

// The configured port of the command's line (args.LineId in the line list);
// None when the line number names no configured port.
py::object configured_port(const py::handle& args);

// The line's port: a new port object at args.baud for the line's configured
// port, then the command-line port override; the line's board and agent
// state then belong to that port (own_port). 0, or ComOpenFailErr (logged as
// `fail_fmt`) when the line number names no configured port.
int64_t setup_line_port(const py::handle& self, const py::handle& args, const char* fail_fmt);

// The line's board and agent state (board reset, agent downloaded, agent
// synchronised) hold for the board behind the port they were recorded on,
// FlashOperation::StatePort. A command on another port (a new load moved the
// line, or the command names a port of its own) first forgets them, as a
// command that ends by an exception does, and the synchronisation state with
// them; from then on they belong to `port`. A line that has recorded no port
// yet takes `port` as it is.
void own_port(const py::handle& self, const py::handle& port);

// The image record of a fixed slot of the image table (imgidx_ag,
// imgidx_bl, imgidx_sys); when the table has none, `fail_fmt` is logged
// with FileNotExistErr and None returned.
py::object slot_image(const py::handle& self, Name slot, const char* fail_fmt);

// The board reset of a command (FlashOpResetBoard): way 0 by the reset
// policy, 1 forced. A failure is logged with `fail_fmt` and, when `close`
// asks, followed by closing the port; its code is returned.
int64_t reset_for_command(const py::handle& self, const py::handle& args, int way, const char* fail_fmt, bool close);

// Both protocol modules take their trace switches from the record.
void set_traces(const py::handle& args);

// The hook `hook` of the line called with `a` when the line offers it; else
// `missing` at error level.
template <typename... A>
void call_hook(const py::handle& self, Name hook, const char* missing, A&&... a) {
    if (py::hasattr(self, hook)) {
        self.attr(hook)(std::forward<A>(a)...);
    } else {
        say(self, LogLevel::Error, missing);
    }
}

// Head and data of a shared image record, made under the image lock when not
// made yet (the agent's head with its own builder). 0, or the failing step's
// code; the lock is released on every way out.
int64_t ready_image(const py::handle& self, const py::handle& args, const py::handle& img, bool agent);

// The agent download with its fallback on an agent that still runs (the
// download step of the burns and of the connect sequence): 0 when an agent
// now runs, else the download's code with the port closed.
int64_t agent_with_fallback(const py::handle& self, const py::handle& args);

// After a failed agent synchronisation: the code to report (AgentBootSyncErr
// when an agent was taken to run, with its warning), and the marks that the
// agent is gone and the board must be reset again.
int64_t lost_agent_code(const py::handle& self, int64_t ret);
void mark_agent_lost(const py::handle& self);

// The registration of each file's methods.
void define_agent(py::object& cls);
void define_burn(py::object& cls);
void define_detect(py::object& cls);
void define_service(py::object& cls);

}  // namespace flashop
}  // namespace velkor
