// Image head and its sub-records: field layout, serialisation, parsing and
// the head hash. Plain C++; the Python face lives in bind_image.cpp.
//
// Integer fields are kept as signed 64-bit values and checked against their
// width only when serialised, so a record holds whatever it was given and
// `to_bytes` is where a value that does not fit fails (std::overflow_error).
// Input too short for a fixed-width field fails with ShortInput (an
// std::out_of_range) at that field; the fields parsed before it keep their
// new values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "flashcore/bytes.hpp"
#include "flashcore/hex.hpp"

namespace image {

using flashcore::Bytes;

// Identifiers: four ASCII letters, most significant byte first.
constexpr uint32_t TIMIDENTIFIER = 0x54494D48;   // T I M H
constexpr uint32_t OBMIDENTIFIER = 0x4F424D49;   // O B M I: agent boot, bootloader
constexpr uint32_t DKBIDENTIFIER = 0x444B4249;   // D K B I: system image
constexpr uint32_t PATCHAREAID = 0x4F505448;     // O P T H: patch package follows
constexpr uint32_t FLEXIDENTIFIER = 0x464C5849;  // F L X I: flex images

constexpr size_t kHeadLen = 272;

struct ShortInput : std::out_of_range {
    ShortInput() : std::out_of_range("input too short for the field") {}
};

// A read-only window over caller bytes.
struct View {
    const uint8_t* p = nullptr;
    size_t n = 0;
    // data[start:end) cut at the end, as a slice would be.
    View slice(size_t start, size_t end) const {
        if (start > n) start = n;
        if (end > n) end = n;
        if (end < start) end = start;
        return View{p + start, end - start};
    }
    Bytes bytes() const { return Bytes(p, p + n); }
};

inline View view(const Bytes& b) { return View{b.data(), b.size()}; }

// Unsigned little-endian value of the first four bytes; ShortInput below four.
uint32_t getint32(View data);

// "b'\x..\x..'" : every byte as backslash, x, two lower-case hex digits.
inline std::string trans(const uint8_t* data, size_t len) { return flashcore::bytes_escaped(data, len); }
inline std::string trans(const Bytes& b) { return trans(b.data(), b.size()); }

// Appends v as `width` little-endian bytes; std::overflow_error (naming
// `field`) when v is negative or does not fit.
void put_uint(Bytes& out, int64_t v, int width, const char* field);

struct CtlInfo {
    int64_t hashtype = 0xEE;
    int64_t loadtype = 0;
    int64_t baudratectrl = 0;

    Bytes to_bytes() const;
    void from_bytes(View data);
};

struct ReservedArea {
    int64_t ReservedAreaId = 0;
    int64_t ReservedAreaSize = 0;
    int64_t Reserved0_1 = 0;  // written as 64 bits, read back from its low 32

    Bytes to_bytes() const;
    void from_bytes(View data);
    size_t lenth() const { return to_bytes().size(); }
    bool announces_package() const {
        return ReservedAreaSize != 0 && ReservedAreaId == PATCHAREAID;
    }
};

struct VersionInfo {
    int64_t version = 0x10000001;
    int64_t identifier = TIMIDENTIFIER;
    int64_t date = 0x20180507;
    int64_t oemreserve = 0;

    Bytes to_bytes() const;
    void from_bytes(View data);
    size_t lenth() const { return to_bytes().size(); }
};

// The reserved word whose bit 0 asks for pulled-up QSPI lines. `byte0` and
// `reserved0` are derived and stored again by every to_bytes.
struct ImageHeadReserve0 {
    int64_t byte0_bit0_pullup_qspi = 0;
    int64_t byte0_bit7_2 = 0;  // bits 7..1 of byte 0
    int64_t byte0 = 0;
    int64_t byte1 = 0;
    int64_t byte2 = 0;
    int64_t byte3 = 0;
    int64_t reserved0 = 0;

    Bytes to_bytes();
    void from_bytes(View data);
    void set_pullup_qspi(int64_t val) { byte0_bit0_pullup_qspi = val & 1; }
};

struct ImagebodyInfo {
    int64_t imageid = OBMIDENTIFIER;
    int64_t burnaddr = 0;
    int64_t loadaddr = 0x04010000;
    int64_t imagesize = 0;
    Bytes reserve0_3 = Bytes(16, 0);
    Bytes hashv = Bytes(32, 0);
    Bytes ecdsasign = Bytes(64, 0);
    Bytes pubkey = Bytes(64, 0);

    Bytes to_bytes() const;
    void from_bytes(View data);
    size_t lenth() const { return to_bytes().size(); }
};

// Head hash type codes written by UpdateHashIH.
int64_t hashtype_code(int ghash_kind);  // 1 -> 0xAA, 2 -> 0xDD, else 0xEE

// Baud-rate control word for an agent baud rate (bits per second): 0 for 0,
// otherwise bit 15 set and the rate in hundreds in bits 14..0.
int64_t baud_ctrl(int64_t agbaud);
constexpr int64_t kMaxAgentBaud = 3200000;

struct ImageHead {
    int64_t uctlpos = 0;
    VersionInfo verinfo;
    int64_t imgnum = 1;
    CtlInfo ctlinfo;
    ImageHeadReserve0 reserved0;
    int64_t reserved1 = 0;
    Bytes hashih = Bytes(32, 0);
    ImagebodyInfo imgbody;
    ReservedArea reservearea;
    std::optional<Bytes> oxbpkg;

    // The 272 bytes, then the package while the reserved area announces it.
    Bytes to_bytes();
    void from_bytes(View data);
    size_t lenth() { return to_bytes().size(); }

    // Announce a non-empty package in the reserved area (the package is
    // stored either way); returns false for an empty one.
    bool set_package(Bytes pkg);

    // Hash type from the code (1, 2, other), then SHA-256 over the head with
    // a zeroed head hash; must be the last change of a build.
    void update_hash(int ghash_kind);
};

}  // namespace image
