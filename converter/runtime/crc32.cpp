/*
 * Computes the CRC-32 of the reflected polynomial 0xEDB88320 using eight lookup tables built at
 * compile time. The buffer routine consumes eight bytes per table step and finishes any remainder
 * one byte at a time. crc32Update and crc32UpdateBuffer only advance a raw register, while
 * crc32Compute adds the all-ones start value and the final inversion.
 */
#include "crc32.h"

#include <array>

namespace {

// Eight tables for slicing-by-8; table 0 is the classic byte-at-a-time table.
// Built at compile time, so there is no first-use race and no flag to check.
using cCrcTables_t = std::array<std::array<uint32_t, 256>, 8>;

constexpr cCrcTables_t makeCrcTables() {
  cCrcTables_t t{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    // Eight bit steps each shift right and XOR in the polynomial when the dropped bit was 1,
    // leaving the remainder of byte n.
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][n] = c;
  }
  for (uint32_t n = 0; n < 256; ++n) {
    // Table k is the effect of byte n followed by k zero bytes: one more table-0 step applied to
    // table k-1's entry, so eight bytes' contributions combine by XOR.
    for (int k = 1; k < 8; ++k) t[k][n] = t[0][t[k - 1][n] & 0xFFu] ^ (t[k - 1][n] >> 8);
  }
  return t;
}

constexpr cCrcTables_t kCrcTables = makeCrcTables();

uint32_t loadLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t crc32Update(uint32_t crc, uint8_t byte) {
  return kCrcTables[0][(crc ^ byte) & 0xFFu] ^ (crc >> 8);
}

uint32_t crc32UpdateBuffer(uint32_t crc, const uint8_t* data, uint64_t size) {
  // Null data leaves the register as it was, whatever size says.
  if (data == nullptr) return crc;
  while (size >= 8) {
    // Little-endian loads put the earliest stream byte lowest on any host; byte 0 has seven bytes
    // after it and uses table 7, byte 7 uses table 0.
    const uint32_t lo = loadLe32(data) ^ crc;
    const uint32_t hi = loadLe32(data + 4);
    crc = kCrcTables[7][lo & 0xFFu] ^ kCrcTables[6][(lo >> 8) & 0xFFu] ^
          kCrcTables[5][(lo >> 16) & 0xFFu] ^ kCrcTables[4][lo >> 24] ^ kCrcTables[3][hi & 0xFFu] ^
          kCrcTables[2][(hi >> 8) & 0xFFu] ^ kCrcTables[1][(hi >> 16) & 0xFFu] ^
          kCrcTables[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) crc = kCrcTables[0][(crc ^ *data++) & 0xFFu] ^ (crc >> 8);
  return crc;
}

uint32_t crc32Compute(const uint8_t* data, uint64_t size) {
  // ~0xFFFFFFFF is 0, so returning 0 early gives the same value the full path would give for zero
  // bytes.
  if (data == nullptr || size == 0) return 0;
  return ~crc32UpdateBuffer(0xFFFFFFFFu, data, size);
}
