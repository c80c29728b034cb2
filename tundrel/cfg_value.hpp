// Typed reading of configuration option texts: the value kinds of the
// option reader and their conversions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace tundrel {

// What a configuration value can hold: no value, an integer, a double or
// a text.
using Value = std::variant<std::monostate, int64_t, double, std::string>;

// The kinds of the option reader; anything but the four named kinds reads
// the raw text.
enum class Kind { Int, Float, Bool, Hex, Str };

// "int", "float", "bool", "hex" (exact, case matters); any other text is Str.
Kind kind_from_text(const std::string& datatype);

// A decimal integer text: optional surrounding white space, an optional
// sign, digits with single underscores between them. `low` holds the
// magnitude modulo 2**32, `big` tells that the magnitude is 2**32 or more.
struct DecInt {
    bool neg = false;
    uint32_t low = 0;
    bool big = false;
};
std::optional<DecInt> parse_dec(const std::string& text);

// Decimal integer masked to 32 bits (-1 gives 0xFFFFFFFF).
std::optional<uint32_t> parse_int32(const std::string& text);
// Hexadecimal integer (optional sign, optional 0x/0X) masked to 32 bits.
std::optional<uint32_t> parse_hex32(const std::string& text);
// A flash address as written: a hexadecimal (Hex) or else decimal integer
// that is not negative and below 2**32. Nothing is masked: any other text
// gives no value.
std::optional<uint32_t> parse_address(const std::string& text, Kind kind);
// 1 when the text reads as the decimal integer 1, 0 for any other integer.
std::optional<int64_t> parse_bool(const std::string& text);
// Decimal floating-point number, inf, infinity or nan in any case.
std::optional<double> parse_float(const std::string& text);

// Converts an option text by kind; no value when it does not parse.
std::optional<Value> convert(const std::string& text, Kind kind);

// Helpers on values as the load and the dump use them.
bool is_none(const Value& v);
bool is_text(const Value& v, const char* text);  // holds exactly this text
bool equals_int(const Value& v, int64_t n);      // numeric equality
int64_t int_or(const Value& v, int64_t fallback);
std::string text_or(const Value& v, const std::string& fallback);

// Log renderings: "%d", "%x" and "%s" of a value (no value prints None; a
// value of another kind prints as its text).
std::string render_dec(const Value& v);
std::string render_hex(const Value& v);
std::string render_str(const Value& v);

}  // namespace tundrel
