// Byte sequences for the tables of the reassembly tests: runs of counting bytes, joined, and
// compared as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mdf4blockbytes.h"

namespace tavrion_test {

using Bytes = std::vector<uint8_t>;

// n bytes counting up from first.
inline Bytes run(uint8_t first, size_t n) {
  return test_support::CountingBytes(n, first);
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
