// Agent operations of one line: the transaction engine with its retries, the
// preamble synchronisation, flash erase, memory read and write, efuse read,
// burn and file dump, burn trigger and status, and the chip reset. Plain C++
// over the frame layer; the host's records are turned into the requests
// below by the binding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tessil/frames.hpp"

namespace tessil {

// ---- memory address checks ----------------------------------------------------

// Forbidden ranges [Start, End) of target memory, tested in this order.
struct Hole {
    int64_t Start;
    int64_t End;
};
constexpr Hole KwzMemHoleList[] = {
    {0x100000, 0x400000},
    {0x444000, 0x800000},
    {0x44180000, 0xE0000000},
    {0x20000000, 0x44000000},
    {0xF0000000, 0x100000000},
};

// 0 when the range meets no hole, else cmd_para_error.
int rw_mem_addr_check(int64_t addr, int64_t len, int cmd_para_error);
// 0 when addr is a test address (top byte 0xFF), else cmd_para_error.
int rw_mem_addr_test_magic_check(int64_t addr, int64_t len, int cmd_para_error);
// The span [addr, addr + len) can go into a request without passing
// 0xFFFFFFFF: no address or length may wrap at 32 bits.
bool span_fits_32(int64_t addr, int64_t len);
// A range that the memory commands (erase, read, write) refuse before any
// request: a negative address or length, whatever else; or, when the range
// goes into a request (`sent`: it holds a byte, or a chip erase sends it as
// it is), one that does not fit in 32 bits.
bool range_refused(int64_t addr, int64_t len, bool sent);

// ---- efuse payload cells (outside module) ---------------------------------------

class EfuseValueCell {
public:
    virtual ~EfuseValueCell() = default;
    // Takes the values from bytes; a failure is thrown.
    virtual void from_bytes(const Bytes& data) = 0;
    // As from_bytes, but an ordinary failure gives false (interrupts still
    // pass up).
    virtual bool try_from_bytes(const Bytes& data) = 0;
    virtual void dump_value() = 0;
    virtual Bytes to_bytes() = 0;
};

class EfuseCells {
public:
    virtual ~EfuseCells() = default;
    // Payload of an efuse read request.
    virtual Bytes read_request() = 0;
    // A fresh value cell made with the line's manager.
    virtual std::unique_ptr<EfuseValueCell> value_cell() = 0;
};

// ---- requests -------------------------------------------------------------------

enum class EraseType { Absent, Chip, Stepped };

struct EraseReq {
    int64_t addr = 0;
    int64_t len = 0;
    EraseType type = EraseType::Absent;
};

struct ReadReq {
    int64_t addr = 0;
    int64_t len = 0;
    std::string memrbf;   // "memrbf" asks for a generated name
    std::string line_id;  // decimal
    bool block = false;   // 64 KiB block read asked for
    int64_t agbaud = 0;   // read only when block is asked for
};

struct WriteReq {
    int64_t addr = 0;
    std::optional<std::string> file;       // data file, when one is named
    std::string file_text;                 // the field as logged
    std::function<Bytes()> wrdata;         // data given with the command
};

struct EfuseReq {
    std::string line_id;
    std::optional<std::string> efuserbf;   // empty when no name can be formed
    std::optional<std::string> efusebin;   // empty when not a path
    std::string efusebin_text;             // the field as logged
};

// ---- the manager ------------------------------------------------------------------

struct Exchange {
    Cmd cmd;
    Rsp rsp;
    Info info;
};

class Manager {
public:
    // The line's first sequence number is drawn from the system's random
    // source unless `first_sequence` gives it (tests fix it so).
    Manager(Host& h, EfuseReply& efuse, std::optional<uint8_t> first_sequence = std::nullopt);

    std::string ModName;
    int SyncStat = 0;
    int64_t max_preamble_cnt = 16;

    void set_para(std::optional<int64_t> max_preamble);
    void reset_sync_stat();
    void set_sync_stat(int stat);
    int get_sync_stat() const { return SyncStat; }

    int msg_process(Port& port, Cmd& cmd, Rsp& rsp, Info& info);

    int sync_process(Port& port, std::optional<int64_t> max_preamble);
    int sync_handler(Port& port);
    // A host interrupt ended the synchronisation.
    int sync_interrupted();

    int flash_erase(Port& port, const EraseReq& req);
    int flash_erase_step(Port& port, int64_t addr, int64_t len);

    int mem_rd(Port& port, const ReadReq& req);
    int flh_blk_64k_rd(Port& port, const ReadReq& req);
    int mem_rd_flash_test(Port& port, const ReadReq& req);

    int mem_wr(Port& port, const WriteReq& req);

    int efuse_read(Port& port, EfuseCells& cells, const EfuseReq& req);
    int efuse_burn(Port& port, EfuseCells& cells, const EfuseReq& req);
    int efuse_dump_file(EfuseCells& cells, const EfuseReq& req);

    int burn_one_trig(Port& port, int64_t imgid);
    // The exchange's failure code, else the agent's burn status (32 bits).
    int64_t get_burn_stat(Port& port);
    int sys_reset(Port& port);

private:
    Exchange fresh() const;
    // One exchange under the line's next sequence number.
    int exchange(Port& port, Exchange& x);
    // One exchange; the records are dumped when it fails.
    int run(Port& port, Exchange& x);
    int read_loop(Port& port, const ReadReq& req, bool block);
    int check_read_len(Exchange& e, int64_t addr, int64_t len);
    enum class Load { Ok, Missing, OpenFailed };
    Load load_file(const std::optional<std::string>& path, Bytes& out, std::string& why);
    // The error texts of the efuse binary's load: missing (%s the file),
    // unreadable (%s the file, %s why), refused by the value cell (%s the file).
    struct EfuseLoadTexts {
        const char* missing;
        const char* unreadable;
        const char* unparsable;
    };
    int load_efuse(EfuseValueCell& cell, const EfuseReq& req, const EfuseLoadTexts& t);

    Host& h_;
    EfuseReply& efuse_;
    // Sequence number of the line's next exchange. It runs on across the
    // steps of an operation and across the line's commands, so that an
    // answer that comes after its exchange has ended (an agent busy for a
    // while answers the first attempt and its repeat back to back) fails
    // the sequence check of the next one instead of standing in for it. It
    // starts at a random number: an agent left running can still owe an
    // answer to an earlier process or line object, whose numbers started
    // somewhere else, so that answer matches a new line's first exchange
    // only one time in 256.
    uint8_t next_sequence_;
};

}  // namespace tessil
