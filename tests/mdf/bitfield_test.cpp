/*
 * Tests the bit-field readers and writers in mdf against a slow bit-by-bit definition. The readers
 * handle unsigned, signed, half, single and double fields at any bit position in little- and
 * big-endian layouts, plus forms that check the field fits the buffer. The writers, byte-array
 * extraction and bit-run helpers are tested too. Exhaustive sweeps use buffers drawn from fixed
 * seeds, so every run checks the same bytes. For big-endian, readers and writers name a field by
 * different positions, and the round-trip test converts between them.
 */
#include "mdf/bitfield.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The field read one bit at a time, most significant first, exactly as the
// layouts are defined: the fast readers must agree with it everywhere.
uint64_t ReferenceRead(bool little_endian, uint64_t position, uint64_t bit_count,
                       const uint8_t* buffer) {
  uint64_t value = 0;
  // Little-endian takes field bit i from buffer bit position + i, counting from each byte's least
  // significant bit. The loop starts at the top bit so that the left shifts leave it most
  // significant.
  if (little_endian) {
    for (uint64_t i = bit_count; i > 0; --i) {
      const uint64_t bit = position + i - 1;
      value = (value << 1) | ((buffer[bit / 8] >> (bit % 8)) & 1U);
    }
    return value;
  }
  // Big-endian starts in byte position / 8 at bit (position + bit_count - 1) % 8 and walks down,
  // then on to bit 7 of the next byte, so the bottom bit ends at shift position % 8. For {0xAB,
  // 0xCD}, position 4 and 12 bits, it reads 0xAB, then 0xC, giving 0xABC.
  uint64_t byte = position / 8;
  auto bit = static_cast<int>((position + bit_count - 1) % 8);
  for (uint64_t i = 0; i < bit_count; ++i) {
    value = (value << 1) | ((buffer[byte] >> bit) & 1U);
    // bit is an int so that stepping below bit 0 can be seen.
    if (--bit < 0) {
      bit = 7;
      ++byte;
    }
  }
  return value;
}

Bytes RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 engine(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) {
    // Only the low byte of each draw is kept.
    byte = static_cast<uint8_t>(engine());
  }
  return bytes;
}

struct ReadCase {
  Bytes buffer;
  bool little_endian;
  // Signed so that negative positions can be requested.
  int64_t position;
  uint64_t bit_count;
  uint64_t expected;
};

