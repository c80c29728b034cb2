/*
 * Builds, sends, reads and checks the frames of the agent command protocol, plus hex text and
 * trace helpers gated by the host's switches. A command serialises as its head, its length passed
 * through len_with_crc8, the optional payload, then a 32-bit check word over all of it; cmd_bytes
 * stores that word in FCS for later dumps. Payload cells serialise their fields as 32-bit words,
 * length before address. A reply is read by recv in three stages (fixed head, payload, 4-byte
 * check word), then check validates the CRC, command, sequence, ids, NACK and lengths per command.
 * Host supplies switches, logging, sleep and test mode; Port supplies read, write and in_waiting.
 */
#include "tessil/frames.hpp"

#include <algorithm>
#include <stdexcept>

#include "flashcore/crc.hpp"
#include "flashcore/framehead.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/le.hpp"

namespace tessil {

using flashcore::format;

namespace {

// Negative or too-large values throw overflow_error naming the field, so a length of -1 is
// rejected instead of being written as 0xFFFFFFFF.
void put_u32(Bytes& out, int64_t v, const char* what) {
    if (v < 0 || v > 0xFFFFFFFFLL)
        throw std::overflow_error(format("%s %lld does not fit in 32 bits", what, static_cast<long long>(v)));
    flashcore::put_le32(out, static_cast<uint32_t>(v));
}

// How many of the first bytes of `head` are an echo of the sync word, whole
// or its tail (CD D3 02 2B, D3 02 2B, 02 2B or 2B); 0 when they are not. No
// reply starts so: its first byte is the code of the command it answers.
size_t sync_echo_len(const Bytes& head) {
    // Tries the whole preamble first and then ever shorter tails, so the longest echo wins; a head
    // starting with all but the preamble's first byte fails at from 0 and matches at from 1.
    for (size_t from = 0; from < kSyncPreamble.size(); ++from) {
        const size_t n = kSyncPreamble.size() - from;
        // The size test keeps std::equal from reading past a head cut short by the port's
        // time-out.
        if (head.size() >= n && std::equal(kSyncPreamble.begin() + from, kSyncPreamble.end(), head.begin()))
            return n;
    }
    // An empty head also lands here.
    return 0;
}

}  // namespace

// ---- checksums and text helpers -------------------------------------------

std::string trans(const Bytes& b) { return flashcore::to_hex(b.data(), b.size()); }

// Takes up to four bytes from `from` and reverses them, so bytes 01 02 03 04 print as the hex of
// 04 03 02 01; fewer bytes give a shorter word, and `from` past the end gives an empty one.
std::string convert_word(const Bytes& b, size_t from) {
    Bytes w;
    for (size_t i = from; i < b.size() && i < from + 4; ++i) w.push_back(b[i]);
    std::reverse(w.begin(), w.end());
    return trans(w);
}

std::string convert_line(const Bytes& b, size_t from) {
    // The number of bytes left from `from`, or 0 past the end; it is not reduced as words are
    // emitted.
    const size_t n = from < b.size() ? b.size() - from : 0;
    std::string out;
    for (size_t off = 0; off < 16; off += 4) {
        out += "    " + convert_word(b, from + off);
        // With fewer than 4 bytes left only one word is emitted; otherwise four, so 6 bytes left
        // give words of 4 and 2 bytes and then two empty words.
        if (n < 4) break;
    }
    return out;
}

void trace_time(Host& h, const std::string& mod) {
    h.time_line(mod, h.switch_value(Sw::TraceTimeFlag) != 0, h.switch_value(Sw::TraceDeltaTimeFlag) != 0);
}

void trace(Host& h, const std::string& mod, const std::string& msg) {
    // Only a switch value of exactly 1 logs; other nonzero values stay silent.
    if (h.switch_value(Sw::TraceFlag) == 1) h.info(mod, msg);
}

void dump_data(Host& h, const std::string& mod, int64_t addr, const Bytes& data) {
    // Nothing is logged unless the raw-data switch is nonzero.
    if (h.switch_value(Sw::TraceCfgRawData) == 0) return;
    h.info(mod, "Data:");
    // Always prints at least one line, even for empty data, and stops once fewer than 16 bytes
    // remain past the line's start: 20 bytes give lines at +0 and +16, exactly 32 bytes give a
    // third, empty line at +32.
    for (size_t off = 0;; off += 16) {
        h.debug(mod, format("0x%08llx: %s", static_cast<unsigned long long>(addr + static_cast<int64_t>(off)),
                              convert_line(data, off).c_str()));
        if (data.size() - off < 16) break;
    }
}

// ---- command frame ----------------------------------------------------------

void Cmd::reset() {
    // Command and sequence return to 0, but the two ids go back to the protocol values, not 0, so
    // a reset frame carries valid ids.
    Command = 0;
    Sequence = 0;
    CID = CIDV;
    NCID = NCIDV;
    Lenth = 0;
    Data.reset();
    // FCS stays 0 until the next cmd_bytes call stores a fresh check word.
    FCS = 0;
}

uint32_t Cmd::crc_without_crc8(const Bytes& msg) { return flashcore::frame_fcs(msg); }

Bytes Cmd::test_abnormal_case(Host& h, Bytes msg) const {
    // Outside test mode the bytes are untouched; in test mode byte 2 is first forced to CIDV, and
    // at() throws if the frame is shorter than 3 bytes.
    if (!h.test_mode()) return msg;
    msg.at(2) = static_cast<uint8_t>(CIDV);
    if (ErrCount == 0) {
        // ErrCount picks the fault: 0 corrupts the id byte, 1 cuts the frame to 7 bytes
        // (zero-padding a shorter one) and appends 0xAA, and other values leave only the CIDV
        // write.
        msg[2] = 0xFF;
        h.error(ModName, "Cmd.CmdBytes test 1,  cmd id error now.");
    } else if (ErrCount == 1) {
        h.error(ModName, "Cmd.CmdBytes test 2, len crc error now.");
        msg.resize(7);
        msg.push_back(0xAA);
    }
    return msg;
}

uint32_t Cmd::test_abnormal_fcs(Host& h, uint32_t fcs) const {
    if (!h.test_mode()) return fcs;
    // Only ErrCount 2 swaps the check word, so it is the one case where the bytes are right but
    // the word is wrong.
    if (ErrCount == 2) {
        h.error(ModName, "Cmd.CmdBytes test 3, crc error now.");
        return 0xFFEEDDCCu;
    }
    return fcs;
}

// The order matters: tampering runs before the check word is computed, so cases 0 and 1 send a
// check word that matches the altered bytes.
Bytes Cmd::cmd_bytes(Host& h) {
    Bytes out;
    flashcore::put_cmd_head(out, Command, Sequence, CID, NCID);
    // The length field is len_with_crc8(Lenth), never the plain Lenth, and Lenth is not compared
    // with the payload's size.
    flashcore::put_le32(out, flashcore::len_with_crc8(Lenth));
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    out = test_abnormal_case(h, std::move(out));
    uint32_t fcs = crc_without_crc8(out);
    fcs = test_abnormal_fcs(h, fcs);
    flashcore::put_le32(out, fcs);
    // Kept so dump_fix can print the check word of the last frame built.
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

void Cmd::send_delay(Host& h, Port& port) {
    const Bytes frame = cmd_bytes(h);
    const size_t n = frame.size();
    // Writes 8-byte slices with a 0.1 s sleep after each: a 21-byte frame goes out as 0–8, 8–16
    // and 16–21, taking about 0.3 s.
    for (size_t i = 0; i < n; i += 8) {
        h.info(ModName, format("Cmd.SendCmdDelay remain now  = 0x%zx:", n - i));
        const size_t end = i + 8 < n ? i + 8 : n;
        h.info(ModName, format("Cmd.SendCmdDelay remain = 0x%zx:0x%zx", i, end));
        port.write(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(i), frame.begin() + static_cast<std::ptrdiff_t>(end)));
        h.sleep(0.1);
    }
}

void Cmd::send(Host& h, Port& port) {
    trace_time(h, ModName);
    const Bytes frame = cmd_bytes(h);
    port.write(frame);
    if (h.switch_value(Sw::TraceCmdFlag)) {
        if (Data)
            h.info(ModName, format("Cmd.Send:len=0x%zx, Data=0x%zx", frame.size(), Data->size()));
        else
            h.info(ModName, format("Cmd.Send:len=0x%zx, Data=None", frame.size()));
    }
    // dump builds the frame again through cmd_bytes when the send-data switch is set, so FCS ends
    // up holding that rebuild's word.
    dump(h);
}

void Cmd::dump(Host& h) {
    // The message switch must be exactly 1, while the send-data switch only needs to be nonzero.
    if (h.switch_value(Sw::TraceMsgEnable) == 1)
        h.info(ModName, format("CmdDump:Len=%llu", static_cast<unsigned long long>(Lenth)));
    if (h.switch_value(Sw::TraceSendData)) h.info(ModName, trans(cmd_bytes(h)));
}

void Cmd::dump_fix(Host& h) {
    trace_time(h, ModName);
    if (h.switch_value(Sw::TraceMsgEnable) == 1) h.info(ModName, "CmdDumpFix:");
    if (h.switch_value(Sw::TraceSendData)) h.info(ModName, trans(cmd_bytes_fix()));
    if (h.switch_value(Sw::TraceMsgEnable) == 1) h.info(ModName, format("Crc:0x%x", FCS));
}

// ---- payload cells ----------------------------------------------------------

namespace {

// Request cells carry the length before the address.
Bytes len_addr(int64_t len, const char* len_name, int64_t addr, const char* addr_name) {
    // Eight bytes: the length word, then the address word, each range-checked by put_u32.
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
    // The payload is appended raw, and WrLen is not compared with its size.
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    return out;
}

Bytes FlhBlkRdCell::to_bytes() const { return len_addr(RdLen, "RdLen", RdAddr, "RdAddr"); }

Bytes BurnOneCell::to_bytes() const {
    Bytes out;
    // A single 32-bit word.
    put_u32(out, ImageId, "ImageId");
    return out;
}

// ---- reply frame ------------------------------------------------------------

void Rsp::reset() {
    // Unlike Cmd::reset, CID and NCID go to 0 as well, so a reset reply fails the id check until a
    // head is unpacked.
    Command = Sequence = CID = NCID = Status = Lenth = 0;
    Data.reset();
    FCS = 0;
    NackErrorCode = 0;
    readfixlen = 0;
}

void Rsp::unpack_fix(const Bytes& fix) { flashcore::unpack_reply_head(*this, fix); }

void Rsp::unpack_fcs(const Bytes& fcs) {
    // Fewer than RspCrcLen bytes throw; bytes beyond the first four are ignored.
    if (fcs.size() < RspCrcLen) throw std::invalid_argument("check word of a reply needs 4 bytes");
    FCS = flashcore::get_le32(fcs.data());
}

Bytes Rsp::rsp_bytes() const {
    Bytes out;
    out.reserve(RspFixLen + (Data ? Data->size() : 0) + RspCrcLen);
    // Rebuilds the wire form from the fields, one byte each, so check_crc depends on these fields
    // holding the received head bytes.
    for (uint8_t field : {Command, Sequence, CID, NCID, Status, Lenth}) out.push_back(field);
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    flashcore::put_le32(out, FCS);
    return out;
}

size_t Rsp::fix_sys_reset_len(Host& h, Port& port, size_t len) {
    size_t new_len = len;
    // A reported length above the ack cell length or below the nack data length is suspect;
    // lengths between the two are returned as they are, with no pause.
    const size_t ack_total = QrvSysResetAckRspCellLen + RspCrcLen;    // 12
    const size_t nack_total = QrvSysResetNackRspDataLen + RspCrcLen;  // 8
    h.warn(ModName, "FixSysResetRspLen, start");
    // Judge the length by what is waiting once the rest had time to come.
    auto waiting_after_pause = [&]() {
        h.sleep(0.5);
        return port.in_waiting();
    };
    if (len > static_cast<size_t>(QrvSysResetAckRspCellLen)) {
        const size_t waiting = waiting_after_pause();
        h.warn(ModName, format("FixSysResetRspLen, Lenth too long, in waiting %zu", waiting));
        // Example: the head claims 0x40 and 12 bytes are waiting, so the ack length is used; 9
        // waiting gives the nack length; 5 waiting keeps 0x40.
        if (waiting >= ack_total) {
            new_len = QrvSysResetAckRspCellLen;
            h.info(ModName, "FixSysResetRspLen loc1");
        } else if (waiting >= nack_total) {
            new_len = QrvSysResetNackRspDataLen;
            h.info(ModName, "FixSysResetRspLen loc2");
        }
    } else if (len < static_cast<size_t>(QrvSysResetNackRspDataLen)) {
        const size_t waiting = waiting_after_pause();
        h.info(ModName, format("FixSysResetRspLen, Lenth too short, in waiting %zu", waiting));
        if (waiting >= ack_total) {
            new_len = QrvSysResetAckRspCellLen;
            h.info(ModName, "FixSysResetRspLen loc4");
        } else if (waiting >= nack_total) {
            new_len = QrvSysResetNackRspDataLen;
            h.info(ModName, "FixSysResetRspLen loc5");
        }
    }
    if (new_len != len) h.warn(ModName, format("FixSysResetRspLen org len %zu, new len%zu", len, new_len));
    return new_len;
}

Bytes Rsp::read_fix(Host& h, Port& port) {
    // The port may return fewer bytes than asked when its read times out; recv treats a short head
    // as a time-out.
    Bytes fix = port.read(RspFixLen);
    // The agent echoes each of the handshake's two copies of the sync word
    // and the handshake takes only the first echo. The second, or its tail,
    // can reach the port after the discard before the first exchange, just
    // ahead of that exchange's answer: it is read past, and the answer after
    // it taken at once.
    const size_t echo = sync_echo_len(fix);
    if (echo == 0) return fix;
    h.info(ModName, "Rsp.RecvRsp: passed over an echo of the preamble, " +
                        trans(Bytes(fix.begin(), fix.begin() + static_cast<std::ptrdiff_t>(echo))));
    // Taken before the erase, because after it the size no longer shows whether the read was
    // complete.
    const bool whole = fix.size() == RspFixLen;
    fix.erase(fix.begin(), fix.begin() + static_cast<std::ptrdiff_t>(echo));
    // A read cut short by the time-out has waited all it may: nothing more
    // of the answer is owed to this read.
    if (whole) {
        // Reads exactly as many bytes as the echo took, so a 2-byte echo costs 2 more bytes and
        // the head is whole again unless this read is short too.
        const Bytes rest = port.read(echo);
        fix.insert(fix.end(), rest.begin(), rest.end());
    }
    return fix;
}

int Rsp::recv(Host& h, Port& port, int64_t cmd_command) {
    const int timeout_err = code(h, "UartReadWriteTimeOutErr");
    const Bytes fix = read_fix(h, port);
    // Records how many head bytes actually arrived, even when it is too few.
    readfixlen = static_cast<int>(fix.size());
    if (fix.size() < RspFixLen) {
        trace_time(h, ModName);
        h.error(ModName, "Rsp.RecvRsp:");
        h.error(ModName, format("MsgFix.__len__()=%zu", fix.size()));
        return timeout_err;
    }
    unpack_fix(fix);
    if (h.switch_value(Sw::TraceCmdFlag)) {
        h.info(ModName, "Rsp.RecvRsp:MsgFix");
        h.info(ModName, trans(rsp_bytes()));
    }
    // The payload length normally comes from the head's length byte.
    size_t len = Lenth;
    if (cmd_command == QrvSysReset) len = fix_sys_reset_len(h, port, len);
    if (cmd_command == QrvFlhBlkRead && Status == 0) {
        // A successful flash block read reports a marker in place of its length and always carries
        // MaxRspFlhBlkRdDataLen bytes; a different value returns at once, leaving the rest of the
        // reply unread in the port.
        if (Lenth != FlhBlkRdRspFakeLen) {
            h.error(ModName, format("Rsp.RecvRsp:QrvFlhBlkRead LenthID %d != 0xfa", Lenth));
            return code(h, "CmdParaError");
        }
        len = MaxRspFlhBlkRdDataLen;
    }
    Bytes data = port.read(len);
    // On a short payload or check word the head fields are already updated, but Data and FCS keep
    // their previous values.
    if (data.size() < len) {
        h.error(ModName, "Rsp.RecvRsp:");
        h.error(ModName, format("MsgData.__len__()=%zu", data.size()));
        return timeout_err;
    }
    const Bytes fcs = port.read(RspCrcLen);
    if (fcs.size() < RspCrcLen) {
        h.error(ModName, "Rsp.RecvRsp:");
        h.error(ModName, format("FCSData.__len__()=%zu", fcs.size()));
        return timeout_err;
    }
    // Data and FCS change only after all three reads have succeeded.
    Data = std::move(data);
    unpack_fcs(fcs);
    if (h.switch_value(Sw::TraceCmdFlag)) {
        h.info(ModName, "Rsp.RspBytes:Msg");
        h.info(ModName, trans(rsp_bytes()));
    }
    return 0;
}

bool Rsp::check_crc(Host& h) {
    const Bytes all = rsp_bytes();
    // A CRC-32 seeded with 0 over everything except the trailing check word, compared with the
    // received FCS.
    const uint32_t crc = flashcore::crc32_update(0, all.data(), all.size() - RspCrcLen);
    if (crc != FCS) {
        h.error(ModName, format("FCS:0x%x, self.FCS:0x%x", crc, FCS));
        return false;
    }
    return true;
}

bool Rsp::likely_reset_rsp(Host& h) {
    if (!Data) {
        h.info(ModName, "IsLikelyResetRsp ,Data none");
        return false;
    }
    const Bytes& d = *Data;
    // With matching ids, any 8-byte payload counts as a reset answer before the pattern is even
    // checked.
    if (CID == CIDV && NCID == NCIDV && d.size() == 8) {
        h.info(ModName, "IsLikelyResetRsp command id match");
        return true;
    }
    // The agent's reset answer: 0x7A5A7A5A twice, little-endian.
    static const uint8_t pattern[8] = {0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A, 0x5A, 0x7A};
    const size_t cmp_len = std::min<size_t>(d.size(), sizeof pattern);
    int match = 0;
    // Compares aligned byte pairs over at most 8 bytes, and one matching pair is enough: a payload
    // of 5A 7A 00 00 counts; an odd last byte is never compared.
    for (size_t i = 0; i + 1 < cmp_len; i += 2)
        if (d[i] == pattern[i] && d[i + 1] == pattern[i + 1]) ++match;
    h.info(ModName, format("IsLikelyResetRsp MatchCnt %d", match));
    if (match >= 1) return true;
    h.info(ModName, format("IsLikelyResetRsp Data %s", trans(d).c_str()));
    return false;
}

int Rsp::check(Host& h, EfuseReply& efuse, int64_t cmd_command, int64_t cmd_sequence) {
    if (!check_crc(h)) {
        // A CRC failure is forgiven only for a system reset whose payload looks like the reset
        // answer.
        if (cmd_command == QrvSysReset && likely_reset_rsp(h)) {
            h.info(ModName, "CheckRsp, Likely a reset rsp");
            return 0;
        }
        return code(h, "CrcCheckError");
    }
    if (Command != cmd_command) {
        h.error(ModName, format("CheckRsp Fail:self.Command=0x%x Cmd.Command=0x%llx", Command,
                                  static_cast<unsigned long long>(cmd_command)));
        dump(h);
        return code(h, "CommandMissMatchErr");
    }
    if (Sequence != cmd_sequence) {
        h.error(ModName, format("Cmd.Command=0x%llx self.Sequence=0x%x, Cmd.Sequence=0x%llx",
                                  static_cast<unsigned long long>(cmd_command), Sequence,
                                  static_cast<unsigned long long>(cmd_sequence)));
        return code(h, "SequenceCheckError");
    }
    // Ids are checked only after CRC, command and sequence have passed, so each failure maps to
    // the first mismatch in that order.
    if (CID != CIDV || NCID != NCIDV) return code(h, "CommandIDError");
    const Bytes data = Data ? *Data : Bytes{};
    if (Status == NACK) {
        if (Lenth == 4 && data.size() == 4) NackErrorCode = flashcore::get_le32(data.data());
        // Returns NACK itself, not an error code; NackErrorCode is set only for a 4-byte payload
        // with Lenth 4, and otherwise keeps its previous value.
        return NACK;
    }
    if (Command == QrvGetBurnStatus && Lenth != 4) return code(h, "RspDataLenErr");
    if (Command == QrvEFuseRead) {
        // The expected efuse reply length comes from the efuse payload module on each check; the
        // payload's contents are then handed to that module to check.
        const long want = efuse.read_rsp_len();
        if (Lenth != want) {
            h.error(ModName, format("CheckRsp Lenth(%d) != EFuseReadRspCellLen(%ld)", Lenth, want));
            return code(h, "RspDataLenErr");
        }
        efuse.check_read_rsp(ModName, data);
    }
    // Reached only when every check has passed; the failure paths dump only on a command mismatch.
    dump(h);
    return 0;
}

void Rsp::dump(Host& h) {
    // The length is logged only when the message switch is exactly 1; the raw bytes need only a
    // nonzero switch and are preceded by a time line.
    if (h.switch_value(Sw::TraceMsgEnable) == 1) h.info(ModName, format("RspDump:Len=%d", Lenth));
    if (h.switch_value(Sw::TraceRspData)) {
        trace_time(h, ModName);
        h.info(ModName, trans(rsp_bytes()));
    }
}

// ---- exchange record ----------------------------------------------------------

void Info::dump(Host& h) { h.info(ModName, "QRVInfo Dump:"); }

void dump_all(Host& h, const std::string& mod, Cmd& cmd, Rsp& rsp, Info& info) {
    h.info(mod, "DumpAll:");
    // The command dump can rebuild the command frame, which also updates its FCS.
    cmd.dump(h);
    rsp.dump(h);
    info.dump(h);
}

}  // namespace tessil
