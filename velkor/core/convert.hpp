// Texts of the top module that need no interpreter: the integer literals of
// the command line's converters, the fatal error's result text and the
// suffix of the per-thread log messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velkor {

// An integer literal read the way the interpreter's int() reads it: its
// sign, its base and its digits (prefix and underscores gone), ready for an
// exact conversion of any size.
struct IntLiteral {
    bool negative = false;
    int base = 10;
    std::string digits;
};

// A literal whose prefix gives the base: 0x hexadecimal, 0o octal, 0b binary
// (the letter in either case), otherwise decimal; a sign in front, white
// space around it, single underscores between digits (and after a prefix);
// a decimal number other than zero must not begin with 0. Nothing for any
// other text.
std::optional<IntLiteral> parse_auto_int(const std::string& text);

// A hexadecimal literal: an optional sign, an optional 0x prefix (either
// case), white space around it and single underscores as above.
std::optional<IntLiteral> parse_hex_int(const std::string& text);

// Whether the literal's value is greater than 0xFFFFFFFF.
bool above_u32(const IntLiteral& lit);

// `message` with " (result was <hex>)" appended: 0x and lower-case digits, a
// minus sign before the 0x for a negative result.
std::string with_result_text(const std::string& message, int64_t result);

// The suffix of a per-thread log message: ", Thread<line>[<thread ident>]".
std::string thread_suffix(const std::string& line, const std::string& ident);
// The suffix when the thread could not be named.
inline constexpr const char* kThreadUnknown = ", Thread unknown";

}  // namespace velkor
