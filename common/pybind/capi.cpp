// The gate functions of capi.hpp. Each makes its one call of the
// interpreter's C API inside park_if_ended: a thread that the interpreter
// ends inside the call parks there. They are kept out of line and in a
// section of their own, so that scripts/check-python-calls can tell, in the
// built modules, a call made through a gate from one made around it.
#define FLASHBIND_CAPI_IMPL
#include "pybind/capi.hpp"

#if defined(__GNUC__) && !defined(__clang__) && defined(__ELF__)
#define FLASHBIND_GATE __attribute__((noipa, section("flashbind_capi")))
#elif (defined(__GNUC__) || defined(__clang__)) && defined(__ELF__)
#define FLASHBIND_GATE __attribute__((noinline, section("flashbind_capi")))
#elif defined(_MSC_VER)
#define FLASHBIND_GATE __declspec(noinline)
#else
#define FLASHBIND_GATE
#endif

namespace flashbind_capi {

using flashbind::park_if_ended;

#define FLASHBIND_CAPI_DEFINE(ret, name, params, args) \
    FLASHBIND_GATE ret name params {                    \
        return park_if_ended([&] { return (::name)args; }); \
    }
FLASHBIND_CAPI_GATED(FLASHBIND_CAPI_DEFINE)
#undef FLASHBIND_CAPI_DEFINE

FLASHBIND_GATE PyObject* PyErr_Format(PyObject* type, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PyObject* r = park_if_ended([&] { return ::PyErr_FormatV(type, format, ap); });
    va_end(ap);
    return r;
}

FLASHBIND_GATE PyObject* PyUnicode_FromFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PyObject* r = park_if_ended([&] { return ::PyUnicode_FromFormatV(format, ap); });
    va_end(ap);
    return r;
}

FLASHBIND_GATE PyObject* PyBytes_FromFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    PyObject* r = park_if_ended([&] { return ::PyBytes_FromFormatV(format, ap); });
    va_end(ap);
    return r;
}

// The arguments up to the first NULL, as a tuple for PyObject_Call.
FLASHBIND_GATE PyObject* PyObject_CallFunctionObjArgs(PyObject* callable, ...) {
    va_list ap;
    va_start(ap, callable);
    Py_ssize_t n = 0;
    {
        va_list count;
        va_copy(count, ap);
        while (va_arg(count, PyObject*) != nullptr) ++n;
        va_end(count);
    }
    PyObject* r = park_if_ended([&]() -> PyObject* {
        PyObject* args = ::PyTuple_New(n);
        if (!args) return nullptr;
        for (Py_ssize_t i = 0; i < n; ++i) {
            PyObject* item = va_arg(ap, PyObject*);
            Py_INCREF(item);
            PyTuple_SET_ITEM(args, i, item);
        }
        PyObject* result = ::PyObject_Call(callable, args, nullptr);
        Py_DECREF(args);
        return result;
    });
    va_end(ap);
    return r;
}

FLASHBIND_GATE void release(PyObject* op) {
    if (!op) return;
    // Not holding the GIL here means being ended at interpreter shutdown
    // (unwound by it): the object is left to the ending process.
    if (!PyGILState_Check()) return;
    park_if_ended([op] { Py_DECREF(op); });
}

}  // namespace flashbind_capi
