// FatalError, the argument converters of the command line, the version and
// the test log.
#include <string>

#include "velkor/core/convert.hpp"
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

// The interpreter's int of a literal that velkor_core has read.
py::int_ to_int(const velkor::IntLiteral& lit) {
    // The interpreter parses the sign and digits together, so the sign is put back in front of the
    // digits and the literal's own base is passed on; a negative literal with digits "1f" and base
    // 16 becomes "-1f", which gives -31.
    const std::string text = (lit.negative ? "-" : "") + lit.digits;
    PyObject* v = PyLong_FromString(text.c_str(), nullptr, lit.base);
    // A null result leaves the interpreter's error set, and error_already_set raises that error.
    if (v == nullptr) throw py::error_already_set();
    // PyLong_FromString returns a new reference, so the int takes it over instead of adding one.
    return py::reinterpret_steal<py::int_>(v);
}

std::string literal_text(const py::object& x) {
    // A non-string argument gets the TypeError text the interpreter's int() gives for an explicit
    // base.
    if (!py::isinstance<py::str>(x)) throw py::type_error("int() can't convert non-string with explicit base");
    return x.cast<std::string>();
}

// The ValueError uses the interpreter's own wording; %r shows the argument's repr, quotes
// included.
py::value_error invalid_literal(int base, const py::object& x) {
    return py::value_error(velkor::pyfmt("invalid literal for int() with base %d: %r", base, x));
}

}  // namespace

void define_errors(py::module_& m) {
    py::object runtime_error = py::reinterpret_borrow<py::object>(PyExc_RuntimeError);
    py::object fatal = flashbind::plain_class(
        m, Velkor::FatalError, "A fatal condition of a command; shows its message.", py::make_tuple(runtime_error));
    // FatalError keeps no state of its own: its constructor hands the message to RuntimeError's.
    flashbind::constructor(fatal, [runtime_error](py::object self, py::object message) {
        runtime_error.attr(Python::dunder_init)(self, message);
    });
    // WithResult builds a FatalError whose message has the result text added by with_result_text,
    // and returns it without raising it.
    fatal.attr(FatalError::WithResult) = py::staticmethod(py::cpp_function(
        [fatal](const std::string& message, int64_t result) {
            return fatal(velkor::with_result_text(message, result));
        },
        py::name(FatalError::WithResult), py::arg("message"), py::arg("result")));

    m.def(Velkor::version, [](py::object /*args*/) {
        velkor::top_log(flashcore::LogLevel::Info, py::str(velkor::attr(Velkor::dunder_version)));
    }, py::arg("args"));

    // The literal is checked with base 0, the base the error text reports when it is refused.
    m.def(Velkor::arg_auto_int, [](py::object x) {
        auto lit = velkor::parse_auto_int(literal_text(x));
        if (!lit) throw invalid_literal(0, x);
        return to_int(*lit);
    }, py::arg("x"));

    m.def(Velkor::StringToInt, [](py::object strVar) {
        auto lit = velkor::parse_hex_int(literal_text(strVar));
        if (!lit) throw invalid_literal(16, strVar);
        // A hex literal that above_u32 reports is refused with a ValueError that names the
        // argument.
        if (velkor::above_u32(*lit)) throw py::value_error(velkor::pyfmt("%s large than int32", strVar));
        return to_int(*lit);
    }, py::arg("strVar"));

    m.def(Velkor::TestLog, [](const std::string& ModName, py::object lineno) {
        velkor::log(ModName, flashcore::LogLevel::Info, velkor::pyfmt(" lineno: %s ", lineno));
    }, py::arg("ModName"), py::arg("lineno"));
}
