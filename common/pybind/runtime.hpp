// How a module meets the interpreter at run time: threads at interpreter
// shutdown, C++ work without the GIL, host interrupts on their way through a
// core, the exception translation and start-up of a module, the platform
// modules, and mutexes shared by C++ and Python.
#pragma once

#include "pybind/capi.hpp"

#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "flashcore/files.hpp"
#include "flashcore/host.hpp"
#include "flashcore/mutex.hpp"

namespace flashbind {

namespace py = pybind11;

// ---- threads at interpreter shutdown ----

// A host's thread may be inside our C++ when the interpreter shuts down; the
// interpreter ends it the next time it would take the GIL back. Every call
// into the interpreter passes a gate of capi.hpp, where such a thread parks
// for good before a frame of ours is unwound, and a reference is given back
// only while the thread holds the GIL. What a module writes itself:
// FLASHBIND_PASS_THREAD_EXIT right before every `catch (...)` (the forced
// unwind that ends a thread, with GNU's C++ library, must go on), and no
// call into Python from a destructor on a thread that may not
// (may_call_python).
#if defined(__GLIBCXX__)
#define FLASHBIND_PASS_THREAD_EXIT \
    catch (abi::__forced_unwind&) { throw; }
#else
#define FLASHBIND_PASS_THREAD_EXIT
#endif

// Whether the interpreter is shutting down.
inline bool finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// Whether this thread may call into the interpreter now: false on a thread
// being ended at shutdown (it holds no GIL and never will again).
inline bool may_call_python() { return PyGILState_Check() != 0; }

// ---- results of the C API ----

// Gives `result`, a new reference from the C API (nullptr: raises).
inline py::object steal_or_raise(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// ---- C++ work without the GIL ----

// Takes the GIL back after PyEval_SaveThread gave `state`. A thread that gave
// it up before shutdown began (`shutdown_before` false) and finds the
// interpreter shutting down, now or while it waits for the GIL, parks for
// good.
inline void take_gil_back(PyThreadState* state, bool shutdown_before) {
    if (!shutdown_before && finalizing()) park_for_good();
    PyEval_RestoreThread(state);
}

// Runs `f` without holding the GIL (released only when this thread holds
// it). `f` must not touch Python objects. The GIL is taken back in plain
// code, not in a destructor, so that a thread ended at shutdown parks here.
template <typename F>
auto nogil(F&& f) -> decltype(f()) {
    if (!PyGILState_Check()) return f();
    const bool shutdown_before = finalizing();
    PyThreadState* state = PyEval_SaveThread();
    try {
        if constexpr (std::is_void_v<decltype(f())>) {
            f();
            take_gil_back(state, shutdown_before);
        } else {
            decltype(f()) result = f();
            take_gil_back(state, shutdown_before);
            return result;
        }
    } FLASHBIND_PASS_THREAD_EXIT catch (...) {
        take_gil_back(state, shutdown_before);
        throw;
    }
}

// ---- host interrupts ----

// Runs a call into the host; a KeyboardInterrupt it raises leaves as
// flashcore::Interrupted carrying it, so that it can cross a core.
template <typename F>
auto host_call(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) throw flashcore::Interrupted(std::current_exception());
        throw;
    }
}

// Runs `work`; when a host interrupt arrives (through a core as Interrupted,
// or straight from the host as KeyboardInterrupt), gives `interrupted()`
// instead.
template <typename W, typename I>
auto on_interrupt(W&& work, I&& interrupted) -> decltype(work()) {
    try {
        return work();
    } catch (const flashcore::Interrupted&) {
        return interrupted();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_KeyboardInterrupt)) throw;
        return interrupted();
    }
}

// ---- exception translation of a module ----

// Registers the translation of the cores' exceptions for the module being
// loaded only (call it in PYBIND11_MODULE): a host interrupt leaves as the
// host's own exception, unchanged; a file failure after an open becomes
// OSError(errno, text, path).
inline void register_translators() {
    py::register_local_exception_translator([](std::exception_ptr p) {
        if (!p) return;
        try {
            std::rethrow_exception(p);
        } catch (const flashcore::Interrupted& e) {
            // Set here: what a local translator throws goes no further.
            try {
                std::rethrow_exception(e.original);
            } catch (py::error_already_set& original) {
                original.restore();
            }
        } catch (const flashcore::FileError& e) {
            const std::error_condition cond = e.code.default_error_condition();
            py::object err = py::reinterpret_borrow<py::object>(PyExc_OSError)(cond.value(), cond.message(), e.path);
            PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(err.ptr())), err.ptr());
        }
    });
}

// ---- a module's start-up ----

// One step of a module's start-up: it registers names on the module.
using Step = void (*)(py::module_&);

// Loads module `m` (call it in PYBIND11_MODULE): the translation of the
// cores' exceptions, then `steps` in order.
inline void load_module(py::module_& m, std::initializer_list<Step> steps) {
    register_translators();
    for (Step step : steps) step(m);
}

// ---- platform modules ----

// The host's own platform module `name` (the constants module Sendral, the
// log manager Travim, ...) when the host has one, else this package's
// stand-in; the rule lives in velkor_standins.platform_module.
inline py::object platform_module(const char* name) {
    return py::module_::import("velkor_standins").attr("platform_module")(name);
}

// ---- mutexes shared by C++ and Python ----

// Takes `m`, waiting for it without the GIL.
inline void lock_nogil(flashcore::Mutex& m) {
    if (!m.try_lock()) nogil([&m] { m.lock(); });
}

// Holds a flashcore::Mutex for a scope, waiting for it without the GIL;
// gives it back on every way out.
class MutexGuard : public flashcore::MutexLock {
public:
    explicit MutexGuard(flashcore::Mutex& m)
        : MutexLock(m, [](const std::function<void()>& wait) { nogil(wait); }) {}
};

// Makes flashcore::Mutex a class `name` of module `m` with the calls of the
// interpreter's own locks: acquire(blocking=True, timeout=-1) -> bool,
// release(), locked() and use in a with statement. Every wait runs without
// the GIL and keeps the mutex alive meanwhile (a thread parked at shutdown
// may hold it for good while the interpreter drops its objects). Held
// through std::shared_ptr, so C++ can keep the very mutex a module attribute
// holds: `m.attr("tGlobalLock") = std::make_shared<Mutex>()` and later
// `attr.cast<std::shared_ptr<flashcore::Mutex>>()`.
inline void bind_mutex(py::module_& m, const char* name) {
    using flashcore::Mutex;
    py::class_<Mutex, std::shared_ptr<Mutex>>(m, name, py::module_local())
        .def(py::init<>())
        .def(
            "acquire",
            [](std::shared_ptr<Mutex> mx, bool blocking, double timeout) {
                if (!blocking) {
                    if (timeout != -1) throw py::value_error("can't specify a timeout for a non-blocking call");
                    return mx->try_lock();
                }
                if (timeout < 0 && timeout != -1) throw py::value_error("timeout value must be a non-negative number");
                if (mx->try_lock()) return true;
                return nogil([&] { return mx->try_lock_for(timeout); });
            },
            py::arg("blocking") = true, py::arg("timeout") = -1.0)
        .def("release", &Mutex::unlock)
        .def("locked", &Mutex::locked)
        .def("__enter__",
             [](std::shared_ptr<Mutex> mx) {
                 lock_nogil(*mx);
                 return true;
             })
        .def("__exit__", [](Mutex& mx, const py::args&) { mx.unlock(); });
}

}  // namespace flashbind
