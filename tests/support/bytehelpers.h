// Byte sequences for the tables of the reassembly tests: runs of counting bytes, joined, and
// compared as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavrion_test {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from first. Appended rather than stored by index: g++ 12 at -O3
// vectorises an indexed loop over a small n it knows the range of and reports stores of the
// never-run tail as overflows.
inline Bytes run(uint8_t first, size_t n) {
  Bytes b;
  b.reserve(n);
  for (size_t i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

// a followed by b.
inline Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The bytes as a string, to compare with a record's data bytes.
inline std::string str(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

}  // namespace tavrion_test
