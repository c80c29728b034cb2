/*
 * Reads configuration option texts into typed values and renders values back as log text. Integer
 * readers strip white space, take an optional sign and, for base 16, a 0x prefix, then call
 * parse_digits, which keeps the magnitude modulo 2**32 plus a flag for overflow. The public
 * readers then mask, bound or compare that DecInt. parse_float rebuilds an underscore-free number
 * text for from_chars and uses out_of_range when a double cannot hold it. convert picks a reader
 * by Kind, and the render functions format a Value as decimal, hex or shortest round-trip text.
 */
#include "tundrel/cfg_value.hpp"

#include <charconv>
#include <cmath>

#include "flashcore/hex.hpp"

namespace tundrel {

namespace {

// These are the six characters the C locale's isspace accepts, tested directly with no locale
// lookup.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string strip(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && is_space(s[b])) ++b;
    while (e > b && is_space(s[e - 1])) --e;
    // An all-white-space text gives an empty string, because b reaches e.
    return s.substr(b, e - b);
}

int digit_value(char c, int base) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else return -1;
    // A letter beyond the base, such as 'a' in base 10, gives -1 just as a non-digit does.
    return d < base ? d : -1;
}

// Digits of `base` from position `pos` to the end, single underscores
// allowed between two digits. Accumulates the magnitude modulo 2**32.
bool parse_digits(const std::string& s, size_t pos, int base, DecInt& out) {
    // An empty digit run, as in "-" or "0x", is refused.
    if (pos >= s.size()) return false;
    uint64_t low = 0;
    bool big = false;
    bool prev_digit = false;
    for (size_t i = pos; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            // A leading, doubled ("1__2") or trailing ("12_") underscore is refused, because
            // prev_digit is cleared after each underscore.
            if (!prev_digit || i + 1 >= s.size()) return false;
            prev_digit = false;
            continue;
        }
        const int d = digit_value(c, base);
        if (d < 0) return false;
        // low stays below 2**32 and the base is at most 16, so next fits in 64 bits. For example,
        // "4294967296" ends with 429496729*10+6 = 4294967296, which sets big and leaves low 0.
        const uint64_t next = low * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (next > 0xFFFFFFFFull) big = true;
        low = next & 0xFFFFFFFFull;
        prev_digit = true;
    }
    out.low = static_cast<uint32_t>(low);
    out.big = big;
    return true;
}

// Sign, then (for base 16) an optional 0x prefix, then digits.
std::optional<DecInt> parse_integer(const std::string& text, int base) {
    const std::string s = strip(text);
    DecInt out;
    size_t pos = 0;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        out.neg = s[pos] == '-';
        ++pos;
    }
    // The sign comes before the prefix ("-0x10"). A bare "0x" skips the prefix and then fails in
    // parse_digits with no digits.
    if (base == 16 && pos + 1 < s.size() && s[pos] == '0' && (s[pos + 1] == 'x' || s[pos + 1] == 'X')) {
        pos += 2;
    }
    if (!parse_digits(s, pos, base, out)) return std::nullopt;
    return out;
}

// The low word is negated in 32 bits: -1 gives 0xFFFFFFFF and -0 gives 0. big is ignored here.
uint32_t masked(const DecInt& d) { return d.neg ? static_cast<uint32_t>(0u - d.low) : d.low; }

bool iequals(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != b[i]) return false;
    }
    // Only `a` is lowered, so `b` must be lowercase, and the lengths must match: "inf" does not
    // equal "infinity".
    return i == a.size() && b[i] == '\0';
}

// Digits with single underscores between them; advances `pos` and returns
// the digits without underscores (empty when there are none).
std::string take_digits(const std::string& s, size_t& pos) {
    std::string out;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c >= '0' && c <= '9') {
            out.push_back(c);
            ++pos;
        } else if (c == '_' && !out.empty() && pos + 1 < s.size() && s[pos + 1] >= '0' &&
                   s[pos + 1] <= '9') {
            // The underscore is skipped only when a digit follows it. Otherwise the run stops on
            // it, and parse_float's end check refuses the text.
            ++pos;
        } else {
            break;
        }
    }
    return out;
}

