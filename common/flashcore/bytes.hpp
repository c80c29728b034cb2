// A run of bytes as the cores pass it: frames, file contents, digests.
#pragma once

#include <cstdint>
#include <vector>

namespace flashcore {

using Bytes = std::vector<uint8_t>;

}  // namespace flashcore
