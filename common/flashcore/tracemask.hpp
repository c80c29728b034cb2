// The protocol trace switches come from one setting, a hexadecimal bit mask
// written as text; both protocol modules read it the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace flashcore {

// The text read as a hexadecimal integer the way the host language reads
// one in base 16 (blanks around it, a sign, a 0x prefix and single
// underscores between digits allowed); its low 8 bits, two's complement for a
// negative number. Empty when the text is not such a number.
inline std::optional<uint8_t> parse_trace_mask(const std::string& text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    bool negative = false;
    if (b < e && (text[b] == '+' || text[b] == '-')) negative = text[b++] == '-';
    bool underscore_ok = false;  // after the prefix or between digits
    if (e - b >= 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) {
        b += 2;
        underscore_ok = true;
    }
    unsigned value = 0;
    size_t digits = 0;
    bool last_underscore = false;
    for (size_t i = b; i < e; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c == '_' && (digits > 0 || underscore_ok) && !last_underscore) {
            last_underscore = true;
            continue;
        } else {
            return std::nullopt;
        }
        value = ((value << 4) | static_cast<unsigned>(d)) & 0xFFu;
        ++digits;
        last_underscore = false;
    }
    if (digits == 0 || last_underscore) return std::nullopt;
    if (negative) value = (0x100u - value) & 0xFFu;
    return static_cast<uint8_t>(value);
}

}  // namespace flashcore
