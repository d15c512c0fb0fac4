/*
 * Checks the coding rules that mdf::IChannel supplies on top of a channel's plain fields, using
 * FakeChannel, which only stores those fields and a sample buffer. Getters read values out of a
 * record by data type, byte and bit offset, bit count and array index, and reject any field that
 * does not lie inside the record. Setters write into SampleBuffer(), which must already be sized,
 * and report each result through SetValid, which FakeChannel records for inspection. Pointing
 * several channels' shared field at one vector builds a single record that the getters then read
 * back.
 */
#include "mdf/ichannel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cc4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using Bytes = std::vector<uint8_t>;

// A group that stores only its record id, so a channel's RecordId() can be shown to come from its
// group; every other member answers empty, zero or null.
class FakeGroup : public mdf::IChannelGroup {
 public:
  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CG"; }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string&) override {}
  [[nodiscard]] std::string Name() const override { return {}; }
  void Description(const std::string&) override {}
  [[nodiscard]] std::string Description() const override { return {}; }
  [[nodiscard]] uint64_t NofSamples() const override { return 0; }
  void NofSamples(uint64_t) override {}
  [[nodiscard]] std::vector<mdf::IChannel*> Channels() const override { return {}; }
  mdf::IChannel* CreateChannel() override { return nullptr; }
  [[nodiscard]] const mdf::IChannel* FindXChannel(const mdf::IChannel&) const override {
    return nullptr;
  }
  [[nodiscard]] const mdf::IDataGroup* DataGroup() const override { return nullptr; }

 private:
  uint64_t record_id_ = 0;
};

// A channel with plain fields, writing into its group's sample buffer and
// recording its valid-bit calls; reads answer with a settable valid bit.
class FakeChannel : public mdf::IChannel {
 public:
  // All fields start at zero; compositions and the group test use this form.
  FakeChannel() = default;
  FakeChannel(ChannelDataType data_type, uint32_t byte_offset, uint16_t bit_offset,
              uint32_t bit_count) {
    data_type_ = static_cast<uint8_t>(data_type);
    byte_offset_ = byte_offset;
    bit_offset_ = bit_offset;
    bit_count_ = bit_count;
    // Bit count rounded up to whole bytes: 12 bits give 2 bytes, 24 give 3, 65 give 9.
    data_bytes_ = (bit_count + 7) / 8;
  }

  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CN"; }
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void DisplayName(const std::string&) override {}
  [[nodiscard]] std::string DisplayName() const override { return {}; }
  void Description(const std::string&) override {}
  [[nodiscard]] std::string Description() const override { return {}; }
  void Unit(const std::string&) override {}
  [[nodiscard]] std::string Unit() const override { return {}; }
  [[nodiscard]] bool IsUnitValid() const override { return false; }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  void DataType(uint8_t type) override { data_type_ = type; }
  [[nodiscard]] uint8_t DataType() const override { return data_type_; }
  void DataBytes(uint64_t bytes) override { data_bytes_ = bytes; }
  [[nodiscard]] uint64_t DataBytes() const override { return data_bytes_; }
  void Decimals(uint8_t decimals) override {
    decimals_ = decimals;
    decimals_used_ = true;
  }
  [[nodiscard]] uint8_t Decimals() const override { return decimals_; }
  [[nodiscard]] bool IsDecimalUsed() const override { return decimals_used_; }
  void SamplingRate(double) override {}
  [[nodiscard]] double SamplingRate() const override { return 0.0; }
  [[nodiscard]] mdf::IChannelConversion* ChannelConversion() const override {
    return conversion_.get();
  }
  // Each call replaces any earlier conversion with a new Cc4Block owned by the channel, so
  // pointers from a previous call no longer point to a live conversion.
  mdf::IChannelConversion* CreateChannelConversion() override {
    conversion_ = std::make_unique<mdf::detail::Cc4Block>();
    return conversion_.get();
  }
  // Each call appends a new child owned through unique_ptr, so the returned pointer stays valid as
  // the vector grows; the using declaration keeps the base overload that takes a name callable.
  mdf::IChannel* CreateChannelComposition() override {
    return compositions_.emplace_back(std::make_unique<FakeChannel>()).get();
  }
  using IChannel::CreateChannelComposition;
  // Builds a fresh list of raw pointers on each call; ownership stays with compositions_.
  [[nodiscard]] std::vector<mdf::IChannel*> ChannelCompositions() override {
    std::vector<mdf::IChannel*> list;
    for (auto& channel : compositions_) {
      list.push_back(channel.get());
    }
    return list;
  }
  void BitCount(uint32_t bits) override { bit_count_ = bits; }
  [[nodiscard]] uint32_t BitCount() const override { return bit_count_; }
  void BitOffset(uint16_t bits) override { bit_offset_ = bits; }
  [[nodiscard]] uint16_t BitOffset() const override { return bit_offset_; }
  void ByteOffset(uint32_t bytes) override { byte_offset_ = bytes; }
  [[nodiscard]] uint32_t ByteOffset() const override { return byte_offset_; }
  [[nodiscard]] const mdf::IChannelGroup* ChannelGroup() const override { return group_; }
  // A const method hands out a writable buffer, which is why buffer_ is mutable; when shared is
  // set, all writes go to that vector instead.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const override {
    return shared != nullptr ? *shared : buffer_;
  }
  // Records each call instead of storing a bit, so tests can see the flag and array index a setter
  // passed; an empty list means the setter returned before reaching the valid bit.
  void SetValid(bool valid, uint64_t array_index) override {
    valid_calls.emplace_back(valid, array_index);
  }
  // Ignores the record and index; the answer comes only from record_valid.
  [[nodiscard]] bool GetValid(const std::vector<uint8_t>&, uint64_t) const override {
    return record_valid;
  }

  // Stores the pointer without owning it; the group must outlive the channel's use of it.
  void Group(const mdf::IChannelGroup* group) { group_ = group; }
  /// The last valid bit set, false when none was set.
  [[nodiscard]] bool LastValid() const { return !valid_calls.empty() && valid_calls.back().first; }

  // Public so tests can size the buffer and compare it byte by byte.
  mutable std::vector<uint8_t> buffer_;
  std::vector<uint8_t>* shared = nullptr;  // the group's buffer, when set
  // Pairs of (valid, array index), one per SetValid call, in call order.
  std::vector<std::pair<bool, uint64_t>> valid_calls;
  // Lets a test make GetValid report an invalid sample after an otherwise successful read.
  bool record_valid = true;

 private:
  std::string name_;
  uint8_t type_ = 0;
  uint8_t data_type_ = 0;
  uint64_t data_bytes_ = 0;
  uint32_t bit_count_ = 0;
  uint16_t bit_offset_ = 0;
  uint32_t byte_offset_ = 0;
  uint8_t decimals_ = 0;
  bool decimals_used_ = false;
  std::unique_ptr<mdf::IChannelConversion> conversion_;
  std::vector<std::unique_ptr<FakeChannel>> compositions_;
  const mdf::IChannelGroup* group_ = nullptr;
};