// The double that a plain number text ([-]digits[.digits][e[+-]digits])
// outside the double range stands for, as the C library's reading gives it:
// infinity when its magnitude is large, zero when it is small, with the sign.
double out_of_range(const std::string& clean) {
    // clean always starts with '-' or a digit, as parse_float builds it.
    size_t pos = clean[0] == '-' ? 1 : 0;
    const size_t e = clean.find('e');
    const std::string mant = clean.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
    long long exp10 = 0;
    if (e != std::string::npos) {
        size_t k = e + 1;
        const bool eneg = k < clean.size() && clean[k] == '-';
        if (k < clean.size() && (clean[k] == '-' || clean[k] == '+')) ++k;
        // Accumulation stops once the exponent reaches 1e9, so a long exponent cannot overflow;
        // only the sign of order is used.
        for (; k < clean.size() && exp10 < 1000000000LL; ++k) exp10 = exp10 * 10 + (clean[k] - '0');
        if (eneg) exp10 = -exp10;
    }
    // Decimal order of the first non-zero digit.
    const size_t point = mant.find('.');
    const size_t int_len = point == std::string::npos ? mant.size() : point;
    const size_t first = mant.find_first_of("123456789");
    long long order = exp10;
    if (first != std::string::npos && first < int_len) {
        // For "123.4e400", int_len is 3 and first is 0, so order is 402, giving infinity. For
        // "0.001e-400", first is 4 and int_len is 1, so order is -403, giving zero.
        order += static_cast<long long>(int_len - first) - 1;
    } else if (first != std::string::npos) {
        order -= static_cast<long long>(first - int_len);
    }
    // Overflow needs a large positive order and underflow a large negative one, so the sign of
    // order tells them apart.
    const double mag = order < 0 ? 0.0 : HUGE_VAL;
    return clean[0] == '-' ? -mag : mag;
}

// printf's "%.<prec>g" in the C locale.
std::string general(double d, int prec) {
    char buf[64];
    // With general format and a precision, to_chars matches %g. The buffer holds 17 digits, a
    // sign, a point and an exponent.
    const auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, prec);
    return std::string(buf, r.ptr);
}

bool reads_back(const std::string& text, double d) {
    double back = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), back);
    // A parse error or a different value counts as a miss, so render_str tries one more digit.
    return r.ec == std::errc() && back == d;
}

}  // namespace

Kind kind_from_text(const std::string& datatype) {
    if (datatype == "int") return Kind::Int;
    if (datatype == "float") return Kind::Float;
    if (datatype == "bool") return Kind::Bool;
    if (datatype == "hex") return Kind::Hex;
    // Matching is case-sensitive, so "Int" is also Str.
    return Kind::Str;
}

std::optional<DecInt> parse_dec(const std::string& text) { return parse_integer(text, 10); }

std::optional<uint32_t> parse_int32(const std::string& text) {
    const auto d = parse_integer(text, 10);
    if (!d) return std::nullopt;
    return masked(*d);
}

std::optional<uint32_t> parse_hex32(const std::string& text) {
    const auto d = parse_integer(text, 16);
    if (!d) return std::nullopt;
    return masked(*d);
}

std::optional<uint32_t> parse_address(const std::string& text, Kind kind) {
    const auto d = parse_integer(text, kind == Kind::Hex ? 16 : 10);
    // An overflow or a negative non-zero value is refused; "-0" passes as 0.
    if (!d || d->big || (d->neg && d->low != 0)) return std::nullopt;
    return d->low;
}

std::optional<int64_t> parse_bool(const std::string& text) {
    const auto d = parse_integer(text, 10);
    if (!d) return std::nullopt;
    // "+1" and "01" give 1, while "2", "-1" and 4294967297 (low 1 but big) give 0. Only a text
    // that is no integer gives no value.
    return (!d->neg && !d->big && d->low == 1) ? 1 : 0;
}

std::optional<double> parse_float(const std::string& text) {
    const std::string s = strip(text);
    size_t pos = 0;
    bool neg = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        neg = s[pos] == '-';
        ++pos;
    }
    const std::string rest = s.substr(pos);
    // These words are checked before any digits, so they never reach from_chars. The sign of a NaN
    // is kept by negation.
    if (iequals(rest, "inf") || iequals(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (iequals(rest, "nan")) return neg ? -std::nan("") : std::nan("");

    // Rebuild a plain C-locale number text without underscores.
    std::string clean = neg ? "-" : "";
    // pos is past the sign here, and ip is empty for a text like ".5".
    const std::string ip = take_digits(s, pos);
    std::string fp;
    bool has_point = false;
    if (pos < s.size() && s[pos] == '.') {
        has_point = true;
        ++pos;
        fp = take_digits(s, pos);
    }
    // A lone ".", or a sign with nothing after it, is refused.
    if (ip.empty() && fp.empty()) return std::nullopt;
    // ".5" is rebuilt as "0.5" and "5." as "5.0".
    clean += ip.empty() ? "0" : ip;
    if (has_point) clean += "." + (fp.empty() ? std::string("0") : fp);
    if (pos < s.size() && (s[pos] == 'e' || s[pos] == 'E')) {
        ++pos;
        clean += 'e';
        if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) clean += s[pos++];
        const std::string ep = take_digits(s, pos);
        // An exponent without digits ("1e", "1e+") is refused.
        if (ep.empty()) return std::nullopt;
        clean += ep;
    }
    // Trailing text such as "1.5x", or anything the digit runs stopped on, is refused.
    if (pos != s.size()) return std::nullopt;

    // Out of range: infinity or zero with the sign, as the host's own
    // reading gives.
    double v = 0;
    const auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v);
    // from_chars does not set v on this error, so out_of_range supplies the signed infinity or
    // zero.
    if (r.ec == std::errc::result_out_of_range) return out_of_range(clean);
    return v;
}

