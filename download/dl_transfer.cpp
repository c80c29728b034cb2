/*
 * Sends an image to a boot ROM over a serial link as separate transfers, each a preamble handshake
 * followed by an establish sequence. A transfer first writes a 4-byte pattern until the peer
 * echoes it. It then runs the version query, image selection, verify, repeated data-head/data
 * pairs sized by the buffer length the peer reports, and Done. Each transaction goes through
 * Exchange, whose command and response records are reset between steps while the transfer record
 * carries position and sizes across the sequence. The image flows call Download for the head and
 * then for the body, whole or in 0x10000-byte pieces, and report progress and outcome through
 * FlowImage.
 */
#include "download/dl_transfer.hpp"

#include <algorithm>
#include <cstring>

#include "download/dl_protocol.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/le.hpp"

namespace dl {

using flashcore::format;

namespace {

// kPreamble0 goes out when the link's step is 0 and kPreamble1 otherwise; DLDPreSync always uses
// kPreamble1. The peer must echo the same four bytes back.
constexpr uint8_t kPreamble0[4] = {0x00, 0xD3, 0x02, 0x2B};
constexpr uint8_t kPreamble1[4] = {0xAA, 0xD3, 0x02, 0x2B};
constexpr double kPreambleReadTimeout = 0.5;
// Used as preamble's limit, which is checked before each attempt, so err_count runs 0 to 6: seven
// tries before kPreambleNoRspErr.
constexpr int64_t kPreSyncLimit = 6;
// Piece size for TryDownloadForm's body: a body of 0x24000 bytes goes as 0x10000, 0x10000 and
// 0x4000.
constexpr int64_t kDownloadPartSize = 0x10000;
constexpr double kPieceGap = 0.15;
constexpr double kDisconnectLead = 0.1;

// Example: with s.n = 10, from 8 and to 20 give bytes 8 and 9; from 12 gives an empty span at the
// end; a to below from gives an empty span. The result points into s.
Span sub(Span s, int64_t from, int64_t to) {
    // Slice semantics: clamped to what is there.
    const size_t b = static_cast<size_t>(std::clamp<int64_t>(from, 0, static_cast<int64_t>(s.n)));
    const size_t e = static_cast<size_t>(std::clamp<int64_t>(to, static_cast<int64_t>(b), static_cast<int64_t>(s.n)));
    return Span{s.p + b, e - b};
}

// The %llx conversions in format need unsigned long long, so the signed counters are passed
// through this.
unsigned long long ux(int64_t v) { return static_cast<unsigned long long>(v); }

// The command, response and transfer records of one call, made afresh.
struct Exchange {
    // The three records are made afresh for each Exchange, so nothing from an earlier sequence
    // carries over. m refers to the caller's string, which must outlive the Exchange.
    Exchange(Host& host, const std::string& mod, Link& link) : h(host), m(mod), ser(link) {
        cmd.ModName = rsp.ModName = info.ModName = mod;
        cmd.Reset();
        rsp.Reset();
        info.Reset();
    }
    // One transaction; a failure is dumped and ends the sequence.
    int64_t transaction() {
        // A failing transaction is dumped here, so the steps of a sequence only return its code.
        const int64_t ret = MsgProcess(h, m, ser, cmd, rsp, info);
        if (ret != 0) DumpAll(h, m, ser, cmd, rsp, info);
        return ret;
    }
    // Only the command and response are reset. info keeps CurLen, BufferLen, Remain and the image
    // id that earlier answers set, because later steps read them.
    void next(int command) {
        cmd.Reset();
        rsp.Reset();
        cmd.Command = command;
    }

