/*
 * Checks the CRC-32 routines against zlib's crc32 on random data, and checks the one-shot form on
 * the standard check string and on empty input.
 */
#include "crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace {

TEST(Crc32, ComputeMatchesZlib) {
  std::mt19937 rng(42);
  // Sizes around the eight-byte stride and unaligned starts.
  for (size_t size : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 4096u, 100003u}) {
    // Three spare bytes let each size start at offsets 0, 1 and 2.
    std::vector<uint8_t> data(size + 3);
    for (auto& b : data) b = uint8_t(rng());
    for (size_t offset = 0; offset < 3; ++offset) {
      const uint8_t* p = data.data() + offset;
      const uint32_t expected = uint32_t(crc32(0L, p, uInt(size)));
      EXPECT_EQ(crc32Compute(p, size), expected) << size << "+" << offset;

      // The register starts at all ones and is never inverted, so it ends as the complement of the
      // finished CRC.
      uint32_t reg = 0xFFFFFFFFu;
      for (size_t i = 0; i < size; ++i) reg = crc32Update(reg, p[i]);
      EXPECT_EQ(reg, ~expected);
      EXPECT_EQ(crc32UpdateBuffer(0xFFFFFFFFu, p, size), ~expected);
    }
  }
}

TEST(Crc32, KnownValueAndEmptyInput) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // This is the standard CRC-32 check value for the ASCII digits 1 to 9.
  EXPECT_EQ(crc32Compute(check, sizeof check), 0xCBF43926u);
  EXPECT_EQ(crc32Compute(check, 0), 0u);
  EXPECT_EQ(crc32Compute(nullptr, 5), 0u);
}

}  // namespace