// One decode case: the channel layout, which array element to read, the record bytes, and the
// value expected.
struct NumberCase {
  const char* name;
  ChannelDataType data_type;
  uint32_t byte_offset;
  uint16_t bit_offset;
  uint32_t bit_count;
  uint64_t array_index;
  Bytes record;
  double expected;
};

TEST(ChannelCoding, DecodesBitLayoutsByDataType) {
  const Bytes fp32 = {0x00, 0x00, 0xC0, 0x3F};              // 1.5F little endian
  const Bytes fp64 = {0x3F, 0xF8, 0x00, 0x00, 0, 0, 0, 0};  // 1.5 big endian
  // Worked case: the 12 bits start at byte 1, bit 4; bytes 1 and 2 read little endian give 0x123F,
  // shifting right by 4 gives 0x123. For array element 2, elements are 2 bytes wide, so the read
  // starts at 0 + 2*2 = 4. For the signed 4-bit case, the upper nibble of 0x80 is binary 1000,
  // which sign-extends to -8.
  const std::vector<NumberCase> cases = {
      {"12 bits at byte 1, bit 4",
       ChannelDataType::UnsignedIntegerLe,
       1,
       4,
       12,
       0,
       {0xFF, 0x3F, 0x12, 0xFF},
       0x123},
      {"big endian 16 bits", ChannelDataType::UnsignedIntegerBe, 0, 0, 16, 0, {0x12, 0x34}, 0x1234},
      {"array element 2",
       ChannelDataType::UnsignedIntegerLe,
       0,
       0,
       16,
       2,
       {1, 0, 2, 0, 0x34, 0x12},
       0x1234},
      {"signed little endian", ChannelDataType::SignedIntegerLe, 0, 0, 16, 0, {0xFE, 0xFF}, -2},
      {"signed big endian", ChannelDataType::SignedIntegerBe, 1, 0, 8, 0, {0, 0x80}, -128},
      {"signed 4 bits", ChannelDataType::SignedIntegerLe, 0, 4, 4, 0, {0x80}, -8},
      {"float", ChannelDataType::FloatLe, 0, 0, 32, 0, fp32, 1.5},
      {"double big endian", ChannelDataType::FloatBe, 0, 0, 64, 0, fp64, 1.5},
      {"half", ChannelDataType::FloatLe, 0, 0, 16, 0, {0x00, 0x3C}, 1.0},
      {"half big endian, element 1",
       ChannelDataType::FloatBe,
       0,
       0,
       16,
       1,
       {0, 0, 0xC0, 0x00},
       -2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FakeChannel channel(c.data_type, c.byte_offset, c.bit_offset, c.bit_count);
    // A value a successful read cannot produce, so a read that leaves it untouched fails the
    // comparison.
    double value = -99;
    EXPECT_TRUE(channel.GetChannelValue(c.record, value, c.array_index));
    EXPECT_EQ(value, c.expected);
  }
}

TEST(ChannelCoding, PlainGettersFollowTheirByteOrderRules) {
  // A signed read of an unsigned channel reads big endian: only callers with
  // signed data types use it.
  const FakeChannel unsigned_le(ChannelDataType::UnsignedIntegerLe, 0, 0, 16);
  const Bytes record = {0x01, 0x02};
  int64_t signed_value = 0;
  // The bytes {1, 2} give 0x0102 here; a little-endian read would give 0x0201.
  EXPECT_TRUE(unsigned_le.GetSignedValue(record, signed_value));
  EXPECT_EQ(signed_value, 0x0102);

  const FakeChannel float_le(ChannelDataType::FloatLe, 0, 0, 32);
  uint64_t unsigned_value = 77;
  // A float channel refuses the unsigned getter and leaves the target at 77.
  EXPECT_FALSE(float_le.GetUnsignedValue(Bytes(4, 0), unsigned_value));
  EXPECT_EQ(unsigned_value, 77U);

  const FakeChannel float24(ChannelDataType::FloatLe, 0, 0, 24);
  double real = 5;
  // 24 bits is neither a float nor a double width, so nothing is read.
  EXPECT_FALSE(float24.GetFloatValue(Bytes(4, 0), real));
  EXPECT_EQ(real, 5);

  // The offset of a value in its own signal data is little endian whatever
  // the data type.
  FakeChannel vlsd(ChannelDataType::StringUtf8, 0, 0, 64);
  // Marking the channel Vlsd makes its field an offset rather than text.
  vlsd.Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // The offset 8 is read from the first byte, which means little-endian order.
  EXPECT_TRUE(vlsd.GetUnsignedValue({8, 0, 0, 0, 0, 0, 0, 0}, unsigned_value));
  EXPECT_EQ(unsigned_value, 8U);
}

// Fields that do not lie inside the record are invalid values; the sanitizer
// run proves that nothing outside the record is read.
TEST(ChannelCoding, FieldsOutsideTheRecordAreInvalid) {
  // A 4-byte record, so valid fields end at byte 4.
  const Bytes record = {1, 2, 3, 4};
  uint64_t value = 99;
  // Byte 3 plus a 1-bit shift needs 8 bits past bit 25, one bit beyond the record's 32.
  const FakeChannel past_end(ChannelDataType::UnsignedIntegerLe, 3, 1, 8);
  EXPECT_FALSE(past_end.GetUnsignedValue(record, value));
  // Byte 3, bit 0, 8 bits ends exactly at the record end.
  const FakeChannel last_byte(ChannelDataType::UnsignedIntegerLe, 3, 0, 8);
  EXPECT_TRUE(last_byte.GetUnsignedValue(record, value));
  EXPECT_EQ(value, 4U);
  value = 99;
  // Element 1 would start at byte 4, past the end.
  EXPECT_FALSE(last_byte.GetUnsignedValue(record, value, 1));
  // The largest index must not wrap the computed offset back into the record.
  EXPECT_FALSE(last_byte.GetUnsignedValue(record, value, std::numeric_limits<uint64_t>::max()));
  // An offset near 4 GiB combined with 64 bits must be caught rather than overflow the bounds sum.
  const FakeChannel far(ChannelDataType::SignedIntegerLe, 0xFFFFFFFF, 7, 64);
  int64_t signed_value = 0;
  EXPECT_FALSE(far.GetSignedValue(record, signed_value));
  // 65 bits cannot fit an unsigned 64-bit target, even in a 16-byte record; the target keeps 99.
  const FakeChannel too_wide(ChannelDataType::UnsignedIntegerLe, 0, 0, 65);
  EXPECT_FALSE(too_wide.GetUnsignedValue(Bytes(16, 0xFF), value));
  EXPECT_EQ(value, 99U);

  const FakeChannel wide_double(ChannelDataType::FloatLe, 0, 0, 64);
  double real = 0;
  EXPECT_FALSE(wide_double.GetFloatValue(record, real));
  EXPECT_FALSE(wide_double.GetChannelValue(record, real));
  EXPECT_EQ(real, 0.0);  // the numeric forms read through a temporary of 0

  // Three bytes from byte 2 end at byte 5, one past the record.
  FakeChannel bytes(ChannelDataType::ByteArray, 2, 0, 24);
  Bytes array;
  EXPECT_FALSE(bytes.GetByteArrayValue(record, array));
  bytes.DataBytes(std::numeric_limits<uint64_t>::max());  // a damaged count: no allocation
  EXPECT_FALSE(bytes.GetByteArrayValue(record, array));
  // A CANopen date needs 7 bytes; only 6 are given.
  const FakeChannel date(ChannelDataType::CanOpenDate, 0, 0, 56);
  uint64_t ns = 0;
  EXPECT_FALSE(date.GetCanOpenDate(Bytes(6, 0), ns));
  // The field starts at byte 9 of a 4-byte record.
  const FakeChannel text(ChannelDataType::StringUtf8, 9, 0, 32);
  std::string string_value = "x";
  EXPECT_FALSE(text.GetTextValue(record, string_value));
}

TEST(ChannelCoding, NumbersFromOtherDataTypes) {
  FakeChannel text(ChannelDataType::StringAscii, 1, 0, 32);
  int32_t number = 0;
  // The field covers bytes 1 to 4, so the leading 0xFF is skipped and the text "-42" up to the NUL
  // is parsed.
  EXPECT_TRUE(text.GetChannelValue({0xFF, '-', '4', '2', 0}, number));
  EXPECT_EQ(number, -42);
  uint8_t small = 0;  // 8-bit targets read the text as a number too
  EXPECT_TRUE(text.GetChannelValue({0, '7', 0, 0, 0}, small));
  EXPECT_EQ(small, 7);
  EXPECT_TRUE(text.GetChannelValue({0, '3', '0', '0', 0}, small));
  EXPECT_EQ(small, 255);  // held to the target's range
  int8_t tiny = 0;
  // -300 is held at the int8_t lower bound of -128.
  EXPECT_TRUE(text.GetChannelValue({0, '-', '3', '0', '0'}, tiny));
  EXPECT_EQ(tiny, -128);

  const FakeChannel array(ChannelDataType::ByteArray, 1, 0, 16);
  uint16_t byte = 0;
  // The byte-array field starts at byte 1; only its first byte, 0xAB, becomes the number, and the
  // 0x01 after it is dropped.
  EXPECT_TRUE(array.GetChannelValue({9, 0xAB, 0x01}, byte));
  EXPECT_EQ(byte, 0xAB);

  // A CANopen date round trip at whole minutes (the date has no seconds field
  // of its own beyond the milliseconds of the minute).
  const FakeChannel date(ChannelDataType::CanOpenDate, 0, 0, 56);
  // 1,700,000,040 seconds is exactly 28,333,334 minutes, and the remaining 123 ms fit the
  // millisecond field, so the round trip is exact.
  const uint64_t ns = 1'700'000'040'123'000'000ULL;
  uint64_t decoded = 0;
  EXPECT_TRUE(date.GetChannelValue(mdf::NsToCanOpenDate(ns), decoded));
  EXPECT_EQ(decoded, ns);
  // The 6-byte CANopen time carries the same nanoseconds through unchanged.
  const FakeChannel time(ChannelDataType::CanOpenTime, 0, 0, 48);
  EXPECT_TRUE(time.GetChannelValue(mdf::NsToCanOpenTime(ns), decoded));
  EXPECT_EQ(decoded, ns);

  // The valid bit decides after a successful read; unknown types read nothing.
  FakeChannel invalid(ChannelDataType::UnsignedIntegerLe, 0, 0, 8);
  invalid.record_valid = false;
  uint64_t value = 0;
  // The read itself succeeds and stores 5, but the false valid bit makes the call return false.
  EXPECT_FALSE(invalid.GetChannelValue({5}, value));
  EXPECT_EQ(value, 5U);
  // Data type 15 has no decoder, so the target keeps 3.
  const FakeChannel unknown(static_cast<ChannelDataType>(15), 0, 0, 8);
  value = 3;
  EXPECT_FALSE(unknown.GetChannelValue({5}, value));
  EXPECT_EQ(value, 3U);
}

TEST(ChannelCoding, Texts) {
  struct TextCase {
    const char* name;
    // Held by value, so each case owns its own channel.
    FakeChannel channel;
    Bytes record;
    std::string expected;
  };
  std::vector<TextCase> cases;
  cases.push_back(
      {"unsigned", FakeChannel(ChannelDataType::UnsignedIntegerBe, 0, 0, 16), {0x01, 0x00}, "256"});
  cases.push_back({"signed", FakeChannel(ChannelDataType::SignedIntegerLe, 0, 0, 8), {0xFF}, "-1"});
  cases.push_back({"float without decimals",
                   FakeChannel(ChannelDataType::FloatLe, 0, 0, 32),
                   {0x00, 0x00, 0xC0, 0x3F},
                   "1.500000"});
  cases.push_back(
      {"byte array", FakeChannel(ChannelDataType::ByteArray, 0, 0, 16), {0x01, 0xAB}, "01AB"});
  cases.push_back({"latin-1 up to the byte count",
                   FakeChannel(ChannelDataType::StringAscii, 0, 0, 16),
                   {'a', 0xE9, 'z', 0},
                   "a\xC3\xA9"});
  cases.push_back({"utf-8 up to the NUL, whatever the byte count",
                   FakeChannel(ChannelDataType::StringUtf8, 1, 0, 8),
                   {'x', 'a', 'b', 'c', 0, 'd'},
                   "abc"});
  cases.push_back({"utf-8 up to the record end",
                   FakeChannel(ChannelDataType::StringUtf8, 0, 0, 8),
                   {'a', 'b'},
                   "ab"});
  cases.push_back({"utf-16 little endian, last whole unit",
                   FakeChannel(ChannelDataType::StringUtf16Le, 0, 0, 48),
                   {'h', 0, 0xAC, 0x20, 'i'},
                   "h\xE2\x82\xAC"});
  cases.push_back({"utf-16 big endian",
                   FakeChannel(ChannelDataType::StringUtf16Be, 0, 0, 48),
                   {0, 'o', 0, 'k', 0, 0, 0, 'x'},
                   "ok"});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string text;
    EXPECT_TRUE(c.channel.GetChannelValue(c.record, text));
    EXPECT_EQ(text, c.expected);
  }

  FakeChannel with_decimals(ChannelDataType::FloatLe, 0, 0, 32);
  // Setting decimals also marks them as used, so the text follows FormatDouble with 2 decimals
  // instead of the default six.
  with_decimals.Decimals(2);
  std::string text;
  EXPECT_TRUE(with_decimals.GetChannelValue(Bytes{0x00, 0x00, 0xC0, 0x3F}, text));
  EXPECT_EQ(text, mdf::FormatDouble(1.5, 2, false, {}));

  const FakeChannel bad_utf16(ChannelDataType::StringUtf16Le, 0, 0, 16);
  EXPECT_FALSE(bad_utf16.GetChannelValue(Bytes{0x00, 0xD8}, text));  // lone surrogate

  // CANopen values as local date and time with milliseconds, also ".000".
  const FakeChannel time(ChannelDataType::CanOpenTime, 0, 0, 48);
  // A whole second, so the millisecond part prints as ".000".
  const uint64_t ns = 1'700'000'000'000'000'000ULL;
  EXPECT_TRUE(time.GetChannelValue(mdf::NsToCanOpenTime(ns), text));
  const auto seconds = static_cast<std::time_t>(ns / 1'000'000'000);
  std::tm local{};
  // The expected text is built with the same local-time conversion the channel is checked against.
  localtime_r(&seconds, &local);
  char expected[64];
  std::strftime(expected, sizeof(expected), "%Y-%m-%d %H:%M:%S.000", &local);
  EXPECT_EQ(text, expected);
}

TEST(ChannelCoding, ByteArrayForms) {
  const FakeChannel text(ChannelDataType::StringUtf8, 0, 0, 32);
  Bytes bytes;
  // Text becomes bytes up to the NUL, so the 'c' after it is not included.
  EXPECT_TRUE(text.GetChannelValue(Bytes{'a', 'b', 0, 'c'}, bytes));
  EXPECT_EQ(bytes, (Bytes{'a', 'b'}));
  const FakeChannel number(ChannelDataType::UnsignedIntegerLe, 0, 0, 16);
  EXPECT_TRUE(number.GetChannelValue(Bytes{0x34, 0x12}, bytes));
  // A 16-bit number gives only its low byte, 0x34.
  EXPECT_EQ(bytes, (Bytes{0x34}));
  const FakeChannel real(ChannelDataType::FloatBe, 0, 0, 64);
  // 257 is 0x101, so the low byte is 0x01.
  EXPECT_TRUE(real.GetChannelValue(Bytes{0x40, 0x70, 0x10, 0, 0, 0, 0, 0}, bytes));  // 257.0
  EXPECT_EQ(bytes, (Bytes{0x01}));

  FakeChannel vlsd(ChannelDataType::ByteArray, 0, 0, 64);
  vlsd.Type(static_cast<uint8_t>(ChannelType::Vlsd));
  // With a VLSD record id set, the whole input is returned as the signal's bytes, regardless of
  // the channel's 8-byte width.
  vlsd.VlsdRecordId(2);
  EXPECT_TRUE(vlsd.GetChannelValue(Bytes{1, 2, 3}, bytes));
  EXPECT_EQ(bytes, (Bytes{1, 2, 3}));
}

TEST(ChannelCoding, FixedWidthSetters) {
  // Field at bytes 3 and 4 of a 7-byte buffer; element n starts at 3 + 2n.
  FakeChannel channel(ChannelDataType::UnsignedIntegerLe, 3, 0, 16);
  channel.buffer_.assign(7, 0);
  channel.SetUnsignedValueLe(0x1234, true, 0);
  EXPECT_EQ(channel.buffer_, (Bytes{0, 0, 0, 0x34, 0x12, 0, 0}));
  channel.SetUnsignedValueBe(0x1234, true, 0);
  EXPECT_EQ(channel.buffer_, (Bytes{0, 0, 0, 0x12, 0x34, 0, 0}));
  EXPECT_TRUE(channel.LastValid());

  // Element 1 ends exactly at the end of the buffer; element 2 would not fit.
  channel.SetSignedValueLe(-2, true, 1);
  EXPECT_EQ(channel.buffer_, (Bytes{0, 0, 0, 0x12, 0x34, 0xFE, 0xFF}));
  EXPECT_TRUE(channel.LastValid());
  // Element 2 would need bytes 7 and 8, so the setter flags the value invalid and writes nothing.
  channel.SetSignedValueBe(-2, true, 2);
  EXPECT_FALSE(channel.LastValid());
  channel.SetUnsignedValueLe(1, true, std::numeric_limits<uint64_t>::max());
  EXPECT_FALSE(channel.LastValid());
  EXPECT_EQ(channel.buffer_, (Bytes{0, 0, 0, 0x12, 0x34, 0xFE, 0xFF}));

  // Widths the setters cannot store.
  channel.DataBytes(3);
  channel.SetUnsignedValueLe(1, true, 0);
  EXPECT_FALSE(channel.LastValid());
  channel.SetFloatValueLe(1.0, true, 0);
  EXPECT_FALSE(channel.LastValid());
  EXPECT_EQ(channel.buffer_, (Bytes{0, 0, 0, 0x12, 0x34, 0xFE, 0xFF}));

  FakeChannel real(ChannelDataType::FloatBe, 0, 0, 32);
  real.buffer_.assign(12, 0);
  // Big-endian 1.0f goes to bytes 0 to 3.
  real.SetFloatValueBe(1.0, true, 0);
  // Element 1 goes to bytes 4 to 7, little endian; 1e300 overflows float and becomes infinity.
  real.SetFloatValueLe(1e300, true, 1);  // beyond the float range: infinity
  EXPECT_EQ(real.buffer_, (Bytes{0x3F, 0x80, 0, 0, 0, 0, 0x80, 0x7F, 0, 0, 0, 0}));
  // An 8-byte width switches the setter to double.
  real.DataBytes(8);
  // An invalid flag still writes the value; only the recorded valid call carries false.
  real.SetFloatValueLe(1.0, false, 0);
  EXPECT_EQ(real.buffer_, (Bytes{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0}));
  EXPECT_EQ(real.valid_calls.back(), std::make_pair(false, uint64_t{0}));
}

TEST(ChannelCoding, SetterOnUnsizedBufferLogs) {
  std::vector<std::pair<std::string, std::string>> lines;
  // Collects only Error lines, keeping the calling function name and the text.
  mdf::MdfLogStream::SetLogFunction1(
      [&lines](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
        if (severity == mdf::MdfLogSeverity::Error) {
          lines.emplace_back(location.function, text);
        }
      });
  FakeChannel channel(ChannelDataType::SignedIntegerBe, 0, 0, 8);
  channel.SetSignedValueBe(1, true, 0);
  channel.SetFloatValueLe(1, true, 0);
  // Clearing the function before lines goes out of scope keeps later logging from writing into a
  // destroyed vector.
  mdf::MdfLogStream::SetLogFunction1({});
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].first, "SetSignedValueBe");
  EXPECT_EQ(lines[1].first, "SetFloatValueLe");
  EXPECT_EQ(lines[0].second, "Sample buffer not sized. Invalid use of function.");
  // An unsized buffer stops each setter before SetValid and before any write.
  EXPECT_TRUE(channel.valid_calls.empty());
  EXPECT_TRUE(channel.buffer_.empty());
}

