// Plain Python classes made from C++, with C++ methods. Instances keep their
// state in their instance dictionary: they take part in garbage collection,
// copy.deepcopy and pickling work as for any plain object, fields can be
// added later, and a host sees plain attributes. Python code may derive from
// such a class, and such a class may derive from others.
#pragma once

#include "pybind/capi.hpp"

#include <utility>

namespace flashbind {

namespace py = pybind11;

// Class `name` of module `m` (also set as its attribute), deriving from
// `bases` (none: object).
inline py::object plain_class(py::module_& m, const char* name, const char* doc, py::tuple bases = py::tuple()) {
    py::dict ns;
    ns["__module__"] = m.attr("__name__");
    ns["__qualname__"] = name;
    ns["__doc__"] = doc;
    py::object cls = py::reinterpret_borrow<py::object>(reinterpret_cast<PyObject*>(&PyType_Type))(name, bases, ns);
    m.attr(name) = cls;
    return cls;
}

// Method `name` of `cls`: `f` takes the instance (py::object) first.
template <typename F>
void method(py::object& cls, const char* name, F&& f) {
    cls.attr(name) = py::cpp_function(std::forward<F>(f), py::name(name), py::is_method(cls));
}

// The constructor (__init__) of `cls`: `f` takes the instance first and
// sets its fields. A derived class's constructor calls its base's as any
// Python class does: cls_base.attr("__init__")(self, ...).
template <typename F>
void constructor(py::object& cls, F&& f) {
    // Not named "__init__": pybind11 would take it for a constructor of one
    // of its own types.
    cls.attr("__init__") = py::cpp_function(std::forward<F>(f), py::name("init_fields"), py::is_method(cls));
}

// Garbage-collection support for a bound C++ class `T` that holds a Python
// object in its member `M` (a manager holding its line, which holds the
// manager): the collector sees the reference and can free such a cycle.
// Pass the result as an extra of py::class_<T>.
template <typename T, py::object T::*M>
py::custom_type_setup holds_python_object() {
    return py::custom_type_setup([](PyHeapTypeObject* heap_type) {
        PyTypeObject* type = &heap_type->ht_type;
        type->tp_flags |= Py_TPFLAGS_HAVE_GC;
        type->tp_traverse = [](PyObject* self, visitproc visit, void* arg) -> int {
#if PY_VERSION_HEX >= 0x03090000
            Py_VISIT(Py_TYPE(self));
#endif
            auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
            if (vh.holder_constructed()) Py_VISIT((vh.template value_ptr<T>()->*M).ptr());
            return 0;
        };
        type->tp_clear = [](PyObject* self) -> int {
            auto vh = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
            if (vh.holder_constructed()) vh.template value_ptr<T>()->*M = py::none();
            return 0;
        };
    });
}

}  // namespace flashbind
