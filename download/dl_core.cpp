#include "dl_core.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>

#include "flashcore/hex.hpp"

namespace dl {

namespace {

std::atomic<bool> g_raw_hex{true};

double wall_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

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
    h.log(mod, LogLevel::Info, "GlobalReset");
    return 1;
}

void trace(Host& h, const std::string& mod, const std::string& msg) {
    if (h.flag(Flag::TraceFlag)) h.log(mod, LogLevel::Info, msg);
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
    h.log(mod, LogLevel::Info, flashcore::format("Time:%lld.%06lld", secs, usecs));
}

}  // namespace dl
