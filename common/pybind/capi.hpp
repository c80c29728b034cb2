// The gate between our C++ and the interpreter: the one way this project
// includes pybind11 and the interpreter's C API.
//
// A host's daemon thread may be inside our C++ when the interpreter shuts
// down. From then on the interpreter ends such a thread the next time it
// would take the GIL back: in any call that runs Python code (which lets the
// GIL go now and then), in any call that drops a reference (a finalizer is
// Python code), in any allocation that starts a garbage collection. With
// GNU's C library it ends the thread by unwinding its stack (the forced
// unwind, abi::__forced_unwind); our frames and pybind11's would then drop
// their Python objects without the GIL while the interpreter tears down.
//
// So, in every file that includes this header:
// - each function of the C API that may run Python code, drop a reference,
//   start a collection or take the GIL is a macro for a gate function of
//   the same name and signature in namespace flashbind_capi (capi.cpp). The
//   gate makes the call; a thread that the interpreter ends inside it parks
//   there for good (park_if_ended), before any frame of ours or pybind11's
//   is unwound. pybind11's own calls (attribute access, calls, casts, error
//   handling, gil_scoped_acquire) are compiled through the same gates.
// - dropping a reference (Py_DECREF, Py_XDECREF and the macros made of
//   them) goes through a gate that gives the reference back only while the
//   thread holds the GIL: on a thread that is being ended anyway, the object
//   is left to the ending process.
//
// The rest of the C API (reading a tuple's item, testing a type, making an
// int, fetching the error indicator ...) runs none of that and is called
// directly. scripts/check-python-calls reads the built modules and fails
// when a call of a gated function is made anywhere but in a gate, or when
// the modules call a function of the C API that is in neither list.
//
// Include this header (or another toolkit header, which includes it) before
// anything of pybind11 or the interpreter.
#pragma once

#if defined(PYBIND11_VERSION_MAJOR) && !defined(FLASHBIND_CAPI_IMPL)
#error "pybind11 was included before pybind/capi.hpp: include the toolkit's headers first"
#endif

// The interpreter's headers, as pybind11 includes them; pybind11 itself comes
// after the redirection below.
#if __has_include(<pybind11/conduit/wrap_include_python_h.h>)
#include <pybind11/conduit/wrap_include_python_h.h>
#else
#include <Python.h>
#include <frameobject.h>
#include <pythread.h>
#endif

#include <cstdarg>
#include <cstddef>

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

#include <chrono>
#include <thread>

