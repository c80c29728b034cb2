// File names given by the host.
#pragma once

#include <string>

namespace flashcore {

// A name with a NUL byte in it cannot name a file: the system would see
// only the part before the NUL, which is another file.
inline bool nameable(const std::string& name) { return name.find('\0') == std::string::npos; }

}  // namespace flashcore
