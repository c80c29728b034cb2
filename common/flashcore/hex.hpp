// Hexadecimal rendering of bytes for protocol traces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace flashcore {

// Each byte as two lower-case hex digits, no separators.
std::string to_hex(const uint8_t* data, size_t len);

// Byte strings as the host language writes them: every byte escaped,
// b'\x..\x..'; or the language's own rendering (printable characters as
// they are, \t \n \r and quotes escaped, the rest as \x..).
std::string bytes_escaped(const uint8_t* data, size_t len);
std::string bytes_repr(const uint8_t* data, size_t len);

// A text for a reader (a log line) with each NUL byte written as "\x00",
// as the bytes of a file name that are not UTF-8 are written: a NUL byte
// as it is would make the log a binary file to its tools. The rest stays.
std::string nul_escaped(std::string text);

// Whole numbers as the host language's "%x" and hex() show them: the sign
// before the digits, and before the 0x prefix.
std::string hex_digits(int64_t v);
std::string hex_prefixed(int64_t v);

// `pattern` with each "%s" replaced by the next of `texts` in order; the
// texts are taken whole, NUL bytes and all.
std::string fill(const std::string& pattern, std::initializer_list<std::string> texts);

// printf-style formatting into a std::string. The formats are checked as
// the C library's own: under MinGW GCC's "printf" means the Microsoft
// runtime's, which lacks %zu and %lld; the standard library there formats
// as C99 does, so gnu_printf is the right check.
std::string format(const char* fmt, ...)
#if defined(__MINGW32__) && !defined(__clang__)
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

}  // namespace flashcore
