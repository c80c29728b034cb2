// Agent command protocol, frame layer: command frames, payload cells, reply
// frames with their receiver and checks, the exchange record, and the trace
// and dump helpers. Plain C++; the module's services (log manager, trace
// switches, pauses, efuse payload module) come in through `Env`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "flashcore/port.hpp"
#include "flashcore/traceswitch.hpp"

namespace tessil {

using flashcore::Bytes;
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

// Reply frame.
constexpr size_t RspFixLen = 6;
constexpr size_t RspCrcLen = 4;
constexpr int FlhBlkRdRspFakeLen = 250;
constexpr size_t MaxRspFlhBlkRdDataLen = 0x10000;
constexpr int QrvSysResetAckRspCellLen = 8;
constexpr int QrvSysResetNackRspDataLen = 4;
constexpr int NACK = 1;

// Error codes of the shared constants module, read once at start-up.
struct Codes {
    int CmdParaError = 0;
    int UartReadWriteTimeOutErr = 0;
    int CrcCheckError = 0;
    int CommandMissMatchErr = 0;
    int SequenceCheckError = 0;
    int CommandIDError = 0;
    int LenCrcCheckError = 0;
    int RspDataLenErr = 0;
    int MsgMaxCntErr = 0;
    int PreambleNoRspErr = 0;
    int DownloadBreakError = 0;
    int FileNotExistErr = 0;
    int FileCheckErr = 0;
};

using Sw = flashcore::TraceSwitch;

// Services of the module, read at the moment they are needed.
class Env {
public:
    virtual ~Env() = default;
    virtual const Codes& codes() = 0;
    // One finished text on a named log module.
    virtual void log(const std::string& mod, LogLevel lv, const std::string& text) = 0;
    // Current value of a trace switch.
    virtual long sw(Sw s) = 0;
    // Protocol test mode (fault injection) is on.
    virtual bool test_mode() = 0;
    // Time stamp on a log module when time tracing is on.
    virtual void trace_time(const std::string& mod) = 0;
    virtual void sleep(double seconds) = 0;
    // Runs blocking file work without holding the host's interpreter.
    virtual void unlocked(const std::function<void()>& work) = 0;
    // Efuse payload module: exact data length of an efuse read reply, and
    // its own look at such a reply.
    virtual long efuse_read_rsp_len() = 0;
    virtual void check_efuse_read_rsp(const std::string& mod, const Bytes& data) = 0;

    void info(const std::string& mod, const std::string& t) { log(mod, LogLevel::Info, t); }
    void debug(const std::string& mod, const std::string& t) { log(mod, LogLevel::Debug, t); }
    void warn(const std::string& mod, const std::string& t) { log(mod, LogLevel::Warn, t); }
    void error(const std::string& mod, const std::string& t) { log(mod, LogLevel::Error, t); }
};

// ---- checksums and text helpers -------------------------------------------

// Bytes as lower-case hex text without separators.
std::string trans(const Bytes& b);
// The first four bytes (or fewer) in reverse order, as hex text.
std::string convert_word(const Bytes& b, size_t from = 0);
// Four groups of four blanks and a word, from offsets 0, 4, 8, 12.
std::string convert_line(const Bytes& b, size_t from = 0);
// Python-style rendering of numbers: "%x" and hex() (sign before the prefix).
std::string hex_digits(int64_t v);
std::string hex_prefixed(int64_t v);
// Byte-string literal as the host language writes it, b'..'.
std::string bytes_literal(const Bytes& b);

void trace(Env& env, const std::string& mod, const std::string& msg);
void dump_data(Env& env, const std::string& mod, int64_t addr, const Bytes& data);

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
    Bytes test_abnormal_case(Env& env, Bytes msg) const;
    uint32_t test_abnormal_fcs(Env& env, uint32_t fcs) const;
    Bytes cmd_bytes(Env& env);
    Bytes cmd_bytes_fix() const;
    void send_delay(Env& env, Port& port);
    void send(Env& env, Port& port);
    void dump(Env& env);
    void dump_fix(Env& env);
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
    size_t fix_sys_reset_len(Env& env, Port& port, size_t len);
    // cmd_command: command code of the request being answered.
    int recv(Env& env, Port& port, int64_t cmd_command);
    bool check_crc(Env& env);
    bool likely_reset_rsp(Env& env);
    int check(Env& env, int64_t cmd_command, int64_t cmd_sequence);
    void dump(Env& env);
};

// ---- exchange record ----------------------------------------------------------

struct Info {
    std::string ModName;
    int64_t CurCmdSequence = 0;
    uint32_t DldStatus = 0;
    void reset() { CurCmdSequence = 0; DldStatus = 0; }
    void dump(Env& env);
};

void dump_all(Env& env, const std::string& mod, Cmd& cmd, Rsp& rsp, Info& info);

}  // namespace tessil
