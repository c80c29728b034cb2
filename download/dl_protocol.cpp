/*
 * Builds, sends and checks the frames of the boot-ROM command and response exchange, and runs each
 * exchange with retries. The link's step selects how a Cmd is rendered: plain framing (a 32-bit
 * length, with an additive check word only on download data) or CRC framing (a 24-bit length
 * passed through len_with_crc8, a CRC-32 word, and test hooks that can spoil the frame). An Rsp
 * reads a fixed head, the data and, in CRC framing, a check word; CheckRsp then validates it
 * against the Cmd that was sent. MsgProcess ties these together: reset, send, receive, check,
 * retry with pauses, store the answer's data in Info, and advance the sequence counter for the
 * kind of command.
 */
#include "download/dl_protocol.hpp"

#include <stdexcept>

#include "flashcore/crc.hpp"
#include "flashcore/framehead.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/le.hpp"

namespace dl {

using flashcore::format;

namespace {

constexpr int kMaxErrCount = 4;      // more failed attempts than this: give up
constexpr int kSilentLimit = 3;      // attempts that received nothing at all
// Pauses in seconds: after a failed or missing answer, after a failed check, and before giving up
// on a silent board.
constexpr double kRecvFailPause = 1.0;
constexpr double kCheckFailPause = 0.1;
constexpr double kSilentGiveUpPause = 1.2;
// The check word that the third test attempt sends in place of the real one.
constexpr uint32_t kTestBadFcs = 0xFFEEDDCC;

uint32_t u32_field(int64_t v, const char* name) {
    // Negative values and values above 0xFFFFFFFF are rejected instead of letting the cast wrap;
    // for example, a Lenth of -1 throws rather than going out as 0xFFFFFFFF.
    if (v < 0 || v > 0xFFFFFFFFLL) throw std::overflow_error(std::string(name) + " does not fit 32 bits");
    return static_cast<uint32_t>(v);
}

void put_header(Bytes& out, const Cmd& c) { flashcore::put_cmd_head(out, c.Command, c.Sequence, c.CID, c.NCID); }

}  // namespace

// ---- command record ----

void Cmd::Reset() {
    Command = 0;
    Sequence = 0;
    // CID and NCID return to the fixed pair that every answer is checked against; the data is
    // dropped and marked absent.
    CID = kCIDV;
    NCID = kNCIDV;
    Lenth = 0;
    clear_data();
    FCS = 0;
    step = 0;
}

void Cmd::set_data(Bytes b) {
    // Owned bytes replace any view, and has_data_ marks that a data part exists even when it is
    // empty.
    own_ = std::move(b);
    view_ = nullptr;
    view_len_ = 0;
    has_data_ = true;
}

void Cmd::set_data_view(const uint8_t* p, size_t n) {
    own_.clear();
    view_ = p;
    view_len_ = n;
    has_data_ = true;
    // A null view becomes empty owned data, so the command still counts as carrying data, just
    // zero bytes of it.
    if (view_ == nullptr) set_data(Bytes{});
}

void Cmd::clear_data() {
    own_.clear();
    view_ = nullptr;
    view_len_ = 0;
    has_data_ = false;
}

Bytes Cmd::CmdBytes(int64_t ser_step, Host& h) {
    Bytes frame;
    frame.reserve(12 + data_len());
    put_header(frame, *this);
    // Plain framing writes the whole 32-bit length. CRC framing keeps only the low 24 bits and
    // lets len_with_crc8 fill the word, so a Lenth of 0x1000000 or more is cut.
    if (ser_step == 0) {
        flashcore::put_le32(frame, u32_field(Lenth, "Lenth"));
    } else {
        flashcore::put_le32(frame, flashcore::len_with_crc8(static_cast<uint64_t>(Lenth) & 0xFFFFFFu));
    }
    if (has_data_) frame.insert(frame.end(), data_ptr(), data_ptr() + data_len());
    uint32_t fcs = 0;
    if (ser_step == 0) {
        // The first eight bytes are always summed into FCS, but the sum is sent only for download
        // data, where it also covers the data; other plain commands go out with no check word.
        // Example: a download data frame of 8 head bytes and 2 data bytes sends the 32-bit sum of
        // all 10 bytes, little-endian.
        for (size_t i = 0; i < 8; ++i) fcs += frame[i];
        if (Command == kDownloadDataCmd) {
            for (size_t i = 8; i < frame.size(); ++i) fcs += frame[i];
            flashcore::put_le32(frame, fcs);
        }
    } else {
        // The test hooks run before the check word is computed, so a spoiled frame still carries a
        // matching CRC, except on the attempt where the word itself is replaced.
        frame = TestAbnormalCase(std::move(frame), h);
        fcs = TestAbnormalFCS(flashcore::frame_fcs(frame), h);
        flashcore::put_le32(frame, fcs);
    }
    // The dirty-data hook leaves the frame as it is.
    FCS = fcs;
    return frame;
}

Bytes Cmd::CmdBytesFix() const {
    Bytes out;
    put_header(out, *this);
    flashcore::put_le32(out, u32_field(Lenth, "Lenth"));
    return out;
}

uint32_t CalCrcWithOutCrc8(const Bytes& msg) { return flashcore::frame_fcs(msg); }

Bytes Cmd::TestAbnormalCase(Bytes msg, Host& h) {
    // This is active only when test_on reports the test switch and the frame has at least 3 bytes;
    // byte 2 is first set to the normal CID value.
    if (!test_on(h) || msg.size() < 3) return msg;
    msg[2] = static_cast<uint8_t>(kCIDV);
    // The fault follows the retry count that MsgProcess stores in ErrCount. Attempt 0 sends a
    // wrong command id. Attempt 1 keeps bytes 0 to 6 and puts 0xAA at byte 7, dropping any data.
    // Attempt 2 spoils the check word of download data. Later attempts go out intact.
    if (ErrCount == 0) {
        msg[2] = 0xFF;
        h.log(ModName, LogLevel::Error, "Cmd.CmdBytes test 1,  cmd id error now.");
    } else if (ErrCount == 1) {
        h.log(ModName, LogLevel::Error, "Cmd.CmdBytes test 2, len crc error now.");
        msg.resize(7 < msg.size() ? 7 : msg.size());
        msg.push_back(0xAA);
    }
    return msg;
}

uint32_t Cmd::TestAbnormalFCS(uint32_t fcs, Host& h) {
    if (!test_on(h) || ErrCount != 2 || Command != kDownloadDataCmd) return fcs;
    h.log(ModName, LogLevel::Error, format("Cmd.CmdBytes test %lld, crc error now.", static_cast<long long>(ErrCount)));
    return kTestBadFcs;
}

void Cmd::UpdateSequece(const Info& info) {
    // Only download data takes the data sequence kept in Info; other commands keep the Sequence
    // their caller set.
    if (Command == kDownloadDataCmd) Sequence = info.CurDownCmdSequence;
}

void Cmd::Send(Link& ser, Host& h) {
    // The framing is recorded from the link before rendering, so Dump and the answer checks use
    // the same framing.
    step = ser.step();
    trace_time(h, ModName);
    const Bytes frame = CmdBytes(ser.step(), h);
    ser.write(frame);
    if (h.switch_set(Flag::TraceCmdFlag)) {
        const size_t len = CmdBytes(ser.step(), h).size();
        if (has_data_) {
            h.log(ModName, LogLevel::Info, format("Cmd.Send:len=0x%zx, Data=0x%zx", len, data_len()));
        } else {
            h.log(ModName, LogLevel::Info, format("Cmd.Send:len=0x%zx, Data=None", len));
        }
    }
    Dump(ser, h);
}

void Cmd::SendCmdDelay(Link& ser, Host& h) {
    step = ser.step();
    const size_t total = CmdBytes(ser.step(), h).size();
    const Bytes frame = CmdBytes(ser.step(), h);
    // Example: a 20-byte frame goes out as bytes 0..8, 8..16 and 16..20, with a 0.1 s pause after
    // each piece.
    for (size_t pos = 0; pos < total; pos += 8) {
        h.log(ModName, LogLevel::Info, format("Cmd.SendCmdDelay remain now  = 0x%zx:", total - pos));
        const size_t end = pos + 8 < total ? pos + 8 : total;
        h.log(ModName, LogLevel::Info, format("Cmd.SendCmdDelay remain = 0x%zx:0x%zx", pos, end));
        ser.write(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(pos), frame.begin() + static_cast<std::ptrdiff_t>(end)));
        h.sleep(0.1);
    }
}

