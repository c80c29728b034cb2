// The board reset policy of a line and the command line of the external
// reset program, without the interpreter.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace velkor {

// The configured reset policy: 0 reset once, 1 reset every time, anything
// else never.
enum class ResetPolicy { Once, Every, Never };

// What a reset call does, by the first condition that holds:
//   Forced        a forced reset (way 1)
//   SkipStraight  policy once, the command goes straight to the agent
//   AlreadyReset  policy once, the board is already marked reset
//   Once          policy once, the board not yet reset
//   Every         policy every time
//   Never         any other policy
enum class ResetRow { Forced, SkipStraight, AlreadyReset, Once, Every, Never };

// The inputs are asked for only as far as the decision needs them (a record
// may lack the policy when the reset is forced; asking for the board status
// is logged).
ResetRow reset_row(bool forced, const std::function<ResetPolicy()>& policy,
                   const std::function<bool()>& skipconnect, const std::function<bool()>& board_reset);

// The external reset program's command line: the configured text as it
// stands, " --portnum " and the port name, then " --cfgfile " and the path
// when there is one; port name and path come already quoted for the shell.
std::string extern_command(const std::string& program, const std::string& quoted_port,
                           const std::optional<std::string>& quoted_cfgfile);

// `text` as one argument on a Windows command line that cmd.exe runs:
// always between double quotes, so that cmd.exe's own characters (& | < > ^
// and blanks) stay inside the argument, with backslashes doubled where the
// program's argument parsing would otherwise take them as escaping the
// closing quote (and a quote inside escaped, which no Windows path or port
// name holds).
std::string windows_quote(const std::string& text);

// The status of an external reset program stopped at its time limit (the
// status the usual time-limit tools give).
inline constexpr int kExternTimedOutStatus = 124;

}  // namespace velkor
