/*
 * Renders bytes and numbers as text for traces and log lines. to_hex underlies both byte-string
 * renderings, hex_prefixed builds on hex_digits, and fill and format build whole messages. format
 * measures its output with one vsnprintf pass and writes it with a second, so the argument list is
 * copied before the first pass consumes it.
 */
#include "flashcore/hex.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace flashcore {

std::string to_hex(const uint8_t* data, size_t len) {
    static const char digits[] = "0123456789abcdef";
    std::string out(len * 2, '0');
    for (size_t i = 0; i < len; ++i) {
        // High nibble first: 0xA7 gives "a7".
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 0x0F];
    }
    return out;
}

std::string bytes_escaped(const uint8_t* data, size_t len) {
    std::string out = "b'";
    out.reserve(3 + 4 * len);
    for (size_t i = 0; i < len; ++i) out += "\\x" + to_hex(data + i, 1);
    return out + "'";
}

std::string nul_escaped(std::string text) {
    // The search resumes at at + 4, just past the four characters inserted.
    for (size_t at = text.find('\0'); at != std::string::npos; at = text.find('\0', at + 4))
        text.replace(at, 1, "\\x00");
    return text;
}

std::string bytes_repr(const uint8_t* data, size_t len) {
    bool has_single = false, has_double = false;
    for (size_t i = 0; i < len; ++i) {
        has_single = has_single || data[i] == '\'';
        has_double = has_double || data[i] == '"';
    }
    // Double quotes only when the bytes hold a single quote and no double quote, so b"it's";
    // otherwise single quotes, escaping any inside.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    std::string out = "b";
    out += quote;
    for (size_t i = 0; i < len; ++i) {
        const uint8_t c = data[i];
        if (c == quote || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            out += "\\x" + to_hex(&c, 1);
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
    return out;
}

std::string hex_digits(int64_t v) {
    // Negating in unsigned handles INT64_MIN: 0 - 0x8000000000000000 is 0x8000000000000000,
    // printed "-8000000000000000".
    if (v < 0) return format("-%llx", 0ULL - static_cast<unsigned long long>(v));
    return format("%llx", static_cast<unsigned long long>(v));
}

std::string hex_prefixed(int64_t v) {
    // The sign goes before the prefix: -255 gives "-0xff".
    if (v < 0) return "-0x" + hex_digits(v).substr(1);
    return "0x" + hex_digits(v);
}

std::string fill(const std::string& pattern, std::initializer_list<std::string> texts) {
    std::string out;
    auto next = texts.begin();
    size_t from = 0;
    // The loop stops when the texts run out, leaving later "%s" as they stand: fill("%s=%s",
    // {"a"}) gives "a=%s"; texts left over are unused.
    for (size_t at = pattern.find("%s"); at != std::string::npos && next != texts.end();
         at = pattern.find("%s", from)) {
        out.append(pattern, from, at - from);
        out += *next++;
        from = at + 2;
    }
    out.append(pattern, from, std::string::npos);
    return out;
}

std::string format(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out;
    // A count of zero or below (an empty result or an encoding error) leaves the result empty.
    if (n > 0) {
        std::vector<char> buf(static_cast<size_t>(n) + 1);
        std::vsnprintf(buf.data(), buf.size(), fmt, ap2);
        out.assign(buf.data(), static_cast<size_t>(n));
    }
    va_end(ap2);
    return out;
}

}  // namespace flashcore
