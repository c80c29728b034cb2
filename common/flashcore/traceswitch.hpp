// The trace switches of a protocol module. Bit n of the trace mask sets the
// switch numbered n; TraceFlag stands outside the mask. The names are the
// module attributes that hold the switches.
#pragma once

namespace flashcore {

enum class TraceSwitch {
    TraceCmdFlag,
    TraceRspData,
    TraceSendData,
    TraceTimeFlag,
    TraceCfgRawData,
    TraceDeltaTimeFlag,
    TraceMsgEnable,
    TracePreambleDisable,
    TraceFlag,  // not part of the mask
};

constexpr int kTraceMaskBits = 8;

inline const char* trace_switch_name(TraceSwitch s) {
    static const char* const names[] = {
        "TraceCmdFlag",    "TraceRspData",       "TraceSendData",  "TraceTimeFlag",
        "TraceCfgRawData", "TraceDeltaTimeFlag", "TraceMsgEnable", "TracePreambleDisable",
        "TraceFlag",
    };
    return names[static_cast<int>(s)];
}

}  // namespace flashcore