std::optional<Value> convert(const std::string& text, Kind kind) {
    switch (kind) {
        case Kind::Int:
            // The masked value widens without a sign, so "-1" stores 4294967295, not -1.
            if (auto v = parse_int32(text)) return Value(static_cast<int64_t>(*v));
            return std::nullopt;
        case Kind::Hex:
            if (auto v = parse_hex32(text)) return Value(static_cast<int64_t>(*v));
            return std::nullopt;
        case Kind::Bool:
            if (auto v = parse_bool(text)) return Value(*v);
            return std::nullopt;
        case Kind::Float:
            if (auto v = parse_float(text)) return Value(*v);
            return std::nullopt;
        case Kind::Str:
            // Str keeps the text as given, without stripping white space.
            return Value(text);
    }
    // This is reached only for a Kind value outside the enum.
    return std::nullopt;
}

bool is_none(const Value& v) { return std::holds_alternative<std::monostate>(v); }

bool is_text(const Value& v, const char* text) {
    const auto* s = std::get_if<std::string>(&v);
    return s != nullptr && *s == text;
}

bool equals_int(const Value& v, int64_t n) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i == n;
    // A double matches only when it equals the converted integer exactly. Text and no value never
    // match.
    if (const auto* d = std::get_if<double>(&v)) return *d == static_cast<double>(n);
    return false;
}

int64_t int_or(const Value& v, int64_t fallback) {
    if (const auto* i = std::get_if<int64_t>(&v)) return *i;
    return fallback;
}

std::string text_or(const Value& v, const std::string& fallback) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    return fallback;
}

std::string render_str(const Value& v) {
    if (is_none(v)) return "None";
    if (const auto* i = std::get_if<int64_t>(&v)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&v)) {
        if (std::isnan(*d)) return "nan";
        if (std::isinf(*d)) return *d < 0 ? "-inf" : "inf";
        // 17 digits always reads back, so this is the result when no shorter precision does.
        std::string out = general(*d, 17);
        // Shortest text that reads back to the same double.
        for (int prec = 1; prec <= 17; ++prec) {
            std::string t = general(*d, prec);
            if (reads_back(t, *d)) {
                out = t;
                break;
            }
        }
        // 1.0 prints as "1" and becomes "1.0"; "1e+20" already has an 'e' and is kept.
        if (out.find_first_of(".e") == std::string::npos) out += ".0";
        return out;
    }
    return std::get<std::string>(v);
}

std::string render_dec(const Value& v) {
    if (const auto* d = std::get_if<double>(&v)) {
        if (std::isfinite(*d)) {
            char buf[400];
            // trunc drops the fraction toward zero. Fixed format with precision 0 prints every
            // integer digit, and 400 bytes hold the 309 digits of the largest finite double.
            const auto r = std::to_chars(buf, buf + sizeof buf, std::trunc(*d), std::chars_format::fixed, 0);
            return std::string(buf, r.ptr);
        }
    }
    return render_str(v);
}

std::string render_hex(const Value& v) {
    int64_t n;
    if (const auto* i = std::get_if<int64_t>(&v)) {
        n = *i;
    } else if (const auto* d = std::get_if<double>(&v); d != nullptr && std::isfinite(*d) &&
                                                        std::fabs(*d) < 9.2e18) {
        // The 9.2e18 bound keeps the cast within the int64 range.
        n = static_cast<int64_t>(*d);
    } else {
        return render_str(v);
    }
    // Negating in unsigned arithmetic avoids overflow for the smallest int64. -255 prints as
    // "-ff".
    const uint64_t mag = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    return (n < 0 ? "-" : "") + flashcore::format("%llx", static_cast<unsigned long long>(mag));
}

}  // namespace tundrel
