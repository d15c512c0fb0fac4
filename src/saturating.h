#pragma once

// Sums and products of counts and sizes read from a file: one past 2^64 is
// no size any file holds, and stays at the top, where every comparison with
// what the file holds refuses it.

#include <cstdint>
#include <limits>

namespace mdf::detail {

inline constexpr uint64_t kSaturated = std::numeric_limits<uint64_t>::max();

[[nodiscard]] constexpr uint64_t SaturatingAdd(uint64_t a, uint64_t b) {
  return b > kSaturated - a ? kSaturated : a + b;
}

[[nodiscard]] constexpr uint64_t SaturatingMul(uint64_t a, uint64_t b) {
  return a != 0 && b > kSaturated / a ? kSaturated : a * b;
}

}  // namespace mdf::detail
