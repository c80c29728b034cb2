// Boot-ROM download layer: constants, the seams to the host (log, pauses,
// switches, error codes) and to the serial port, and the small trace helpers.
// Plain C++: the Python side implements Host and Link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "flashcore/port.hpp"
#include "flashcore/traceswitch.hpp"

namespace dl {

using flashcore::Bytes;
using flashcore::LogLevel;

// Frame constants of the boot-ROM protocol.
constexpr int kRspFixLen = 6;
constexpr int kRspCrcLen = 4;
constexpr int kMaxRspDataLen = 12;
constexpr int kNack = 1;
constexpr int kCIDV = 0xCD;
constexpr int kNCIDV = 0x32;
constexpr int kQRVCIDV = 0x4C;
constexpr int kQRVNCIDV = 0xB3;

// Image identifiers (the letters TIMH, OBMI, DKBI from the top byte).
constexpr uint32_t kTIMIDENTIFIER = 0x54494D48;
constexpr uint32_t kOBMIDENTIFIER = 0x4F424D49;
constexpr uint32_t kDKBIDENTIFIER = 0x444B4249;

// This module's own code for a preamble that gets no answer.
constexpr int kPreambleNoRspErr = 0x70;

// Command codes.
constexpr int kGetVersionCmd = 0x20;
constexpr int kSelImageCmd = 0x21;
constexpr int kVerifyImageCmd = 0x22;
constexpr int kDataHeadCmd = 0x31;
constexpr int kDownloadDataCmd = 0x32;
constexpr int kDoneCmd = 0x3A;
constexpr int kDisconnectCmd = 0x40;

// Board-reset marker a restarting board sends.
constexpr uint8_t kResetMarker[4] = {0x2B, 0x02, 0xD3, 0xEE};

// Module-wide trace switches, in the bit order of the trace mask.
using Flag = flashcore::TraceSwitch;

// Raised (from the host's own calls) when the user interrupts; carries the
// host's original exception so it can leave the module unchanged.
struct UserBreak : std::exception {
    explicit UserBreak(std::exception_ptr orig) : original(std::move(orig)) {}
    const char* what() const noexcept override { return "user break"; }
    std::exception_ptr original;
};

// What the download layer needs of its surroundings.
class Host {
public:
    virtual ~Host() = default;
    virtual void log(const std::string& mod, LogLevel lv, const std::string& text) = 0;
    virtual void print(const std::string& text) = 0;  // standard output
    virtual void sleep(double seconds) = 0;
    virtual bool flag(Flag f) = 0;       // read at each use
    virtual bool test_mode() = 0;        // TestProtocol equals the test key
    virtual int64_t code(const char* name) = 0;  // error code by name, read at each use
    // The time stamp of the traces (module switches, time base kept by the
    // module), written on `mod` when time stamps are on.
    virtual void trace_time(const std::string& mod) = 0;
};

// The open serial port of a line, with its framing selector (0: the plain
// framing, otherwise the framing with a length check and a CRC-32 word).
class Link : public flashcore::Port {
public:
    virtual int64_t step() = 0;
    virtual void set_step(int64_t step) = 0;
};

// Trace rendering of bytes: plain hex pairs, or the b'\x..' form.
std::string trans(const uint8_t* data, size_t len, bool raw_hex);

// The render form chosen when the module is loaded.
void set_trans_form(bool raw_hex);
std::string trans(const Bytes& b);

bool is_reset_marker(const uint8_t* data, size_t len);
// Logs "GlobalReset" when `data` is the marker.
int is_global_reset(Host& h, const std::string& mod, const Bytes& data);

void trace(Host& h, const std::string& mod, const std::string& msg);
inline void trace_time(Host& h, const std::string& mod) { h.trace_time(mod); }

}  // namespace dl