// Setters accept enums; Bit is read back as the number 3.
enum class ErrorType : uint32_t { None = 0, Bit = 3 };

// Values set into the sample buffer read back from it, as a writer's record
// is read by a reader.
TEST(ChannelCoding, SetAndReadBackThroughTheRecord) {
  // One record shared by every channel below, as a writer fills a single record.
  std::vector<uint8_t> buffer(32, 0);
  auto channel = [&buffer](ChannelDataType type, uint32_t byte_offset, uint32_t bits) {
    auto result = std::make_unique<FakeChannel>(type, byte_offset, 0, bits);
    result->shared = &buffer;
    return result;
  };
  auto flag = channel(ChannelDataType::UnsignedIntegerLe, 0, 8);
  // true is stored as 1, then the enum value 3 overwrites it.
  flag->SetChannelValue(true);
  flag->SetChannelValue(ErrorType::Bit, true, 0);
  auto counter = channel(ChannelDataType::UnsignedIntegerBe, 1, 32);
  counter->SetChannelValue(uint32_t{0xDEADBEEF});
  auto offset = channel(ChannelDataType::SignedIntegerLe, 5, 16);
  offset->SetChannelValue(-1.9);  // truncated toward zero
  auto speed = channel(ChannelDataType::FloatLe, 7, 64);
  // The text is parsed as a number before being stored as a double.
  speed->SetChannelValue(std::string("12.25"));
  auto name = channel(ChannelDataType::StringAscii, 15, 64);
  // A bool on a text channel is written as "1", and the rest of the 8-byte field is padded with
  // NUL bytes.
  name->SetChannelValue(true);
  // A copy, so the reads go through an independent record.
  const Bytes record = buffer;

  uint32_t error = 0;
  EXPECT_TRUE(flag->GetChannelValue(record, error));
  EXPECT_EQ(error, 3U);
  uint64_t count = 0;
  EXPECT_TRUE(counter->GetChannelValue(record, count));
  EXPECT_EQ(count, 0xDEADBEEFU);
  int16_t small = 0;
  EXPECT_TRUE(offset->GetChannelValue(record, small));
  EXPECT_EQ(small, -1);
  double value = 0;
  EXPECT_TRUE(speed->GetChannelValue(record, value));
  EXPECT_EQ(value, 12.25);
  std::string text;
  EXPECT_TRUE(name->GetChannelValue(record, text));
  EXPECT_EQ(text, "1");
  EXPECT_EQ(Bytes(record.begin() + 15, record.begin() + 23), (Bytes{'1', 0, 0, 0, 0, 0, 0, 0}));

  // A negative number on an unsigned channel saturates at 0 instead of wrapping.
  flag->SetChannelValue(-5.0);
  EXPECT_EQ(buffer[0], 0);
}

