/*
 * Tests how mdf::IChannelObserver reads channel values through TestObserver, which serves stored
 * values per sample and array index and is attached to a FakeDataGroup whose channel groups have
 * record ids 3 and 4. Construction attaches the observer to the data group. RecordIds then follow
 * the channel's group and, while VLSD reading is on, its VLSD record id. Value getters read the
 * raw value according to the channel's data type and convert, wrap or saturate it to the requested
 * output. Engineering getters also run it through the channel's conversion block, and array
 * channels give each sample ArraySize stored values.
 */
#include "mdf/ichannelobserver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "ca4block.h"
#include "cc4block.h"
#include "groupdoubles.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ConversionType;
using mdf::IChannelObserver;
using test_support::FakeDataGroup;

/// A channel with a chosen data type, type, conversion and array.
class TestChannel : public test_support::FakeChannel {
 public:
  // Each accessor reads a public field, so tests can retype the channel, attach a conversion or
  // array, or set decimals between calls on the same observer.
  TestChannel(const mdf::IChannelGroup* group, int64_t index, ChannelDataType data_type)
      : FakeChannel(group, index, "Speed"), data_type_(static_cast<uint8_t>(data_type)) {}

  [[nodiscard]] uint8_t DataType() const override { return data_type_; }
  void DataType(uint8_t type) override { data_type_ = type; }
  [[nodiscard]] uint8_t Type() const override { return type_; }
  void Type(uint8_t type) override { type_ = type; }
  [[nodiscard]] uint8_t Decimals() const override { return decimals_; }
  // Decimals count as used only when nonzero, so the default 0 keeps the six-decimal text.
  [[nodiscard]] bool IsDecimalUsed() const override { return decimals_ != 0; }
  [[nodiscard]] mdf::IChannelConversion* ChannelConversion() const override { return conversion_; }
  [[nodiscard]] mdf::IChannelArray* ChannelArray() const override { return array_; }

  uint8_t data_type_;
  uint8_t type_ = 0;
  uint8_t decimals_ = 0;
  mdf::IChannelConversion* conversion_ = nullptr;
  mdf::IChannelArray* array_ = nullptr;
};

/// Holds one value of each kind per stored index.
class TestObserver : public IChannelObserver {
 public:
  // All kinds are filled at once so a test can see which one a data type reads; valid is what
  // every getter returns for this slot.
  struct Value {
    uint64_t unsigned_value = 0;
    int64_t signed_value = 0;
    double float_value = 0.0;
    std::string text;
    std::vector<uint8_t> bytes;
    bool valid = true;
  };

  using IChannelObserver::IChannelObserver;

  // Each getter writes zero or empty for a missing slot and returns false for a missing or invalid
  // slot. An invalid slot still has its value written.
  bool GetSampleUnsigned(uint64_t sample, uint64_t& value, uint64_t index) const override {
    const Value* stored = At(sample, index);
    value = stored != nullptr ? stored->unsigned_value : 0;
    return stored != nullptr && stored->valid;
  }
  bool GetSampleSigned(uint64_t sample, int64_t& value, uint64_t index) const override {
    const Value* stored = At(sample, index);
    value = stored != nullptr ? stored->signed_value : 0;
    return stored != nullptr && stored->valid;
  }
  bool GetSampleFloat(uint64_t sample, double& value, uint64_t index) const override {
    const Value* stored = At(sample, index);
    value = stored != nullptr ? stored->float_value : 0.0;
    return stored != nullptr && stored->valid;
  }
  bool GetSampleText(uint64_t sample, std::string& value, uint64_t index) const override {
    const Value* stored = At(sample, index);
    value = stored != nullptr ? stored->text : std::string();
    return stored != nullptr && stored->valid;
  }
  // Byte arrays take no element index, so they always read element 0 of the sample.
  bool GetSampleByteArray(uint64_t sample, std::vector<uint8_t>& value) const override {
    const Value* stored = At(sample, 0);
    value = stored != nullptr ? stored->bytes : std::vector<uint8_t>();
    return stored != nullptr && stored->valid;
  }
  // Only whole samples count: with an array of 3 and seven values, this gives 2.
  [[nodiscard]] uint64_t NofSamples() const override { return values.size() / ArraySize(); }

