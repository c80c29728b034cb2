// Agent command protocol, frame layer: command frames, payload cells, reply
// frames with their receiver and checks, the exchange record, and the trace
// and dump helpers. Plain C++; the host (log manager, constants, trace
// switches, pauses) comes in as flashcore::Host, the efuse payload module as
// EfuseReply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flashcore/bytes.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/host.hpp"
#include "flashcore/port.hpp"
#include "flashcore/traceswitch.hpp"

namespace tessil {

using flashcore::Bytes;
using flashcore::hex_digits;
using flashcore::hex_prefixed;
using flashcore::LogLevel;
using flashcore::Port;

// Frame identifiers and command codes.
constexpr int CIDV = 0x4C;
constexpr int NCIDV = 0xB3;
constexpr int QrvFlashErase = 0x10;
constexpr int QrvMemRead = 0x21;
constexpr int QrvMemWrite = 0x22;
constexpr int QrvFlhBlkRead = 0x24;
constexpr int QrvEFuseRead = 0x31;
constexpr int QrvEFuseBurn = 0x32;
constexpr int QrvBurnAll = 0x41;
constexpr int QrvBurnOne = 0x42;
constexpr int QrvGetBurnStatus = 0x44;
constexpr int QrvKeepAlive = 0xA1;
constexpr int QrvSysReset = 0xAA;

// The agent's sync word, 0x2B02D3CD, as it goes on the wire (little-endian).
inline const Bytes kSyncPreamble = {0xCD, 0xD3, 0x02, 0x2B};

// Reply frame.
constexpr size_t RspFixLen = 6;
constexpr size_t RspCrcLen = 4;
constexpr int FlhBlkRdRspFakeLen = 250;
constexpr size_t MaxRspFlhBlkRdDataLen = 0x10000;
// Data bytes of any other reply: its length is one byte.
constexpr int64_t MaxRspDataLen = 0xFF;
constexpr int QrvSysResetAckRspCellLen = 8;
constexpr int QrvSysResetNackRspDataLen = 4;
constexpr int NACK = 1;

// Error codes of the constants module that the module reads once, while it
// starts (Host::code then gives those values).
constexpr const char* kCodeNames[] = {
    "CmdParaError",       "UartReadWriteTimeOutErr", "CrcCheckError",      "CommandMissMatchErr",
    "SequenceCheckError", "CommandIDError",          "LenCrcCheckError",   "RspDataLenErr",
    "MsgMaxCntErr",       "PreambleNoRspErr",        "DownloadBreakError", "FileNotExistErr",
    "FileCheckErr",
};

using Host = flashcore::Host;
using Sw = flashcore::TraceSwitch;

// An error code of the constants module, as the int the operations return.
inline int code(Host& h, const char* name) { return static_cast<int>(h.code(name)); }

// The efuse payload module's view of an efuse read reply.
class EfuseReply {
public:
    virtual ~EfuseReply() = default;
    // The exact data length of such a reply.
    virtual long read_rsp_len() = 0;
    // Its own look at the reply's data; the caller goes on whatever it finds.
    virtual void check_read_rsp(const std::string& mod, const Bytes& data) = 0;
};

// The time stamp line on `mod` while time tracing is on.
void trace_time(Host& h, const std::string& mod);

// ---- checksums and text helpers -------------------------------------------

// Bytes as lower-case hex text without separators.
std::string trans(const Bytes& b);
// The first four bytes (or fewer) in reverse order, as hex text.
std::string convert_word(const Bytes& b, size_t from = 0);
// Four groups of four blanks and a word, from offsets 0, 4, 8, 12.
std::string convert_line(const Bytes& b, size_t from = 0);
// Byte-string literal as the host language writes it, b'..'.
inline std::string bytes_literal(const Bytes& b) { return flashcore::bytes_repr(b.data(), b.size()); }

void trace(Host& h, const std::string& mod, const std::string& msg);
void dump_data(Host& h, const std::string& mod, int64_t addr, const Bytes& data);

// ---- command frame ----------------------------------------------------------

struct Cmd {
    std::string ModName;
    int64_t Command = 0;
    int64_t Sequence = 0;
    int64_t CID = CIDV;
    int64_t NCID = NCIDV;
    uint64_t Lenth = 0;
    std::optional<Bytes> Data;
    uint32_t FCS = 0;
    int64_t ErrCount = 0;