namespace flashbind {

// Keeps the calling thread from ever running on. The process ends it at exit.
[[noreturn]] inline void park_for_good() {
    // Sleeps in day-long steps in an endless loop, so the thread never returns into the frames
    // above it and never touches the interpreter again; [[noreturn]] lets park_if_ended's handler
    // end without a return statement.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

// Runs `op`, one call of the interpreter's C API with no C++ object of its
// own, and gives its result; a thread that the interpreter ends inside it
// parks for good there.
template <typename Op>
auto park_if_ended(Op&& op) -> decltype(op()) {
#if defined(__GLIBCXX__)
    // Under libstdc++, a thread that the interpreter ends is unwound with abi::__forced_unwind.
    // Catching it here stops the unwind at the gate: only the interpreter's frames and those of
    // `op` have been unwound by then, which is why `op` must own no C++ object. Any other
    // exception passes through unchanged.
    try {
        // `return op();` is valid also when `op` returns void, so one template serves calls that
        // give a value and void ones such as the reference drop in release.
        return op();
    } catch (abi::__forced_unwind&) {
        // The handler never finishes, so the forced unwind is neither completed nor swallowed: the
        // gate's caller and every frame above it stay in place, with their Python objects
        // untouched, until the process exits.
        park_for_good();
    }
#else
    // Without libstdc++ there is no abi::__forced_unwind to catch, so the call is made as it is,
    // with no parking.
    return op();
#endif
}

}  // namespace flashbind

// The gated functions, as X(return type, name, parameters, arguments).
#define FLASHBIND_CAPI_GATED_COMMON(X)                                                                  \
    /* calls, attributes, items, conversions: may run Python code */                                    \
    X(PyObject*, PyObject_Call, (PyObject * c, PyObject * a, PyObject * k), (c, a, k))                  \
    X(PyObject*, PyObject_CallObject, (PyObject * c, PyObject * a), (c, a))                             \
    X(PyObject*, PyObject_GetAttr, (PyObject * o, PyObject * n), (o, n))                                \
    X(PyObject*, PyObject_GetAttrString, (PyObject * o, const char* n), (o, n))                         \
    X(int, PyObject_SetAttr, (PyObject * o, PyObject * n, PyObject * v), (o, n, v))                     \
    X(int, PyObject_SetAttrString, (PyObject * o, const char* n, PyObject* v), (o, n, v))               \
    X(int, PyObject_HasAttr, (PyObject * o, PyObject * n), (o, n))                                      \
    X(int, PyObject_HasAttrString, (PyObject * o, const char* n), (o, n))                               \
    X(PyObject*, PyObject_GetItem, (PyObject * o, PyObject * k), (o, k))                                \
    X(int, PyObject_SetItem, (PyObject * o, PyObject * k, PyObject * v), (o, k, v))                     \
    X(int, PyObject_DelItem, (PyObject * o, PyObject * k), (o, k))                                      \
    X(PyObject*, PyObject_GetIter, (PyObject * o), (o))                                                 \
    X(PyObject*, PyIter_Next, (PyObject * o), (o))                                                      \
    X(Py_ssize_t, PyObject_Size, (PyObject * o), (o))                                                   \
    X(PyObject*, PyObject_Str, (PyObject * o), (o))                                                     \
    X(PyObject*, PyObject_Repr, (PyObject * o), (o))                                                    \
    X(int, PyObject_IsTrue, (PyObject * o), (o))                                                        \
    X(int, PyObject_Not, (PyObject * o), (o))                                                           \
    X(Py_hash_t, PyObject_Hash, (PyObject * o), (o))                                                    \
    X(PyObject*, PyObject_RichCompare, (PyObject * a, PyObject * b, int op), (a, b, op))                \
    X(int, PyObject_RichCompareBool, (PyObject * a, PyObject * b, int op), (a, b, op))                  \
    X(int, PyObject_IsInstance, (PyObject * o, PyObject * c), (o, c))                                   \
    X(int, PyObject_IsSubclass, (PyObject * o, PyObject * c), (o, c))                                   \
    X(int, PyObject_GetBuffer, (PyObject * o, Py_buffer * v, int f), (o, v, f))                         \
    X(void, PyBuffer_Release, (Py_buffer * v), (v))                                                     \
    X(PyObject*, PyObject_GenericGetDict, (PyObject * o, void* c), (o, c))                              \
    X(int, PyObject_GenericSetDict, (PyObject * o, PyObject * v, void* c), (o, v, c))                   \
    X(void, PyObject_ClearWeakRefs, (PyObject * o), (o))                                                \
    X(PyObject*, PySequence_List, (PyObject * o), (o))                                                  \
    X(PyObject*, PySequence_Tuple, (PyObject * o), (o))                                                 \
    X(PyObject*, PySequence_GetItem, (PyObject * o, Py_ssize_t i), (o, i))                              \
    X(Py_ssize_t, PySequence_Size, (PyObject * o), (o))                                                 \
    X(PyObject*, PyNumber_Add, (PyObject * a, PyObject * b), (a, b))                                    \
    X(PyObject*, PyNumber_And, (PyObject * a, PyObject * b), (a, b))                                    \
    X(PyObject*, PyNumber_Or, (PyObject * a, PyObject * b), (a, b))                                     \
    X(PyObject*, PyNumber_Long, (PyObject * o), (o))                                                    \
    X(PyObject*, PyNumber_Float, (PyObject * o), (o))                                                   \
    X(PyObject*, PyNumber_Index, (PyObject * o), (o))                                                   \
    X(long, PyLong_AsLong, (PyObject * o), (o))                                                         \
    X(long long, PyLong_AsLongLong, (PyObject * o), (o))                                                \
    X(long long, PyLong_AsLongLongAndOverflow, (PyObject * o, int* v), (o, v))                          \
    X(unsigned long, PyLong_AsUnsignedLong, (PyObject * o), (o))                                        \
    X(unsigned long long, PyLong_AsUnsignedLongLong, (PyObject * o), (o))                               \
    X(Py_ssize_t, PyLong_AsSsize_t, (PyObject * o), (o))                                                \
    X(size_t, PyLong_AsSize_t, (PyObject * o), (o))                                                     \
    X(PyObject*, PyLong_FromString, (const char* s, char** e, int b), (s, e, b))                        \
    X(double, PyFloat_AsDouble, (PyObject * o), (o))                                                    \
    X(PyObject*, PyImport_ImportModule, (const char* n), (n))                                           \
    X(PyObject*, PyImport_Import, (PyObject * n), (n))                                                  \
    /* text: decoding and encoding errors make exception objects */                                     \
    X(PyObject*, PyUnicode_FromString, (const char* s), (s))                                            \
    X(PyObject*, PyUnicode_FromStringAndSize, (const char* s, Py_ssize_t n), (s, n))                    \
    X(PyObject*, PyUnicode_DecodeUTF8, (const char* s, Py_ssize_t n, const char* e), (s, n, e))         \
    X(PyObject*, PyUnicode_DecodeFSDefaultAndSize, (const char* s, Py_ssize_t n), (s, n))               \
    X(PyObject*, PyUnicode_DecodeFSDefault, (const char* s), (s))                                       \
    X(PyObject*, PyUnicode_EncodeFSDefault, (PyObject * o), (o))                                        \
    X(PyObject*, PyUnicode_AsEncodedString, (PyObject * o, const char* e, const char* r), (o, e, r))    \
    X(PyObject*, PyUnicode_AsUTF8String, (PyObject * o), (o))                                           \
    X(const char*, PyUnicode_AsUTF8AndSize, (PyObject * o, Py_ssize_t * n), (o, n))                     \
    X(const char*, PyUnicode_AsUTF8, (PyObject * o), (o))                                               \
    X(PyObject*, PyUnicode_InternFromString, (const char* s), (s))                                      \
    X(PyObject*, PyUnicode_FromFormatV, (const char* f, va_list v), (f, v))                             \
    /* objects that the garbage collector tracks: making one may start a collection */                  \
    X(PyObject*, PyTuple_New, (Py_ssize_t n), (n))                                                      \
    X(int, PyTuple_SetItem, (PyObject * t, Py_ssize_t i, PyObject * v), (t, i, v))                      \
    X(PyObject*, PyList_New, (Py_ssize_t n), (n))                                                       \
    X(int, PyList_SetItem, (PyObject * l, Py_ssize_t i, PyObject * v), (l, i, v))                       \
    X(PyObject*, PyList_AsTuple, (PyObject * l), (l))                                                   \
    X(PyObject*, PyDict_New, (), ())                                                                    \
    X(int, PyDict_SetItem, (PyObject * d, PyObject * k, PyObject * v), (d, k, v))                       \
    X(int, PyDict_SetItemString, (PyObject * d, const char* k, PyObject* v), (d, k, v))                 \
    X(int, PyDict_DelItem, (PyObject * d, PyObject * k), (d, k))                                        \
    X(int, PyDict_DelItemString, (PyObject * d, const char* k), (d, k))                                 \
    X(PyObject*, PyDict_GetItemWithError, (PyObject * d, PyObject * k), (d, k))                         \
    X(PyObject*, PyDict_GetItemString, (PyObject * d, const char* k), (d, k))                           \
    X(PyObject*, PyDict_SetDefault, (PyObject * d, PyObject * k, PyObject * v), (d, k, v))              \
    X(int, PyDict_Contains, (PyObject * d, PyObject * k), (d, k))                                       \
    X(PyObject*, PyDict_Copy, (PyObject * d), (d))                                                      \
    X(PyObject*, PyDict_Keys, (PyObject * d), (d))                                                      \
    X(PyObject*, PyDict_Items, (PyObject * d), (d))                                                     \
    X(PyObject*, PyDict_Values, (PyObject * d), (d))                                                    \
    X(PyObject*, PySet_New, (PyObject * i), (i))                                                        \
    X(int, PySet_Add, (PyObject * s, PyObject * k), (s, k))                                             \
    X(int, PySet_Discard, (PyObject * s, PyObject * k), (s, k))                                         \
    X(int, PySet_Contains, (PyObject * s, PyObject * k), (s, k))                                        \
    X(PyObject*, PyWeakref_NewRef, (PyObject * o, PyObject * c), (o, c))                                \
    X(PyObject*, PyInstanceMethod_New, (PyObject * f), (f))                                             \
    X(PyObject*, PyStaticMethod_New, (PyObject * f), (f))                                               \
    X(PyObject*, PyMethod_New, (PyObject * f, PyObject * s), (f, s))                                    \
    X(PyObject*, PyModule_NewObject, (PyObject * n), (n))                                               \
    X(PyObject*, PyCapsule_New, (void* p, const char* n, PyCapsule_Destructor d), (p, n, d))            \
    X(int, PyModule_AddObject, (PyObject * m, const char* n, PyObject* o), (m, n, o))                   \
    X(PyObject*, PyType_FromSpec, (PyType_Spec * s), (s))                                               \
    X(PyObject*, PyType_FromSpecWithBases, (PyType_Spec * s, PyObject * b), (s, b))                     \
    X(int, PyType_Ready, (PyTypeObject * t), (t))                                                       \
    X(PyObject*, PyType_GenericAlloc, (PyTypeObject * t, Py_ssize_t n), (t, n))                         \
    X(PyObject*, PyBytes_FromFormatV, (const char* f, va_list v), (f, v))                               \
    /* the error indicator: setting or clearing it drops the old one */                                 \
    X(void, PyErr_Restore, (PyObject * t, PyObject * v, PyObject * b), (t, v, b))                       \
    X(void, PyErr_Clear, (), ())                                                                        \
    X(void, PyErr_SetObject, (PyObject * t, PyObject * v), (t, v))                                      \
    X(void, PyErr_SetString, (PyObject * t, const char* s), (t, s))                                     \
    X(void, PyErr_SetNone, (PyObject * t), (t))                                                         \
    X(PyObject*, PyErr_NoMemory, (), ())                                                                \
    X(PyObject*, PyErr_FormatV, (PyObject * t, const char* f, va_list v), (t, f, v))                    \
    X(void, PyErr_NormalizeException, (PyObject * *t, PyObject * *v, PyObject * *b), (t, v, b))         \
    X(void, PyErr_WriteUnraisable, (PyObject * o), (o))                                                 \
    X(void, PyErr_Print, (), ())                                                                        \
    X(void, PyErr_PrintEx, (int s), (s))                                                                \
    X(int, PyErr_CheckSignals, (), ())                                                                  \
    X(void, PyException_SetCause, (PyObject * e, PyObject * c), (e, c))                                 \
    X(void, PyException_SetContext, (PyObject * e, PyObject * c), (e, c))                               \
    X(int, PyException_SetTraceback, (PyObject * e, PyObject * t), (e, t))                              \
    X(int, PyTraceBack_Here, (PyFrameObject * f), (f))                                                  \
    /* the GIL and thread states: taking the GIL back is where a thread is ended */                     \
    X(void, PyEval_RestoreThread, (PyThreadState * t), (t))                                             \
    X(void, PyEval_AcquireThread, (PyThreadState * t), (t))                                             \
    X(PyGILState_STATE, PyGILState_Ensure, (), ())                                                      \
    X(void, PyGILState_Release, (PyGILState_STATE s), (s))                                              \
    X(void, PyThreadState_Clear, (PyThreadState * t), (t))                                              \
    X(void, PyThreadState_DeleteCurrent, (), ())                                                        \
    X(PyObject*, PyEval_GetBuiltins, (), ())                                                            \
    X(Py_ssize_t, PyGC_Collect, (), ())

// Functions some of the interpreters this project builds for have.
#if PY_VERSION_HEX >= 0x03090000
#define FLASHBIND_CAPI_GATED_39(X)                                                                    \
    X(PyObject*, PyObject_Vectorcall, (PyObject * c, PyObject* const* a, size_t n, PyObject* k),      \
      (c, a, n, k))                                                                                   \
    X(PyObject*, PyObject_CallNoArgs, (PyObject * c), (c))                                            \
    X(PyObject*, PyObject_CallOneArg, (PyObject * c, PyObject * a), (c, a))                           \
    X(PyObject*, PyCMethod_New, (PyMethodDef * m, PyObject * s, PyObject * n, PyTypeObject * c),      \
      (m, s, n, c))                                                                                   \
    X(PyFrameObject*, PyFrame_GetBack, (PyFrameObject * f), (f))                                      \
    X(PyCodeObject*, PyFrame_GetCode, (PyFrameObject * f), (f))
#else
// Before 3.9 the vectorcall entry point has its provisional underscored name and PyCMethod_New
// does not exist, so PyCFunction_NewEx, which also makes function objects, is gated in its place.
#define FLASHBIND_CAPI_GATED_39(X)                                                                    \
    X(PyObject*, _PyObject_Vectorcall, (PyObject * c, PyObject* const* a, size_t n, PyObject* k),     \
      (c, a, n, k))                                                                                   \
    X(PyObject*, PyCFunction_NewEx, (PyMethodDef * m, PyObject * s, PyObject * n), (m, s, n))
#endif

#if PY_VERSION_HEX >= 0x030C0000
// From 3.12 the error indicator can also be taken and set as one exception object; setting it
// drops the old one, as the other calls that set the error indicator do.
#define FLASHBIND_CAPI_GATED_312(X)                                                                   \
    X(PyObject*, PyErr_GetRaisedException, (), ())                                                    \
    X(void, PyErr_SetRaisedException, (PyObject * e), (e))
#else
// Expands to nothing on older interpreters, so FLASHBIND_CAPI_GATED below stays one well-formed
// list whatever the version.
#define FLASHBIND_CAPI_GATED_312(X)
#endif

#if PY_VERSION_HEX >= 0x030D0000
// From 3.13: the dict lookups that give a new reference, the builtins of the current frame, and
// clearing an object's managed dict, which drops every value it holds.
#define FLASHBIND_CAPI_GATED_313(X)                                                                   \
    X(int, PyDict_GetItemStringRef, (PyObject * d, const char* k, PyObject** r), (d, k, r))           \
    X(int, PyDict_GetItemRef, (PyObject * d, PyObject * k, PyObject * *r), (d, k, r))                 \
    X(PyObject*, PyEval_GetFrameBuiltins, (), ())                                                     \
    X(void, PyObject_ClearManagedDict, (PyObject * o), (o))
#else
#define FLASHBIND_CAPI_GATED_313(X)
#endif

// The whole list of gated functions for the interpreter being built for. capi.cpp includes this
// same header, so the declarations here and the definitions there come from one expansion and
// cannot differ; a function added to a sublist gets both at once, but its redirection macro
// further down has to be added by hand.
#define FLASHBIND_CAPI_GATED(X)                                                        \
    FLASHBIND_CAPI_GATED_COMMON(X) FLASHBIND_CAPI_GATED_39(X) FLASHBIND_CAPI_GATED_312(X) \
    FLASHBIND_CAPI_GATED_313(X)

namespace flashbind_capi {

// Each gate is declared with the interpreter function's own return type and parameters, so a
// redirected call compiles exactly as the direct one would, with the same argument conversions.
#define FLASHBIND_CAPI_DECLARE(ret, name, params, args) ret name params;
// Expanded before any redirection macro exists, so the names declared here are not themselves
// replaced; in capi.cpp (FLASHBIND_CAPI_IMPL) the redirection is never defined, which lets
// `::name` there reach the interpreter's own function.
FLASHBIND_CAPI_GATED(FLASHBIND_CAPI_DECLARE)
#undef FLASHBIND_CAPI_DECLARE

// The variadic ones, made from their va_list forms.
PyObject* PyErr_Format(PyObject* type, const char* format, ...);
// C gives no way to pass `...` on to another variadic function, so these gates take the variadic
// arguments themselves and hand a va_list to the V form inside park_if_ended.
PyObject* PyUnicode_FromFormat(const char* format, ...);
PyObject* PyBytes_FromFormat(const char* format, ...);
// Takes PyObject pointers ended by a null pointer, which must be present: the gate counts up to
// it, builds a tuple holding new references to each argument and calls PyObject_Call, so the
// caller's own references stay as they were.
PyObject* PyObject_CallFunctionObjArgs(PyObject* callable, ...);

// A reference given back, only while this thread holds the GIL.
void release(PyObject* op);

}  // namespace flashbind_capi

#if !defined(FLASHBIND_CAPI_IMPL)

// ---- the redirection: one macro per gated function ----
#define PyObject_Call(...) flashbind_capi::PyObject_Call(__VA_ARGS__)
// Function-like macros: a name is replaced only where `(` follows it, so a use without
// parentheses, such as taking its address, still names the interpreter's own function.
// `__VA_ARGS__` forwards whatever argument list the call had.
#define PyObject_CallObject(...) flashbind_capi::PyObject_CallObject(__VA_ARGS__)
// Attribute access can run Python code through descriptors, properties and __getattr__, so every
// attribute read, write and test made through pybind11 goes through these gates.
#define PyObject_GetAttr(...) flashbind_capi::PyObject_GetAttr(__VA_ARGS__)
#define PyObject_GetAttrString(...) flashbind_capi::PyObject_GetAttrString(__VA_ARGS__)
#define PyObject_SetAttr(...) flashbind_capi::PyObject_SetAttr(__VA_ARGS__)
#define PyObject_SetAttrString(...) flashbind_capi::PyObject_SetAttrString(__VA_ARGS__)
#define PyObject_HasAttr(...) flashbind_capi::PyObject_HasAttr(__VA_ARGS__)
#define PyObject_HasAttrString(...) flashbind_capi::PyObject_HasAttrString(__VA_ARGS__)
#define PyObject_GetItem(...) flashbind_capi::PyObject_GetItem(__VA_ARGS__)
#define PyObject_SetItem(...) flashbind_capi::PyObject_SetItem(__VA_ARGS__)
#define PyObject_DelItem(...) flashbind_capi::PyObject_DelItem(__VA_ARGS__)
#define PyObject_GetIter(...) flashbind_capi::PyObject_GetIter(__VA_ARGS__)
// Iteration runs the iterator's __next__; a null result with no error set still means the iterator
// is exhausted, since the gate gives the result back as it came.
#define PyIter_Next(...) flashbind_capi::PyIter_Next(__VA_ARGS__)
#undef PyObject_Length
#define PyObject_Size(...) flashbind_capi::PyObject_Size(__VA_ARGS__)
// After expansion, the result is rescanned and PyObject_Size is replaced in turn by the gate macro
// above, so both spellings reach the same gate.
#define PyObject_Length(...) PyObject_Size(__VA_ARGS__)
#define PyObject_Str(...) flashbind_capi::PyObject_Str(__VA_ARGS__)
#define PyObject_Repr(...) flashbind_capi::PyObject_Repr(__VA_ARGS__)
// Truth testing calls __bool__ or __len__, and hashing and rich comparison call __hash__ and the
// comparison methods, any of which may be Python code.
#define PyObject_IsTrue(...) flashbind_capi::PyObject_IsTrue(__VA_ARGS__)
#define PyObject_Not(...) flashbind_capi::PyObject_Not(__VA_ARGS__)
#define PyObject_Hash(...) flashbind_capi::PyObject_Hash(__VA_ARGS__)
#define PyObject_RichCompare(...) flashbind_capi::PyObject_RichCompare(__VA_ARGS__)
#define PyObject_RichCompareBool(...) flashbind_capi::PyObject_RichCompareBool(__VA_ARGS__)
#define PyObject_IsInstance(...) flashbind_capi::PyObject_IsInstance(__VA_ARGS__)
#define PyObject_IsSubclass(...) flashbind_capi::PyObject_IsSubclass(__VA_ARGS__)
#define PyObject_GetBuffer(...) flashbind_capi::PyObject_GetBuffer(__VA_ARGS__)
// Releasing a buffer drops the view's reference to its exporter, which may be the last one.
#define PyBuffer_Release(...) flashbind_capi::PyBuffer_Release(__VA_ARGS__)
#define PyObject_GenericGetDict(...) flashbind_capi::PyObject_GenericGetDict(__VA_ARGS__)
#define PyObject_GenericSetDict(...) flashbind_capi::PyObject_GenericSetDict(__VA_ARGS__)
// Clearing weak references calls their callbacks, which are Python code.
#define PyObject_ClearWeakRefs(...) flashbind_capi::PyObject_ClearWeakRefs(__VA_ARGS__)
#define PySequence_List(...) flashbind_capi::PySequence_List(__VA_ARGS__)
#define PySequence_Tuple(...) flashbind_capi::PySequence_Tuple(__VA_ARGS__)
#define PySequence_GetItem(...) flashbind_capi::PySequence_GetItem(__VA_ARGS__)
#undef PySequence_Length
#define PySequence_Size(...) flashbind_capi::PySequence_Size(__VA_ARGS__)
#define PySequence_Length(...) PySequence_Size(__VA_ARGS__)
#define PyNumber_Add(...) flashbind_capi::PyNumber_Add(__VA_ARGS__)
#define PyNumber_And(...) flashbind_capi::PyNumber_And(__VA_ARGS__)
#define PyNumber_Or(...) flashbind_capi::PyNumber_Or(__VA_ARGS__)
#define PyNumber_Long(...) flashbind_capi::PyNumber_Long(__VA_ARGS__)
#define PyNumber_Float(...) flashbind_capi::PyNumber_Float(__VA_ARGS__)
#define PyNumber_Index(...) flashbind_capi::PyNumber_Index(__VA_ARGS__)
// For an object that is not an int, converting it to a C integer calls the object's own conversion
// method, so every one of these conversions is gated.
#define PyLong_AsLong(...) flashbind_capi::PyLong_AsLong(__VA_ARGS__)
#define PyLong_AsLongLong(...) flashbind_capi::PyLong_AsLongLong(__VA_ARGS__)
#define PyLong_AsLongLongAndOverflow(...) flashbind_capi::PyLong_AsLongLongAndOverflow(__VA_ARGS__)
#define PyLong_AsUnsignedLong(...) flashbind_capi::PyLong_AsUnsignedLong(__VA_ARGS__)
#define PyLong_AsUnsignedLongLong(...) flashbind_capi::PyLong_AsUnsignedLongLong(__VA_ARGS__)
#define PyLong_AsSsize_t(...) flashbind_capi::PyLong_AsSsize_t(__VA_ARGS__)
#define PyLong_AsSize_t(...) flashbind_capi::PyLong_AsSize_t(__VA_ARGS__)
#define PyLong_FromString(...) flashbind_capi::PyLong_FromString(__VA_ARGS__)
#define PyFloat_AsDouble(...) flashbind_capi::PyFloat_AsDouble(__VA_ARGS__)
// Importing a module for the first time runs its top-level code.
#define PyImport_ImportModule(...) flashbind_capi::PyImport_ImportModule(__VA_ARGS__)
#define PyImport_Import(...) flashbind_capi::PyImport_Import(__VA_ARGS__)
#define PyUnicode_FromString(...) flashbind_capi::PyUnicode_FromString(__VA_ARGS__)
#define PyUnicode_FromStringAndSize(...) flashbind_capi::PyUnicode_FromStringAndSize(__VA_ARGS__)
#define PyUnicode_DecodeUTF8(...) flashbind_capi::PyUnicode_DecodeUTF8(__VA_ARGS__)
#define PyUnicode_DecodeFSDefaultAndSize(...) flashbind_capi::PyUnicode_DecodeFSDefaultAndSize(__VA_ARGS__)
#define PyUnicode_DecodeFSDefault(...) flashbind_capi::PyUnicode_DecodeFSDefault(__VA_ARGS__)
#define PyUnicode_EncodeFSDefault(...) flashbind_capi::PyUnicode_EncodeFSDefault(__VA_ARGS__)
#define PyUnicode_AsEncodedString(...) flashbind_capi::PyUnicode_AsEncodedString(__VA_ARGS__)
#define PyUnicode_AsUTF8String(...) flashbind_capi::PyUnicode_AsUTF8String(__VA_ARGS__)
#define PyUnicode_AsUTF8AndSize(...) flashbind_capi::PyUnicode_AsUTF8AndSize(__VA_ARGS__)
// The pointer returned by PyUnicode_AsUTF8 and PyUnicode_AsUTF8AndSize belongs to the string
// object and lasts only as long as it does; the gate returns it as given.
#define PyUnicode_AsUTF8(...) flashbind_capi::PyUnicode_AsUTF8(__VA_ARGS__)
#define PyUnicode_InternFromString(...) flashbind_capi::PyUnicode_InternFromString(__VA_ARGS__)
// Both forms are redirected: the V form goes straight to its gate, the variadic one to the
// variadic gate declared above, which is built on the V form.
#define PyUnicode_FromFormatV(...) flashbind_capi::PyUnicode_FromFormatV(__VA_ARGS__)
#define PyUnicode_FromFormat(...) flashbind_capi::PyUnicode_FromFormat(__VA_ARGS__)
// Making a tracked container can start a collection, which runs finalizers; PyTuple_SetItem and
// PyList_SetItem also take over the new item's reference and drop the item they replace.
#define PyTuple_New(...) flashbind_capi::PyTuple_New(__VA_ARGS__)
#define PyTuple_SetItem(...) flashbind_capi::PyTuple_SetItem(__VA_ARGS__)
#define PyList_New(...) flashbind_capi::PyList_New(__VA_ARGS__)
#define PyList_SetItem(...) flashbind_capi::PyList_SetItem(__VA_ARGS__)
#define PyList_AsTuple(...) flashbind_capi::PyList_AsTuple(__VA_ARGS__)
#define PyDict_New(...) flashbind_capi::PyDict_New(__VA_ARGS__)
// Dict operations hash and compare keys, which may call __hash__ and __eq__ written in Python,
// besides allocating.
#define PyDict_SetItem(...) flashbind_capi::PyDict_SetItem(__VA_ARGS__)
#define PyDict_SetItemString(...) flashbind_capi::PyDict_SetItemString(__VA_ARGS__)
#define PyDict_DelItem(...) flashbind_capi::PyDict_DelItem(__VA_ARGS__)
#define PyDict_DelItemString(...) flashbind_capi::PyDict_DelItemString(__VA_ARGS__)
// Gives a borrowed reference, or null with or without an error set; the gate passes each outcome
// through unchanged.
#define PyDict_GetItemWithError(...) flashbind_capi::PyDict_GetItemWithError(__VA_ARGS__)
#define PyDict_GetItemString(...) flashbind_capi::PyDict_GetItemString(__VA_ARGS__)
#define PyDict_SetDefault(...) flashbind_capi::PyDict_SetDefault(__VA_ARGS__)
#define PyDict_Contains(...) flashbind_capi::PyDict_Contains(__VA_ARGS__)
#define PyDict_Copy(...) flashbind_capi::PyDict_Copy(__VA_ARGS__)
#define PyDict_Keys(...) flashbind_capi::PyDict_Keys(__VA_ARGS__)
#define PyDict_Items(...) flashbind_capi::PyDict_Items(__VA_ARGS__)
#define PyDict_Values(...) flashbind_capi::PyDict_Values(__VA_ARGS__)
#define PySet_New(...) flashbind_capi::PySet_New(__VA_ARGS__)
#define PySet_Add(...) flashbind_capi::PySet_Add(__VA_ARGS__)
#define PySet_Discard(...) flashbind_capi::PySet_Discard(__VA_ARGS__)
#define PySet_Contains(...) flashbind_capi::PySet_Contains(__VA_ARGS__)
#define PyWeakref_NewRef(...) flashbind_capi::PyWeakref_NewRef(__VA_ARGS__)
#define PyInstanceMethod_New(...) flashbind_capi::PyInstanceMethod_New(__VA_ARGS__)
#define PyStaticMethod_New(...) flashbind_capi::PyStaticMethod_New(__VA_ARGS__)
#define PyMethod_New(...) flashbind_capi::PyMethod_New(__VA_ARGS__)
#define PyModule_NewObject(...) flashbind_capi::PyModule_NewObject(__VA_ARGS__)
#define PyCapsule_New(...) flashbind_capi::PyCapsule_New(__VA_ARGS__)
// PyModule_AddObject takes over the object's reference only when it succeeds; on failure the
// caller still owns it, and the gate keeps that rule as it is.
#define PyModule_AddObject(...) flashbind_capi::PyModule_AddObject(__VA_ARGS__)
#define PyType_FromSpec(...) flashbind_capi::PyType_FromSpec(__VA_ARGS__)
#define PyType_FromSpecWithBases(...) flashbind_capi::PyType_FromSpecWithBases(__VA_ARGS__)
// Readying a type fills its slots and its dict, allocating tracked objects as it goes.
#define PyType_Ready(...) flashbind_capi::PyType_Ready(__VA_ARGS__)
#define PyType_GenericAlloc(...) flashbind_capi::PyType_GenericAlloc(__VA_ARGS__)
#define PyBytes_FromFormatV(...) flashbind_capi::PyBytes_FromFormatV(__VA_ARGS__)
#define PyBytes_FromFormat(...) flashbind_capi::PyBytes_FromFormat(__VA_ARGS__)
// Each of these replaces the error indicator and drops what it held, and dropping an exception may
// run its finalizer or free a traceback that keeps frames alive.
#define PyErr_Restore(...) flashbind_capi::PyErr_Restore(__VA_ARGS__)
#define PyErr_Clear(...) flashbind_capi::PyErr_Clear(__VA_ARGS__)
#define PyErr_SetObject(...) flashbind_capi::PyErr_SetObject(__VA_ARGS__)
#define PyErr_SetString(...) flashbind_capi::PyErr_SetString(__VA_ARGS__)
#define PyErr_SetNone(...) flashbind_capi::PyErr_SetNone(__VA_ARGS__)
// PyErr_NoMemory always returns null, which lets `return PyErr_NoMemory();` set the error and give
// the failure value in one step.
#define PyErr_NoMemory(...) flashbind_capi::PyErr_NoMemory(__VA_ARGS__)
#define PyErr_FormatV(...) flashbind_capi::PyErr_FormatV(__VA_ARGS__)
// Goes to the variadic gate, which hands a va_list to PyErr_FormatV under park_if_ended.
#define PyErr_Format(...) flashbind_capi::PyErr_Format(__VA_ARGS__)
#define PyErr_NormalizeException(...) flashbind_capi::PyErr_NormalizeException(__VA_ARGS__)
// Printing an error calls sys.excepthook and writing an unraisable one calls sys.unraisablehook,
// both of which may be Python code.
#define PyErr_WriteUnraisable(...) flashbind_capi::PyErr_WriteUnraisable(__VA_ARGS__)
#define PyErr_Print(...) flashbind_capi::PyErr_Print(__VA_ARGS__)
#define PyErr_PrintEx(...) flashbind_capi::PyErr_PrintEx(__VA_ARGS__)
// Runs the Python-level signal handlers, such as the default one for SIGINT that raises
// KeyboardInterrupt.
#define PyErr_CheckSignals(...) flashbind_capi::PyErr_CheckSignals(__VA_ARGS__)
#define PyException_SetCause(...) flashbind_capi::PyException_SetCause(__VA_ARGS__)
#define PyException_SetContext(...) flashbind_capi::PyException_SetContext(__VA_ARGS__)
#define PyException_SetTraceback(...) flashbind_capi::PyException_SetTraceback(__VA_ARGS__)
#define PyTraceBack_Here(...) flashbind_capi::PyTraceBack_Here(__VA_ARGS__)
// Taking the GIL back, as pybind11's gil_scoped_release does with PyEval_RestoreThread when it
// ends, is the step at which the interpreter ends a daemon thread returning from blocking work
// after shutdown; the gate parks that thread before any frame unwinds.
#define PyEval_RestoreThread(...) flashbind_capi::PyEval_RestoreThread(__VA_ARGS__)
#define PyEval_AcquireThread(...) flashbind_capi::PyEval_AcquireThread(__VA_ARGS__)
#define PyGILState_Ensure(...) flashbind_capi::PyGILState_Ensure(__VA_ARGS__)
// When its count reaches zero, releasing clears and deletes the thread state that the matching
// Ensure made, dropping the references it keeps.
#define PyGILState_Release(...) flashbind_capi::PyGILState_Release(__VA_ARGS__)
// Clearing or deleting a thread state drops the references it keeps, such as its dict and any
// pending exception.
#define PyThreadState_Clear(...) flashbind_capi::PyThreadState_Clear(__VA_ARGS__)
#define PyThreadState_DeleteCurrent(...) flashbind_capi::PyThreadState_DeleteCurrent(__VA_ARGS__)
#define PyEval_GetBuiltins(...) flashbind_capi::PyEval_GetBuiltins(__VA_ARGS__)
// A full collection runs finalizers and weak-reference callbacks.
#define PyGC_Collect(...) flashbind_capi::PyGC_Collect(__VA_ARGS__)
#define PyObject_CallFunctionObjArgs(...) flashbind_capi::PyObject_CallFunctionObjArgs(__VA_ARGS__)
#if PY_VERSION_HEX >= 0x03090000
// These redirections sit under the same version tests as the sublists above; a macro naming a gate
// that was never declared would break every call that uses it.
#define PyObject_Vectorcall(...) flashbind_capi::PyObject_Vectorcall(__VA_ARGS__)
#define PyObject_CallNoArgs(...) flashbind_capi::PyObject_CallNoArgs(__VA_ARGS__)
#define PyObject_CallOneArg(...) flashbind_capi::PyObject_CallOneArg(__VA_ARGS__)
#define PyCMethod_New(...) flashbind_capi::PyCMethod_New(__VA_ARGS__)
#define PyFrame_GetBack(...) flashbind_capi::PyFrame_GetBack(__VA_ARGS__)
#define PyFrame_GetCode(...) flashbind_capi::PyFrame_GetCode(__VA_ARGS__)
#else
// The older spellings, matching the other branch of FLASHBIND_CAPI_GATED_39.
#define _PyObject_Vectorcall(...) flashbind_capi::_PyObject_Vectorcall(__VA_ARGS__)
#define PyCFunction_NewEx(...) flashbind_capi::PyCFunction_NewEx(__VA_ARGS__)
#endif
#if PY_VERSION_HEX >= 0x030C0000
#define PyErr_GetRaisedException(...) flashbind_capi::PyErr_GetRaisedException(__VA_ARGS__)
#define PyErr_SetRaisedException(...) flashbind_capi::PyErr_SetRaisedException(__VA_ARGS__)
#endif
#if PY_VERSION_HEX >= 0x030D0000
// Both return 1, 0 or -1 and give a new reference through the out parameter; dropping that
// reference later goes through the release gate.
#define PyDict_GetItemStringRef(...) flashbind_capi::PyDict_GetItemStringRef(__VA_ARGS__)
#define PyDict_GetItemRef(...) flashbind_capi::PyDict_GetItemRef(__VA_ARGS__)
#define PyEval_GetFrameBuiltins(...) flashbind_capi::PyEval_GetFrameBuiltins(__VA_ARGS__)
// Clearing a managed dict drops every value it held, and any of those drops may run a finalizer.
#define PyObject_ClearManagedDict(...) flashbind_capi::PyObject_ClearManagedDict(__VA_ARGS__)
#endif

// Dropping a reference, in every form the interpreter's headers give it.
#undef Py_DECREF
#undef Py_XDECREF
#undef Py_DecRef
// _PyObject_CAST turns any object pointer into PyObject*, as the interpreter's own macro does, so
// Py_DECREF still accepts pointers to derived object structs. capi.cpp skips this redefinition, so
// the Py_DECREF inside release is the interpreter's own.
#define Py_DECREF(op) flashbind_capi::release(_PyObject_CAST(op))
// Py_XDECREF maps to the same gate because release returns at once on null.
#define Py_XDECREF(op) flashbind_capi::release(_PyObject_CAST(op))
// Py_DecRef is a function that already takes PyObject*, so no cast is needed; redirecting it puts
// this spelling through the same gate as the macros.
#define Py_DecRef(op) flashbind_capi::release(op)

#include <pybind11/pybind11.h>

#endif  // !FLASHBIND_CAPI_IMPL
