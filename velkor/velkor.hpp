// What every part of the top module shares: the module object and its host
// (log manager, constants), the platform modules, the port class and the
// interpreter's own "%" formatting. Each concern file registers its names
// through its define_* function, which the start-up calls in order.
//
// One part of the module reaches another through its Python-visible name,
// looked up at call time (velkor::attr), as it reaches the other modules: a
// host or a test may replace any of them. Every such name is a constant of
// velkor/names.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "pybind/toolkit.hpp"
#include "velkor/core/flashpolicy.hpp"
#include "velkor/names.hpp"

namespace velkor {

namespace py = pybind11;
using flashcore::LogLevel;

// Set once while the module starts, after tLogMgr and ModName exist.
void init_context(py::module_& m);

// The Velkor module object.
py::module_ module();

// A module attribute of Velkor, looked up at call time.
py::object attr(names::Name name);
// The host's own platform module, else the stand-in (Sendral, Travim,
// Kovask, Ostrel, Drevin).
py::object platform(names::Name name);

// One finished text on the log module `mod`.
void log(const std::string& mod, LogLevel lv, const std::string& text);
// One finished text on the log module named by `obj.ModName` (a line, its
// line control, a per-thread message writer).
void say(const py::handle& obj, LogLevel lv, const std::string& text);
// One finished text on the top module's own log module ("ZovuzOvo").
void top_log(LogLevel lv, const std::string& text);
// A constant of Sendral by name, read at each use.
int64_t code(names::Code name);
// A field of a command's record for the decisions of the core: presence and
// whether it equals 0 or 1 (as the interpreter compares).
flashpolicy::FlagField field(const py::handle& args, names::Name name);
// The record names an external reset program: `externreset` present and not
// the empty text.
bool extern_reset_configured(const py::handle& args);

// A pause through the interpreter's time.sleep.
void sleep(double seconds);

// A new empty record (types.SimpleNamespace), as a host makes one.
py::object new_record();
// A deep copy of a record (copy.deepcopy).
py::object deep_copy(const py::handle& record);
// A new command-line parser of the interpreter's argparse.
py::object argument_parser(const char* prog, const std::string& description);
// The ports present now (serial.tools.list_ports.comports()).
py::object present_ports();
// The port class (serial.Serial, looked up at call time).
py::object port_class();

// A new, closed port object of the port class (serial.Serial, looked up at
// call time): no port name, `baud`, 8 data bits, no parity, 1 stop bit, read
// time-out `timeout` seconds.
py::object new_port(const py::handle& baud, const py::handle& timeout);
// Whether `e` is the port library's SerialException (looked up at call time).
bool is_serial_exception(py::error_already_set& e);

// The two lines of a port of `args.ser` that failed, on the log module of
// `owner`: "args.ser.port :%s" (debug), then "\n <what>A fatal error
// occurred: %s" with the serial library's exception (critical), or without
// ": %s" when there is none.
void report_port_failure(const py::handle& owner, const py::handle& args, const char* what,
                         const py::object* serial_error);

// Runs `step` on the port `args.ser`. The serial library's exception becomes
// ComOpenFailErr with the two lines of report_port_failure; any other
// failure passes. 0 when the step went through.
template <typename F>
int64_t serial_step(const py::handle& owner, const py::handle& args, const char* what, F&& step) {
    try {
        step();
    } catch (py::error_already_set& e) {
        if (!is_serial_exception(e)) throw;
        report_port_failure(owner, args, what, &e.value());
        return code(names::Sendral::ComOpenFailErr);
    }
    return 0;
}

// The identifier of the calling thread, as the interpreter gives it.
py::object thread_ident();

// A lock taken through two methods of a host object for a scope: `take` is
// called now, `give` at release() or when the scope ends (the production
// line's ImageLock / ImageUnLock, a line's CallChildImageLock /
// CallChildImageUnLock). Leaving on an error, the error in flight is the one
// that passes; a failure of `give` then goes to the interpreter's report of
// unraisable errors.
class LockCalls {
public:
    LockCalls(py::object owner, const char* take, const char* give) : owner_(std::move(owner)), give_(give) {
        owner_.attr(take)();
        held_ = true;
    }
    LockCalls(const LockCalls&) = delete;
    LockCalls& operator=(const LockCalls&) = delete;
    void release() {
        if (!held_) return;
        held_ = false;
        owner_.attr(give_)();
    }
    // A thread ended at interpreter shutdown gives nothing back (it cannot
    // call the host), or leaves through here when it is ended inside `give`.
    ~LockCalls() noexcept(false) {
        if (!flashbind::may_call_python()) return;
        try {
            release();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(owner_);
        } FLASHBIND_PASS_THREAD_EXIT catch (...) {
        }
    }

private:
    py::object owner_;
    const char* give_;
    bool held_ = false;
};

// The interpreter's "%" formatting, so values from host records print as the
// host prints them (the toolkit's).
using flashbind::pyfmt;

}  // namespace velkor

// Registration of each concern, in start-up order.
void define_errors(pybind11::module_& m);       // FatalError, converters, version, TestLog
void define_threadmsg(pybind11::module_& m);    // TopThreadMsg
void define_linecontrol(pybind11::module_& m);  // LineControl (and the external reset program)
void define_imagetable(pybind11::module_& m);   // image slots, imglist, fleximglist, look-ups
void define_records(pybind11::module_& m);      // master record access, configuration reload
void define_offline(pybind11::module_& m);      // genkey, genkeycsrc, genimghd, efusegen, cfgtoxml
void define_ports(pybind11::module_& m);        // list_com, FindCom
void define_flashop(pybind11::module_& m);      // FlashOperation
void define_line(pybind11::module_& m);         // FlashLineOne
void define_productline(pybind11::module_& m);  // ProductLine, GetProductLine
void define_status(pybind11::module_& m);       // status functions for a host
void define_command(pybind11::module_& m);      // do_main
void define_cli(pybind11::module_& m);          // main, _main