TEST(ChannelCoding, SetChannelValueByDataType) {
  FakeChannel date(ChannelDataType::CanOpenDate, 0, 0, 56);
  date.buffer_.assign(7, 0xEE);
  // A 32-bit number is not a CANopen date, so the call is flagged invalid.
  date.SetChannelValue(uint32_t{5});
  EXPECT_FALSE(date.LastValid());
  const uint64_t ns = 1'700'000'040'000'000'000ULL;
  date.SetChannelValue(ns);
  EXPECT_TRUE(date.LastValid());
  EXPECT_EQ(date.buffer_, mdf::NsToCanOpenDate(ns));
  // Six bytes are one short of the date's 7, so the call is flagged invalid.
  date.SetChannelValue(Bytes(6, 1));
  EXPECT_FALSE(date.LastValid());
  date.SetChannelValue(Bytes(7, 1));
  EXPECT_EQ(date.buffer_, Bytes(7, 1));

  FakeChannel array(ChannelDataType::ByteArray, 0, 0, 24);
  array.buffer_.assign(3, 0xEE);
  // An integer on a byte-array channel returns without a valid call and without writing.
  array.SetChannelValue(5);
  EXPECT_TRUE(array.valid_calls.empty());
  EXPECT_EQ(array.buffer_, Bytes(3, 0xEE));
  array.SetChannelValue(std::string("ab"));
  // The text is copied and the field is padded with 0.
  EXPECT_EQ(array.buffer_, (Bytes{'a', 'b', 0}));
  array.SetChannelValue(Bytes{1, 2, 3, 4});
  // Four bytes are cut to the field's 3.
  EXPECT_EQ(array.buffer_, (Bytes{1, 2, 3}));

  FakeChannel number(ChannelDataType::UnsignedIntegerBe, 0, 0, 16);
  number.buffer_.assign(2, 0);
  // The text 4660 is 0x1234, written big endian.
  number.SetChannelValue(std::string("4660"));
  EXPECT_EQ(number.buffer_, (Bytes{0x12, 0x34}));
  // Text that is not a number throws instead of being reported as invalid.
  EXPECT_THROW(number.SetChannelValue(std::string("x")), std::invalid_argument);
  // A byte vector on a numeric channel is invalid and leaves the field as it was.
  number.SetChannelValue(Bytes{1, 2});
  EXPECT_FALSE(number.LastValid());
  EXPECT_EQ(number.buffer_, (Bytes{0x12, 0x34}));

  // For data type 16, each setter reaches SetValid with false.
  FakeChannel unknown(static_cast<ChannelDataType>(16), 0, 0, 8);
  unknown.buffer_.assign(1, 0);
  unknown.SetChannelValue(1.0);
  unknown.SetChannelValue(std::string("1"));
  EXPECT_EQ(unknown.valid_calls.size(), 2U);
  EXPECT_FALSE(unknown.LastValid());
}

