/*
 * Parses integer text into a sign, a base and a digit string, which leaves the value unconverted
 * so that a number of any size can be read exactly. It also tests whether such a value is above 32
 * bits and builds two message texts. `parse_auto_int` and `parse_hex_int` both first trim the text
 * and take off its sign with `unsigned_part`. Each then uses `take_digits` to check the digits
 * against the base and drop the underscores. `above_u32` later evaluates the resulting
 * `IntLiteral` digit by digit through `digit_value`.
 */
#include "velkor/core/convert.hpp"

#include <cstddef>

#include "flashcore/hex.hpp"

namespace velkor {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is above any base used here (the largest is 36), so any character that is not a letter or
    // digit fails the `>= base` test in `take_digits`.
    return 99;
}

// The text without surrounding white space, its sign taken off.
std::string unsigned_part(const std::string& text, bool& negative) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    negative = false;
    // Only one sign is removed: for "+-5" the rest "-5" then fails as a digit.
    if (b < e && (text[b] == '+' || text[b] == '-')) {
        negative = text[b] == '-';
        ++b;
    }
    return text.substr(b, e - b);
}

// Reads `s` from `pos` to its end as digits of `base` with single
// underscores between them (and, after a prefix, one before the first).
bool take_digits(const std::string& s, size_t pos, int base, bool after_prefix, std::string& out) {
    out.clear();
    // An underscore is allowed first only after a prefix, so "0x_ff" passes while "_1" and "1__2"
    // fail at their second underscore.
    bool underscore_ok = after_prefix;
    for (size_t i = pos; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!underscore_ok) return false;
            underscore_ok = false;
            continue;
        }
        if (digit_value(s[i]) >= base) return false;
        out += s[i];
        underscore_ok = true;
    }
    // Neither empty nor ending on an underscore.
    return !out.empty() && s.back() != '_';
}

int prefix_base(char letter) {
    switch (letter) {
        case 'x': case 'X': return 16;
        case 'o': case 'O': return 8;
        case 'b': case 'B': return 2;
        default: return 0;
    }
}

}  // namespace

std::optional<IntLiteral> parse_auto_int(const std::string& text) {
    IntLiteral lit;
    const std::string s = unsigned_part(text, lit.negative);
    // A lone "0" is too short for a prefix and is read as decimal; "0x" with nothing after it
    // fails because `take_digits` collects no digits.
    if (s.size() >= 2 && s[0] == '0' && prefix_base(s[1]) != 0) {
        lit.base = prefix_base(s[1]);
        if (!take_digits(s, 2, lit.base, true, lit.digits)) return std::nullopt;
        return lit;
    }
    if (!take_digits(s, 0, 10, false, lit.digits)) return std::nullopt;
    // A leading zero is refused unless every digit is zero: "007" is rejected, while "000" and
    // "0_0" are accepted.
    if (lit.digits[0] == '0' && lit.digits.find_first_not_of('0') != std::string::npos) return std::nullopt;
    return lit;
}

std::optional<IntLiteral> parse_hex_int(const std::string& text) {
    IntLiteral lit;
    lit.base = 16;
    const std::string s = unsigned_part(text, lit.negative);
    const bool prefixed = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    // The prefix is optional here: "ff" and "0xff" both give the digits "ff", and only the
    // prefixed form may put an underscore right after "0x".
    if (!take_digits(s, prefixed ? 2 : 0, 16, prefixed, lit.digits)) return std::nullopt;
    return lit;
}

bool above_u32(const IntLiteral& lit) {
    // A negative literal is never above 0xFFFFFFFF, whatever its magnitude.
    if (lit.negative) return false;
    uint64_t v = 0;
    for (char c : lit.digits) {
        v = v * static_cast<uint64_t>(lit.base) + static_cast<uint64_t>(digit_value(c));
        // Returning as soon as the limit is passed keeps `v` from overflowing, because `v` stays
        // at most 0xFFFFFFFF before it is multiplied by at most 36. For example, hex "100000000"
        // crosses the limit on its ninth digit.
        if (v > 0xFFFFFFFFull) return true;
    }
    return false;
}

std::string with_result_text(const std::string& message, int64_t result) {
    return message + " (result was " + flashcore::hex_prefixed(result) + ")";
}

std::string thread_suffix(const std::string& line, const std::string& ident) {
    return ", Thread" + line + "[" + ident + "]";
}

}  // namespace velkor
