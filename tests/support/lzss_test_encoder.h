#pragma once

// A small greedy LZSS encoder for tests and benchmarks: it produces the bit
// stream the converter's decoder reads (tag 1 + literal, or tag 0 + index of w
// bits + count of l bits, most significant bit first).

#include <cstdint>
#include <utility>
#include <vector>

namespace tavrion_test {

class LzssBitWriter {
 public:
  void Put(uint32_t value, uint32_t bits) {
    for (uint32_t i = bits; i-- > 0;) {
      current_ = uint8_t(current_ << 1 | ((value >> i) & 1u));
      if (++used_ == 8) {
        out_.push_back(current_);
        current_ = 0;
        used_ = 0;
      }
    }
  }
  std::vector<uint8_t> Finish() {
    if (used_ > 0) out_.push_back(uint8_t(current_ << (8 - used_)));
    used_ = 0;
    current_ = 0;
    return std::move(out_);
  }

 private:
  std::vector<uint8_t> out_;
  uint8_t current_ = 0;
  uint32_t used_ = 0;
};

// Greedy encoding with one hash candidate per 3-byte prefix; matches never
// reach before the first byte.
inline std::vector<uint8_t> LzssEncode(const std::vector<uint8_t>& in, uint32_t windowBits,
                                       uint32_t lookaheadBits) {
  const uint64_t maxDistance = uint64_t(1) << windowBits;
  const uint64_t maxLength = uint64_t(1) << lookaheadBits;
  std::vector<int64_t> last(1u << 16, -1);
  LzssBitWriter w;
  uint64_t i = 0;
  auto hash = [&](uint64_t p) {
    return (uint32_t(in[p]) * 2654435761u ^ uint32_t(in[p + 1]) * 40503u ^ in[p + 2]) & 0xFFFFu;
  };
  while (i < in.size()) {
    uint64_t bestLength = 0;
    uint64_t bestDistance = 0;
    if (i + 3 <= in.size()) {
      const uint32_t h = hash(i);
      const int64_t candidate = last[h];
      last[h] = int64_t(i);
      if (candidate >= 0 && i - uint64_t(candidate) <= maxDistance) {
        uint64_t n = 0;
        while (n < maxLength && i + n < in.size() && in[uint64_t(candidate) + n] == in[i + n]) ++n;
        bestLength = n;
        bestDistance = i - uint64_t(candidate);
      }
    }
    if (bestLength >= 3) {
      w.Put(0, 1);
      w.Put(uint32_t(bestDistance - 1), windowBits);
      w.Put(uint32_t(bestLength - 1), lookaheadBits);
      for (uint64_t k = 1; k < bestLength && i + k + 3 <= in.size(); ++k)
        last[hash(i + k)] = int64_t(i + k);
      i += bestLength;
    } else {
      w.Put(1, 1);
      w.Put(in[i], 8);
      ++i;
    }
  }
  return w.Finish();
}

}  // namespace tavrion_test
