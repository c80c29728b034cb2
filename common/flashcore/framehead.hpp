// The heads both serial protocols put on their frames: a command starts with
// four one-byte fields (command, sequence, command id and its complement), a
// reply with six (the same four, a status and the data length).
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "flashcore/hex.hpp"

namespace flashcore {

// Appends one field as a byte; a value that does not fit throws
// std::overflow_error naming the field.
inline void put_head_byte(std::vector<uint8_t>& out, int64_t v, const char* field) {
    if (v < 0 || v > 0xFF)
        throw std::overflow_error(format("%s 0x%llx does not fit in one byte", field, static_cast<unsigned long long>(v)));
    out.push_back(static_cast<uint8_t>(v));
}

inline void put_cmd_head(std::vector<uint8_t>& out, int64_t command, int64_t sequence, int64_t cid, int64_t ncid) {
    put_head_byte(out, command, "Command");
    put_head_byte(out, sequence, "Sequence");
    put_head_byte(out, cid, "CID");
    put_head_byte(out, ncid, "NCID");
}

constexpr size_t kReplyHeadLen = 6;

// Fills the head fields of a reply record (Command, Sequence, CID, NCID,
// Status, Lenth) from the reply's first six bytes; fewer throw
// std::invalid_argument and leave the record as it was.
template <typename Reply>
void unpack_reply_head(Reply& rsp, const std::vector<uint8_t>& fix) {
    if (fix.size() < kReplyHeadLen) throw std::invalid_argument("fixed part of a reply needs 6 bytes");
    rsp.Command = fix[0];
    rsp.Sequence = fix[1];
    rsp.CID = fix[2];
    rsp.NCID = fix[3];
    rsp.Status = fix[4];
    rsp.Lenth = fix[5];
}

}  // namespace flashcore
