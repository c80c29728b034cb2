// The module context of velkor.hpp.
#include "velkor/velkor.hpp"

namespace velkor {

using namespace names;

namespace {

// Kept for the life of the process (never released, so nothing is torn
// down after the interpreter).
PyObject* g_mod = nullptr;
// Both globals are null until `init_context` runs, so `log`, `top_log`, `code` and `module` must
// not be called before it.
flashbind::PyHost* g_host = nullptr;

}  // namespace

// `init_context` must be called once, before every other function of this file. The extra
// reference keeps the module alive for the borrowed handles that `module()` returns.
void init_context(py::module_& m) {
    g_mod = m.ptr();
    Py_INCREF(g_mod);
    g_host = &flashbind::PyHost::make(m);
}

// `module()` borrows `g_mod` and owns no reference; the `Py_INCREF` in `init_context` is what
// keeps the module valid.
py::module_ module() { return py::reinterpret_borrow<py::module_>(g_mod); }

py::object attr(Name name) { return module().attr(name); }

py::object platform(Name name) { return flashbind::platform_module(name); }

void log(const std::string& mod, LogLevel lv, const std::string& text) { g_host->log(mod, lv, text); }

void say(const py::handle& obj, LogLevel lv, const std::string& text) {
    // The message goes out under the owner's module name, which is read from its attribute and
    // turned into text through `str()`.
    log(py::str(obj.attr(Velkor::ModName)).cast<std::string>(), lv, text);
}

void top_log(LogLevel lv, const std::string& text) { g_host->own(lv, text); }

int64_t code(Code name) { return g_host->code(name.text); }

flashpolicy::FlagField field(const py::handle& args, Name name) {
    flashpolicy::FlagField f;
    // If `args` lacks the field, every flag stays false. If the value is present but is neither 0
    // nor 1, for example 2, only `present` is set.
    if (!flashbind::has(args, name)) return f;
    py::object v = args.attr(name);
    f.present = true;
    f.zero = v.equal(py::int_(0));
    f.one = v.equal(py::int_(1));
    return f;
}

bool extern_reset_configured(const py::handle& args) {
    // The field counts as configured only if it exists and its value is not equal to the empty
    // Python string.
    return flashbind::has(args, Args::externreset) && !py::object(args.attr(Args::externreset)).equal(py::str(""));
}

void sleep(double seconds) { flashbind::sleep_s(seconds); }

py::object new_record() { return py::module_::import("types").attr("SimpleNamespace")(); }

py::object deep_copy(const py::handle& record) { return py::module_::import("copy").attr("deepcopy")(record); }

py::object argument_parser(const char* prog, const std::string& description) {
    return py::module_::import("argparse").attr("ArgumentParser")(py::arg("prog") = prog,
                                                                  py::arg("description") = description);
}

py::object present_ports() { return py::module_::import("serial.tools.list_ports").attr("comports")(); }

py::object port_class() { return py::module_::import("serial").attr("Serial"); }

py::object new_port(const py::handle& baud, const py::handle& timeout) {
    // Passing `port=None` gives a pyserial port that is configured (8 data bits, no parity, 1 stop
    // bit) but not yet opened.
    return port_class()(py::arg("port") = py::none(), py::arg("baudrate") = baud, py::arg("bytesize") = 8,
                        py::arg("parity") = "N", py::arg("stopbits") = 1, py::arg("timeout") = timeout);
}

bool is_serial_exception(py::error_already_set& e) {
    return e.matches(py::module_::import("serial").attr("SerialException"));
}

void report_port_failure(const py::handle& owner, const py::handle& args, const char* what,
                         const py::object* serial_error) {
    // The port name is logged at debug level before the critical line. When `serial_error` is
    // given, its text follows the fixed message after ": ".
    say(owner, LogLevel::Debug, pyfmt("args.ser.port :%s", args.attr(Args::ser).attr(Serial::port)));
    const std::string text = std::string("\n ") + what + "A fatal error occurred";
    say(owner, LogLevel::Critical, serial_error ? pyfmt((text + ": %s").c_str(), *serial_error) : text);
}

py::object thread_ident() { return py::module_::import("threading").attr("get_ident")(); }

}  // namespace velkor
