// Decisions of a line's flash operations that need no interpreter: the flag
// tests on the command's record, the recovery policy, what a board reset
// does to the agent state, the detection plan by mode, and which steps each
// burn sequence runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace velkor {
namespace flashpolicy {

// A field of the command's record as the decisions see it: whether the
// record has it, and whether it equals 0 or 1.
struct FlagField {
    bool present = false;
    bool zero = false;
    bool one = false;
};

// The record carries the command-line flag: `cli_flag` present and 1.
bool cli_flag_set(const FlagField& cli_flag);
// The command goes straight to the agent: `skipconnect` present and not 0.
bool skip_connect(const FlagField& skipconnect);
// Boot detection is left out for the command: `skipconnect` present and 1.
bool skip_detection(const FlagField& skipconnect);

// A line number names a configured port: it is a position in the list of
// the configured lines that have one.
bool line_listed(int64_t line_id, std::size_t listed);

// Whether a line may fall back on an agent that still runs after a failed
// agent download, with the line that tells why.
struct Recovery {
    bool allowed;
    const char* text;
};
Recovery recovery(const FlagField& cli_flag, const FlagField& qrv_recover_en);

// What a board reset means for the line's agent.
enum class AfterReset {
    Nothing,          // the board was not reset (or was already marked reset)
    ClearAll,         // agent status and agent synchronisation cleared
    ClearAgentOnly,   // a pin reset of a board already marked reset
};
// `forced`: way 1; `became_reset`: the board went from not reset to reset;
// `policy_one`: reset policy 1; `external`: an external reset program is
// configured.
AfterReset after_reset(bool forced, bool became_reset, bool policy_one, bool external);

// The agent download is skipped: an agent is known to run, or the command
// goes straight to the agent.
bool agent_skip(bool agent_running, bool skipconnect);

// The detection run of a detection mode: none for mode 0, the configured
// count of attempts (`detcnt`) for mode 1, one attempt for any other mode.
enum class DetectRun { None, Configured, Once };
DetectRun detection_run(int64_t detect);
// Each attempt begins with the AT reset step (modes 1 and 2).
bool at_reset_mode(int64_t detect);
// The agent is given a pause before its synchronisation (all modes but 1).
bool pause_before_sync(int64_t detect);

// A chip reset is refused: no command-line flag and no agent known to run.
bool refuse_chip_reset(bool cli_flag, bool agent_running);

// The three burn sequences.
enum class Sequence { Burn, BurnOne, BurnAg };

struct SequencePlan {
    const char* snapshot;      // operation of the size snapshot; nullptr: none
    int way;                   // reset way: 0 by the policy, 1 forced
    bool stay_open_reset;      // the detection-mode reset leaves the port open
    bool open_port;            // the sequence opens the port after the reset
    bool close_on_reset_fail;  // a failed reset is followed by closing the port
    bool sync_after_download;  // the agent is synchronised after its download
    bool recovery_gate;        // without boot ROM, recover only when allowed
};
SequencePlan sequence_plan(Sequence seq, bool detect_off);

// Which fixed image a "burnone" answers with the skip state before reset.
enum class EarlySkip { None, Bootloader, System };
EarlySkip early_skip(const std::string& imgtype, const FlagField& blskip, const FlagField& sysskip);

// "burnone" of the bootloader takes a second size snapshot after its burn
// when bootloader heads carry the patch package.
bool second_snapshot(const std::string& imgtype, const FlagField& blskip, const FlagField& oxbpkg);

}  // namespace flashpolicy
}  // namespace velkor