void Cmd::Dump(Link& ser, Host& h) {
    if (h.switch_set(Flag::TraceMsgEnable)) h.log(ModName, LogLevel::Info, format("CmdDump:Len=%lld", static_cast<long long>(Lenth)));
    if (h.switch_set(Flag::TraceSendData)) h.log(ModName, LogLevel::Info, trans(CmdBytes(ser.step(), h)));
}

void Cmd::DumpFix(Host& h) {
    trace_time(h, ModName);
    if (h.switch_set(Flag::TraceMsgEnable)) h.log(ModName, LogLevel::Info, "CmdDumpFix:");
    if (h.switch_set(Flag::TraceSendData)) h.log(ModName, LogLevel::Info, trans(CmdBytesFix()));
    if (h.switch_set(Flag::TraceMsgEnable)) h.log(ModName, LogLevel::Info, format("Crc:0x%x", FCS));
}

// ---- response record ----

void Rsp::Reset() {
    Command = Sequence = CID = NCID = Status = Lenth = 0;
    Data.reset();
    FCS = 0;
    step = 0;
    // readfixlen returns to 0 so that MsgProcess judges a silent attempt by this read alone.
    readfixlen = 0;
}

void Rsp::UnpackFix(const Bytes& fix) { flashcore::unpack_reply_head(*this, fix); }

