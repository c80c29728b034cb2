// What a core needs of the host it runs in: the log manager, the constants
// module, the module's own trace switches, pauses, blocking work, interrupts
// and standard output. Plain C++; the binding toolkit implements it once
// (flashbind::PyHost) over a module object, and every module has its own.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "flashcore/loglevel.hpp"
#include "flashcore/traceswitch.hpp"

namespace flashcore {

// A host interrupt (the user's Ctrl-C) on its way through a core. It carries
// the host's own exception, which the module's exception translation raises
// again unchanged when it leaves the module. A core may catch it where an
// interrupt has a meaning of its own (ending a synchronisation, say).
struct Interrupted : std::exception {
    explicit Interrupted(std::exception_ptr host_exception) : original(std::move(host_exception)) {}
    const char* what() const noexcept override { return "interrupted by the host"; }
    std::exception_ptr original;
};

class Host {
public:
    virtual ~Host() = default;

    // ---- log manager ----
    // One finished text on the named log module.
    virtual void log(const std::string& mod, LogLevel lv, const std::string& text) = 0;
    // Name of the module's own log module, read at each use.
    virtual std::string own_log() = 0;
    // Switches a log module's output on or off.
    virtual void set_log_on(const std::string& mod, bool on) = 0;
    // One line on standard output.
    virtual void print(const std::string& text) = 0;

    // ---- constants module ----
    // Integer constant (error code, state, limit) of the constants module by
    // name. A module that reads its codes once at start-up gets those values;
    // any other name is read at each use.
    virtual int64_t code(const char* name) = 0;
    // Protocol test mode: the module's test key equals the constants
    // module's test key.
    virtual bool test_mode() = 0;

    // ---- the module's trace switches ----
    // The switch's value as an integer.
    virtual long switch_value(TraceSwitch s) = 0;
    // Whether the switch is set at all (any true value).
    virtual bool switch_set(TraceSwitch s) = 0;
    // The trace time stamp "Time:<seconds>.<microseconds>", or nothing while
    // `time_on` is false. With `delta_on` the stamp counts from the module's
    // time origin (which the first such call sets), else it is the second
    // within the minute of the wall clock.
    virtual std::optional<std::string> time_stamp(bool time_on, bool delta_on) = 0;

    // ---- pauses, blocking work, interrupts ----
    // A pause through the host's own sleep: other threads run meanwhile and a
    // host interrupt gets through (as Interrupted).
    virtual void sleep(double seconds) = 0;
    // Runs work that may block (files, waits for a lock) without holding the
    // host's interpreter. The work must not call the host.
    virtual void blocking(const std::function<void()>& work) = 0;
    // Throws Interrupted when the user has interrupted the host meanwhile.
    virtual void check_interrupt() = 0;

    // ---- shorthands ----
    void info(const std::string& mod, const std::string& t) { log(mod, LogLevel::Info, t); }
    void debug(const std::string& mod, const std::string& t) { log(mod, LogLevel::Debug, t); }
    void warn(const std::string& mod, const std::string& t) { log(mod, LogLevel::Warn, t); }
    void error(const std::string& mod, const std::string& t) { log(mod, LogLevel::Error, t); }
    // On the module's own log module.
    void own(LogLevel lv, const std::string& t) { log(own_log(), lv, t); }
    // The time stamp line on `mod`, while time stamps are on.
    void time_line(const std::string& mod, bool time_on, bool delta_on) {
        if (auto stamp = time_stamp(time_on, delta_on)) info(mod, *stamp);
    }
};

}  // namespace flashcore
