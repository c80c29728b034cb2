// Serial line and board reset control of one line (LineControl): the reset
// and boot pins on the port's DTR and RTS lines, the two reset sequences,
// the reset policy, opening and closing the port, the board status, the
// agent baud switch and the command's own port.
//
// DTR drives the reset pin and RTS the boot pin; a line asserted (true)
// pulls its pin low. The port object applies a change at once while open
// and keeps one made while closed for its next open.
#include <optional>
#include <string>

#include "velkor/core/linepolicy.hpp"
#include "velkor/extreset.hpp"
#include "velkor/velkor.hpp"

namespace py = pybind11;
using namespace velkor::names;

namespace {

using flashcore::LogLevel;
using velkor::pyfmt;

using velkor::say;

int64_t com_open_fail() { return velkor::code(Sendral::ComOpenFailErr); }

py::object port_of(const py::object& args) { return args.attr(Args::ser); }

// Both lines released: the pins high now, or at the next open.
void release_lines(const py::object& ser) {
    ser.attr(Serial::dtr) = 0;
    ser.attr(Serial::rts) = 0;
}

// Opens args.ser; the serial library's exception becomes ComOpenFailErr,
// any other failure passes.
int64_t open_port(const py::object& self, const py::object& args) {
    return velkor::serial_step(self, args, "", [&] { port_of(args).attr(Serial::open)(); });
}

// Closes a port whose set-up failed after it opened; a failure of the close
// goes to the interpreter's report of unraisable errors, as the set-up's own
// failure is the one reported.
void close_after_failure(const py::object& ser) {
    try {
        ser.attr(Serial::close)();
    } catch (py::error_already_set& e) {
        e.discard_as_unraisable(ser);
    }
}

// One step of a reset sequence: a pin helper of the class, or a pause.
struct PinStep {
    const char* helper;
    double pause;
};

constexpr PinStep kNormalMode[] = {
    {LineControl::SetRstPinLow, 0},  {LineControl::SetBootPinLow, 0}, {nullptr, 0.5},
    {LineControl::SetRstPinHigh, 0}, {nullptr, 0.5},                  {LineControl::SetBootPinHigh, 0},
};
constexpr PinStep kDetectMode[] = {{LineControl::SetRstPinLow, 0}, {nullptr, 0.1}, {LineControl::SetRstPinHigh, 0}};

// Opens the port with both lines released, drives the pins on `ser`,
// discards the input and waits for the output; then closes the port unless
// `stay_open`. Every failure after the open (an interrupt included) closes
// the port and gives ComOpenFailErr.
template <size_t N>
int64_t reset_sequence(const py::object& self, const py::object& args, const py::object& ser,
                       const PinStep (&steps)[N], const std::string& name, bool stay_open) {
    release_lines(port_of(args));
    if (const int64_t failed = open_port(self, args)) return failed;
    bool done = false;
    try {
        for (const PinStep& step : steps) {
            if (step.helper) {
                self.attr(step.helper)(ser);
            } else {
                velkor::sleep(step.pause);
            }
        }
        port_of(args).attr(Serial::flushInput)();
        port_of(args).attr(Serial::flush)();
        say(self, LogLevel::Info, "ResetBoard(" + name + ") finish");
        done = true;
    } catch (py::error_already_set&) {
    } catch (const std::exception&) {
    }
    if (!done) {
        say(self, LogLevel::Info, "ResetBoard(" + name + ") fail");
        port_of(args).attr(Serial::close)();
        return com_open_fail();
    }
    if (stay_open) {
        say(self, LogLevel::Info, "ResetBoard(" + name + ") ser stay open");
    } else {
        port_of(args).attr(Serial::close)();
    }
    release_lines(port_of(args));
    return 0;
}

// The policy inputs, each read only when the decision needs it.
velkor::ResetPolicy policy_of(const py::object& args) {
    py::object reset = args.attr(Args::reset);
    if (flashbind::equals(reset, 0)) return velkor::ResetPolicy::Once;
    if (flashbind::equals(reset, 1)) return velkor::ResetPolicy::Every;
    return velkor::ResetPolicy::Never;
}

bool straight_to_agent(const py::object& args) {
    return velkor::flashpolicy::skip_connect(velkor::field(args, Args::skipconnect));
}

bool board_is_reset(const py::object& self) {
    return self.attr(LineControl::GetBoardStatus)().equal(velkor::attr(Velkor::BoardStatusReset));
}

velkor::ResetRow row_for(const py::object& self, const py::object& args, const py::object& way) {
    return velkor::reset_row(
        flashbind::equals(way, 1), [&] { return policy_of(args); }, [&] { return straight_to_agent(args); },
        [&] { return board_is_reset(self); });
}

void mark_reset(const py::object& self) {
    self.attr(LineControl::SetBoardStatus)(velkor::attr(Velkor::BoardStatusReset));
}

void agent_gone(const py::object& self) {
    self.attr(LineControl::tLineParent)
        .attr(FlashOperation::SetAgDownloadStatus)(velkor::attr(Velkor::AgNotDownloadStatus));
}

void skip_straight(const py::object& self) { say(self, LogLevel::Info, "ResetBoard skip for straight download"); }

// Runs the external program, pauses, and marks the board reset when it
// ended with 0; its non-zero status otherwise.
int64_t run_extern(const py::object& self, const std::string& execmd) {
    const int64_t ret = velkor::extreset::run(self, execmd);
    velkor::sleep(0.5);
    if (ret != 0) {
        say(self, LogLevel::Error, pyfmt("ResetBoardExtern failed, ret = %d", ret));
        return ret;
    }
    say(self, LogLevel::Info, "ResetBoardExtern finish");
    mark_reset(self);
    return 0;
}

// The external program's command line for this line's port.
std::string extern_command(const py::object& args) {
    py::object cfgfile = velkor::attr(Velkor::Tundrel).attr(Tundrel::GetTopCfgFile)();
    std::optional<std::string> quoted_cfg;
    if (!cfgfile.is_none() && !cfgfile.equal(py::str(""))) quoted_cfg = velkor::extreset::shell_quote(cfgfile);
    return velkor::extern_command(args.attr(Args::externreset).cast<std::string>(),
                                  velkor::extreset::shell_quote(port_of(args).attr(Serial::port)), quoted_cfg);
}

// A true level releases the line (pin high), a false one asserts it.
void set_pin_line(const py::object& ser, Name line, const py::object& level) {
    ser.attr(line) = py::bool_(!py::bool_(level));
}

}  // namespace