void Rsp::UnpackFCS(const Bytes& fcs) {
    if (fcs.size() < 4) throw std::invalid_argument("check value shorter than 4 bytes");
    FCS = flashcore::get_le32(fcs.data());
}

Bytes Rsp::RspBytes() const {
    Bytes out;
    flashcore::put_cmd_head(out, Command, Sequence, CID, NCID);
    flashcore::put_head_byte(out, Status, "Status");
    flashcore::put_head_byte(out, Lenth, "Lenth");
    if (Data) out.insert(out.end(), Data->begin(), Data->end());
    if (step != 0) flashcore::put_le32(out, FCS);
    return out;
}

int64_t Rsp::RecvRsp(Link& ser, Host& h) {
    step = ser.step();
    const Bytes fix = ser.read(kRspFixLen);
    // readfixlen keeps how many head bytes arrived, where 0 means the board sent nothing. A short
    // head is reported as DownloadBreakError when it is exactly the board's reset marker, and as a
    // timeout otherwise.
    readfixlen = static_cast<int64_t>(fix.size());
    if (fix.size() < static_cast<size_t>(kRspFixLen)) {
        if (is_global_reset(h, ModName, fix)) return h.code("DownloadBreakError");
        h.log(ModName, LogLevel::Error, "Rsp.RecvRsp:");
        h.log(ModName, LogLevel::Error, format("MsgFix.__len__()=%zu", fix.size()));
        return h.code("UartReadWriteTimeOutErr");
    }
    UnpackFix(fix);
    if (h.switch_set(Flag::TraceCmdFlag)) {
        h.log(ModName, LogLevel::Info, "Rsp.RecvRsp:MsgFix");
        h.log(ModName, LogLevel::Info, trans(RspBytes()));
    }
    // The data length comes from the head just unpacked. In plain framing no check word follows
    // the data.
    Bytes data = ser.read(static_cast<size_t>(Lenth));
    if (data.size() < static_cast<size_t>(Lenth)) {
        h.log(ModName, LogLevel::Error, "Rsp.RecvRsp:");
        h.log(ModName, LogLevel::Error, format("MsgData.__len__()=%zu", data.size()));
        return h.code("UartReadWriteTimeOutErr");
    }
    if (step == 0) {
        FCS = 0;
    } else {
        const Bytes fcs = ser.read(kRspCrcLen);
        if (fcs.size() < static_cast<size_t>(kRspCrcLen)) {
            h.log(ModName, LogLevel::Error, "Rsp.RecvRsp:");
            h.log(ModName, LogLevel::Error, format("FCSData.__len__()=%zu", fcs.size()));
            return h.code("UartReadWriteTimeOutErr");
        }
        UnpackFCS(fcs);
    }
    // Data is stored only after every read has succeeded; an earlier timeout returns with Data
    // still reset.
    UnpackData(std::move(data));
    if (h.switch_set(Flag::TraceCmdFlag)) {
        h.log(ModName, LogLevel::Info, "Rsp.RecvRsp:Msg");
        h.log(ModName, LogLevel::Info, trans(RspBytes()));
    }
    return 0;
}

int Rsp::CheckCrc(Host& h) const {
    // Plain framing has no check word, so every answer passes.
    if (step == 0) return 1;
    const Bytes all = RspBytes();
    // In CRC framing RspBytes ends with the received FCS, so the CRC covers everything before
    // those last 4 bytes.
    const uint32_t crc = flashcore::crc32_update(0, all.data(), all.size() - kRspCrcLen);
    if (crc != FCS) {
        h.log(ModName, LogLevel::Error, format("FCS:0x%x, self.FCS:0x%x", crc, FCS));
        return 0;
    }
    return 1;
}

