// Frames of the boot-ROM download protocol in its two framings, the
// response receiver with its ordered checks, the transfer record and the
// transaction engine that sends one command until a valid answer comes.
#pragma once

#include <optional>
#include <string>

#include "download/dl_core.hpp"

namespace dl {

struct Info;

// Command record.
struct Cmd {
    std::string ModName;
    int64_t Command = 0;
    int64_t Sequence = 0;
    int64_t CID = kCIDV;
    int64_t NCID = kNCIDV;
    int64_t Lenth = 0;
    uint32_t FCS = 0;
    int64_t step = 0;
    int64_t ErrCount = 0;

    void Reset();

    // Data: none, owned bytes, or a view into bytes the caller keeps alive
    // for as long as the record is used (an image's data is not copied).
    bool has_data() const { return has_data_; }
    const uint8_t* data_ptr() const { return view_ ? view_ : own_.data(); }
    size_t data_len() const { return view_ ? view_len_ : own_.size(); }
    void set_data(Bytes b);
    void set_data_view(const uint8_t* p, size_t n);
    void clear_data();

    // The frame in the framing `ser_step` selects; stores FCS.
    Bytes CmdBytes(int64_t ser_step, Host& h);
    Bytes CmdBytesFix() const;
    void UpdateSequece(const Info& info);
    void Send(Link& ser, Host& h);
    void SendCmdDelay(Link& ser, Host& h);
    void Dump(Link& ser, Host& h);
    void DumpFix(Host& h);
    Bytes TestAbnormalCase(Bytes msg, Host& h);
    uint32_t TestAbnormalFCS(uint32_t fcs, Host& h);

private:
    bool test_on(Host& h) const { return step != 0 && h.test_mode(); }
    bool has_data_ = false;
    Bytes own_;
    const uint8_t* view_ = nullptr;
    size_t view_len_ = 0;
};

uint32_t CalCrcWithOutCrc8(const Bytes& msg);

// Response record.
struct Rsp {
    std::string ModName;
    int64_t Command = 0;
    int64_t Sequence = 0;
    int64_t CID = 0;
    int64_t NCID = 0;
    int64_t Status = 0;
    int64_t Lenth = 0;
    std::optional<Bytes> Data;
    uint32_t FCS = 0;
    int64_t step = 0;
    int64_t readfixlen = 0;

    void Reset();
    void UnpackFix(const Bytes& fix);
    void UnpackData(Bytes data) { Data = std::move(data); }
    void UnpackFCS(const Bytes& fcs);
    Bytes RspBytes() const;
    int64_t RecvRsp(Link& ser, Host& h);
    int CheckCrc(Host& h) const;
    int64_t CheckRsp(const Cmd& cmd, Host& h);
    int64_t CheckDoneCmdRsp(Host& h) const;
    void Dump(Host& h);
};

// Transfer record of one pass from the version query to Done.
struct Info {
    std::string ModName;
    int64_t Stat = 0;
    int64_t BufferLen = 0;
    int64_t CurImageId = 0;
    int64_t CurLen = 0;
    int64_t CurOtherCmdSequence = 0;
    int64_t CurDownCmdSequence = 0;
    int64_t AllSize = 0;
    int64_t Remain = 0;
    std::optional<Bytes> Version;

    void Reset();
    void UpdateSize(int64_t size) { AllSize = Remain = size; }
    void UpdateRemain(const Cmd& cmd) { Remain -= cmd.Lenth; }
    int64_t GetRemain() const { return Remain; }
    void Dump(Host& h) const;
};

void DumpAll(Host& h, const std::string& mod, Link& ser, Cmd& cmd, Rsp& rsp, const Info& info);

// One command transaction: up to five attempts; 0, MsgMaxCntErr or the
// receive code of the third silent attempt. A data-head answer too short to
// carry a buffer length ends it with RspDataLenErr.
int64_t MsgProcess(Host& h, const std::string& mod, Link& ser, Cmd& cmd, Rsp& rsp, Info& info);

}  // namespace dl
