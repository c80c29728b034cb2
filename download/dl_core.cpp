/*
 * Renders bytes for traces in one of two forms chosen process-wide, recognises the board-reset
 * marker, and writes trace lines only when the host's trace switch is set.
 */
#include "download/dl_core.hpp"

#include <atomic>
#include <cstring>

#include "flashcore/hex.hpp"

namespace dl {

namespace {

// Starts with hex pairs until set_trans_form changes it; it is atomic so every line thread sees
// the change.
std::atomic<bool> g_raw_hex{true};

}  // namespace

std::string trans(const uint8_t* data, size_t len, bool raw_hex) {
    return raw_hex ? flashcore::to_hex(data, len) : flashcore::bytes_escaped(data, len);
}

void set_trans_form(bool raw_hex) { g_raw_hex = raw_hex; }

std::string trans(const Bytes& b) { return trans(b.data(), b.size(), g_raw_hex); }

bool is_reset_marker(const uint8_t* data, size_t len) {
    // Only an exact four-byte match counts, so a longer read that contains the marker is not taken
    // as a reset.
    return len == sizeof(kResetMarker) && std::memcmp(data, kResetMarker, len) == 0;
}

int is_global_reset(Host& h, const std::string& mod, const Bytes& data) {
    if (!is_reset_marker(data.data(), data.size())) return 0;
    h.log(mod, LogLevel::Info, "GlobalReset");
    return 1;
}

void trace(Host& h, const std::string& mod, const std::string& msg) {
    if (h.switch_set(Flag::TraceFlag)) h.log(mod, LogLevel::Info, msg);
}

}  // namespace dl