int64_t Rsp::CheckRsp(const Cmd& cmd, Host& h) {
    // The checks run in a fixed order and the first failure decides the code: CRC, command,
    // sequence, ids, length limit, NACK, then the fixed lengths.
    if (CheckCrc(h) != 1) return h.code("CrcCheckError");
    if (Command != cmd.Command) {
        h.log(ModName, LogLevel::Error, format("CheckRsp Fail:self.Command=0x%llx Cmd.Command=0x%llx",
                                            static_cast<long long>(Command), static_cast<long long>(cmd.Command)));
        Dump(h);
        return h.code("CommandMissMatchErr");
    }
    if (cmd.Command != kDownloadDataCmd && Sequence != cmd.Sequence) {
        h.log(ModName, LogLevel::Error, format("Cmd.Command=0x%llx self.Sequence=0x%llx, Cmd.Sequence=0x%llx",
                                            static_cast<long long>(cmd.Command), static_cast<long long>(Sequence),
                                            static_cast<long long>(cmd.Sequence)));
        return h.code("SequenceCheckError");
    }
    // The board answers download data with the next sequence, so a command sent with 255 expects
    // 0.
    if (cmd.Command == kDownloadDataCmd && Sequence != (cmd.Sequence + 1) % 256) {
        h.log(ModName, LogLevel::Error, format("DownloadDataCmd: self.Sequence=0x%llx, Cmd.Sequence=0x%llx",
                                            static_cast<long long>(Sequence), static_cast<long long>(cmd.Sequence)));
        h.log(ModName, LogLevel::Error, format("CheckRsp: Status is %lld", static_cast<long long>(Status)));
        return h.code("SequenceCheckError");
    }
    if (CID != kCIDV || NCID != kNCIDV) return h.code("CommandIDError");
    // Any length above kMaxRspDataLen (12) fails here, before the per-command lengths are checked.
    if (Lenth > kMaxRspDataLen) return h.code("RspDataLenErr");
    if (Status == kNack) {
        h.log(ModName, LogLevel::Error, "CheckRsp: Status is Nack");
        // A NACK returns the protocol value 1, not a host code; MsgProcess treats it as one more
        // failed attempt.
        return kNack;
    }
    if (Command == kGetVersionCmd && Lenth != 12) {
        h.log(ModName, LogLevel::Error, format("GetVersionCmd: self.Lenth=0x%llx, not match len 0x0c", static_cast<long long>(Lenth)));
        return h.code("RspDataLenErr");
    }
    if (Command == kSelImageCmd && Lenth != 4) {
        h.log(ModName, LogLevel::Error, format("SelImageCmd: self.Lenth=0x%llx, not match len 0x04", static_cast<long long>(Lenth)));
        return h.code("RspDataLenErr");
    }
    Dump(h);
    return 0;
}

int64_t Rsp::CheckDoneCmdRsp(Host& h) const {
    if (Command != kDoneCmd) return h.code("CommandMissMatchErr");
    // The done answer of an agent carries the QRV identifier pair instead of the usual one.
    if (CID != kQRVCIDV || NCID != kQRVNCIDV) return h.code("CommandIDError");
    return 0;
}

void Rsp::Dump(Host& h) {
    if (h.switch_set(Flag::TraceMsgEnable)) h.log(ModName, LogLevel::Info, format("RspDump:Len=%lld", static_cast<long long>(Lenth)));
    if (h.switch_set(Flag::TraceRspData)) {
        trace_time(h, ModName);
        h.log(ModName, LogLevel::Info, trans(RspBytes()));
    }
}

// ---- transfer record ----

void Info::Reset() {
    Stat = BufferLen = CurImageId = CurLen = 0;
    CurOtherCmdSequence = CurDownCmdSequence = 0;
    AllSize = Remain = 0;
}

void Info::Dump(Host& h) const { h.log(ModName, LogLevel::Info, "ProtocolInfo Dump:"); }

void DumpAll(Host& h, const std::string& mod, Link& ser, Cmd& cmd, Rsp& rsp, const Info& info) {
    h.log(mod, LogLevel::Info, "DumpAll:");
    cmd.Dump(ser, h);
    rsp.Dump(h);
    info.Dump(h);
}

// ---- transaction engine ----