TEST(ChannelCoding, TextAndByteArrayFields) {
  FakeChannel text(ChannelDataType::StringAscii, 1, 0, 64);
  text.buffer_.assign(10, 0xEE);
  // The 8-byte field spans bytes 1 to 8; 7 characters fit before the NUL, so the 'H' is dropped.
  text.SetTextValue("ABCDEFGH", true);
  EXPECT_EQ(text.buffer_, (Bytes{0xEE, 'A', 'B', 'C', 'D', 'E', 'F', 'G', 0, 0xEE}));
  // A shorter text clears the rest of the field with zeros.
  text.SetTextValue("AB", true);
  EXPECT_EQ(text.buffer_, (Bytes{0xEE, 'A', 'B', 0, 0, 0, 0, 0, 0, 0xEE}));
  EXPECT_TRUE(text.LastValid());

  // Nine bytes are cut to 8, with no terminator written.
  text.SetByteArrayValue(Bytes(9, 7), true);
  EXPECT_EQ(text.buffer_, (Bytes{0xEE, 7, 7, 7, 7, 7, 7, 7, 7, 0xEE}));
  // An empty array (a frame without payload) only clears the field.
  text.SetByteArrayValue(Bytes{}, true);
  EXPECT_EQ(text.buffer_, (Bytes{0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));
  EXPECT_TRUE(text.LastValid());
  // SetChannelValue with an empty vector takes the same path and only clears the field.
  text.SetChannelValue(Bytes{}, true);
  EXPECT_EQ(text.buffer_, (Bytes{0xEE, 0, 0, 0, 0, 0, 0, 0, 0, 0xEE}));

  // Too narrow, or outside the buffer: invalid and untouched.
  const Bytes before = text.buffer_;
  // The width check uses the bit count: 4 bits cannot hold even one character.
  text.BitCount(4);
  text.SetTextValue("x", true);
  EXPECT_FALSE(text.LastValid());
  // 80 bits is 10 bytes from byte 1, which would need an 11-byte buffer.
  text.BitCount(80);
  text.SetByteArrayValue(Bytes{1}, true);
  EXPECT_FALSE(text.LastValid());
  EXPECT_EQ(text.buffer_, before);
}

TEST(ChannelCoding, Timestamps) {
  struct Case {
    const char* name;
    ChannelDataType data_type;
    uint32_t bits;
    double p0;
    double p1;  // 0 with p0 0: no conversion
    double seconds;
    Bytes expected;
  };
  // Worked examples: 2.5 s / 1e-6 gives 2,500,000 ticks, which is 0x2625A0; the nanosecond case
  // rounds to 30,000,000 (0x01C9C380) rather than truncating; -1.7 rounds to -2 and -2.5 to -3;
  // 258 is held at 255 and -40000 at -32768 (0x8000); a negative time on an unsigned channel
  // writes 0.
  const std::vector<Case> cases = {
      {"linear microseconds",
       ChannelDataType::UnsignedIntegerLe,
       64,
       0,
       1e-6,
       2.5,
       {0xA0, 0x25, 0x26, 0, 0, 0, 0, 0}},
      {"factor 0 writes nothing", ChannelDataType::UnsignedIntegerLe, 64, 1, 0, 2.5,
       Bytes(8, 0xEE)},
      {"negative time on unsigned",
       ChannelDataType::UnsignedIntegerBe,
       32,
       0,
       0,
       -3.0,
       {0, 0, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"nanoseconds of whole milliseconds",  // 0.03 / 1e-9 is 29999999.999999996
       ChannelDataType::UnsignedIntegerLe,
       64,
       0,
       1e-9,
       0.03,
       {0x80, 0xC3, 0xC9, 0x01, 0, 0, 0, 0}},
      {"signed nearest tick",
       ChannelDataType::SignedIntegerLe,
       16,
       0,
       0,
       -1.7,
       {0xFE, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"half a tick away from zero",
       ChannelDataType::SignedIntegerLe,
       16,
       0,
       0,
       -2.5,
       {0xFD, 0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"unsigned held at its largest tick",
       ChannelDataType::UnsignedIntegerLe,
       8,
       0,
       0,
       258.0,
       {0xFF, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"signed held at its lowest tick",
       ChannelDataType::SignedIntegerBe,
       16,
       0,
       0,
       -40000.0,
       {0x80, 0x00, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
      {"64 bits held at the largest tick", ChannelDataType::UnsignedIntegerLe, 64, 0, 0, 1e20,
       Bytes(8, 0xFF)},
      {"double big endian",
       ChannelDataType::FloatBe,
       64,
       0,
       0,
       1.0,
       {0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"width 3 writes nothing", ChannelDataType::UnsignedIntegerLe, 24, 0, 0, 1.0, Bytes(8, 0xEE)},
      {"text type writes nothing", ChannelDataType::StringUtf8, 64, 0, 0, 1.0, Bytes(8, 0xEE)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeChannel master(c.data_type, 0, 0, c.bits);
    // A conversion is created only when a parameter is nonzero; without one, the seconds are the
    // raw value.
    if (c.p1 != 0.0 || c.p0 != 0.0) {
      auto* conversion = master.CreateChannelConversion();
      conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
      conversion->Parameter(0, c.p0);
      conversion->Parameter(1, c.p1);
    }
    Bytes record(8, 0xEE);
    // Writes into the record passed in, not into the channel's sample buffer.
    master.SetTimestamp(c.seconds, record);
    EXPECT_EQ(record, c.expected);
  }

  FakeChannel rational(ChannelDataType::FloatLe, 0, 0, 64);
  // A rational conversion cannot be inverted here, so nothing is written.
  rational.CreateChannelConversion()->Type(static_cast<uint8_t>(mdf::ConversionType::Rational));
  Bytes record(8, 0xEE);
  rational.SetTimestamp(1.0, record);
  EXPECT_EQ(record, Bytes(8, 0xEE));
  // An 8-byte field at byte 4 overruns the 8-byte record.
  FakeChannel outside(ChannelDataType::FloatLe, 4, 0, 64);
  outside.SetTimestamp(1.0, record);
  EXPECT_EQ(record, Bytes(8, 0xEE));
}

TEST(ChannelCoding, GroupAndCompositions) {
  FakeChannel channel;
  // Without a group, the record id is 0.
  EXPECT_EQ(channel.RecordId(), 0U);
  FakeGroup group;
  group.RecordId(7);
  channel.Group(&group);
  EXPECT_EQ(channel.RecordId(), 7U);

  // The name is cut at its embedded NUL, giving "speed".
  mdf::IChannel* first = channel.CreateChannelComposition(std::string("speed\0x", 7));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Name(), "speed");
  // Asking for an existing name returns that composition instead of a new one.
  EXPECT_EQ(channel.CreateChannelComposition("speed"), first);
  EXPECT_NE(channel.CreateChannelComposition("other"), first);

  EXPECT_EQ(channel.VlsdRecordId(), 0U);
  // Defaults from the interface on an otherwise empty channel.
  EXPECT_TRUE(channel.CalculateMaster());
  EXPECT_EQ(channel.ArraySize(), 1U);
  EXPECT_EQ(channel.Sync(), 0);
  EXPECT_FALSE(channel.Range().has_value());
}

TEST(ChannelCoding, ListingTexts) {
  EXPECT_EQ(mdf::ChannelTypeToString(ChannelType::VirtualMaster), "Virtual Master");
  // Out-of-range values map to "Unknown" instead of failing.
  EXPECT_EQ(mdf::ChannelTypeToString(static_cast<ChannelType>(7)), "Unknown");
  EXPECT_EQ(mdf::SyncTypeToString(mdf::SyncType::Distance), "Distance");
  EXPECT_EQ(mdf::ChannelDataTypeToString(ChannelDataType::CanOpenTime), "CAN Open Time");
  EXPECT_EQ(mdf::ChannelDataTypeToString(static_cast<ChannelDataType>(15)), "Unknown");
  EXPECT_EQ(mdf::ChannelFlagToString(mdf::ChannelFlag::InvalidBitValid), "Invalid");
  EXPECT_EQ(mdf::ChannelFlagToString(mdf::ChannelFlag::Vlsd), "VLSD");
}

}  // namespace
