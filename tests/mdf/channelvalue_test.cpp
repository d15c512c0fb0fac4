// Decoding one channel value out of a record into each numeric type.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "memorydatagroup.h"

namespace {

using mdf::ChannelDataType;
using mdf::IChannel;
using test_support::MemoryDataGroup;

// Fixture giving each test one group G. Channel adds a channel and then sets its layout
// explicitly, since GetChannelValue reads BitCount bits at ByteOffset and BitOffset of the record.
class ChannelValue : public ::testing::Test {
 protected:
  MemoryDataGroup mem_;
  // group_ is initialised from mem_, which works only because mem_ is declared first.
  mdf::detail::Cg4Block& group_ = mem_.AddGroup("G");

  IChannel& Channel(ChannelDataType type, uint32_t bits, uint32_t byte_offset = 0,
                    uint16_t bit_offset = 0) {
    IChannel& channel = MemoryDataGroup::AddChannel(group_, "C", type, bits);
    channel.BitCount(bits);
    channel.ByteOffset(byte_offset);
    channel.BitOffset(bit_offset);
    return channel;
  }
};

TEST_F(ChannelValue, OneUnsignedByteReadsAlikeInEveryType) {
  // The value sits at byte 1, so the 0xFF bytes on either side must not leak into it.
  const IChannel& channel = Channel(ChannelDataType::UnsignedIntegerLe, 8, 1);
  const std::vector<uint8_t> record = {0xFF, 200, 0xFF};
  uint8_t u8 = 0;
  uint16_t u16 = 0;
  int64_t i64 = 0;
  double real = 0;
  EXPECT_TRUE(channel.GetChannelValue(record, u8));
  EXPECT_TRUE(channel.GetChannelValue(record, u16));
  EXPECT_TRUE(channel.GetChannelValue(record, i64));
  EXPECT_TRUE(channel.GetChannelValue(record, real));
  EXPECT_EQ(u8, 200);
  EXPECT_EQ(u16, 200);
  EXPECT_EQ(i64, 200);
  EXPECT_EQ(real, 200.0);
}

TEST_F(ChannelValue, IntegersKeepTheirLowBits) {
  // Twelve bits all set, big endian, four bits into the record.
  const IChannel& channel = Channel(ChannelDataType::SignedIntegerBe, 12, 0, 4);
  const std::vector<uint8_t> record = {0xFF, 0xFF};
  int16_t i16 = 0;
  uint16_t u16 = 0;
  uint8_t u8 = 0;
  EXPECT_TRUE(channel.GetChannelValue(record, i16));
  // Twelve set bits are -1 as a signed value. A wider unsigned target gets the sign-extended
  // pattern, 65535 in 16 bits, and an 8-bit target gets its low byte, 255.
  EXPECT_EQ(i16, -1);
  EXPECT_TRUE(channel.GetChannelValue(record, u16));
  EXPECT_EQ(u16, 65535);
  EXPECT_TRUE(channel.GetChannelValue(record, u8));
  EXPECT_EQ(u8, 255);

  const IChannel& wide = Channel(ChannelDataType::UnsignedIntegerLe, 16);
  const std::vector<uint8_t> three_hundred = {0x2C, 0x01};
  // 0x012C is 300, and an 8-bit target keeps the low byte without saturating: 300 - 256 = 44.
  EXPECT_TRUE(wide.GetChannelValue(three_hundred, u8));
  EXPECT_EQ(u8, 44);
}

TEST_F(ChannelValue, FloatsByWidth) {
  const IChannel& half = Channel(ChannelDataType::FloatLe, 16);
  const std::vector<uint8_t> one_and_half = {0x00, 0x3E};  // half-precision 1.5
  int32_t i32 = 7;
  float single = 0;
  EXPECT_TRUE(half.GetChannelValue(one_and_half, i32));
  // An integer target takes the whole-number part, so 1.5 becomes 1, replacing the 7 set before.
  EXPECT_EQ(i32, 1);
  EXPECT_TRUE(half.GetChannelValue(one_and_half, single));
  EXPECT_EQ(single, 1.5F);

  const IChannel& odd = Channel(ChannelDataType::FloatLe, 24);
  double real = 9;
  // A 24-bit float has no format, so the read fails and the target is zeroed rather than left at
  // 9.
  EXPECT_FALSE(odd.GetChannelValue(std::vector<uint8_t>{1, 2, 3}, real));
  EXPECT_EQ(real, 0.0);

  const IChannel& big = Channel(ChannelDataType::FloatBe, 64);
  const std::vector<uint8_t> minus_two_seven = {0xC0, 0x05, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A};
  int64_t i64 = 0;
  EXPECT_TRUE(big.GetChannelValue(minus_two_seven, i64));
  // An integer target drops the fraction toward zero, giving -2.
  EXPECT_EQ(i64, -2);
}

TEST_F(ChannelValue, TextsAreReadAsNumbers) {
  const IChannel& channel = Channel(ChannelDataType::StringAscii, 64);
  const std::vector<uint8_t> twelve = {' ', '1', '2', 'x', 0, 0, 0, 0};
  uint16_t u16 = 0;
  double real = 0;
  // " 12x" reads as 12: the leading space and the trailing x do not stop the read.
  EXPECT_TRUE(channel.GetChannelValue(twelve, u16));
  EXPECT_EQ(u16, 12);
  EXPECT_TRUE(channel.GetChannelValue(twelve, real));
  EXPECT_EQ(real, 12.0);

  const std::vector<uint8_t> letters = {'a', 'b', 'c', 0, 0, 0, 0, 0};
  int32_t i32 = 5;
  EXPECT_TRUE(channel.GetChannelValue(letters, i32));  // the text reader's answer
  // Text with no leading number still returns true and gives 0, overwriting the 5.
  EXPECT_EQ(i32, 0);
}

// Known fault of the numeric decoder: a stream reads an 8-bit target as one
// character, so "12" gives '1' (49). Enable once 8-bit targets are read as
// numbers there.
TEST_F(ChannelValue, EightBitTargetsReadTextsAsNumbers) {
  const IChannel& channel = Channel(ChannelDataType::StringAscii, 64);
  uint8_t u8 = 0;
  EXPECT_TRUE(channel.GetChannelValue(std::vector<uint8_t>{'1', '2', 0, 0, 0, 0, 0, 0}, u8));
  EXPECT_EQ(u8, 12);
  int8_t i8 = 0;
  EXPECT_TRUE(channel.GetChannelValue(std::vector<uint8_t>{'-', '5', 0, 0, 0, 0, 0, 0}, i8));
  EXPECT_EQ(i8, -5);
}

TEST_F(ChannelValue, ByteArraysGiveTheirFirstByte) {
  const IChannel& channel = Channel(ChannelDataType::ByteArray, 24, 1);
  uint32_t u32 = 0;
  // The field starts at byte offset 1, and only its first byte, 0x81, is taken.
  EXPECT_TRUE(channel.GetChannelValue(std::vector<uint8_t>{9, 0x81, 2, 3}, u32));
  EXPECT_EQ(u32, 0x81U);
  u32 = 5;
  EXPECT_FALSE(channel.GetChannelValue(std::vector<uint8_t>{9, 1}, u32));  // field cut off
  // On failure the target is zeroed.
  EXPECT_EQ(u32, 0U);
}

TEST_F(ChannelValue, CanOpenTimeKeepsTheLowBitsOfItsNanoseconds) {
  const IChannel& channel = Channel(ChannelDataType::CanOpenTime, 48);
  // 1 ms after midnight of day 1 after 1984-01-01.
  const std::vector<uint8_t> record = {1, 0, 0, 0, 1, 0};
  uint64_t ns = 0;
  uint8_t low = 0;
  ASSERT_TRUE(channel.GetChannelValue(record, ns));
  EXPECT_TRUE(channel.GetChannelValue(record, low));
  // An 8-bit target gets the low byte of the nanosecond count, not a saturated value.
  EXPECT_EQ(low, static_cast<uint8_t>(ns & 0xFF));
  EXPECT_GT(ns, 0U);
}

TEST_F(ChannelValue, UnknownDataTypeLeavesTheTargetAlone) {
  IChannel& channel = Channel(ChannelDataType::UnsignedIntegerLe, 8);
  channel.DataType(15);
  uint16_t value = 77;
  EXPECT_FALSE(channel.GetChannelValue(std::vector<uint8_t>{1, 2}, value));
  // An unknown data type returns false without writing the target, so 77 stays. A failed float or
  // byte-array read zeroes it instead.
  EXPECT_EQ(value, 77);
}

TEST_F(ChannelValue, InvalidationBitPerElement) {
  IChannel& channel =
      MemoryDataGroup::AddChannel(group_, "A", ChannelDataType::UnsignedIntegerLe, 8);
  channel.Flags(static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid));
  channel.CreateChannelArray()->Shape({3});
  channel.ArraySize(3);
  mem_.Prepare();
  // Three elements need three invalidation bits, which fit in one byte.
  ASSERT_EQ(group_.NofInvalidBytes(), 1U);
  for (uint64_t element = 0; element < 3; ++element) {
    // Elements get 10, 11 and 12, with element 1 marked invalid.
    channel.SetChannelValue(10 + element, element != 1, element);
  }
  const std::vector<uint8_t> record = group_.SampleBuffer();

  uint64_t value = 0;
  EXPECT_TRUE(channel.GetChannelValue(record, value, 0));
  EXPECT_EQ(value, 10U);
  // Here false reports element 1's invalidation bit, not a failed decode.
  EXPECT_FALSE(channel.GetChannelValue(record, value, 1));
  EXPECT_EQ(value, 11U);  // decoded all the same
  EXPECT_TRUE(channel.GetChannelValue(record, value, 2));
  EXPECT_EQ(value, 12U);
}

}  // namespace