  std::vector<Value> values;

 private:
  // Element index of sample s is s * ArraySize() + index, so sample 1, element 2 of a 3-array is
  // slot 5. Slots past the end give nullptr.
  [[nodiscard]] const Value* At(uint64_t sample, uint64_t index) const {
    const uint64_t flat = sample * ArraySize() + index;
    return flat < values.size() ? &values[flat] : nullptr;
  }
};

using Value = TestObserver::Value;

// Text references take their block type when written, and only then are
// they used as texts.
void WriteOut(mdf::detail::Cc4Block& conversion) {
  // The conversion is written after 64 zero bytes into a memory stream whose contents are then
  // dropped; only the write's effect on the block matters.
  test_support::MemoryStreamBuf file(std::vector<uint8_t>(64, 0));  // behind an id block
  conversion.Write(file);
}

// Each builder sets one field and leaves the rest zero or empty, with valid true.
Value U(uint64_t number) {
  Value value;
  value.unsigned_value = number;
  return value;
}
Value S(int64_t number) {
  Value value;
  value.signed_value = number;
  return value;
}
Value F(double number) {
  Value value;
  value.float_value = number;
  return value;
}
Value T(std::string text) {
  Value value;
  value.text = std::move(text);
  return value;
}
Value B(std::vector<uint8_t> bytes) {
  Value value;
  value.bytes = std::move(bytes);
  return value;
}
// Keeps the value stored but marks it invalid, which the getters report as false.
Value Invalid(Value value) {
  value.valid = false;
  return value;
}

class ChannelObserverTest : public ::testing::Test {
 protected:
  // Groups with record ids 3 and 4 become Group(0) and Group(1).
  ChannelObserverTest() {
    data_group_.AddGroup(3);
    data_group_.AddGroup(4);
  }

  FakeDataGroup data_group_;
};

TEST_F(ChannelObserverTest, RecordIdsFollowTheVlsdGroupAndTheReadFlag) {
  TestChannel channel(&data_group_.Group(0), 100, ChannelDataType::StringUtf8);
  // The VLSD data of this string channel lies in the group with id 4, so while VLSD reading is on,
  // the observer also wants that id.
  channel.VlsdRecordId(4);
  TestObserver observer(data_group_, channel);
  EXPECT_TRUE(observer.IsAttached());
  EXPECT_TRUE(observer.ReadVlsdData());
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{3, 4}));
  observer.ReadVlsdData(false);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{3}));
  observer.ReadVlsdData(true);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{3, 4}));

  TestChannel fixed(&data_group_.Group(1), 200, ChannelDataType::UnsignedIntegerLe);
  TestObserver fixed_observer(data_group_, fixed);
  // A fixed-length channel wants only its own group's id.
  EXPECT_EQ(fixed_observer.RecordIds(), (std::set<uint64_t>{4}));
  // Both observers attached themselves on construction.
  EXPECT_EQ(data_group_.SampleObservers().size(), 2U);
}

TEST_F(ChannelObserverTest, DataGroupAsksChannelObserversForTheirOwnChannelOnly) {
  TestChannel observed(&data_group_.Group(0), 100, ChannelDataType::StringUtf8);
  TestChannel neighbour(&data_group_.Group(0), 101, ChannelDataType::UnsignedIntegerLe);
  TestObserver observer(data_group_, observed);
  EXPECT_TRUE(data_group_.HasObserverForChannel(observed));
  EXPECT_TRUE(data_group_.HasVlsdObserverForChannel(observed));
  EXPECT_FALSE(data_group_.HasObserverForChannel(neighbour));  // same group, other channel

  observer.ReadVlsdData(false);
  EXPECT_TRUE(data_group_.HasObserverForChannel(observed));
  // With VLSD reading off, the observer no longer claims the VLSD data of its channel.
  EXPECT_FALSE(data_group_.HasVlsdObserverForChannel(observed));

  // A plain observer wants whole records, so every channel of its groups.
  mdf::ISampleObserver plain(data_group_);
  EXPECT_TRUE(data_group_.HasObserverForChannel(neighbour));
  EXPECT_TRUE(data_group_.HasVlsdObserverForChannel(observed));
}

