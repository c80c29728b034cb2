// The binding toolkit: every pybind11 include and every helper the binding
// files share. A binding file includes this one header.
//
//   flashbind.hpp   log writers, pauses, the port's time-out guard
//   convert.hpp     bytes-like arguments, whole numbers, paths, record fields
//   runtime.hpp     work without the GIL, host interrupts, exception
//                   translation, platform modules, mutexes
//   pyhost.hpp      PyHost, the module's flashcore::Host
//   pyport.hpp      flashcore::Port over a host serial port
//   tracestate.hpp  the protocol modules' trace switches
//   pyclass.hpp     plain Python classes with C++ methods
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "pybind/convert.hpp"
#include "pybind/flashbind.hpp"
#include "pybind/pyclass.hpp"
#include "pybind/pyhost.hpp"
#include "pybind/pyport.hpp"
#include "pybind/runtime.hpp"
#include "pybind/tracestate.hpp"
