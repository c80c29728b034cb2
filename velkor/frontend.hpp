// What the production line and the command front end share among their
// files (line, production line, status reads, command entry, command line).
#pragma once

#include <memory>

#include "velkor/core/plpolicy.hpp"
#include "velkor/velkor.hpp"

namespace velkor {

// The mutex (a Velkor.Mutex) held in the attribute `name` of `obj`.
std::shared_ptr<flashcore::Mutex> mutex_attr(const py::handle& obj, names::Name name);

// Holds the mutex of an attribute for a scope: waits for it without the
// GIL and gives it back on every way out. The mutex lives as long as the
// scope, even when the attribute is dropped meanwhile (at shutdown).
class HeldLock {
public:
    HeldLock(const py::handle& obj, names::Name name) : mutex_(mutex_attr(obj, name)), guard_(*mutex_) {}

private:
    std::shared_ptr<flashcore::Mutex> mutex_;
    flashbind::MutexGuard guard_;
};

// The truth of a host value, as the interpreter's `if` tests it.
inline bool truthy(const py::handle& obj) {
    const int r = PyObject_IsTrue(obj.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// The production line (Velkor.tProductLine, looked up at call time).
py::object product_line();

// Keeps a configuration reload (the new master record and the image table
// built from it) apart from the start of the commands that copy the record
// and then use the table, so that none of them meets a new record with the
// old table or the other way round. Taken before any other lock.
flashcore::Mutex& reload_gate();

// A configuration reload into `args` (LoadParaToArgs) and, when it returned
// 0, the image table built from it, both behind the reload gate. Gives the
// load's result.
py::object reload_and_build_table(const py::object& args);

}  // namespace velkor
