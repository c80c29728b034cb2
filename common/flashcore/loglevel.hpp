// Levels of the log manager's writers.
#pragma once

namespace flashcore {

enum class LogLevel { Info, Debug, Warn, Error, Critical };

}  // namespace flashcore
