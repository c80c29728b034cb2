// Decisions of the production line and of the command front end that need
// no interpreter: claim and release of a line, the size snapshot, the line
// number check, the command names and the texts that report a result code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "velkor/names.hpp"

namespace velkor {

// ---- claim and release ----

enum class Claim {
    Granted,  // the line is claimed; the production line is running
    NotSync,  // no line was claimed, yet some line is busy: refused
    Busy,     // the line runs another command: refused
};

// Whether a claim first walks every line for busy ones: only while the
// production-line state `pl_stat` says that no line is claimed. While one
// is, other busy lines are the normal case.
bool claim_walks_lines(int64_t pl_stat);

// The claim of a line: `busy_found` busy lines met by the walk (0 when
// there was none), `line_busy` whether the claimed line is busy.
Claim decide_claim(int64_t pl_stat, int64_t busy_found, bool line_busy);

// The production-line state after a granted claim.
int64_t stat_after_claim(int64_t pl_stat);

// Whether a release finds the states out of step: no line was claimed.
bool release_not_sync(int64_t pl_stat);

// The production-line state after a release; `busy_after` whether any line
// is still busy once the released line is idle.
int64_t stat_after_release(int64_t pl_stat, bool busy_after);

// ---- size snapshot ----

// Whether a fixed image of type `imgtype` counts in a line's size
// snapshot: never the agent, the bootloader and the system image unless the
// loaded configuration skips them (`blskip` / `sysskip` equal to 1).
bool snap_counts_fixed(std::string_view imgtype, bool blskip, bool sysskip);

// Whether the flex images count: only for a single-image burn.
bool snap_counts_flex(std::string_view op);

// ---- commands ----

// A line number a line command accepts: 0 to `linenum` - 1.
bool line_number_ok(int64_t lineid, int64_t linenum);

enum class Command {
    Unknown,
    LoadPara,
    Line,  // one of the ten commands that run on a claimed line
    EfuseDump,
    GenKey,
    GenKeyCSrc,
    GenImgHd,
    EfuseGen,
    GetImgInfo,
    SetCfgFile,
    CfgToXml,
};

// The kind of the command named `cmd` (exact, case-sensitive).
Command command_kind(std::string_view cmd);

struct LineCommand {
    const char* name;     // command name
    names::Name method;   // the line's operation that runs it
    const char* report;   // first word of its failure and exception texts
    const char* success;  // text logged when it returns 0, or nullptr
    bool own_handlers;    // reports a value error and a fatal error itself
    std::array<names::Name, 3> fields;  // fields copied from the command record (a null text: none)
};

// The line command named `cmd`, or nullptr.
const LineCommand* find_line_command(std::string_view cmd);

// ---- texts ----

// `code` as the interpreter's "%08x" writes it: at least 8 lower-case
// digits, zero-padded, a minus sign counted in the width.
std::string hex08(int64_t code);

// "<what> <how>, ret=0x%08x", e.g. "burn failed, ret=0x00000020".
std::string ret_text(std::string_view what, std::string_view how, int64_t code);

// ---- command line ----

// The process's exit status for a command's result code: 0 for success,
// the code itself when it fits an exit status, otherwise 1 (never 0 for a
// failure).
int exit_status(int64_t code);

}  // namespace velkor
