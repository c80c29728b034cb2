// Integer arithmetic that reports overflow instead of wrapping, in standard
// C++ (no compiler built-ins).
#pragma once

#include <cstdint>
#include <limits>

namespace flashcore {

// a + b into `out`; false (out untouched) when the sum leaves int64_t.
inline bool checked_add(int64_t a, int64_t b, int64_t& out) {
    constexpr int64_t hi = std::numeric_limits<int64_t>::max();
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    if ((b > 0 && a > hi - b) || (b < 0 && a < lo - b)) return false;
    out = a + b;
    return true;
}

// a * b into `out`; false (out untouched) when the product leaves int64_t.
inline bool checked_mul(int64_t a, int64_t b, int64_t& out) {
    constexpr int64_t hi = std::numeric_limits<int64_t>::max();
    constexpr int64_t lo = std::numeric_limits<int64_t>::min();
    if (a != 0 && b != 0) {
        if (a > 0 ? (b > 0 ? a > hi / b : b < lo / a) : (b > 0 ? a < lo / b : a < hi / b)) return false;
    }
    out = a * b;
    return true;
}

// a + b, held at the ends of int64_t instead of wrapping.
inline int64_t saturating_add(int64_t a, int64_t b) {
    int64_t r = 0;
    if (checked_add(a, b, r)) return r;
    return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace flashcore
