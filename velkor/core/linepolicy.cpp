/*
 * Chooses how a reset call behaves from inputs that are asked for lazily, and builds the external
 * reset program's command line from arguments quoted by `windows_quote`.
 */
#include "velkor/core/linepolicy.hpp"

namespace velkor {

ResetRow reset_row(bool forced, const std::function<ResetPolicy()>& policy,
                   const std::function<bool()>& skipconnect, const std::function<bool()>& board_reset) {
    // A forced reset returns before `policy` is called, so a record without a policy is never
    // asked for it.
    if (forced) return ResetRow::Forced;
    switch (policy()) {
        case ResetPolicy::Once:
            // `skipconnect` is asked only under policy Once, and `board_reset` only when
            // `skipconnect` is false.
            if (skipconnect()) return ResetRow::SkipStraight;
            return board_reset() ? ResetRow::AlreadyReset : ResetRow::Once;
        case ResetPolicy::Every:
            return ResetRow::Every;
        case ResetPolicy::Never:
            break;
    }
    return ResetRow::Never;
}

std::string extern_command(const std::string& program, const std::string& quoted_port,
                           const std::optional<std::string>& quoted_cfgfile) {
    std::string cmd = program + " --portnum " + quoted_port;
    if (quoted_cfgfile) cmd += " --cfgfile " + *quoted_cfgfile;
    return cmd;
}

std::string windows_quote(const std::string& text) {
    std::string out = "\"";
    size_t backslashes = 0;
    for (const char c : text) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and the quote escaped;
        // elsewhere they stand as they are.
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    // Trailing backslashes are doubled so that the closing quote stays a quote: `C:\dir\` becomes
    // `"C:\dir\\"`.
    out.append(2 * backslashes, '\\');  // before the closing quote
    out += '"';
    return out;
}

}  // namespace velkor