TEST_F(ChannelObserverTest, ChannelValueByDataType) {
  struct Case {
    ChannelDataType type;
    TestObserver::Value stored;
    double as_double;
    uint32_t as_uint32;
    uint8_t as_uint8;
    bool valid;
  };
  // Integer outputs wrap (300 gives 44 and 1000 gives 232 in uint8_t; -7 gives 0xFFFFFFF9 in
  // uint32_t), while floats truncate (2.75 gives 2) and saturate (-1e30 gives 0). Texts are read
  // as the number they begin with after spaces: "fast" gives 0 yet stays valid. A byte array gives
  // its first byte.
  const std::vector<Case> cases = {
      {ChannelDataType::UnsignedIntegerLe, U(300), 300.0, 300, 44, true},
      {ChannelDataType::SignedIntegerBe, Invalid(S(-7)), -7.0, 0xFFFFFFF9, 0xF9, false},
      {ChannelDataType::FloatLe, F(2.75), 2.75, 2, 2, true},
      {ChannelDataType::FloatLe, F(-1e30), -1e30, 0, 0, true},  // saturates
      {ChannelDataType::StringAscii, T("65"), 65.0, 65, 65, true},
      {ChannelDataType::StringUtf8, T("  12.5 km"), 12.5, 12, 12, true},
      {ChannelDataType::StringUtf16Le, T("fast"), 0.0, 0, 0, true},
      {ChannelDataType::ByteArray, B({9, 8}), 9.0, 9, 9, true},
      {ChannelDataType::MimeStream, Invalid(B({})), 0.0, 0, 0, false},
      {ChannelDataType::CanOpenTime, U(1000), 1000.0, 1000, 232, true},
  };
  for (const Case& c : cases) {
    TestChannel channel(&data_group_.Group(0), 100, c.type);
    TestObserver observer(data_group_, channel);
    // One stored value, so only sample 0 exists.
    observer.values = {c.stored};
    double as_double = -1;
    uint32_t as_uint32 = 1;
    uint8_t as_uint8 = 1;
    // Invalid rows still write the converted value, which the later checks compare.
    EXPECT_EQ(observer.GetChannelValue(0, as_double), c.valid);
    EXPECT_EQ(observer.GetChannelValue(0, as_uint32), c.valid);
    EXPECT_EQ(observer.GetChannelValue(0, as_uint8), c.valid);
    EXPECT_DOUBLE_EQ(as_double, c.as_double) << static_cast<int>(c.type);
    EXPECT_EQ(as_uint32, c.as_uint32) << static_cast<int>(c.type);
    EXPECT_EQ(as_uint8, c.as_uint8) << static_cast<int>(c.type);
  }

  // A data type outside those handled fails the read and writes 0.
  TestChannel unknown(&data_group_.Group(0), 100, static_cast<ChannelDataType>(15));
  TestObserver observer(data_group_, unknown);
  observer.values = {U(5)};
  double value = 3.0;
  EXPECT_FALSE(observer.GetChannelValue(0, value));
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(observer.GetChannelValue(1, value));  // beyond the stored samples
}