void define_linecontrol(py::module_& m) {
    velkor::extreset::define(m);
    py::object cls = flashbind::plain_class(m, Velkor::LineControl, "Serial line and board reset control of one line.");

    flashbind::constructor(cls, [](py::object self, py::object parent) {
        self.attr(LineControl::BoardStatusVar) = velkor::attr(Velkor::BoardStatusNotReset);
        self.attr(LineControl::ModName) = parent.attr(Velkor::ModName);
        self.attr(LineControl::tLineParent) = parent;
    });

    // ---- pins ----
    flashbind::method(cls, LineControl::SetDTRSignal,
                      [](py::object, py::object ser, py::object val) { set_pin_line(ser, Serial::dtr, val); });
    flashbind::method(cls, LineControl::SetRTSSignal,
                      [](py::object, py::object ser, py::object val) { set_pin_line(ser, Serial::rts, val); });
    flashbind::method(cls, LineControl::SetRstPinLow,
                      [](py::object self, py::object ser) { self.attr(LineControl::SetDTRSignal)(ser, 0); });
    flashbind::method(cls, LineControl::SetRstPinHigh,
                      [](py::object self, py::object ser) { self.attr(LineControl::SetDTRSignal)(ser, 1); });
    flashbind::method(cls, LineControl::SetBootPinLow,
                      [](py::object self, py::object ser) { self.attr(LineControl::SetRTSSignal)(ser, 0); });
    flashbind::method(cls, LineControl::SetBootPinHigh,
                      [](py::object self, py::object ser) { self.attr(LineControl::SetRTSSignal)(ser, 1); });

    // ---- reset sequences ----
    // The boot pin held low across the release of the reset pin: the board
    // starts in its boot ROM.
    flashbind::method(cls, LineControl::ResetBoardExcuteNormalMod, [](py::object self, py::object args, py::object ser) {
        return reset_sequence(self, args, ser, kNormalMode, "Normal Mod", false);
    });
    // Only the reset pin pulsed; the port stays open when the record asks.
    flashbind::method(cls, LineControl::ResetBoardExcuteDetectMod, [](py::object self, py::object args, py::object ser) {
        const bool stay = flashbind::has(args, Args::reset_detect_mod_stay_opened) &&
                          py::bool_(args.attr(Args::reset_detect_mod_stay_opened));
        return reset_sequence(self, args, ser, kDetectMode, "Reset Pin", stay);
    });
    flashbind::method(cls, LineControl::ResetBoardForce, [](py::object self, py::object args, py::object ser) {
        const bool detect = !flashbind::equals(args.attr(Args::detect), 0);
        const Name mode = detect ? LineControl::ResetBoardExcuteDetectMod : LineControl::ResetBoardExcuteNormalMod;
        return self.attr(mode)(args, ser);
    });

    // ---- reset policy ----
    flashbind::method(cls, LineControl::ResetBoard, [](py::object self, py::object args, py::object ser, py::object way) {
        if (velkor::extern_reset_configured(args)) {
            py::object ret = self.attr(LineControl::ResetBoardExtern)(args, ser, way);
            release_lines(port_of(args));
            return ret;
        }
        switch (row_for(self, args, way)) {
            case velkor::ResetRow::Forced:
            case velkor::ResetRow::Once:
                self.attr(LineControl::ResetBoardForce)(args, ser);
                mark_reset(self);
                break;
            case velkor::ResetRow::Every:
                self.attr(LineControl::ResetBoardForce)(args, ser);
                mark_reset(self);
                agent_gone(self);
                break;
            case velkor::ResetRow::SkipStraight:
                skip_straight(self);
                break;
            case velkor::ResetRow::AlreadyReset:
                break;
            case velkor::ResetRow::Never:
                skip_straight(self);
                release_lines(port_of(args));
                break;
        }
        return py::object(py::int_(0));
    });
    flashbind::method(cls, LineControl::ResetBoardExtern, [](py::object self, py::object args, py::object /*ser*/, py::object way) {
        const std::string execmd = extern_command(args);
        switch (row_for(self, args, way)) {
            case velkor::ResetRow::Forced: {
                say(self, LogLevel::Info, "ResetBoardExtern start");
                say(self, LogLevel::Info, "ResetBoardExtern:" + execmd + " ");
                const int64_t ret = run_extern(self, execmd);
                if (ret == 0) agent_gone(self);
                return ret;
            }
            case velkor::ResetRow::Once:
                say(self, LogLevel::Info, "ResetBoardExtern start");
                say(self, LogLevel::Debug, execmd + " ");
                return run_extern(self, execmd);
            case velkor::ResetRow::SkipStraight:
                skip_straight(self);
                return int64_t{0};
            case velkor::ResetRow::AlreadyReset:
                return int64_t{0};
            case velkor::ResetRow::Every:
            case velkor::ResetRow::Never:
                break;
        }
        say(self, LogLevel::Info, "ResetBoardExtern skip for straight download");
        return int64_t{0};
    });

    // ---- port ----
    // A failure after the open closes the port again: ComOpenFailErr always
    // leaves it not open.
    flashbind::method(cls, LineControl::OpenSer, [](py::object self, py::object args) {
        bool opened = false;
        try {
            release_lines(port_of(args));
            say(self, LogLevel::Info, pyfmt("args.ser.port :%s", port_of(args).attr(Serial::port)));
            port_of(args).attr(Serial::open)();
            opened = true;
            port_of(args).attr(Serial::flushInput)();
            port_of(args).attr(Serial::flush)();
            return int64_t{0};
        } catch (py::error_already_set& e) {
            velkor::report_port_failure(self, args, "", velkor::is_serial_exception(e) ? &e.value() : nullptr);
        } catch (const std::exception&) {
            velkor::report_port_failure(self, args, "", nullptr);
        }
        if (opened) close_after_failure(port_of(args));
        return com_open_fail();
    });
    flashbind::method(cls, LineControl::CloseSer,
                      [](py::object, py::object args) { port_of(args).attr(Serial::close)(); });

    // ---- board status ----
    flashbind::method(cls, LineControl::GetBoardStatus, [](py::object self) {
        py::object stat = self.attr(LineControl::BoardStatusVar);
        say(self, LogLevel::Debug, pyfmt("GetBoardStatus %d", stat));
        return stat;
    });
    flashbind::method(cls, LineControl::SetBoardStatus, [](py::object self, py::object stat) {
        self.attr(LineControl::BoardStatusVar) = stat;
        say(self, LogLevel::Debug, pyfmt("SetBoardStatus %d", self.attr(LineControl::BoardStatusVar)));
    });

    // ---- agent baud rate: a new port object, nothing of the old one kept ----
    flashbind::method(cls, LineControl::ConfigAgentBaud, [](py::object self, py::object args) {
        py::object agbaud = args.attr(Args::agbaud);
        if (flashbind::equals(agbaud, 0)) return int64_t{0};
        port_of(args).attr(Serial::close)();
        args.attr(Args::ser) = velkor::new_port(agbaud, args.attr(Args::msg_waittime));
        port_of(args).attr(Serial::port) = args.attr(Args::port);
        release_lines(port_of(args));
        say(self, LogLevel::Info, pyfmt("agbaud: %d", agbaud));
        if (const int64_t failed = open_port(self, args)) return failed;
        return int64_t{0};
    });

    // ---- the command's own port in place of the configured one ----
    flashbind::method(cls, LineControl::ReCfgPortByCli, [](py::object self, py::object args) {
        if (!flashbind::has(args, Args::cli_flag) || !flashbind::equals(args.attr(Args::cli_flag), 1)) return;
        if (!flashbind::has(args, Args::ser) || !flashbind::has(args, Args::cli_port)) {
            say(self, LogLevel::Error, "ReCfgPortByCli error, ser not valid ");
            return;
        }
        py::object cli_port = args.attr(Args::cli_port);
        if (cli_port.equal(py::str("")) || cli_port.equal(args.attr(Args::port))) return;
        port_of(args).attr(Serial::port) = cli_port;
        args.attr(Args::port) = cli_port;
        say(self, LogLevel::Debug, pyfmt("ReCfgPortByCli args.ser.port :%s", port_of(args).attr(Serial::port)));
    });
}