TEST(BitField, ReadsTheDocumentedLayouts) {
  // On 0xA5 with position 4 and 4 bits, both layouts give 0xA. Little-endian takes bits 4..7, and
  // big-endian starts at bit 7 and stops at shift 4. The last three rows (width 0, width 65,
  // position -1) are invalid, and the unchecked reader returns 0 for them.
  const std::vector<ReadCase> cases = {
      {{0x34, 0x12}, true, 0, 16, 0x1234},
      {{0x34, 0x12}, false, 0, 16, 0x3412},
      {{0xA5}, true, 4, 4, 0xA},
      {{0xA5}, false, 4, 4, 0xA},
      {{0xA5}, false, 0, 4, 0x5},
      {{0xAB, 0xCD}, false, 4, 12, 0xABC},
      {{0xAB, 0xCD}, true, 4, 12, 0xCDA},
      // A 12-bit field at byte 1, bit 4 of a record holds bits 12 to 23.
      {{0x00, 0xF0, 0xAB, 0x00}, true, 12, 12, 0xABF},
      {{0x01, 0x02, 0x03, 0x04}, false, 0, 32, 0x01020304},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, true, 0, 64, 0x0807060504030201},
      // 64 bits that span nine bytes.
      {{0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, true, 4, 64, ~uint64_t{0}},
      {{0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, false, 4, 64, ~uint64_t{0}},
      {{0xFF}, true, 3, 1, 1},
      {{0xFF}, true, 0, 0, 0},
      {{0xFF}, true, 0, 65, 0},
      {{0xFF}, true, -1, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "le=" << c.little_endian << " pos=" << c.position << " n=" << c.bit_count);
    EXPECT_EQ(mdf::BitsToUnsigned(c.little_endian, c.position, c.bit_count, c.buffer.data()),
              c.expected);
  }
}

TEST(BitField, BitCountZeroDoesNotTouchTheBuffer) {
  // A null buffer is passed on purpose: any dereference at zero width would crash.
  EXPECT_EQ(mdf::BitsToUnsigned(true, 0, 0, nullptr), 0U);
  EXPECT_EQ(mdf::BitsToSigned(false, 8, 0, nullptr), 0);
  EXPECT_EQ(mdf::BitsToDouble(true, 0, 0, nullptr), 0.0);
}

// Every position and width against the bit-by-bit definition, so that the
// byte-aligned path and the shifted multi-byte path give identical results.
TEST(BitField, FastReadersMatchTheBitWalk) {
  // The furthest bit read is 64 + 63 = 127, in byte 15, which leaves spare bytes after it.
  const Bytes buffer = RandomBytes(24, 7);
  for (const bool le : {true, false}) {
    for (uint64_t position = 0; position <= 64; ++position) {
      for (uint64_t n = 1; n <= 64; ++n) {
        const uint64_t expected = ReferenceRead(le, position, n, buffer.data());
        const auto pos = static_cast<int64_t>(position);
        ASSERT_EQ(mdf::BitsToUnsigned(le, pos, n, buffer.data()), expected)
            << "le=" << le << " pos=" << position << " n=" << n;
        // Shifting the top bit into bit 63 and back arithmetically sign-extends, so 0b1000 with n
        // = 4 gives -8. n = 64 skips this because a shift by 64 is undefined.
        const int64_t sign_extended = n == 64
                                          ? static_cast<int64_t>(expected)
                                          : static_cast<int64_t>(expected << (64 - n)) >> (64 - n);
        ASSERT_EQ(mdf::BitsToSigned(le, pos, n, buffer.data()), sign_extended);

        // The checked forms, with room for word loads and in a buffer that
        // ends with the field (the sanitizer run catches any read beyond).
        uint64_t checked = 0;
        ASSERT_TRUE(mdf::BitsToUnsigned(le, pos, n, buffer.data(), buffer.size(), checked));
        ASSERT_EQ(checked, expected);
        // The copy ends with the last byte the field touches. For position 12 and n 12, that is 1
        // + 2 bytes.
        const Bytes tight(
            buffer.begin(),
            buffer.begin() + static_cast<long>(position / 8 + mdf::BitFieldByteCount(position, n)));
        checked = 0;
        ASSERT_TRUE(mdf::BitsToUnsigned(le, pos, n, tight.data(), tight.size(), checked));
        ASSERT_EQ(checked, expected);
        int64_t checked_signed = 0;
        ASSERT_TRUE(mdf::BitsToSigned(le, pos, n, tight.data(), tight.size(), checked_signed));
        ASSERT_EQ(checked_signed, sign_extended);
      }
    }
  }
}

TEST(BitField, SignedFields) {
  const Bytes nibble = {0x08};  // bits 1000
  // 0x08 sets only bit 3. The 4-bit field 1000 is -8 and the 3-bit field below it is 0. A 1-bit
  // field at bit 3 is -1 because its only bit is the sign bit.
  EXPECT_EQ(mdf::BitsToSigned(true, 0, 4, nibble.data()), -8);
  EXPECT_EQ(mdf::BitsToSigned(true, 0, 3, nibble.data()), 0);
  EXPECT_EQ(mdf::BitsToSigned(true, 3, 1, nibble.data()), -1);
  EXPECT_EQ(mdf::BitsToSigned(true, 2, 1, nibble.data()), 0);
  const Bytes all(9, 0xFF);
  // Width 65 is invalid and gives 0 even over set bytes.
  EXPECT_EQ(mdf::BitsToSigned(true, 0, 65, all.data()), 0);
  EXPECT_EQ(mdf::BitsToSigned(false, 0, 64, all.data()), -1);
  const Bytes min_be = {0x80, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(mdf::BitsToSigned(false, 0, 64, min_be.data()), std::numeric_limits<int64_t>::min());
  const Bytes be16 = {0xFF, 0xFE};
  EXPECT_EQ(mdf::BitsToSigned(false, 0, 16, be16.data()), -2);
}

TEST(BitField, FloatingPointFields) {
  struct HalfCase {
    uint16_t pattern;
    float expected;
  };
  // These are IEEE half-precision patterns: normal values, the smallest and largest subnormals
  // (2^-24 and 1023 * 2^-24), the largest finite value and a rounded one third.
  const std::vector<HalfCase> halves = {
      {0x3C00, 1.0F},
      {0xC000, -2.0F},
      {0x0001, std::ldexp(1.0F, -24)},
      {0x03FF, 1023.0F / (1 << 24)},
      {0x7BFF, 65504.0F},
      {0x3555, 0.333251953125F},
  };
  for (const auto& h : halves) {
    const Bytes le = {static_cast<uint8_t>(h.pattern), static_cast<uint8_t>(h.pattern >> 8)};
    const Bytes be = {le[1], le[0]};
    EXPECT_EQ(mdf::BitsToHalfFloat(true, 0, 16, le.data()), h.expected) << h.pattern;
    EXPECT_EQ(mdf::BitsToHalfFloat(false, 0, 16, be.data()), h.expected) << h.pattern;
  }
  // The bytes are stored low byte first: 0x7C00 is infinity, and 0x7E00 below is a NaN.
  const Bytes inf = {0x00, 0x7C};
  EXPECT_EQ(mdf::BitsToHalfFloat(true, 0, 16, inf.data()), std::numeric_limits<float>::infinity());
  const Bytes nan = {0x00, 0x7E};
  EXPECT_TRUE(std::isnan(mdf::BitsToHalfFloat(true, 0, 16, nan.data())));
  EXPECT_TRUE(std::signbit(mdf::HalfToFloat(0x8000)));
  EXPECT_EQ(mdf::HalfToFloat(0xFC00), -std::numeric_limits<float>::infinity());
  // A wider field is cut to its first 16 bits, as the 16-bit read at that position.
  EXPECT_EQ(mdf::BitsToHalfFloat(true, 0, 32, inf.data()), std::numeric_limits<float>::infinity());

  Bytes single(4);
  const float f = -1.5e-3F;
  const auto fbits = std::bit_cast<uint32_t>(f);
  for (int i = 0; i < 4; ++i) {
    // Byte i takes bits 31 - 8i to 24 - 8i, so the float is stored big-endian.
    single[static_cast<size_t>(i)] = static_cast<uint8_t>(fbits >> (24 - 8 * i));
  }
  EXPECT_EQ(mdf::BitsToFloat(false, 0, 32, single.data()), f);

  const Bytes one = {0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  EXPECT_EQ(mdf::BitsToDouble(true, 0, 64, one.data()), 1.0);
}

TEST(BitField, CheckedReadersStayInsideTheBuffer) {
  const Bytes record = {0x11, 0x22, 0x33, 0x44};
  uint64_t value = 99;
  // Bits 16..31 are bytes 2 and 3, read little-endian as 0x4433.
  EXPECT_TRUE(mdf::BitsToUnsigned(true, 16, 16, record.data(), record.size(), value));
  EXPECT_EQ(value, 0x4433U);
  // Position 20 starts at bit 7 of byte 2 and ends at shift 4 of byte 3.
  EXPECT_TRUE(mdf::BitsToUnsigned(false, 20, 12, record.data(), record.size(), value));

  // Fields that reach one bit or more past the end, invalid widths and
  // positions, and overflowing positions are refused without reading.
  value = 99;
  EXPECT_FALSE(mdf::BitsToUnsigned(true, 17, 16, record.data(), record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, 0, 33, record.data(), record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, 0, 0, record.data(), record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, 0, 65, record.data(), record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, -8, 8, record.data(), record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, std::numeric_limits<int64_t>::max(), 64, record.data(),
                                   record.size(), value));
  EXPECT_FALSE(mdf::BitsToUnsigned(true, 0, 8, nullptr, 4, value));
  // No refused call wrote to value.
  EXPECT_EQ(value, 99U);

  int64_t signed_value = 0;
  EXPECT_FALSE(mdf::BitsToSigned(true, 1, 32, record.data(), record.size(), signed_value));
  float f = 0;
  EXPECT_TRUE(mdf::BitsToFloat(true, 0, 32, record.data(), record.size(), f));
  EXPECT_FALSE(mdf::BitsToFloat(true, 8, 32, record.data(), record.size(), f));
  double d = 0;
  EXPECT_FALSE(mdf::BitsToDouble(true, 0, 64, record.data(), record.size(), d));
  // The half reader needs only 16 bits of a wider field.
  EXPECT_TRUE(mdf::BitsToHalfFloat(true, 16, 32, record.data(), record.size(), f));
  // Bits 24..39 pass the record's end even though only 16 bits are used.
  EXPECT_FALSE(mdf::BitsToHalfFloat(true, 24, 16, record.data(), record.size(), f));

  // The arguments are position, width and byte size. 64 bits from position 1 reach bit 64, which
  // needs a ninth byte.
  EXPECT_TRUE(mdf::IsBitFieldInside(0, 64, 8));
  EXPECT_FALSE(mdf::IsBitFieldInside(1, 64, 8));
  EXPECT_TRUE(mdf::IsBitFieldInside(1, 64, 9));
  EXPECT_FALSE(mdf::IsBitFieldInside(64, 1, 8));
  // These count the bytes spanned from the byte holding position: 4 + 12 bits is 2 bytes, and 7 +
  // 64 = 71 bits rounds up to 9.
  EXPECT_EQ(mdf::BitFieldByteCount(4, 12), 2U);
  EXPECT_EQ(mdf::BitFieldByteCount(7, 64), 9U);
  EXPECT_EQ(mdf::BitFieldByteCount(0, 0), 0U);
}

TEST(BitField, WritersUseTheirLayouts) {
  Bytes be(2, 0);
  // The big-endian writer takes the top bit as its position, so 7 is bit 7 of byte 0. The reader
  // would call this field position 0.
  mdf::UnsignedToBits(false, 7, 16, 0x1234, be.data());
  EXPECT_EQ(be, (Bytes{0x12, 0x34}));
  Bytes le(2, 0);
  mdf::UnsignedToBits(true, 0, 16, 0x1234, le.data());
  EXPECT_EQ(le, (Bytes{0x34, 0x12}));
  EXPECT_EQ(mdf::BitsToUnsigned(true, 0, 16, le.data()), 0x1234U);

  Bytes untouched = {0x5A, 0xA5};
  for (const uint64_t n : {uint64_t{0}, uint64_t{65}}) {
    mdf::UnsignedToBits(true, 0, n, 0, untouched.data());
    mdf::SignedToBits(true, 0, n, 0, untouched.data());
  }
  mdf::UnsignedToBits(true, -3, 4, 0, untouched.data());
  EXPECT_EQ(untouched, (Bytes{0x5A, 0xA5}));
  mdf::UnsignedToBits(true, 0, 8, 0, nullptr);

  Bytes signed_bits = {0x81};
  // Bits 2..4 become 111, which is -1 in three bits, so 0x81 | 0x1C = 0x9D.
  mdf::SignedToBits(true, 2, 3, -1, signed_bits.data());
  EXPECT_EQ(signed_bits, (Bytes{0x9D}));

  // The value is cut to the field: neighbouring bits keep their values.
  Bytes cut = {0xFF, 0xFF};
  // Only the low 4 bits of 0x1230 are written, and they are zero, so bits 4..7 are cleared.
  mdf::UnsignedToBits(true, 4, 4, 0x1230, cut.data());
  EXPECT_EQ(cut, (Bytes{0x0F, 0xFF}));

  Bytes one_le(10, 0xEE);
  mdf::DoubleToBits(true, 8, 64, 1.0, one_le.data());
  EXPECT_EQ(one_le, (Bytes{0xEE, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0xEE}));
  Bytes one_be(10, 0xEE);
  // Top bit 15 is bit 7 of byte 1, so 1.0 fills bytes 1..8 high byte first.
  mdf::DoubleToBits(false, 15, 64, 1.0, one_be.data());
  EXPECT_EQ(one_be, (Bytes{0xEE, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0xEE}));
  Bytes short_field(8, 0);
  // A double needs width 64 and a float width 32; other widths write nothing.
  mdf::DoubleToBits(true, 0, 63, 1.0, short_field.data());
  mdf::FloatToBits(true, 0, 31, 1.0F, short_field.data());
  EXPECT_EQ(short_field, Bytes(8, 0));
  Bytes single(6, 0xEE);
  mdf::FloatToBits(false, 15, 32, 1.0F, single.data());
  EXPECT_EQ(single, (Bytes{0xEE, 0x3F, 0x80, 0, 0, 0xEE}));
  // The float written at top bit 15 reads from position 8, which is byte 1 with the bottom bit at
  // shift 0.
  EXPECT_EQ(mdf::BitsToFloat(false, 8, 32, single.data()), 1.0F);
}

// Whatever a writer stores, the reader gets back at the matching position,
// and the bits around the field stay as they were.
TEST(BitField, WriteReadRoundTrip) {
  std::mt19937_64 engine(3);
  for (const bool le : {true, false}) {
    for (uint64_t n = 1; n <= 64; ++n) {
      for (uint64_t msb_or_lsb = 0; msb_or_lsb < 16; ++msb_or_lsb) {
        // Each case gets its own 12-byte buffer, enough for position 15 plus 64 bits.
        const Bytes before = RandomBytes(12, static_cast<uint32_t>(n * 16 + msb_or_lsb));
        Bytes buffer = before;
        const uint64_t value = engine() & (n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1);
        // The writer's big-endian position is the top bit, the reader's the
        // byte of the top bit plus the bottom bit's shift.
        const auto write_pos = static_cast<int64_t>(msb_or_lsb);
        // For big-endian, keep the byte and replace the top bit's shift p by the bottom bit's
        // shift (p - (n - 1)) mod 8. Adding 8 before the second % 8 corrects C++'s negative
        // remainder. For example, position 5 with n 4 covers bits 5..2, so read_pos is 2.
        const int64_t read_pos =
            le ? write_pos
               : (write_pos / 8) * 8 +
                     (((write_pos % 8) - static_cast<int64_t>(n - 1)) % 8 + 8) % 8;
        mdf::UnsignedToBits(le, write_pos, n, value, buffer.data());
        ASSERT_EQ(mdf::BitsToUnsigned(le, read_pos, n, buffer.data()), value)
            << "le=" << le << " n=" << n << " pos=" << write_pos;
        // Restore the field from the original and compare the whole buffer.
        mdf::UnsignedToBits(le, write_pos, n,
                            ReferenceRead(le, static_cast<uint64_t>(read_pos), n, before.data()),
                            buffer.data());
        // Equality shows the writer changed only the field, and that the reader and writer agree
        // on its bits.
        ASSERT_EQ(buffer, before);
      }
    }
  }
}

TEST(BitField, ByteArraysAndBitRuns) {
  const Bytes buffer = {1, 2, 3, 4};
  // Bytes are copied only when the position is byte-aligned and the width is a multiple of 8.
  EXPECT_EQ(mdf::BitsToByteArray(8, 16, buffer.data()), (Bytes{2, 3}));
  EXPECT_TRUE(mdf::BitsToByteArray(4, 16, buffer.data()).empty());
  EXPECT_TRUE(mdf::BitsToByteArray(8, 12, buffer.data()).empty());
  EXPECT_TRUE(mdf::BitsToByteArray(0, 8, nullptr).empty());

  Bytes bits(3, 0);
  // Bits 5..13 are bits 5..7 of byte 0 (0xE0) and bits 0..5 of byte 1 (0x3F).
  mdf::SetAllBits(5, 9, bits.data());
  EXPECT_EQ(bits, (Bytes{0xE0, 0x3F, 0x00}));
  EXPECT_TRUE(mdf::IsAllBitsSet(5, 9, bits.data()));
  // Position 4 takes in clear bit 4, and width 10 below reaches clear bit 14.
  EXPECT_FALSE(mdf::IsAllBitsSet(4, 9, bits.data()));
  EXPECT_FALSE(mdf::IsAllBitsSet(5, 10, bits.data()));
  EXPECT_FALSE(mdf::IsAllBitsSet(5, 1, bits.data()));
  EXPECT_TRUE(mdf::IsAllBitsSet(0, 8, nullptr));
  mdf::SetAllBits(0, 0, bits.data());
  mdf::SetAllBits(0, 8, nullptr);
  EXPECT_EQ(bits, (Bytes{0xE0, 0x3F, 0x00}));
}

}  // namespace
