/*
 * Sends one line's commands to a flash agent over a serial port: preamble sync, flash erase,
 * memory read and write, efuse read and burn, burn trigger, burn status and reset. Each operation
 * takes a fresh Exchange, fills in its command, and passes it to run or exchange. These stamp the
 * next sequence number and hand the exchange to msg_process, which retries the send, receive and
 * check; run also dumps the records on a non-zero result. Ranges are refused before anything is
 * sent, and every chunk is checked against KwzMemHoleList. Read-back and efuse files are written
 * inside the host's blocking calls, and a failed write turns into a runtime_error that names the
 * file.
 */
#include "tessil/agent.hpp"

#include <random>
#include <stdexcept>

#include "flashcore/checked.hpp"
#include "flashcore/files.hpp"
#include "flashcore/hex.hpp"
#include "flashcore/le.hpp"

namespace tessil {

using flashcore::fill;
using flashcore::format;

namespace {

// 2^32, one past the highest 32-bit address, which is the limit of a range that is sent.
constexpr int64_t k4G = 0x100000000LL;

// "0x%x" of a number that may be negative, as the host's formatting shows it.
std::string x(int64_t v) { return "0x" + hex_digits(v); }

// A number from 0 to 255 out of the system's random source.
uint8_t random_byte() {
    std::random_device source;
    // A new random_device is made on each call, and only the low eight bits of its value are kept.
    return static_cast<uint8_t>(source() & 0xFF);
}

// Output files: opened, written and closed without holding the host's
// interpreter. A failed write ends the operation with "cannot write <name>".
using flashcore::FileWriter;

// Nothing to read at `path`, by the look every read takes (without holding
// the host's interpreter): a name with a NUL byte is not absent but refused,
// with its reason, by the read.
bool absent(Host& h, const std::string& path) {
    bool none = false;
    h.blocking([&] { none = flashcore::entry_kind(path) == flashcore::Entry::Absent; });
    return none;
}

// An output file opened; one that cannot be opened is refused on the line's
// log with `refused` ("%s" the name, then the reason) at error level.
FileWriter open_out(Host& h, const std::string& mod, const std::string& name, const std::string& refused) {
    FileWriter f;
    std::string why;
    h.blocking([&] { f = FileWriter::open(name, &why); });
    // The writer is returned either way; each caller tests is_open and returns FileNotExistErr.
    if (!f.is_open()) h.error(mod, fill(refused, {name, why}));
    return f;
}

template <typename Work>
void writing(Host& h, const std::string& name, Work&& work) {
    try {
        h.blocking(work);
    } catch (const flashcore::FileError&) {
        throw std::runtime_error("cannot write " + name);
    }
}

void append(Host& h, FileWriter& f, const Bytes& data, const std::string& name) {
    writing(h, name, [&] { f.append(data); });
}

void close_out(Host& h, FileWriter& f, const std::string& name) {
    writing(h, name, [&] { f.close(); });
}

// Read-back name of the chunked and block reads.
std::string readback_name(const ReadReq& r) {
    // Example with line_id "2": memrbf "memrbf" gives "Thread2_memrbf_", then the prefixed hex
    // address, "_", the prefixed hex length and ".bin". An empty memrbf gives "Thread2_memrbf"
    // with no extension, and any other text is used as the name itself.
    if (r.memrbf == "memrbf")
        return "Thread" + r.line_id + "_" + r.memrbf + "_" + hex_prefixed(r.addr) + "_" + hex_prefixed(r.len) +
               ".bin";
    if (r.memrbf.empty()) return "Thread" + r.line_id + "_memrbf";
    return r.memrbf;
}

}  // namespace

// ---- memory address checks ----------------------------------------------------

int rw_mem_addr_check(int64_t addr, int64_t len, int cmd_para_error) {
    // The add saturates, so a huge len cannot wrap end below addr and slip past a hole.
    const int64_t end = flashcore::saturating_add(addr, len);
    for (const Hole& h : KwzMemHoleList) {
        // The three tests refuse a range inside a hole, a range that crosses a hole's start (this
        // also covers a range that spans the whole hole), and a range that crosses a hole's end.
        // Merely touching a hole passes. Example with a hole from 0x100 to 0x200: addr 0xF0 with
        // len 0x10 ends at 0x100 and passes, while len 0x11 is refused.
        if (addr >= h.Start && end <= h.End) return cmd_para_error;
        if (addr < h.Start && end > h.Start) return cmd_para_error;
        if (addr < h.End && end > h.End) return cmd_para_error;
    }
    return 0;
}

int rw_mem_addr_test_magic_check(int64_t addr, int64_t, int cmd_para_error) {
    // Only the address decides: an address whose 0xFF000000 bits are all set is a test address and
    // yields 0. The length is ignored.
    return (addr & 0xFF000000LL) == 0xFF000000LL ? 0 : cmd_para_error;
}

bool span_fits_32(int64_t addr, int64_t len) {
    // The test is written as len <= k4G - addr so that no sum can overflow. Example: addr
    // 0xFFFFFF00 with len 0x100 ends exactly at 2^32 and fits, but len 0x101 does not.
    return addr >= 0 && len >= 0 && addr < k4G && len <= k4G - addr;
}

bool range_refused(int64_t addr, int64_t len, bool sent) {
    // Negative values are always refused. The 32-bit span is checked only when something will be
    // sent, so a zero length passes at any non-negative address.
    return addr < 0 || len < 0 || (sent && !span_fits_32(addr, len));
}

// ---- state ------------------------------------------------------------------

void Manager::set_para(std::optional<int64_t> max_preamble) {
    // When no value is given, the count already set is kept.
    if (max_preamble) max_preamble_cnt = *max_preamble;
}

Manager::Manager(Host& h, EfuseReply& efuse, std::optional<uint8_t> first_sequence)
    : h_(h), efuse_(efuse), next_sequence_(first_sequence ? *first_sequence : random_byte()) {}

void Manager::reset_sync_stat() {
    SyncStat = 0;
    h_.info(ModName, "ResetSyncStat");
}

void Manager::set_sync_stat(int stat) {
    // The line is logged only on a change, so repeated good syncs do not repeat it.
    if (stat == SyncStat) return;
    SyncStat = stat;
    h_.info(ModName, format("QRVSetSyncStat(%d)", stat));
}

Exchange Manager::fresh() const {
    Exchange e;
    // Each operation gets its own records, named and reset here.
    e.cmd.ModName = e.rsp.ModName = e.info.ModName = ModName;
    e.cmd.reset();
    e.rsp.reset();
    e.info.reset();
    return e;
}

int Manager::exchange(Port& port, Exchange& e) {
    // The number is taken before the exchange, so that one that an interrupt
    // ends is not used again either.
    e.info.CurCmdSequence = next_sequence_++;
    // msg_process sends this same number on every retry of the command.
    return msg_process(port, e.cmd, e.rsp, e.info);
}

int Manager::run(Port& port, Exchange& e) {
    const int ret = exchange(port, e);
    // Only run dumps. efuse_burn calls exchange directly so that its time-out is put back before
    // it dumps.
    if (ret != 0) dump_all(h_, ModName, e.cmd, e.rsp, e.info);
    return ret;
}

// ---- transaction engine ---------------------------------------------------------

int Manager::msg_process(Port& port, Cmd& cmd, Rsp& rsp, Info& info) {
    // Allows up to five attempts: err_count grows on each failed receive or check, and the loop
    // gives up with MsgMaxCntErr once the count exceeds 4.
    constexpr int64_t MaxErrCount = 4;
    int64_t err_count = 0;
    int rsp_no_count = 0;
    int ret = 0;
    if (h_.switch_value(Sw::TraceCmdFlag)) {
        h_.info(ModName, "MsgProcess Start      \t\t\t******");
        cmd.dump_fix(h_);
        h_.info(ModName, "MsgProcess Sending  \t\t\t******");
    }
    for (;;) {
        if (err_count > MaxErrCount) {
            ret = code(h_, "MsgMaxCntErr");
            h_.error(ModName, format("MsgProcess: RecvRsp Ret=0x%x, exceed MaxErrCount=%d ", ret,
                                       static_cast<int>(MaxErrCount)));
            break;
        }
        // Every attempt starts from a reset reply and an emptied input buffer, so an answer left
        // over from an earlier attempt is not read as this one's. ErrCount carries the failures so
        // far.
        rsp.reset();
        port.flush_input();
        cmd.ErrCount = err_count;
        cmd.Sequence = info.CurCmdSequence;
        cmd.send(h_, port);
        ret = rsp.recv(h_, port, cmd.Command);
        if (ret != 0) {
            ++err_count;
            h_.sleep(1.0);
            h_.error(ModName, format("MsgProcess: RecvRsp Ret=0x%x", ret));
            // Three failed receives that read no fixed part end the loop early. The result is then
            // the receive's own code, not MsgMaxCntErr.
            if (rsp.readfixlen == 0 && ++rsp_no_count >= 3) {
                h_.error(ModName, format("MsgProcess: RecvRsp RspNoCount %d, return", rsp_no_count));
                h_.sleep(1.2);
                break;
            }
            continue;
        }
        ret = rsp.check(h_, efuse_, cmd.Command, cmd.Sequence);
        if (ret != 0) {
            ++err_count;
            const uint32_t nack = rsp.NackErrorCode;
            // A NACK carrying a CRC, command ID or length CRC error is retried. Any other NACK
            // ends the loop at once with the check's result.
            const bool transport = nack == static_cast<uint32_t>(code(h_, "CrcCheckError")) ||
                                   nack == static_cast<uint32_t>(code(h_, "CommandIDError")) ||
                                   nack == static_cast<uint32_t>(code(h_, "LenCrcCheckError"));
            if (ret == NACK && !transport) {
                h_.error(ModName, format("MsgProcess: CheckRsp Ret=0x%x, Errorcdoe = 0x%x", ret, nack));
                break;
            }
            h_.error(ModName, format("MsgProcess: CheckRsp Ret=0x%x", ret));
            h_.sleep(0.1);
            // A block read waits a further second before it is retried.
            if (cmd.Command == QrvFlhBlkRead) h_.sleep(1.0);
            continue;
        }
        // The burn status is the first four reply bytes read as a little-endian number. A shorter
        // reply leaves DldStatus unchanged.
        if (cmd.Command == QrvGetBurnStatus && rsp.Data && rsp.Data->size() >= 4)
            info.DldStatus = flashcore::get_le32(rsp.Data->data());
        break;
    }
    // The number moves on by one, wrapping at 256, whether the command succeeded or not.
    info.CurCmdSequence = (info.CurCmdSequence + 1) & 0xFF;
    if (h_.switch_value(Sw::TraceCmdFlag)) h_.info(ModName, "MsgProcess End      \t\t\t******");
    return ret;
}

// ---- preamble synchronisation -------------------------------------------------------

int Manager::sync_process(Port& port, std::optional<int64_t> max_preamble) {
    set_para(max_preamble);
    const int ret = sync_handler(port);
    // The stat follows the outcome: 1 after a good sync, 0 after any failure.
    set_sync_stat(ret == 0 ? 1 : 0);
    return ret;
}

int Manager::sync_interrupted() {
    // Clears the sync state and reports the break as DownloadBreakError.
    set_sync_stat(0);
    h_.error(ModName, "QRVSyncProcess no response");
    return code(h_, "DownloadBreakError");
}

int Manager::sync_handler(Port& port) {
    // Once synced (stat 1), only 4 tries are made; otherwise max_preamble_cnt tries are made. Each
    // failed try counts one, so with a limit of 4 the fourth failure returns PreambleNoRspErr.
    const int64_t limit = get_sync_stat() == 1 ? 4 : max_preamble_cnt;
    int64_t count = 0;
    if (h_.switch_value(Sw::TracePreambleDisable) == 0) trace(h_, ModName, "QRV Preamble Send");
    port.flush();
    // keep holds the port's earlier time-out while each read here waits at most 0.5 s.
    auto keep = port.keep_timeout();
    port.set_timeout(0.5);
    Bytes answer;
    for (;;) {
        if (count >= limit) {
            trace(h_, ModName, format("QRV Preamble Received No Response %lld Times", static_cast<long long>(count)));
            return code(h_, "PreambleNoRspErr");
        }
        port.write(kSyncPreamble);
        port.write(kSyncPreamble);
        if (h_.switch_value(Sw::TraceSendData)) {
            trace_time(h_, ModName);
            h_.info(ModName, trans(kSyncPreamble) + trans(kSyncPreamble));
        }
        answer = port.read(4);
        // Fewer than 4 bytes within the time-out count as no answer.
        if (answer.size() < 4) {
            ++count;
            continue;
        }
        if (h_.switch_value(Sw::TracePreambleDisable) == 0) trace(h_, ModName, "QRV Preamble Received Rsp");
        if (answer == kSyncPreamble) break;
        // A wrong answer is logged. Anything still waiting is read after 0.1 s and logged as a
        // warning, and both buffers are flushed so the next try starts empty.
        h_.error(ModName, format("QRV Sync Preamble Received Rsp err:%s ", trans(answer).c_str()));
        if (port.in_waiting() > 0) {
            h_.sleep(0.1);
            const Bytes more = port.read(port.in_waiting());
            h_.warn(ModName, format("QRV Sync Preamble Received unexpected %s", trans(more).c_str()));
        }
        port.flush();
        port.flush_input();
        ++count;
    }
    if (h_.switch_value(Sw::TraceRspData)) {
        trace_time(h_, ModName);
        h_.info(ModName, "QRV Sync Success");
        h_.info(ModName, trans(answer));
    }
    return 0;
}

// ---- flash erase ---------------------------------------------------------------

int Manager::flash_erase_step(Port& port, int64_t addr, int64_t len) {
    h_.info(ModName, format("Erase start, mem addr:%s, mem len:%s ", x(addr).c_str(), x(len).c_str()));
    // A step that would run past 0xFFFFFFFF is not sent.
    if (!span_fits_32(addr, len)) {
        h_.info(ModName, format("Erase fail, mem addr:%s, mem len:%s ", x(addr).c_str(), x(len).c_str()));
        return code(h_, "CmdParaError");
    }
    Exchange e = fresh();
    port.flush();
    MemEraseCell cell;
    cell.assign(addr, len);
    e.cmd.Command = QrvFlashErase;
    e.cmd.Data = cell.to_bytes();
    e.cmd.Lenth = e.cmd.Data->size();
    const int ret = run(port, e);
    h_.info(ModName, format(ret ? "Erase fail, mem addr:%s, mem len:%s " : "Erase success, mem addr:%s, mem len:%s ",
                              x(addr).c_str(), x(len).c_str()));
    return ret;
}

int Manager::flash_erase(Port& port, const EraseReq& req) {
    // 64 KiB: erases other than a chip erase go out in steps that end on multiples of this size.
    constexpr int64_t StepLen = 0x10000;
    // Nothing is sent for a negative range, or one that would run past
    // 0xFFFFFFFF.
    const bool sends = req.type == EraseType::Chip || req.len > 0;
    // A chip erase is always checked. Any other erase is checked only when len > 0, so len 0 at a
    // non-negative address sends no step and succeeds.
    if (range_refused(req.addr, req.len, sends)) {
        h_.info(ModName, format("Erase fail, mem addr:%s, mem len:%s ", x(req.addr).c_str(), x(req.len).c_str()));
        return code(h_, "CmdParaError");
    }
    // keep holds the earlier time-out. A set time-out under 2 s is raised to 2 s, but an unset one
    // is not, and a chip erase or an erase without a type then gets 40 s.
    auto keep = port.keep_timeout();
    const std::optional<double> timeout = port.timeout();
    if (timeout && *timeout < 2) {
        port.set_timeout(2);
        h_.info(ModName, "Erase start, set wait time to :0x2 ");
    }
    if (req.type == EraseType::Chip) {
        port.set_timeout(40);
        h_.info(ModName, "Erase start, chip erase wait enable, set wait time to :0x28 ");
    } else if (req.type == EraseType::Absent) {
        port.set_timeout(40);
        h_.info(ModName, "Erase start, set wait time to :0x28 ");
    }
    const std::string ok_line = format("Erase OK, [%s, %s]", x(req.addr).c_str(), x(req.len).c_str());
    if (req.type == EraseType::Chip) {
        // A chip erase goes out as a single step covering the whole range.
        const int ret = flash_erase_step(port, req.addr, req.len);
        if (ret == 0) h_.info(ModName, ok_line);
        return ret;
    }
    int64_t addr = req.addr;
    int64_t idx = 0;
    int ret = 0;
    // Example: addr 0x1F000 with len 0x30000 sends a first step of 0x1000 up to the boundary
    // 0x20000, then two steps of 0x10000 and a last step of 0xF000.
    if (addr % StepLen != 0 && req.len > 0) {
        const int64_t head = std::min(StepLen - addr % StepLen, req.len);
        ret = flash_erase_step(port, addr, head);
        if (ret != 0) return ret;
        addr += head;
        idx += head;
    }
    while (idx < req.len) {
        const int64_t cur = idx + StepLen < req.len ? StepLen : req.len - idx;
        ret = flash_erase_step(port, addr, cur);
        // A failed step stops the erase. The steps before it stay done, and the OK line is not
        // logged.
        if (ret != 0) break;
        addr += cur;
        idx += cur;
    }
    if (ret == 0) h_.info(ModName, ok_line);
    return ret;
}

// ---- memory read ------------------------------------------------------------------

int Manager::mem_rd(Port& port, const ReadReq& req) {
    // The test-address path below is reached only by chunked reads. A block request at a test
    // address goes to flh_blk_64k_rd, provided the baud is at least 921600.
    if (req.block) {
        if (req.agbaud >= 921600) return flh_blk_64k_rd(port, req);
        h_.warn(ModName, format("FlhBlk64KRead not allowed as agbuad(%lld) too slow, pass to normal read ",
                                  static_cast<long long>(req.agbaud)));
    }
    h_.info(ModName, format("Read start, mem addr:%s, mem len:%s ", x(req.addr).c_str(), x(req.len).c_str()));
    // A read at a test address writes only its own file: no read-back file
    // is opened for it.
    if (rw_mem_addr_test_magic_check(req.addr, req.len, code(h_, "CmdParaError")) == 0)
        return mem_rd_flash_test(port, req);
    return read_loop(port, req, false);
}

int Manager::flh_blk_64k_rd(Port& port, const ReadReq& req) {
    h_.info(ModName, format("FlhBlk64KRead start, mem addr:%s, mem len:%s ", x(req.addr).c_str(),
                              x(req.len).c_str()));
    return read_loop(port, req, true);
}

// The chunked read (240 bytes a request) and the 64 KiB block read.
int Manager::read_loop(Port& port, const ReadReq& req, bool block) {
    const char* const what = block ? "FlhBlk64KRead" : "Read";
    // Each request carries MaxRspFlhBlkRdDataLen bytes for a block read, or 240 bytes for a
    // chunked read.
    const int64_t step = block ? static_cast<int64_t>(MaxRspFlhBlkRdDataLen) : 240;
    // As with erase, the 32-bit span is checked only when len > 0.
    if (range_refused(req.addr, req.len, req.len > 0)) {
        h_.error(ModName, format("%s error, invalid mem addr:%s, mem len:%s.", what, x(req.addr).c_str(),
                                   x(req.len).c_str()));
        return code(h_, "CmdParaError");
    }
    const std::string name = readback_name(req);
    // The file is opened before the first request, so a name that cannot be written sends nothing.
    FileWriter f = open_out(h_, ModName, name, std::string(what) + " error, file %s cannot be written: %s.");
    if (!f.is_open()) return code(h_, "FileNotExistErr");
    int ret = 0;
    int64_t idx = 0, addr = req.addr, cnt = 0;
    while (idx < req.len) {
        // Example: a chunked read of 500 bytes sends requests of 240, 240 and 20 bytes.
        const int64_t cur = idx + step < req.len ? step : req.len - idx;
        Exchange e = fresh();
        port.flush();
        // The range checked is the one the agent is asked for: a block read
        // always asks for a whole block, also when fewer bytes are wanted.
        const int64_t asked = block ? step : cur;
        // A refused address ends the loop with CmdParaError. What was already read stays in the
        // file, which is still closed below.
        if (const int refused = rw_mem_addr_check(addr, asked, code(h_, "CmdParaError"))) {
            h_.error(ModName, format("%s error, invalid mem addr:%s, mem len:%s.", what, x(addr).c_str(),
                                       x(asked).c_str()));
            ret = refused;
            break;
        }
        if (block) {
            FlhBlkRdCell cell;
            cell.assign(addr);
            e.cmd.Command = QrvFlhBlkRead;
            e.cmd.Data = cell.to_bytes();
        } else {
            MemRdCell cell;
            cell.assign(addr, cur);
            e.cmd.Command = QrvMemRead;
            e.cmd.Data = cell.to_bytes();
        }
        e.cmd.Lenth = e.cmd.Data->size();
        ret = run(port, e);
        if (ret != 0) break;
        const Bytes& data = *e.rsp.Data;
        // A chunk must bring exactly what was asked; anything else would
        // shift every later byte of the file.
        if (!block) ret = check_read_len(e, addr, cur);
        if (ret != 0) break;
        const bool raw = h_.switch_value(Sw::TraceCfgRawData) == 1;
        if (raw) h_.info(ModName, format("Rsp.Data Type %s:", bytes_literal(data).c_str()));
        append(h_, f, data, name);
        if (block) {
            h_.info(ModName, format("FlhBlk64KRead success, mem addr:%s, mem len:0x%zx ", x(addr).c_str(),
                                      data.size()));
        } else if (raw) {
            h_.info(ModName, format("read success, mem addr:%s, mem len:0x%zx ", x(addr).c_str(), data.size()));
        } else if (cnt % 1024 == 0 || idx + cur >= req.len) {
            h_.info(ModName, format("read success, mem addr:%s, Cnt:%s ", x(addr).c_str(), x(cnt).c_str()));
        }
        dump_data(h_, ModName, addr, data);
        // Both counters move by cur, the length wanted, even for a block read whose reply held a
        // whole block.
        addr += cur;
        idx += cur;
        ++cnt;
    }
    // The file is also closed when the loop breaks on a failed exchange or a refused address.
    close_out(h_, f, name);
    return ret;
}

// 0 when the reply of a memory read brought exactly the `len` bytes asked
// for at `addr`; otherwise the error is logged, the records dumped and the
// result is RspDataLenErr.
int Manager::check_read_len(Exchange& e, int64_t addr, int64_t len) {
    // A reply with no data counts as 0 bytes, so it fails unless len is 0.
    const size_t got = e.rsp.Data ? e.rsp.Data->size() : 0;
    if (static_cast<int64_t>(got) == len) return 0;
    h_.error(ModName, format("Read error, mem addr:%s, mem len:%s, rsp len:0x%zx.", x(addr).c_str(),
                               x(len).c_str(), got));
    dump_all(h_, ModName, e.cmd, e.rsp, e.info);
    return code(h_, "RspDataLenErr");
}

int Manager::mem_rd_flash_test(Port& port, const ReadReq& req) {
    h_.info(ModName, format("Read start, mem addr:%s, mem len:%s ", x(req.addr).c_str(), x(req.len).c_str()));
    if (!span_fits_32(req.addr, req.len)) {
        h_.error(ModName, format("Read error, invalid mem addr:%s, mem len:%s.", x(req.addr).c_str(),
                                   x(req.len).c_str()));
        return code(h_, "CmdParaError");
    }
    // The whole length goes into one request, and a reply carries at most
    // 255 data bytes: a longer read could never be answered whole.
    if (req.len > MaxRspDataLen) {
        h_.error(ModName, format("Read error, mem addr:%s, mem len:%s: a test address is read in one reply, "
                                 "which carries at most 0xff bytes.",
                                 x(req.addr).c_str(), x(req.len).c_str()));
        return code(h_, "CmdParaError");
    }
    // Example: line_id "2" with memrbf "rb" gives "2rb_", the prefixed hex address, "_", the
    // prefixed hex length and ".bin". Unlike the chunked read, there is no "Thread" prefix.
    const std::string name =
        req.line_id + req.memrbf + "_" + hex_prefixed(req.addr) + "_" + hex_prefixed(req.len) + ".bin";
    FileWriter f = open_out(h_, ModName, name, "Read error, file %s cannot be written: %s.");
    if (!f.is_open()) return code(h_, "FileNotExistErr");
    Exchange e = fresh();
    port.flush();
    MemRdCell cell;
    cell.assign(req.addr, req.len);
    e.cmd.Command = QrvMemRead;
    e.cmd.Data = cell.to_bytes();
    e.cmd.Lenth = e.cmd.Data->size();
    const int ret = run(port, e);
    // Every exit after the open closes the file, so a failed read leaves an empty file behind.
    if (ret != 0) {
        close_out(h_, f, name);
        return ret;
    }
    const Bytes& data = *e.rsp.Data;
    if (const int bad = check_read_len(e, req.addr, req.len)) {
        close_out(h_, f, name);
        return bad;
    }
    if (h_.switch_value(Sw::TraceCfgRawData) == 1) h_.info(ModName, format("Rsp.Data Type %s:", bytes_literal(data).c_str()));
    append(h_, f, data, name);
    h_.info(ModName, format("read success, mem addr:%s, mem len:0x%zx ", x(req.addr).c_str(), data.size()));
    dump_data(h_, ModName, req.addr, data);
    close_out(h_, f, name);
    return 0;
}

// ---- memory write ---------------------------------------------------------------

// A data file read whole, to its end, without holding the host's interpreter.
// Only a regular file is read (flashcore::read_file): for one that is there
// but cannot be read, a directory, a FIFO or a device among them, or a name
// with a NUL byte, `why` receives the reason.
Manager::Load Manager::load_file(const std::optional<std::string>& path, Bytes& out, std::string& why) {
    // An unset path and a path with nothing there are both Missing. Anything else is read, so a
    // name with a NUL byte reaches the read and comes back as OpenFailed with its reason.
    if (!path || absent(h_, *path)) return Load::Missing;
    std::optional<Bytes> data;
    try {
        h_.blocking([&] { data = flashcore::read_file(*path, flashcore::ReadTo::End, nullptr, &why); });
    } catch (const flashcore::FileError& e) {
        // A FileError thrown during the read supplies its system error text as the reason.
        why = e.code.message();
        return Load::OpenFailed;
    }
    if (!data) return Load::OpenFailed;
    out = std::move(*data);
    return Load::Ok;
}

int Manager::mem_wr(Port& port, const WriteReq& req) {
    // Each write request carries at most 128 data bytes.
    constexpr int64_t StepLen = 128;
    // The names go in whole (fill): a NUL byte in one does not cut the line.
    h_.info(ModName, fill("Write start, mem addr:%s, file = %s.", {x(req.addr), req.file_text}));
    Bytes data;
    if (!req.file) {
        // Without a file, the bytes come from wrdata and are dumped before any range check.
        data = req.wrdata();
        h_.info(ModName, format("Write start, mem addr:%s, data source from wrdata:", x(req.addr).c_str()));
        dump_data(h_, ModName, req.addr, data);
    } else {
        std::string why;
        const Load loaded = load_file(req.file, data, why);
        // A missing file fails before the data-source line is logged, while an unreadable file
        // fails after it.
        if (loaded == Load::Missing) {
            h_.error(ModName, fill("Write error, file %s does not exist.", {*req.file}));
            return code(h_, "FileNotExistErr");
        }
        h_.info(ModName, fill("Write start, mem addr:%s, data source from file %s:", {x(req.addr), *req.file}));
        if (loaded != Load::Ok) {
            h_.error(ModName, fill("Write error, file %s cannot be read: %s.", {*req.file, why}));
            return code(h_, "FileNotExistErr");
        }
    }
    const int64_t mem_len = static_cast<int64_t>(data.size());
    h_.info(ModName, format("Write start, mem addr:%s, mem len:0x%llx ", x(req.addr).c_str(),
                              static_cast<unsigned long long>(mem_len)));
    // An empty source sends nothing and succeeds. Otherwise the whole span must fit below 2^32.
    if (range_refused(req.addr, mem_len, mem_len > 0)) {
        h_.error(ModName, format("Write error, invalid mem addr:%s, mem len:0x%llx.", x(req.addr).c_str(),
                                   static_cast<unsigned long long>(mem_len)));
        return code(h_, "CmdParaError");
    }
    int ret = 0;
    int64_t idx = 0, addr = req.addr;
    while (idx < mem_len) {
        const int64_t cur = idx + StepLen < mem_len ? StepLen : mem_len - idx;
        Exchange e = fresh();
        port.flush();
        const Bytes chunk(data.begin() + idx, data.begin() + idx + cur);
        // A chunk is sent when it lies outside every hole or starts at a test address; only a
        // chunk that fails both checks stops the write. So a chunk at a test address is sent even
        // where it overlaps a hole.
        if (rw_mem_addr_check(addr, cur, code(h_, "CmdParaError")) != 0 &&
            rw_mem_addr_test_magic_check(addr, cur, code(h_, "CmdParaError")) != 0) {
            h_.error(ModName, format("Write error, invalid mem addr:%s, mem len:%s.", x(addr).c_str(),
                                       x(cur).c_str()));
            ret = code(h_, "CmdParaError");
            break;
        }
        MemWrCell cell;
        cell.assign(addr, cur);
        cell.Data = chunk;
        e.cmd.Command = QrvMemWrite;
        e.cmd.Data = cell.to_bytes();
        e.cmd.Lenth = e.cmd.Data->size();
        ret = run(port, e);
        // A failed chunk ends the write, and the chunks already sent stay written.
        if (ret != 0) break;
        h_.info(ModName, format("write success, mem addr:%s, mem len:%s ", x(addr).c_str(), x(cur).c_str()));
        dump_data(h_, ModName, addr, chunk);
        addr += cur;
        idx += cur;
    }
    return ret;
}

// ---- efuses ------------------------------------------------------------------------

// The efuse binary into a value cell, which then dumps its values: 0, or
// FileNotExistErr (a file that is missing or cannot be read) or FileCheckErr
// (the cell refuses the content), each logged with its text of `t`.
int Manager::load_efuse(EfuseValueCell& cell, const EfuseReq& req, const EfuseLoadTexts& t) {
    const std::string& name = req.efusebin_text;
    Bytes content;
    std::string why;
    const Load loaded = load_file(req.efusebin, content, why);
    if (loaded != Load::Ok) {
        // The missing text fills one %s with the name, and the unreadable text fills the name and
        // then the reason.
        h_.error(ModName, loaded == Load::Missing ? fill(t.missing, {name}) : fill(t.unreadable, {name, why}));
        return code(h_, "FileNotExistErr");
    }
    // Content that the cell does not accept gives FileCheckErr, not FileNotExistErr.
    if (!cell.try_from_bytes(content)) {
        h_.error(ModName, fill(t.unparsable, {name}));
        return code(h_, "FileCheckErr");
    }
    cell.dump_value();
    return 0;
}

int Manager::efuse_read(Port& port, EfuseCells& cells, const EfuseReq& req) {
    Exchange e = fresh();
    port.flush();
    e.cmd.Command = QrvEFuseRead;
    e.cmd.Data = cells.read_request();
    e.cmd.Lenth = e.cmd.Data->size();
    const int ret = run(port, e);
    if (ret != 0) return ret;
    // The read is sent before efuserbf is looked at. Without efuserbf the reply is dropped and the
    // result is FileNotExistErr.
    if (!req.efuserbf) return code(h_, "FileNotExistErr");
    // Example: line_id "2" with efuserbf "e.bin" gives "line2_e.bin".
    const std::string name = "line" + req.line_id + "_" + *req.efuserbf;
    FileWriter f = open_out(h_, ModName, name, "QRVEFuseRead  efuserbf(%s) cannot be written: %s, read fail. ");
    if (!f.is_open()) return code(h_, "FileNotExistErr");
    auto cell = cells.value_cell();
    // The reply is parsed into the value cell, and the file gets the cell's own encoding of it,
    // not the raw reply.
    cell->from_bytes(*e.rsp.Data);
    cell->dump_value();
    append(h_, f, cell->to_bytes(), name);
    close_out(h_, f, name);
    h_.info(ModName, format("QRVEFuseRead  efuserbf(%s) success", name.c_str()));
    return 0;
}

int Manager::efuse_burn(Port& port, EfuseCells& cells, const EfuseReq& req) {
    Exchange e = fresh();
    port.flush();
    auto keep = port.keep_timeout();
    // The burn gets 10 s, and keep holds the earlier time-out.
    port.set_timeout(10);
    auto cell = cells.value_cell();
    // static: the texts are built once and shared by every call.
    static const EfuseLoadTexts texts = {
        "QRVEFuseBurn  efusebin(%s) does not exist, burn fail. ",
        "QRVEFuseBurn  efusebin(%s) cannot be read: %s, burn fail. ",
        "QRVEFuseBurn EFuseBurnCell get data failed from efusebin(%s). ",
    };
    // The efuse file is loaded and checked before anything is sent, so a file that fails sends no
    // burn command.
    if (const int refused = load_efuse(*cell, req, texts)) return refused;
    e.cmd.Command = QrvEFuseBurn;
    e.cmd.Data = cell->to_bytes();
    e.cmd.Lenth = e.cmd.Data->size();
    // exchange is used instead of run so that the dump below comes after the time-out is put back.
    const int ret = exchange(port, e);
    keep.reset();  // the time-out goes back before anything else is done
    if (ret != 0) {
        dump_all(h_, ModName, e.cmd, e.rsp, e.info);
        return ret;
    }
    h_.info(ModName, "QRVEFuseBurn  success");
    return 0;
}

int Manager::efuse_dump_file(EfuseCells& cells, const EfuseReq& req) {
    auto cell = cells.value_cell();
    static const EfuseLoadTexts texts = {
        "QRVEFuseBurnDumpFile efusebin(%s) does not exist, dump fail. ",
        "QRVEFuseBurnDumpFile efusebin(%s) cannot be read: %s, dump fail. ",
        "QRVEFuseBurnDumpFile efusebin(%s) except. ",
    };
    if (const int refused = load_efuse(*cell, req, texts)) return refused;
    h_.info(ModName, "QRVEFuseBurnDumpFile  success");
    return 0;
}

// ---- burn trigger, burn status, chip reset -------------------------------------------

int Manager::burn_one_trig(Port& port, int64_t imgid) {
    Exchange e = fresh();
    port.flush();
    e.cmd.Command = QrvBurnOne;
    BurnOneCell cell;
    cell.assign(imgid);
    e.cmd.Data = cell.to_bytes();
    e.cmd.Lenth = e.cmd.Data->size();
    h_.info(ModName, "QRVBurnOneTrig start       \t\t\t******");
    return run(port, e);
}

int64_t Manager::get_burn_stat(Port& port) {
    Exchange e = fresh();
    port.flush();
    e.cmd.Command = QrvGetBurnStatus;
    const int ret = run(port, e);
    // A failed exchange returns its error code in place of the status. Otherwise the result is
    // DldStatus, which msg_process filled in from the reply.
    if (ret != 0) return ret;
    return e.info.DldStatus;
}

int Manager::sys_reset(Port& port) {
    Exchange e = fresh();
    port.flush();
    e.cmd.Command = QrvSysReset;
    return run(port, e);
}

}  // namespace tessil