int64_t MsgProcess(Host& h, const std::string& mod, Link& ser, Cmd& cmd, Rsp& rsp, Info& info) {
    if (h.switch_set(Flag::TraceCmdFlag)) {
        h.log(mod, LogLevel::Info, "MsgProcess Start      \t\t\t******");
        cmd.DumpFix(h);
        h.log(mod, LogLevel::Info, "MsgProcess Sending  \t\t\t******");
    }
    // err_count counts every failed attempt; silent counts only attempts where no head byte
    // arrived, and it is never reset during the call.
    int err_count = 0;
    int silent = 0;
    int64_t ret = 0;
    for (;;) {
        ret = 0;
        // With kMaxErrCount at 4, attempts 0 to 4 are sent and the sixth pass gives MsgMaxCntErr,
        // so each call sends at most five times; each disconnect attempt writes its frame twice.
        if (err_count > kMaxErrCount) {
            ret = h.code("MsgMaxCntErr");
            h.log(mod, LogLevel::Error, format("MsgProcess: RecvRsp Ret=0x%llx, exceed MaxErrCount=%d ",
                                            static_cast<long long>(ret), kMaxErrCount));
            break;
        }
        // Each attempt starts from a cleared answer and an empty input buffer, so leftovers from a
        // failed attempt are not read as this answer.
        rsp.Reset();
        ser.flush_input();
        // ErrCount drives the test faults of CmdBytes, one per attempt.
        cmd.ErrCount = err_count;
        cmd.UpdateSequece(info);
        cmd.Send(ser, h);
        if (cmd.Command == kDisconnectCmd) cmd.Send(ser, h);
        ret = rsp.RecvRsp(ser, h);
        if (ret != 0) {
            ++err_count;
            h.sleep(kRecvFailPause);
            // The third silent attempt ends the call with the RecvRsp error without waiting for
            // the error limit; three reads that get nothing end the call after three sends.
            if (rsp.readfixlen == 0 && ++silent >= kSilentLimit) {
                h.log(mod, LogLevel::Error, format("MsgProcess: RecvRsp RspNoCount %d, return ", silent));
                h.sleep(kSilentGiveUpPause);
                break;
            }
            h.log(mod, LogLevel::Error, format("MsgProcess: RecvRsp Ret=0x%llx", static_cast<long long>(ret)));
            continue;
        }
        ret = rsp.CheckRsp(cmd, h);
        bool pause = true;
        // This applies only in CRC framing, and only when the done command fails on its
        // identifiers.
        if (ser.step() == 1 && cmd.Command == kDoneCmd && ret == h.code("CommandIDError")) {
            // An armed agent answers the done command with its own
            // identifiers; other foreign ones are retried at once.
            if (rsp.CheckDoneCmdRsp(h) != 0) {
                pause = false;
            } else if (rsp.Status == 0) {
                h.log(mod, LogLevel::Info, "MsgProcess: CheckRsp Receive QRV Done Rsp");
                ret = 0;
            } else {
                // The agent refused the done command: a NACK like any other,
                // never the end of the transfer.
                h.log(mod, LogLevel::Error,
                      format("MsgProcess: CheckRsp agent refused Done, Status=0x%llx", static_cast<long long>(rsp.Status)));
                ret = kNack;
            }
        }
        if (ret != 0) {
            ++err_count;
            h.log(mod, LogLevel::Error, format("MsgProcess: CheckRsp Ret=0x%llx", static_cast<long long>(ret)));
            if (pause) h.sleep(kCheckFailPause);
            continue;
        }
        // The data has already passed the length checks for version and image select; the data
        // head answer is checked below.
        const Bytes data = rsp.Data.value_or(Bytes{});
        if (rsp.Command == kGetVersionCmd) {
            info.Version = data;
        } else if (rsp.Command == kSelImageCmd) {
            info.CurImageId = flashcore::get_le32(data.data());  // length 4 checked
        } else if (rsp.Command == kDataHeadCmd) {
            // The checks leave this answer's length open: without four data
            // bytes there is no buffer length, and nothing past the answer
            // may be read.
            if (data.size() < 4) {
                h.log(mod, LogLevel::Error, format("MsgProcess: DataHeadCmd Rsp Lenth=%zu, no buffer length", data.size()));
                // Returning here skips the sequence update below, so neither counter advances.
                return h.code("RspDataLenErr");
            }
            info.BufferLen = flashcore::get_le32(data.data());
        }
        break;
    }
    // This runs both after success and after giving up. The counter is picked by the command field
    // of the last answer read, which a reset answer leaves at 0.
    if (rsp.Command == kDownloadDataCmd) {
        info.CurDownCmdSequence = (info.CurDownCmdSequence + 1) % 256;
    } else {
        info.CurOtherCmdSequence = (info.CurOtherCmdSequence + 1) % 256;
    }
    if (h.switch_set(Flag::TraceCmdFlag)) h.log(mod, LogLevel::Info, "MsgProcess End      \t\t\t******");
    // Returns 0 on success; otherwise the code of the last attempt, kNack included.
    return ret;
}

}  // namespace dl
