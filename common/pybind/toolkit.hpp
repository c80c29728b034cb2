// The binding toolkit: every pybind11 include and every helper the binding
// files share. A binding file includes this one header.
//
//   flashbind.hpp   log writers, pauses, the port's time-out guard
//   convert.hpp     bytes-like arguments, whole numbers, paths, record fields
//   runtime.hpp     work without the GIL, host interrupts, exception
//                   translation, a module's start-up, platform modules,
//                   mutexes
//   pyhost.hpp      PyHost, the module's flashcore::Host (and its log manager)
//   pyport.hpp      flashcore::Port over a host serial port
//   tracestate.hpp  the protocol modules' trace switches
//   pyclass.hpp     plain Python classes with C++ methods
//   constants.hpp   a module's constants from one table
//   fields.hpp      read-write fields of bound records, the frame records'
//                   shared fields, optional byte strings
#pragma once

#include "pybind/capi.hpp"
#include <pybind11/stl.h>

#include "pybind/constants.hpp"
#include "pybind/convert.hpp"
#include "pybind/fields.hpp"
#include "pybind/flashbind.hpp"
#include "pybind/pyclass.hpp"
#include "pybind/pyhost.hpp"
#include "pybind/pyport.hpp"
#include "pybind/runtime.hpp"
#include "pybind/tracestate.hpp"
