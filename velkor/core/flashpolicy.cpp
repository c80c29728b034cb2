/*
 * Makes flash decisions from `FlagField` triples and mode numbers, and each function reads only
 * its arguments. A field missing from the record has every flag false. A value that is neither 0
 * nor 1 is where the tests differ: `skipconnect` = 2 skips the connect but keeps detection.
 */
#include "velkor/core/flashpolicy.hpp"

namespace velkor {
namespace flashpolicy {

bool cli_flag_set(const FlagField& cli_flag) { return cli_flag.present && cli_flag.one; }

bool skip_connect(const FlagField& skipconnect) { return skipconnect.present && !skipconnect.zero; }

bool skip_detection(const FlagField& skipconnect) { return skipconnect.present && skipconnect.one; }

bool line_listed(int64_t line_id, std::size_t listed) {
    // The sign is checked first, so the cast to unsigned cannot turn a negative id into a large
    // valid-looking index.
    return line_id >= 0 && static_cast<uint64_t>(line_id) < listed;
}

Recovery recovery(const FlagField& cli_flag, const FlagField& qrv_recover_en) {
    // Recovery is refused only when the command-line flag is 1 and `qrv_recover_en` is not 1; an
    // absent flag, or one that is not 1, always allows it.
    if (!cli_flag.present) return {true, "QRVTryRecover enable"};
    if (!cli_flag.one) return {true, "QRVTryRecover enable, cli_flag not set"};
    if (qrv_recover_en.present && qrv_recover_en.one) return {true, "QRVTryRecover configured"};
    return {false, "QRVTryRecover not allow"};
}

AfterReset after_reset(bool forced, bool became_reset, bool policy_one, bool external) {
    // A forced reset, or a board that has just become reset, clears everything. Policy 1 clears
    // only the agent, and only when no external reset program is configured.
    if (forced || became_reset) return AfterReset::ClearAll;
    if (policy_one && !external) return AfterReset::ClearAgentOnly;
    return AfterReset::Nothing;
}

bool agent_skip(bool agent_running, bool skipconnect) { return agent_running || skipconnect; }

DetectRun detection_run(int64_t detect) {
    if (detect == 0) return DetectRun::None;
    // Every mode other than 0 and 1 runs once, including negative modes and modes such as 2.
    return detect == 1 ? DetectRun::Configured : DetectRun::Once;
}

bool at_reset_mode(int64_t detect) { return detect == 1 || detect == 2; }

bool pause_before_sync(int64_t detect) { return detect != 1; }

bool refuse_chip_reset(bool cli_flag, bool agent_running) { return !cli_flag && !agent_running; }

SequencePlan sequence_plan(Sequence seq, bool detect_off) {
    switch (seq) {
        // The fields go in the order snapshot, way, stay_open_reset, open_port,
        // close_on_reset_fail, sync_after_download, recovery_gate. Burn and BurnOne differ only in
        // closing the port after a failed reset.
        case Sequence::Burn: return {"burn", 0, false, true, false, true, false};
        case Sequence::BurnOne: return {"burnone", 0, false, true, true, true, false};
        case Sequence::BurnAg: break;
    }
    // The agent alone: a forced reset; with detection the reset leaves the
    // port open for it, and a download is not followed by a synchronisation.
    return {nullptr, 1, !detect_off, detect_off, detect_off, false, true};
}

EarlySkip early_skip(const std::string& imgtype, const FlagField& blskip, const FlagField& sysskip) {
    if (imgtype == "bootloader" && blskip.present && !blskip.zero) return EarlySkip::Bootloader;
    if (imgtype == "system" && sysskip.present && !sysskip.zero) return EarlySkip::System;
    return EarlySkip::None;
}

bool second_snapshot(const std::string& imgtype, const FlagField& blskip, const FlagField& oxbpkg) {
    // This test reads `blskip.zero` directly, so a missing `blskip` field gives false.
    return imgtype == "bootloader" && blskip.zero && oxbpkg.one;
}

}  // namespace flashpolicy
}  // namespace velkor