TEST_F(ChannelObserverTest, ChannelValueAsTextAndBytes) {
  TestChannel channel(&data_group_.Group(0), 100, ChannelDataType::SignedIntegerLe);
  TestObserver observer(data_group_, channel);
  // Every field is filled so each data type shows which field it reads.
  Value stored = B({1, 2});
  stored.unsigned_value = 18446744073709551615ULL;
  stored.signed_value = -42;
  stored.float_value = 3.14159265;
  stored.text = "text";
  observer.values = {stored};
  std::string text = "old";
  std::vector<uint8_t> bytes{7};
  EXPECT_TRUE(observer.GetChannelValue(0, text));
  EXPECT_EQ(text, "-42");
  EXPECT_FALSE(observer.GetChannelValue(0, bytes));  // not a byte-array channel
  // Failure clears the vector rather than leaving the 7.
  EXPECT_TRUE(bytes.empty());

  channel.DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerBe));
  EXPECT_TRUE(observer.GetChannelValue(0, text));
  EXPECT_EQ(text, "18446744073709551615");

  channel.DataType(static_cast<uint8_t>(ChannelDataType::FloatLe));
  EXPECT_TRUE(observer.GetChannelValue(0, text));
  // Floats print with six decimals until the channel reports decimals in use.
  EXPECT_EQ(text, "3.141593");
  channel.decimals_ = 2;
  EXPECT_TRUE(observer.GetChannelValue(0, text));
  EXPECT_EQ(text, "3.14");

  channel.DataType(static_cast<uint8_t>(ChannelDataType::StringUtf8));
  EXPECT_TRUE(observer.GetChannelValue(0, text));
  EXPECT_EQ(text, "text");

  channel.DataType(static_cast<uint8_t>(ChannelDataType::ByteArray));
  EXPECT_TRUE(observer.GetChannelValue(0, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));
  // For a byte array the engineering value is the raw bytes themselves.
  EXPECT_TRUE(observer.GetEngValue(0, bytes));
  EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2}));

  // An unknown data type fails and empties the text.
  channel.DataType(200);
  EXPECT_FALSE(observer.GetChannelValue(0, text));
  EXPECT_TRUE(text.empty());
}

TEST_F(ChannelObserverTest, EngineeringValueThroughTheConversion) {
  TestChannel channel(&data_group_.Group(0), 100, ChannelDataType::UnsignedIntegerLe);
  TestObserver observer(data_group_, channel);
  observer.values = {U(5), Invalid(U(6))};
  mdf::detail::Cc4Block conversion;
  channel.conversion_ = &conversion;

  // Linear: 1 + 0.5 * 5 = 3.5.
  conversion.Type(static_cast<uint8_t>(ConversionType::Linear));
  conversion.Parameter(0, 1.0);
  conversion.Parameter(1, 0.5);
  double value = 0.0;
  EXPECT_TRUE(observer.GetEngValue(0, value));
  EXPECT_DOUBLE_EQ(value, 3.5);
  std::string text;
  EXPECT_TRUE(observer.GetEngValue(0, text));
  EXPECT_EQ(text, "3.5");
  value = 9.0;
  EXPECT_FALSE(observer.GetEngValue(1, value));  // invalid raw value: not converted
  EXPECT_EQ(value, 0.0);
  EXPECT_FALSE(observer.GetEngValue(1, text));
  EXPECT_TRUE(text.empty());

  std::vector<double> values;
  // One flag per sample in sample order, with 0.0 in place of each invalid value.
  EXPECT_EQ(observer.GetEngValues(values), (std::vector<bool>{true, false}));
  EXPECT_EQ(values, (std::vector<double>{3.5, 0.0}));
  EXPECT_EQ(observer.EngValueToString(0), "3.5");
  // Invalid samples print as *.
  EXPECT_EQ(observer.EngValueToString(1), "*");

  // A text from a value-to-text table is read as the number it begins with.
  mdf::detail::Cc4Block table;
  table.Type(static_cast<uint8_t>(ConversionType::ValueToText));
  // The raw value 5 maps to the only text reference, "12.5", and that text is parsed as the
  // number.
  table.Reference(0, "12.5");
  WriteOut(table);
  channel.conversion_ = &table;
  EXPECT_TRUE(observer.GetEngValue(0, value));
  EXPECT_DOUBLE_EQ(value, 12.5);
  // The reference is changed after writing. "high" begins with no number, so the result is 0 but
  // still valid.
  table.Reference(0, "high");
  value = 1.0;
  EXPECT_TRUE(observer.GetEngValue(0, value));
  EXPECT_EQ(value, 0.0);

  // A conversion that takes texts leaves a number as it is.
  table.Type(static_cast<uint8_t>(ConversionType::TextToValue));
  uint64_t raw = 0;
  // UINT64_MAX comes back exactly: a TextToValue conversion leaves a numeric raw value untouched.
  observer.values[0].unsigned_value = 18446744073709551615ULL;
  EXPECT_TRUE(observer.GetEngValue(0, raw));
  EXPECT_EQ(raw, 18446744073709551615ULL);
}