    void reset();
    static uint32_t crc_without_crc8(const Bytes& msg);
    Bytes test_abnormal_case(Host& h, Bytes msg) const;
    uint32_t test_abnormal_fcs(Host& h, uint32_t fcs) const;
    Bytes cmd_bytes(Host& h);
    Bytes cmd_bytes_fix() const;
    void send_delay(Host& h, Port& port);
    void send(Host& h, Port& port);
    void dump(Host& h);
    void dump_fix(Host& h);
};

// ---- payload cells ----------------------------------------------------------

// Every field is an unsigned 32-bit value on the wire; a value out of that
// range cannot be encoded and to_bytes throws std::overflow_error.
struct MemEraseCell {
    int64_t EraseLen = 0, EraseAddr = 0;
    void reset() { EraseLen = EraseAddr = 0; }
    void assign(int64_t addr, int64_t len) { EraseAddr = addr; EraseLen = len; }
    Bytes to_bytes() const;
};

struct MemRdCell {
    int64_t RdLen = 0, RdAddr = 0;
    void reset() { RdLen = RdAddr = 0; }
    void assign(int64_t addr, int64_t len) { RdAddr = addr; RdLen = len; }
    Bytes to_bytes() const;
};

struct MemWrCell {
    int64_t WrLen = 0, WrAddr = 0;
    std::optional<Bytes> Data;
    void reset() { WrLen = WrAddr = 0; Data.reset(); }
    void assign(int64_t addr, int64_t len) { WrAddr = addr; WrLen = len; }
    Bytes to_bytes() const;
};

struct FlhBlkRdCell {
    int64_t RdLen = 0, RdAddr = 0;
    void reset() { RdLen = RdAddr = 0; }
    void assign(int64_t addr) { RdLen = 1; RdAddr = addr; }
    Bytes to_bytes() const;
};

struct BurnOneCell {
    int64_t ImageId = 0;
    void reset() { ImageId = 0; }
    void assign(int64_t id) { ImageId = id; }
    Bytes to_bytes() const;
};

// ---- reply frame ------------------------------------------------------------

struct Rsp {
    std::string ModName;
    uint8_t Command = 0, Sequence = 0, CID = 0, NCID = 0, Status = 0, Lenth = 0;
    std::optional<Bytes> Data;
    uint32_t FCS = 0;
    uint32_t NackErrorCode = 0;
    int readfixlen = 0;

    void reset();
    void unpack_fix(const Bytes& fix);
    void unpack_fcs(const Bytes& fcs);
    Bytes rsp_bytes() const;
    size_t fix_sys_reset_len(Host& h, Port& port, size_t len);
    // The reply's fixed part, read past an echo of the sync word ahead of it.
    Bytes read_fix(Host& h, Port& port);
    // cmd_command: command code of the request being answered.
    int recv(Host& h, Port& port, int64_t cmd_command);
    bool check_crc(Host& h);
    bool likely_reset_rsp(Host& h);
    int check(Host& h, EfuseReply& efuse, int64_t cmd_command, int64_t cmd_sequence);
    void dump(Host& h);
};

// ---- exchange record ----------------------------------------------------------

struct Info {
    std::string ModName;
    int64_t CurCmdSequence = 0;
    uint32_t DldStatus = 0;
    void reset() { CurCmdSequence = 0; DldStatus = 0; }
    void dump(Host& h);
};

void dump_all(Host& h, const std::string& mod, Cmd& cmd, Rsp& rsp, Info& info);

}  // namespace tessil
