// Hexadecimal rendering of bytes for protocol traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace flashcore {

// Each byte as two lower-case hex digits, no separators.
std::string to_hex(const uint8_t* data, size_t len);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace flashcore