    Host& h;
    const std::string& m;
    Link& ser;
    Cmd cmd;
    Rsp rsp;
    Info info;
};

}  // namespace

struct Transfer::PreambleTexts {
    const char* send;
    const char* received;
    const char* brk;
    const char* success;
    const char* mismatch;
};

// Each attempt writes the pattern twice and reads 4 bytes under the 0.5 read timeout. A short read
// or a different pattern counts one failure, an exact echo returns 0, and a global reset answer
// returns DownloadBreakError at once.
int64_t Transfer::preamble(Link& ser, const uint8_t* pre, int64_t limit, bool to_stdout, const PreambleTexts& t) {
    if (!h_.switch_set(Flag::TracePreambleDisable)) trace(h_, mod_, t.send);
    ser.flush();
    const auto restore = ser.keep_timeout();
    ser.set_timeout(kPreambleReadTimeout);
    int64_t err_count = 0;
    for (;;) {
        if (err_count > limit) return kPreambleNoRspErr;
        const Bytes once(pre, pre + 4);
        ser.write(once);
        ser.write(once);
        if (h_.switch_set(Flag::TraceSendData)) {
            trace_time(h_, mod_);
            // Built to match the two writes above: the pattern followed by itself, eight bytes.
            Bytes sent = once;
            sent.insert(sent.end(), pre, pre + 4);
            if (to_stdout) h_.print(trans(sent));
            else log(LogLevel::Info, trans(sent));
        }
        const Bytes msg = ser.read(4);
        if (msg.size() < 4) {
            ++err_count;
            continue;
        }
        if (!h_.switch_set(Flag::TracePreambleDisable)) trace(h_, mod_, t.received);
        if (is_global_reset(h_, mod_, msg)) {
            log(LogLevel::Error, t.brk);
            return h_.code("DownloadBreakError");
        }
        if (std::memcmp(msg.data(), pre, 4) == 0) {
            if (h_.switch_set(Flag::TraceRspData)) {
                trace_time(h_, mod_);
                log(LogLevel::Info, t.success);
                log(LogLevel::Info, trans(msg));
            }
            return 0;
        }
        // After a wrong answer both directions are flushed, so stale bytes do not spoil the next
        // comparison.
        log(LogLevel::Error, std::string(t.mismatch) + trans(msg) + " ");
        ser.flush();
        ser.flush_input();
        ++err_count;
    }
}

int64_t Transfer::DLDIdleProcess(Link& ser) {
    static const PreambleTexts texts{"Preamble Send", "Preamble Received Rsp", "Peamble Sync break",
                                     "Peamble Sync Success", "Preamble Received Rsp err:"};
    // The step is set by the callers: TryDownload and DetectTrySync set 0, TryDownloadForm sets 1.
    return preamble(ser, ser.step() == 0 ? kPreamble0 : kPreamble1, max_preamble_cnt_, false, texts);
}

int64_t Transfer::DLDPreSync(Link& ser) {
    static const PreambleTexts texts{"DLDPreSync Preamble Send", "DLDPreSync Preamble Received Rsp",
                                     "DLDPreSync break", "DLDPreSync Sync Success",
                                     "DLDPreSync Preamble Received Rsp err:"};
    // Uses a fixed limit, and its trace of sent bytes goes to the host's print rather than the
    // log.
    return preamble(ser, kPreamble1, kPreSyncLimit, true, texts);
}

int64_t Transfer::DetectTrySync(Link& ser) {
    ser.set_step(0);
    try {
        const int64_t ret = DLDIdleProcess(ser);
        if (ret != 0) log(LogLevel::Error, "Download->DetectSync failed");
        return ret;
    } catch (const flashcore::Interrupted&) {
        log(LogLevel::Error, "Download->DetectSync DownloadBreak");
        return h_.code("DownloadBreakError");
    }
}

// Steps run in a fixed order and any non-zero code ends the sequence at once: GetVersion,
// SelImage, VerifyImage, then data-head/data pairs until all of data has gone, then Done.
int64_t Transfer::DLDEstablishProcess(Link& ser, Span data, uint32_t image_id) {
    Exchange x(h_, mod_, ser);
    Cmd& cmd = x.cmd;
    Rsp& rsp = x.rsp;
    Info& info = x.info;
    auto transaction = [&x]() { return x.transaction(); };
    auto next = [&x](int command) { x.next(command); };
    const int64_t total = static_cast<int64_t>(data.n);

    ser.flush();
    info.UpdateSize(total);
    cmd.Command = kGetVersionCmd;
    if (int64_t ret = transaction()) return ret;

    next(kSelImageCmd);
    if (int64_t ret = transaction()) return ret;
    // CurImageId is what the SelImage answer left in info. If the peer selected another image, the
    // transfer ends before any data is sent.
    if (info.CurImageId != static_cast<int64_t>(image_id)) {
        log(LogLevel::Error, format("Info.CurImageId=0x%llx invalid, required ImageId %x", ux(info.CurImageId), image_id));
        return h_.code("UnknownImageError");
    }

    next(kVerifyImageCmd);
    if (int64_t ret = transaction()) return ret;

    for (;;) {
        next(kDataHeadCmd);
        Bytes remain;
        // The data head carries the byte count still to send as 4 little-endian bytes. Its answer
        // sets info.BufferLen, the chunk size the peer will take.
        flashcore::put_le32(remain, static_cast<uint32_t>(info.GetRemain()));
        cmd.Lenth = 4;
        cmd.set_data(std::move(remain));
        if (int64_t ret = transaction()) return ret;

        next(kDownloadDataCmd);
        // Example: total 0x2500 and BufferLen 0x1000 give chunks 0x1000 and 0x1000, then 0x500,
        // because 0x2000 + 0x1000 exceeds 0x2500.
        if (info.CurLen + info.BufferLen > total) info.BufferLen = total - info.CurLen;
        // With total 0 this does not fire: one empty data command is sent, CurLen 0 reaches total,
        // and Done follows.
        if (info.BufferLen == 0 && info.CurLen < total) {
            // A peer that announces no room would have the loop send empty
            // chunks for ever.
            log(LogLevel::Error, format("DLDEstablishProcess: BufferLen=0 with 0x%llx bytes left", ux(total - info.CurLen)));
            DumpAll(h_, mod_, ser, cmd, rsp, info);
            return h_.code("RspDataLenErr");
        }
        cmd.Lenth = info.BufferLen;
        const Span chunk = sub(data, info.CurLen, info.CurLen + info.BufferLen);
        // The chunk is a view into data, so data must stay alive until this transaction ends.
        cmd.set_data_view(chunk.p, chunk.n);
        if (h_.switch_set(Flag::TraceCmdFlag)) {
            log(LogLevel::Info, format("DLDEstablishProcess:Sending data[0x%llx:0x%llx]", ux(info.CurLen),
                                    ux(info.CurLen + cmd.Lenth)));
        }
        if (int64_t ret = transaction()) return ret;
        info.CurLen += info.BufferLen;
        // Remain drops only after chunks that are not last. In the example it goes 0x2500, 0x1500,
        // 0x500, so each data head announces what is left, including the chunk about to go.
        if (info.CurLen >= total) break;
        info.UpdateRemain(cmd);
    }

    next(kDoneCmd);
    if (int64_t ret = transaction()) return ret;
    return 0;
}

// Used after an interrupt. After a short pause and a flush of both directions, Disconnect is sent
// on fresh records. The result is its failure code, or otherwise DownloadBreakError, so this path
// never returns 0.
int64_t Transfer::DLDEstablishExceptProcess(Link& ser) {
    Exchange x(h_, mod_, ser);
    h_.sleep(kDisconnectLead);
    ser.flush_input();
    ser.flush();
    log(LogLevel::Info, "DLDEstablishProcess:Sending disconnect for test start");
    x.cmd.Command = kDisconnectCmd;
    if (int64_t ret = x.transaction()) return ret;
    log(LogLevel::Info, "DLDEstablishProcess:Sending disconnect for test end");
    return h_.code("DownloadBreakError");
}

// An interrupt during the preamble returns DownloadBreakError without a disconnect. One during the
// establish sequence goes through DLDEstablishExceptProcess.
int64_t Transfer::Download(Link& ser, Span data, uint32_t image_id) {
    try {
        const int64_t ret = DLDIdleProcess(ser);
        if (ret != 0) {
            log(LogLevel::Error, format("Download->DLDIdleProcess failed, ImageId=0x%x, ret=0x%llx", image_id, ux(ret)));
            return ret;
        }
    } catch (const flashcore::Interrupted&) {
        log(LogLevel::Error, format("Download->DLDIdleProcess DownloadBreak, ImageId=0x%x", image_id));
        return h_.code("DownloadBreakError");
    }
    try {
        const int64_t ret = DLDEstablishProcess(ser, data, image_id);
        if (ret != 0) {
            log(LogLevel::Error, format("Download->DLDEstablishProcsss failed, ImageId=0x%x, ret=0x%llx", image_id, ux(ret)));
        }
        return ret;
    } catch (const flashcore::Interrupted&) {
        return DLDEstablishExceptProcess(ser);
    }
}

// Does the same as Download but skips the preamble handshake.
int64_t Transfer::DownloadVagueEst(Link& ser, Span data, uint32_t image_id) {
    try {
        log(LogLevel::Info, "Download->DownloadVagueEst start");
        const int64_t ret = DLDEstablishProcess(ser, data, image_id);
        if (ret != 0) {
            log(LogLevel::Error, format("Download->DownloadVagueEst failed, ImageId=0x%x, ret=0x%llx", image_id, ux(ret)));
        }
        log(LogLevel::Info, "Download->DownloadVagueEst end");
        return ret;
    } catch (const flashcore::Interrupted&) {
        return DLDEstablishExceptProcess(ser);
    }
}

// An image whose loaded data is shorter than its size (a body that did not
// load) is refused before anything is sent, and its record marked failed.
int64_t Transfer::check_loaded(FlowImage& img, Span all, int64_t size) {
    // Example: size 0x3000 with 0x2800 bytes loaded fails here and marks the image failed. The
    // flows' own size-too-small check only returns.
    if (static_cast<uint64_t>(size) <= all.n) return 0;
    log(LogLevel::Error,
        format("imginfo.data length=%zu shorter than imginfo.size=%lld", all.n, static_cast<long long>(size)));
    const int64_t err = h_.code("ImageSizeErr");
    img.set_fail(err);
    return err;
}

int64_t Transfer::TryDownload(Link& ser, FlowImage& img) {
    // Step 0 makes both transfers use kPreamble0.
    ser.set_step(0);
    const int64_t hdsize = img.hdsize();
    const int64_t size = img.size();
    log(LogLevel::Info, format("image size=%lld, hdsize=%lld", static_cast<long long>(size), static_cast<long long>(hdsize)));
    if (size <= hdsize) {
        log(LogLevel::Error, format("imginfo.size=%lld too small", static_cast<long long>(size)));
        return h_.code("ImageSizeErr");
    }
    const Span all = img.data();
    if (const int64_t ret = check_loaded(img, all, size)) return ret;
    // When this is non-zero, the head goes without a preamble through DownloadVagueEst; the body
    // still starts with one.
    const int64_t vague = img.boot_vague_estimate();
    img.set_start();
    int64_t ret;
    if (vague != 0) {
        log(LogLevel::Info, format("GetBootVagEstPara %lld", static_cast<long long>(vague)));
        ret = DownloadVagueEst(ser, sub(all, 0, hdsize), kTIMIDENTIFIER);
    } else {
        ret = Download(ser, sub(all, 0, hdsize), kTIMIDENTIFIER);
    }
    if (ret != 0) {
        img.set_fail(ret);
        return ret;
    }
    img.set_proc_size(hdsize);
    // The whole body [hdsize, size) goes in one transfer; within it, chunking follows the buffer
    // length the peer reports.
    ret = Download(ser, sub(all, hdsize, size), kOBMIDENTIFIER);
    if (ret != 0) {
        img.set_fail(ret);
        return ret;
    }
    img.set_proc_size(size);
    img.set_success();
    return 0;
}

// Unlike TryDownload, this sets link step 1 and always gives the head a preamble. The body goes as
// independent transfers of at most kDownloadPartSize bytes under image_id, each with its own
// preamble and establish sequence.
int64_t Transfer::TryDownloadForm(Link& ser, FlowImage& img, uint32_t image_id) {
    const int64_t hdsize = img.hdsize();
    ser.set_step(1);
    const int64_t size = img.size();
    auto position = [&](int64_t remain, int64_t offset) {
        log(LogLevel::Info, format("imginfo.size=%lld, RemainLen=%lld, Offset=%lld", static_cast<long long>(size),
                                static_cast<long long>(remain), static_cast<long long>(offset)));
    };
    log(LogLevel::Info, format("image size=%lld, hdsize=%lld", static_cast<long long>(size), static_cast<long long>(hdsize)));
    log(LogLevel::Info, "");
    // The starting position and progress are shown before the size checks, so they appear even for
    // an image refused below.
    position(size, 0);
    img.show_progress(size);
    if (size <= hdsize) {
        log(LogLevel::Error, format("imginfo.size=%lld too small", static_cast<long long>(size)));
        return h_.code("ImageSizeErr");
    }
    const Span all = img.data();
    if (const int64_t ret = check_loaded(img, all, size)) return ret;
    img.set_start();
    int64_t ret = Download(ser, sub(all, 0, hdsize), kTIMIDENTIFIER);
    if (ret != 0) {
        img.set_fail(ret);
        return ret;
    }
    img.set_proc_size(hdsize);
    int64_t offset = hdsize;
    int64_t remain = size - hdsize;
    position(remain, offset);
    img.show_progress(remain);
    while (remain > 0) {
        // Example: size 0x25000 with hdsize 0x1000 sends pieces at 0x1000, 0x11000 and 0x21000,
        // the last of 0x4000 bytes. The proc size goes 0x11000, 0x21000, 0x25000.
        const bool last = remain <= kDownloadPartSize;
        const int64_t piece = last ? remain : kDownloadPartSize;
        ret = Download(ser, sub(all, offset, offset + piece), image_id);
        if (ret != 0) {
            img.set_fail(ret);
            return ret;
        }
        if (last) {
            // The same pause follows every piece, the last included, before progress is updated.
            h_.sleep(kPieceGap);
            remain = 0;
        } else {
            remain -= kDownloadPartSize;
            offset += kDownloadPartSize;
            h_.sleep(kPieceGap);
        }
        img.set_proc_size(size - remain);
        position(remain, offset);
        img.show_progress(remain);
    }
    img.set_success();
    return 0;
}

}  // namespace dl
