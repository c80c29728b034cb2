/*
 * Holds the arithmetic for claiming and releasing a line, the rules for which images count in the
 * size snapshots, and the command tables. `find_line_command` searches `kLineCommands` by name.
 * `command_kind` returns `Line` for a match there, otherwise looks in `kOtherCommands`, and gives
 * `Unknown` when neither table has the name. `hex08`, `ret_text` and `exit_status` turn a result
 * code into message text and a process exit status.
 */
#include "velkor/core/plpolicy.hpp"

#include <cstddef>

#include "flashcore/hex.hpp"

namespace velkor {

bool claim_walks_lines(int64_t pl_stat) { return pl_stat == 0; }

Claim decide_claim(int64_t pl_stat, int64_t busy_found, bool line_busy) {
    // When the status is 0, a busy line found anywhere gives `NotSync`, even if the requested line
    // itself is free; this is checked before the line's own busy flag.
    if (claim_walks_lines(pl_stat) && busy_found > 0) return Claim::NotSync;
    if (line_busy) return Claim::Busy;
    return Claim::Granted;
}

// A claim moves status 0 to 1 and leaves every other status as it is.
int64_t stat_after_claim(int64_t pl_stat) { return pl_stat == 0 ? 1 : pl_stat; }

bool release_not_sync(int64_t pl_stat) { return pl_stat == 0; }

// The status drops back to 0 only when no line is still busy after the release.
int64_t stat_after_release(int64_t pl_stat, bool busy_after) { return busy_after ? pl_stat : 0; }

bool snap_counts_fixed(std::string_view imgtype, bool blskip, bool sysskip) {
    // Any image type not named here counts; "agentboot" never does.
    if (imgtype == "agentboot") return false;
    if (imgtype == "bootloader") return !blskip;
    if (imgtype == "system") return !sysskip;
    return true;
}

bool snap_counts_flex(std::string_view op) { return op == "burnone"; }

bool line_number_ok(int64_t lineid, int64_t linenum) { return lineid >= 0 && lineid < linenum; }

namespace {

using namespace names;
namespace Op = FlashOperation;

// `kNone` fills the argument slots that a command does not use.
constexpr Name kNone{nullptr};

// Each name appears once, and none is repeated in `kOtherCommands`, so the first match in either
// table is the only one.
const LineCommand kLineCommands[] = {
    {"burn", Op::Burn, "burn", nullptr, false, {kNone, kNone, kNone}},
    {"burnone", Op::BurnOne, "burn", nullptr, false, {Args::imgtype, kNone, kNone}},
    {"burnag", Op::BurnAg, "burn", nullptr, true, {kNone, kNone, kNone}},
    {"detect", Op::IdleSyncDetect, "detect", nullptr, true, {kNone, kNone, kNone}},
    {"efuseread", Op::EfuseRead, "efuseread", nullptr, false, {Args::efuserbf, kNone, kNone}},
    {"efuseburn", Op::EfuseBurn, "efuseburn", nullptr, false, {Args::efusebin, kNone, kNone}},
    {"memread", Op::MemRead, "memread", "memread finish", false, {Args::memaddr, Args::memlen, Args::memrbf}},
    {"memwrite", Op::MemWrite, "memwrite", "memwrite finish", false, {Args::memaddr, Args::wrdata, Args::memwrf}},
    {"flasherase", Op::FlashErase, "flasherase", "flasherase finish", false, {Args::memaddr, Args::memlen, kNone}},
    {"sysreset", Op::SysReset, "sysreset", "sysreset finish", false, {kNone, kNone, kNone}},
};

struct Named {
    const char* name;
    Command kind;
};

const Named kOtherCommands[] = {
    {"loadpara", Command::LoadPara},     {"efusedump", Command::EfuseDump}, {"genkey", Command::GenKey},
    {"genkeycsrc", Command::GenKeyCSrc}, {"genimghd", Command::GenImgHd},   {"efusegen", Command::EfuseGen},
    {"getimginfo", Command::GetImgInfo}, {"setcfgfile", Command::SetCfgFile}, {"cfgtoxml", Command::CfgToXml},
};

}  // namespace

// The result points into a static table and stays valid for the life of the program; an unknown
// name gives `nullptr`.
const LineCommand* find_line_command(std::string_view cmd) {
    for (const LineCommand& c : kLineCommands) {
        if (cmd == c.name) return &c;
    }
    return nullptr;
}

Command command_kind(std::string_view cmd) {
    if (find_line_command(cmd)) return Command::Line;
    for (const Named& n : kOtherCommands) {
        if (cmd == n.name) return n.kind;
    }
    return Command::Unknown;
}

std::string hex08(int64_t code) {
    const std::string text = flashcore::hex_digits(code);  // sign first, as "%x" writes it
    const std::size_t width = 8;
    // The sign counts toward the width of eight: 0x1a gives "0000001a", -0xff gives "-00000ff",
    // and longer texts are left as they are.
    if (text.size() >= width) return text;
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    return (negative ? "-" : "") + std::string(width - text.size(), '0') + digits;
}

// For example, ("memread", "finish", 0x1a) gives "memread finish, ret=0x0000001a".
std::string ret_text(std::string_view what, std::string_view how, int64_t code) {
    std::string text(what);
    text += ' ';
    text += how;
    text += ", ret=0x";
    text += hex08(code);
    return text;
}

// Codes from 1 to 255 pass through unchanged and 0 stays 0; a negative code, or one of 256 and
// above, becomes 1 (for example, 300 gives 1).
int exit_status(int64_t code) {
    if (code == 0) return 0;
    if (code > 0 && code < 256) return static_cast<int>(code);
    return 1;
}

}  // namespace velkor
