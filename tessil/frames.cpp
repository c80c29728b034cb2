#include "frames.hpp"

#include <algorithm>
#include <stdexcept>

#include "flashcore/crc.hpp"
#include "flashcore/framehead.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/le.hpp"

namespace tessil {

using flashcore::format;

namespace {

void put_u32(Bytes& out, int64_t v, const char* what) {
    if (v < 0 || v > 0xFFFFFFFFLL)
        throw std::overflow_error(format("%s %lld does not fit in 32 bits", what, static_cast<long long>(v)));
    flashcore::put_le32(out, static_cast<uint32_t>(v));
}

}  // namespace

// ---- checksums and text helpers -------------------------------------------

std::string trans(const Bytes& b) { return flashcore::to_hex(b.data(), b.size()); }

std::string convert_word(const Bytes& b, size_t from) {
    Bytes w;
    for (size_t i = from; i < b.size() && i < from + 4; ++i) w.push_back(b[i]);
    std::reverse(w.begin(), w.end());
    return trans(w);
}

std::string convert_line(const Bytes& b, size_t from) {
    const size_t n = from < b.size() ? b.size() - from : 0;
    std::string out;
    for (size_t off = 0; off < 16; off += 4) {
        out += "    " + convert_word(b, from + off);
        if (n < 4) break;
    }
    return out;
}

std::string hex_digits(int64_t v) {
    if (v < 0) {
        const unsigned long long mag = 0ULL - static_cast<unsigned long long>(v);
        return format("-%llx", mag);
    }
    return format("%llx", static_cast<unsigned long long>(v));
}

std::string hex_prefixed(int64_t v) {
    if (v < 0) return "-0x" + hex_digits(v).substr(1);
    return "0x" + hex_digits(v);
}

std::string bytes_literal(const Bytes& b) {
    const bool has_single = std::find(b.begin(), b.end(), '\'') != b.end();
    const bool has_double = std::find(b.begin(), b.end(), '"') != b.end();
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (uint8_t c : b) {
        if (c == quote || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += format("\\x%02x", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

void trace(Env& env, const std::string& mod, const std::string& msg) {
    if (env.sw(Sw::TraceFlag) == 1) env.info(mod, msg);
}

void dump_data(Env& env, const std::string& mod, int64_t addr, const Bytes& data) {
    if (env.sw(Sw::TraceCfgRawData) == 0) return;
    env.info(mod, "Data:");
    for (size_t off = 0;; off += 16) {
        env.debug(mod, format("0x%08llx: %s", static_cast<unsigned long long>(addr + static_cast<int64_t>(off)),
                              convert_line(data, off).c_str()));
        if (data.size() - off < 16) break;
    }
}

// ---- command frame ----------------------------------------------------------

void Cmd::reset() {
    Command = 0;
    Sequence = 0;
    CID = CIDV;
    NCID = NCIDV;
    Lenth = 0;
    Data.reset();
    FCS = 0;
}

uint32_t Cmd::crc_without_crc8(const Bytes& msg) { return flashcore::frame_fcs(msg); }

Bytes Cmd::test_abnormal_case(Env& env, Bytes msg) const {
    if (!env.test_mode()) return msg;
    msg.at(2) = static_cast<uint8_t>(CIDV);
    if (ErrCount == 0) {
        msg[2] = 0xFF;
        env.error(ModName, "Cmd.CmdBytes test 1,  cmd id error now.");
    } else if (ErrCount == 1) {
        env.error(ModName, "Cmd.CmdBytes test 2, len crc error now.");
        msg.resize(7);
        msg.push_back(0xAA);
    }
    return msg;
}

uint32_t Cmd::test_abnormal_fcs(Env& env, uint32_t fcs) const {
    if (!env.test_mode()) return fcs;
    if (ErrCount == 2) {
        env.error(ModName, "Cmd.CmdBytes test 3, crc error now.");
        return 0xFFEEDDCCu;
    }
    return fcs;
}

Bytes Cmd::cmd_bytes(Env& env) {
    Bytes out;
    flashcore::put_cmd_head(out, Command, Sequence, CID, NCID);
    flashcore::put_le32(out, flashcore::len_with_crc8(Lenth));
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    out = test_abnormal_case(env, std::move(out));
    uint32_t fcs = crc_without_crc8(out);
    fcs = test_abnormal_fcs(env, fcs);
    flashcore::put_le32(out, fcs);
    FCS = fcs;
    return out;
}

Bytes Cmd::cmd_bytes_fix() const {
    Bytes out;
    flashcore::put_cmd_head(out, Command, Sequence, CID, NCID);
    // The plain length, as a trace shows it.
    flashcore::put_le32(out, static_cast<uint32_t>(Lenth));
    return out;
}

void Cmd::send_delay(Env& env, Port& port) {
    const Bytes frame = cmd_bytes(env);
    const size_t n = frame.size();
    for (size_t i = 0; i < n; i += 8) {
        env.info(ModName, format("Cmd.SendCmdDelay remain now  = 0x%zx:", n - i));
        const size_t end = i + 8 < n ? i + 8 : n;
        env.info(ModName, format("Cmd.SendCmdDelay remain = 0x%zx:0x%zx", i, end));
        port.write(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.begin() + static_cast<std::ptrdiff_t>(end)));
        env.sleep(0.1);
    }
}

void Cmd::send(Env& env, Port& port) {
    env.trace_time(ModName);
    const Bytes frame = cmd_bytes(env);
    port.write(frame);
    if (env.sw(Sw::TraceCmdFlag)) {
        if (Data)
            env.info(ModName, format("Cmd.Send:len=0x%zx, Data=0x%zx", frame.size(), Data->size()));
        else
            env.info(ModName, format("Cmd.Send:len=0x%zx, Data=None", frame.size()));
    }
    dump(env);
}

void Cmd::dump(Env& env) {
    if (env.sw(Sw::TraceMsgEnable) == 1)
        env.info(ModName, format("CmdDump:Len=%llu", static_cast<unsigned long long>(Lenth)));
    if (env.sw(Sw::TraceSendData)) env.info(ModName, trans(cmd_bytes(env)));
}

void Cmd::dump_fix(Env& env) {
    env.trace_time(ModName);
    if (env.sw(Sw::TraceMsgEnable) == 1) env.info(ModName, "CmdDumpFix:");
    if (env.sw(Sw::TraceSendData)) env.info(ModName, trans(cmd_bytes_fix()));
    if (env.sw(Sw::TraceMsgEnable) == 1) env.info(ModName, format("Crc:0x%x", FCS));
}

// ---- payload cells ----------------------------------------------------------

namespace {

// Request cells carry the length before the address.
Bytes len_addr(int64_t len, const char* len_name, int64_t addr, const char* addr_name) {
    Bytes out;
    put_u32(out, len, len_name);
    put_u32(out, addr, addr_name);
    return out;
}

}  // namespace

Bytes MemEraseCell::to_bytes() const { return len_addr(EraseLen, "EraseLen", EraseAddr, "EraseAddr"); }

Bytes MemRdCell::to_bytes() const { return len_addr(RdLen, "RdLen", RdAddr, "RdAddr"); }

Bytes MemWrCell::to_bytes() const {
    Bytes out = len_addr(WrLen, "WrLen", WrAddr, "WrAddr");
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    return out;
}

Bytes FlhBlkRdCell::to_bytes() const { return len_addr(RdLen, "RdLen", RdAddr, "RdAddr"); }

Bytes BurnOneCell::to_bytes() const {
    Bytes out;
    put_u32(out, ImageId, "ImageId");
    return out;
}

// ---- reply frame ------------------------------------------------------------

void Rsp::reset() {
    Command = Sequence = CID = NCID = Status = Lenth = 0;
    Data.reset();
    FCS = 0;
    NackErrorCode = 0;
    readfixlen = 0;
}

void Rsp::unpack_fix(const Bytes& fix) { flashcore::unpack_reply_head(*this, fix); }

void Rsp::unpack_fcs(const Bytes& fcs) {
    if (fcs.size() < RspCrcLen) throw std::invalid_argument("check word of a reply needs 4 bytes");
    FCS = flashcore::get_le32(fcs.data());
}

Bytes Rsp::rsp_bytes() const {
    Bytes out{Command, Sequence, CID, NCID, Status, Lenth};
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    flashcore::put_le32(out, FCS);
    return out;
}

size_t Rsp::fix_sys_reset_len(Env& env, Port& port, size_t len) {
    size_t new_len = len;
    const size_t ack_total = QrvSysResetAckRspCellLen + RspCrcLen;    // 12
    const size_t nack_total = QrvSysResetNackRspDataLen + RspCrcLen;  // 8
    env.warn(ModName, "FixSysResetRspLen, start");
    // Judge the length by what is waiting once the rest had time to come.
    auto waiting_after_pause = [&]() {
        env.sleep(0.5);
        return port.in_waiting();
    };
    if (len > static_cast<size_t>(QrvSysResetAckRspCellLen)) {
        const size_t waiting = waiting_after_pause();
        env.warn(ModName, format("FixSysResetRspLen, Lenth too long, in waiting %zu", waiting));
        if (waiting >= ack_total) {
            new_len = QrvSysResetAckRspCellLen;
            env.info(ModName, "FixSysResetRspLen loc1");
        } else if (waiting >= nack_total) {
            new_len = QrvSysResetNackRspDataLen;
            env.info(ModName, "FixSysResetRspLen loc2");
        }
    } else if (len < static_cast<size_t>(QrvSysResetNackRspDataLen)) {
        const size_t waiting = waiting_after_pause();
        env.info(ModName, format("FixSysResetRspLen, Lenth too short, in waiting %zu", waiting));
        if (waiting >= ack_total) {
            new_len = QrvSysResetAckRspCellLen;
            env.info(ModName, "FixSysResetRspLen loc4");
        } else if (waiting >= nack_total) {
            new_len = QrvSysResetNackRspDataLen;
            env.info(ModName, "FixSysResetRspLen loc5");
        }
    }
    if (new_len != len) env.warn(ModName, format("FixSysResetRspLen org len %zu, new len%zu", len, new_len));
    return new_len;
}

int Rsp::recv(Env& env, Port& port, int64_t cmd_command) {
    const int timeout_err = env.codes().UartReadWriteTimeOutErr;
    const Bytes fix = port.read(RspFixLen);
    readfixlen = static_cast<int>(fix.size());
    if (fix.size() < RspFixLen) {
        env.trace_time(ModName);
        env.error(ModName, "Rsp.RecvRsp:");
        env.error(ModName, format("MsgFix.__len__()=%zu", fix.size()));
        return timeout_err;
    }
    unpack_fix(fix);
    if (env.sw(Sw::TraceCmdFlag)) {
        env.info(ModName, "Rsp.RecvRsp:MsgFix");
        env.info(ModName, trans(rsp_bytes()));
    }
    size_t len = Lenth;
    if (cmd_command == QrvSysReset) len = fix_sys_reset_len(env, port, len);
    if (cmd_command == QrvFlhBlkRead && Status == 0) {
        if (Lenth != FlhBlkRdRspFakeLen) {
            env.error(ModName, format("Rsp.RecvRsp:QrvFlhBlkRead LenthID %d != 0xfa", Lenth));
            return env.codes().CmdParaError;
        }
        len = MaxRspFlhBlkRdDataLen;
    }
    Bytes data = port.read(len);
    if (data.size() < len) {
        env.error(ModName, "Rsp.RecvRsp:");
        env.error(ModName, format("MsgData.__len__()=%zu", data.size()));
        return timeout_err;
    }
    const Bytes fcs = port.read(RspCrcLen);
    if (fcs.size() < RspCrcLen) {
        env.error(ModName, "Rsp.RecvRsp:");
        env.error(ModName, format("FCSData.__len__()=%zu", fcs.size()));
        return timeout_err;
    }
    Data = std::move(data);
    unpack_fcs(fcs);
    if (env.sw(Sw::TraceCmdFlag)) {
        env.info(ModName, "Rsp.RspBytes:Msg");
        env.info(ModName, trans(rsp_bytes()));
    }
    return 0;
}

bool Rsp::check_crc(Env& env) {
    const Bytes all = rsp_bytes();
    const uint32_t crc = flashcore::crc32_update(0, all.data(), all.size() - RspCrcLen);
    if (crc != FCS) {
        env.error(ModName, format("FCS:0x%x, self.FCS:0x%x", crc, FCS));
        return false;
    }
    return true;
}

bool Rsp::likely_reset_rsp(Env& env) {
    if (!Data) {
        env.info(ModName, "IsLikelyResetRsp ,Data none");
        return false;
    }
    const Bytes& d = *Data;
    if (CID == CIDV && NCID == NCIDV && d.size() == 8) {
        env.info(ModName, "IsLikelyResetRsp command id match");
        return true;
    }
    // The agent's reset answer: 0x7A5A7A5A twice, little-endian.
    static const uint8_t pattern[8] = {0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A};
    const size_t cmp_len = std::min<size_t>(d.size(), sizeof pattern);
    int match = 0;
    for (size_t i = 0; i + 1 < cmp_len; i += 2)
        if (d[i] == pattern[i] && d[i + 1] == pattern[i + 1]) ++match;
    env.info(ModName, format("IsLikelyResetRsp MatchCnt %d", match));
    if (match >= 1) return true;
    env.info(ModName, format("IsLikelyResetRsp Data %s", trans(d).c_str()));
    return false;
}

int Rsp::check(Env& env, int64_t cmd_command, int64_t cmd_sequence) {
    const Codes& c = env.codes();
    if (!check_crc(env)) {
        if (cmd_command == QrvSysReset && likely_reset_rsp(env)) {
            env.info(ModName, "CheckRsp, Likely a reset rsp");
            return 0;
        }
        return c.CrcCheckError;
    }
    if (Command != cmd_command) {
        env.error(ModName, format("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%llx", Command,
                                  static_cast<unsigned long long>(cmd_command)));
        dump(env);
        return c.CommandMissMatchErr;
    }
    if (Sequence != cmd_sequence) {
        env.error(ModName, format("Cmd.Command=0x%llx self.Sequence=0x%x, Cmd.Sequence=0x%llx",
                                  static_cast<unsigned long long>(cmd_command), Sequence,
                                  static_cast<unsigned long long>(cmd_sequence)));
        return c.SequenceCheckError;
    }
    if (CID != CIDV || NCID != NCIDV) return c.CommandIDError;
    const Bytes data = Data ? *Data : Bytes{};
    if (Status == NACK) {
        if (Lenth == 4 && data.size() == 4) NackErrorCode = flashcore::get_le32(data.data());
        return NACK;
    }
    if (Command == QrvGetBurnStatus && Lenth != 4) return c.RspDataLenErr;
    if (Command == QrvEFuseRead) {
        const long want = env.efuse_read_rsp_len();
        if (Lenth != want) {
            env.error(ModName, format("CheckRsp Lenth(%d) != EFuseReadRspCellLen(%ld)", Lenth, want));
            return c.RspDataLenErr;
        }
        env.check_efuse_read_rsp(ModName, data);
    }
    dump(env);
    return 0;
}

void Rsp::dump(Env& env) {
    if (env.sw(Sw::TraceMsgEnable) == 1) env.info(ModName, format("RspDump:Len=%d", Lenth));
    if (env.sw(Sw::TraceRspData)) {
        env.trace_time(ModName);
        env.info(ModName, trans(rsp_bytes()));
    }
}

// ---- exchange record ----------------------------------------------------------

void Info::dump(Env& env) { env.info(ModName, "QRVInfo Dump:"); }

void dump_all(Env& env, const std::string& mod, Cmd& cmd, Rsp& rsp, Info& info) {
    env.info(mod, "DumpAll:");
    cmd.dump(env);
    rsp.dump(env);
    info.dump(env);
}

}  // namespace tessil