TEST_F(ChannelObserverTest, TextChannelConversions) {
  TestChannel channel(&data_group_.Group(0), 100, ChannelDataType::StringUtf8);
  TestObserver observer(data_group_, channel);
  observer.values = {T("on state")};
  mdf::detail::Cc4Block conversion;
  channel.conversion_ = &conversion;

  std::string text;
  EXPECT_TRUE(observer.GetEngValue(0, text));  // NoConversion: the text itself
  EXPECT_EQ(text, "on state");

  conversion.Type(static_cast<uint8_t>(ConversionType::ValueToText));
  EXPECT_TRUE(observer.GetEngValue(0, text));  // not a text conversion: empty
  EXPECT_EQ(text, "");

  conversion.Type(static_cast<uint8_t>(ConversionType::TextToText));
  // The stored text "on state" matches reference 0 and yields reference 1.
  conversion.Reference(0, "on state");
  conversion.Reference(1, "11 switched on");
  conversion.Reference(2, "default");
  WriteOut(conversion);
  EXPECT_TRUE(observer.GetEngValue(0, text));
  EXPECT_EQ(text, "11 switched on");
  double number = 0.0;
  EXPECT_TRUE(observer.GetEngValue(0, number));
  // The numeric read takes the leading 11 of the converted text.
  EXPECT_EQ(number, 11.0);
}

TEST_F(ChannelObserverTest, ArrayShapeAndTextOfEveryElement) {
  TestChannel channel(&data_group_.Group(0), 100, ChannelDataType::SignedIntegerLe);
  TestObserver observer(data_group_, channel);
  // Without an array block a channel is a scalar: size 1, shape {1}.
  EXPECT_FALSE(observer.IsArray());
  EXPECT_EQ(observer.ArraySize(), 1U);
  EXPECT_EQ(observer.Shape(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(observer.Name(), "Speed");
  EXPECT_FALSE(observer.IsMaster());
  // IsMaster follows the channel type, here a virtual master.
  channel.Type(static_cast<uint8_t>(mdf::ChannelType::VirtualMaster));
  EXPECT_TRUE(observer.IsMaster());

  mdf::detail::Ca4Block array;
  array.Shape({3});
  channel.array_ = &array;
  EXPECT_TRUE(observer.IsArray());
  EXPECT_EQ(observer.ArraySize(), 3U);
  EXPECT_EQ(observer.Shape(), (std::vector<uint64_t>{3}));
  // Six values are two samples of three elements.
  observer.values = {S(1), Invalid(S(2)), S(-3), S(4), S(5), S(6)};
  // Elements are joined with ';' and an invalid one prints as *.
  EXPECT_EQ(observer.EngValueToString(0), "1;*;-3");
  EXPECT_EQ(observer.EngValueToString(1), "4;5;6");
  // Sample 2 has no stored values, so each of its elements prints as *.
  EXPECT_EQ(observer.EngValueToString(2), "*;*;*");
}

}  // namespace
