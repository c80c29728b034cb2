// Boot-ROM download layer: constants, the serial port seam and the small
// trace helpers. Plain C++ over flashcore::Host (log, pauses, switches, error
// codes read at each use); a host interrupt crosses it as
// flashcore::Interrupted. The Python side implements Link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "flashcore/bytes.hpp"
#include "flashcore/host.hpp"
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

// Module-wide trace switches, in the bit order of the trace mask. The
// module tests whether a switch is set at all (Host::switch_set).
using Flag = flashcore::TraceSwitch;

using Host = flashcore::Host;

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
inline void trace_time(Host& h, const std::string& mod) {
    h.time_line(mod, h.switch_set(Flag::TraceTimeFlag), h.switch_set(Flag::TraceDeltaTimeFlag));
}

}  // namespace dl
