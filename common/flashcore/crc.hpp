// Checksums of the serial protocols: the CRC-8 of the frame length field,
// the length word that carries it, and the CRC-32 (zlib's) run over pieces.
#pragma once

#include <cstddef>
#include <cstdint>

#include "flashcore/bytes.hpp"

namespace flashcore {

// Reflected CRC-8, polynomial 0x31 (0x8C reflected), initial 0, no final XOR.
uint8_t crc8(const uint8_t* data, size_t len);
inline uint8_t crc8(const Bytes& b) { return crc8(b.data(), b.size()); }

// Length word: bits 0..23 the length, bits 24..31 the crc8 of those three
// bytes taken little-endian.
uint32_t len_with_crc8(uint64_t len);

// zlib's CRC-32, continuing from `running` (0 to start).
uint32_t crc32_update(uint32_t running, const uint8_t* data, size_t len);

// Frame check value of a frame without its FCS: CRC-32 over bytes 0..3,
// bytes 4..6 followed by one zero byte, then bytes 8..end. The length CRC
// byte at offset 7 is thereby counted as zero. Shorter input has less in
// each piece (the zero byte is always there).
uint32_t frame_fcs(const uint8_t* frame, size_t len);
inline uint32_t frame_fcs(const Bytes& b) { return frame_fcs(b.data(), b.size()); }

}  // namespace flashcore
