#include "dl_core.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "flashcore/hex.hpp"

namespace dl {

namespace {

std::atomic<bool> g_raw_hex{true};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Hexadecimal number as the interpreter's int(text, 16) reads it: spaces
// around, a sign, an optional 0x, digits with single underscores between.
// Only the low eight bits matter; a negative value is read in two's
// complement.
std::optional<unsigned> parse_trace_mask(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    bool neg = false;
    if (b < e && (text[b] == '+' || text[b] == '-')) {
        neg = text[b] == '-';
        ++b;
    }
    bool prefixed = false;
    if (e - b >= 2 && text[b] == '0' && (text[b + 1] == 'x' || text[b + 1] == 'X')) {
        b += 2;
        prefixed = true;
    }
    unsigned value = 0;
    size_t digits = 0;
    for (size_t i = b; i < e; ++i) {
        const char c = text[i];
        if (c == '_') {
            const bool prev_ok = (i == b) ? prefixed : hex_digit(text[i - 1]) >= 0;
            const bool next_ok = i + 1 < e && hex_digit(text[i + 1]) >= 0;
            if (!prev_ok || !next_ok) return std::nullopt;
            continue;
        }
        const int d = hex_digit(c);
        if (d < 0) return std::nullopt;
        value = (value * 16u + static_cast<unsigned>(d)) & 0xFFu;
        ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (neg) value = (256u - value) & 0xFFu;
    return value;
}

std::string trans(const uint8_t* data, size_t len, bool raw_hex) {
    if (raw_hex) return flashcore::to_hex(data, len);
    std::string out = "b'";
    for (size_t i = 0; i < len; ++i) out += "\\x" + flashcore::to_hex(data + i, 1);
    return out + "'";
}

void set_trans_form(bool raw_hex) { g_raw_hex = raw_hex; }

std::string trans(const Bytes& b) { return trans(b.data(), b.size(), g_raw_hex); }

bool is_reset_marker(const uint8_t* data, size_t len) {
    return len == sizeof(kResetMarker) && std::memcmp(data, kResetMarker, len) == 0;
}

int is_global_reset(Host& h, const std::string& mod, const Bytes& data) {
    if (!is_reset_marker(data.data(), data.size())) return 0;
    h.log(mod, Level::Info, "GlobalReset");
    return 1;
}

void trace(Host& h, const std::string& mod, const std::string& msg) {
    if (h.flag(Flag::TraceFlag)) h.log(mod, Level::Info, msg);
}

void trace_time(Host& h, const std::string& mod) {
    const bool delta = h.flag(Flag::TraceDeltaTimeFlag);
    if (delta && !h.start_time()) h.set_start_time(wall_now());
    if (!h.flag(Flag::TraceTimeFlag)) return;
    long long secs, usecs;
    if (delta) {
        // Elapsed time with whole days dropped, as days/seconds/microseconds.
        const long long total = std::llround((wall_now() - *h.start_time()) * 1e6);
        const long long day = 86400LL * 1000000LL;
        long long rem = total % day;
        if (rem < 0) rem += day;
        secs = rem / 1000000;
        usecs = rem % 1000000;
    } else {
        secs = static_cast<long long>(std::floor(wall_now())) % 60;
        const double t = wall_now();
        usecs = static_cast<long long>((t - std::floor(t)) * 1e6);
    }
    h.log(mod, Level::Info, flashcore::format("Time:%lld.%06lld", secs, usecs));
}

}  // namespace dl
