/*
 * Computes the serial protocols' checksums: a bitwise reflected CRC-8, the length word that
 * carries it, and zlib's CRC-32 fed in slices. frame_fcs chains crc32_update over three pieces so
 * that the length-CRC byte at offset 7 counts as zero.
 */
#include "flashcore/crc.hpp"

#include <zlib.h>

#include <limits>

namespace flashcore {

uint8_t crc8(const uint8_t* data, size_t len) {
    uint8_t crc = 0;
    for (size_t i = 0; i < len; ++i) {
        crc = static_cast<uint8_t>(crc ^ data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // Shift right; when the bit shifted out was set, XOR in the reflected polynomial 0x8C.
            crc = (crc & 1u) ? static_cast<uint8_t>((crc >> 1) ^ 0x8Cu)
                             : static_cast<uint8_t>(crc >> 1);
        }
    }
    return crc;
}

uint32_t len_with_crc8(uint64_t len) {
    // Bits above 23 are dropped, so a length of 0x1000005 gives the same word as 5.
    const uint32_t l = static_cast<uint32_t>(len & 0xFFFFFFu);
    const uint8_t le[3] = {static_cast<uint8_t>(l), static_cast<uint8_t>(l >> 8),
                           static_cast<uint8_t>(l >> 16)};
    return (static_cast<uint32_t>(crc8(le, 3)) << 24) | l;
}

uint32_t crc32_update(uint32_t running, const uint8_t* data, size_t len) {
    uLong crc = running;
    // zlib takes uInt lengths; feed very large buffers in slices.
    constexpr size_t kSlice = std::numeric_limits<uInt>::max() / 2;
    while (len > 0) {
        const size_t n = len < kSlice ? len : kSlice;
        crc = ::crc32(crc, data, static_cast<uInt>(n));
        data += n;
        len -= n;
    }
    return static_cast<uint32_t>(crc & 0xFFFFFFFFu);
}

uint32_t frame_fcs(const uint8_t* frame, size_t len) {
    // Bytes 0-3, bytes 4-6 and a zero byte, bytes 8 on; a shorter input
    // simply has less in each piece.
    const auto piece = [&](size_t from, size_t to) { return from < len ? (to < len ? to : len) - from : 0; };
    uint8_t lenpart[4] = {0, 0, 0, 0};
    const size_t n_len = piece(4, 7);
    for (size_t i = 0; i < n_len; ++i) lenpart[i] = frame[4 + i];
    uint32_t crc = crc32_update(0, frame, piece(0, 4));
    // The +1 takes in the zero byte: for a 6-byte frame n_len is 2, so bytes 4, 5 and the zero are
    // hashed, and nothing follows.
    crc = crc32_update(crc, lenpart, n_len + 1);
    return len > 8 ? crc32_update(crc, frame + 8, len - 8) : crc;
}

}  // namespace flashcore
