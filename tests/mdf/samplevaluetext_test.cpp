// Stored and reduced values as text: raw and engineering texts of observed
// samples, through the channel's conversion when it has one.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mdf/channelobserverfactory.h"
#include "mdf/ichannelarray.h"
#include "mdf/ichannelconversion.h"
#include "mdf/mdfreader.h"
#include "mdf/reducedvaluetext.h"
#include "mdf4file.h"
#include "memorydatagroup.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::IChannelConversion;
using test_support::MemoryDataGroup;

/// One channel in its own group with one observed sample per value.
struct Observed {
  // Declared before group, since members are initialized in declaration order and group's
  // initializer calls AddGroup on this object.
  MemoryDataGroup mem;
  mdf::detail::Cg4Block& group = mem.AddGroup("G");
  // Points at the one channel, added to group by the constructor.
  IChannel* channel = nullptr;
  // Made by Record only after the records are finished; Eng dereferences it, so Record must run
  // first.
  std::unique_ptr<mdf::IChannelObserver> observer;

  Observed(ChannelDataType type, uint32_t bits) {
    channel = &MemoryDataGroup::AddChannel(group, "C", type, bits);
  }
  // Sets the invalid-bit flag before Prepare so each sample carries a valid flag, and saves one
  // record per value. It then builds the observer and feeds it every record, with sample indices
  // counted from 0 in record order.
  template <typename T>
  void Record(const std::vector<T>& values, std::vector<bool> valid = {}) {
    channel->Flags(static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid));
    mem.Prepare();
    for (size_t index = 0; index < values.size(); ++index) {
      // An empty valid list marks every sample valid; otherwise it needs an entry for each value.
      channel->SetChannelValue(values[index], valid.empty() || valid[index]);
      mem.SaveSample(group);
    }
    mem.Finish();
    observer = mdf::CreateChannelObserver(mem.Dg(), group, *channel);
    uint64_t sample = 0;
    for (const auto& record : mem.Records()) {
      observer->OnSample(sample++, record.record_id, record.bytes);
    }
  }
  std::string Eng(uint64_t sample, bool expect_valid) const {
    // Preset so a caller can tell whether GetEngValue wrote to it; the returned flag must equal
    // expect_valid.
    std::string text = "untouched";
    EXPECT_EQ(observer->GetEngValue(sample, text), expect_valid) << "sample " << sample;
    return text;
  }
};

TEST(SampleValueText, NumbersThroughTheirConversion) {
  Observed linear(ChannelDataType::UnsignedIntegerLe, 8);
  IChannelConversion* half = linear.channel->CreateChannelConversion();
  half->Type(static_cast<uint8_t>(ConversionType::Linear));
  half->Parameter(0, 0.0);
  half->Parameter(1, 0.5);
  // Offset 0 and factor 0.5: sample 0 gives 5 * 0.5 = 2.5, and sample 1 (7) is stored invalid.
  linear.Record<uint64_t>({5, 7}, {true, false});
  EXPECT_EQ(linear.Eng(0, true), "2.5");
  EXPECT_EQ(linear.Eng(1, false), "");  // an invalid sample gives no text
  // Where GetEngValue gives an empty text for the invalid sample, EngValueToString marks it with
  // an asterisk.
  EXPECT_EQ(linear.observer->EngValueToString(1), "*");
  half->Decimals(3);
  EXPECT_EQ(linear.Eng(0, true), "2.5");  // trailing zeros dropped

  Observed none(ChannelDataType::SignedIntegerLe, 16);
  // With the no-conversion type, the signed 16-bit raw value -3 comes out unchanged.
  none.channel->CreateChannelConversion()->Type(static_cast<uint8_t>(ConversionType::NoConversion));
  none.Record<int64_t>({-3});
  EXPECT_EQ(none.Eng(0, true), "-3");

  Observed rational(ChannelDataType::UnsignedIntegerLe, 16);
  IChannelConversion* short_rational = rational.channel->CreateChannelConversion();
  short_rational->Type(static_cast<uint8_t>(ConversionType::Rational));
  short_rational->Parameter(1, 1.0);  // two of the six parameters
  rational.Record<uint64_t>({1234});
  // With only the factor set, the rational conversion reports the sample invalid and gives the
  // text 0 instead of a converted number.
  EXPECT_EQ(rational.Eng(0, false), "0");

  Observed real(ChannelDataType::FloatLe, 64);
  IChannelConversion* scale = real.channel->CreateChannelConversion();
  scale->Type(static_cast<uint8_t>(ConversionType::Linear));
  scale->Parameter(0, 1.0);
  scale->Parameter(1, 2.0);
  real.Record<double>({0.25});
  // A 64-bit float through offset 1 and factor 2: 1 + 2 * 0.25 = 1.5.
  EXPECT_EQ(real.Eng(0, true), "1.5");
}

TEST(SampleValueText, CanOpenDateIgnoresAConversion) {
  // A 56-bit CANopen date is stored from nanoseconds. Its text is taken before any conversion
  // exists and compared with the text after a linear conversion with factor 2 is added, which must
  // not change it.
  Observed date(ChannelDataType::CanOpenDate, 56);
  const uint64_t ns = 1'700'000'000'123'000'000ULL;
  date.Record<uint64_t>({ns});
  const std::string plain = date.Eng(0, true);
  IChannelConversion* linear = date.channel->CreateChannelConversion();
  linear->Type(static_cast<uint8_t>(ConversionType::Linear));
  linear->Parameter(1, 2.0);
  EXPECT_EQ(date.Eng(0, true), plain);
  EXPECT_FALSE(plain.empty());
}

TEST(SampleValueText, ArrayElementsJoinedWithInvalidMarked) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& channel =
      MemoryDataGroup::AddChannel(group, "A", ChannelDataType::UnsignedIntegerLe, 8);
  channel.Flags(static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid));
  // The array shape and ArraySize both give three elements, all saved in the one record.
  channel.CreateChannelArray()->Shape({3});
  channel.ArraySize(3);
  mem.Prepare();
  for (uint64_t element = 0; element < 3; ++element) {
    // Values 10, 11 and 12 at element indices 0 to 2; element 1 is stored invalid.
    channel.SetChannelValue(10 + element, element != 1, element);
  }
  mem.SaveSample(group);
  mem.Finish();
  auto observer = mdf::CreateChannelObserver(mem.Dg(), group, channel);
  // The single record is fed as sample 0 with the group's own record id.
  observer->OnSample(0, group.RecordId(), mem.Records()[0].bytes);
  // Elements are joined with semicolons, and the invalid one shows as an asterisk.
  EXPECT_EQ(observer->EngValueToString(0), "10;*;12");
}

/// Fixed reduced values of every number kind.
class FixedReduction : public mdf::ISampleReduction {
 public:
  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "SR"; }
  void NofSamples(uint64_t) override {}
  [[nodiscard]] uint64_t NofSamples() const override { return 1; }
  void Interval(double) override {}
  [[nodiscard]] double Interval() const override { return 1.0; }
  [[nodiscard]] const mdf::IChannelGroup* ChannelGroup() const override { return nullptr; }
  void ClearData() override {}
  void GetChannelValue(const IChannel&, uint64_t, uint64_t,
                       mdf::ReducedValue<uint64_t>& value) const override {
    // Mean 7, min 1 and max 20, with only the max flagged invalid. The order is mean, min, max,
    // then their three valid flags, as the checks in ReducedValuesAsText read them.
    value = {7, 1, 20, true, true, false};
  }
  void GetChannelValue(const IChannel&, uint64_t, uint64_t,
                       mdf::ReducedValue<int64_t>& value) const override {
    value = {-4, -9, 3, true, true, true};
  }
  void GetChannelValue(const IChannel&, uint64_t, uint64_t,
                       mdf::ReducedValue<double>& value) const override {
    value = {2.5, 0.125, 4.0, true, false, true};
  }
};

TEST(SampleValueText, ReducedValuesAsText) {
  const FixedReduction reduction;
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& real = MemoryDataGroup::AddChannel(group, "R", ChannelDataType::FloatBe, 64);
  IChannel& count = MemoryDataGroup::AddChannel(group, "N", ChannelDataType::UnsignedIntegerLe, 16);
  IChannel& delta = MemoryDataGroup::AddChannel(group, "D", ChannelDataType::SignedIntegerBe, 16);
  // Four channels of different data types. The byte-array channel gets no numeric texts at all and
  // no valid flags, as checked below.
  IChannel& bytes = MemoryDataGroup::AddChannel(group, "B", ChannelDataType::ByteArray, 16);

  mdf::ReducedValue<std::string> text;
  mdf::GetChannelValue(reduction, real, 0, 0, text);
  // Raw doubles print with six decimals, unlike the engineering texts after the conversion below.
  EXPECT_EQ(text.mean, "2.500000");
  EXPECT_EQ(text.min, "0.125000");
  EXPECT_EQ(text.max, "4.000000");
  EXPECT_TRUE(text.mean_valid);
  EXPECT_FALSE(text.min_valid);
  mdf::GetChannelValue(reduction, count, 0, 0, text);
  // The unsigned channel gets the uint64_t values 7, 1 and 20 as plain integers.
  EXPECT_EQ(text.mean + "/" + text.min + "/" + text.max, "7/1/20");
  EXPECT_FALSE(text.max_valid);
  mdf::GetEngValue(reduction, delta, 0, 0, text);  // no conversion: as the raw value
  // The signed channel gets -4, -9 and 3 from the int64_t overload.
  EXPECT_EQ(text.mean + "/" + text.min + "/" + text.max, "-4/-9/3");
  mdf::GetChannelValue(reduction, bytes, 0, 0, text);
  EXPECT_EQ(text.mean + text.min + text.max, "");
  EXPECT_FALSE(text.mean_valid || text.min_valid || text.max_valid);

  IChannelConversion* linear = real.CreateChannelConversion();
  linear->Type(static_cast<uint8_t>(ConversionType::Linear));
  linear->Parameter(0, 1.0);
  linear->Parameter(1, 10.0);
  mdf::GetEngValue(reduction, real, 0, 0, text);
  // Offset 1 and factor 10: 2.5 gives 26, 0.125 gives 2.25 and 4 gives 41, with trailing zeros
  // dropped.
  EXPECT_EQ(text.mean + "/" + text.min + "/" + text.max, "26/2.25/41");
  EXPECT_TRUE(text.mean_valid);
  EXPECT_FALSE(text.min_valid);  // the decoded flag counts as well

  IChannelConversion* broken = count.CreateChannelConversion();
  // A rational conversion with no parameters set: the engineering mean becomes 0 and is flagged
  // invalid.
  broken->Type(static_cast<uint8_t>(ConversionType::Rational));
  mdf::GetEngValue(reduction, count, 0, 0, text);
  EXPECT_EQ(text.mean, "0");
  EXPECT_FALSE(text.mean_valid);
}

/// Text channels whose conversions hold texts, written to a file and read
/// back, so that the conversions' text blocks are the file's.
TEST(SampleValueText, TextChannelsThroughTextConversions) {
  // The file is written into this shared in-memory buffer, which outlives the writing block and is
  // then read by the reader.
  auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
  const std::vector<std::string> states = {"engine on", "parked", "engine on"};
  {
    // The writing file lives only in this block; the reader below sees nothing of it but the
    // buffer's bytes.
    mdf::detail::Mdf4File file;
    auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(file.CreateDataGroup());
    auto& group = dynamic_cast<mdf::detail::Cg4Block&>(*dg->CreateChannelGroup("States"));
    IChannel& translated =
        MemoryDataGroup::AddChannel(group, "T", ChannelDataType::StringUtf8, 128);
    IChannelConversion* words = translated.CreateChannelConversion();
    // Text-to-text references: 'engine on' maps to 'motor running now', and the third text is what
    // a sample with no match gets, as sample 1 ('parked') shows below.
    words->Type(static_cast<uint8_t>(ConversionType::TextToText));
    words->Reference(0, "engine on");
    words->Reference(1, "motor running now");
    words->Reference(2, "unknown state");
    IChannel& valued = MemoryDataGroup::AddChannel(group, "V", ChannelDataType::StringAscii, 64);
    IChannelConversion* table = valued.CreateChannelConversion();
    table->Type(static_cast<uint8_t>(ConversionType::ValueToText));
    // A value-to-text table on a text channel whose samples are all "12"; its text must never
    // appear.
    table->Reference(0, "never shown");
    group.PrepareForWriting();
    std::vector<uint8_t> records;
    for (const std::string& state : states) {
      translated.SetChannelValue(state);
      valued.SetChannelValue(std::string("12"));
      // Appends the prepared sample buffer to records for each state, using the data group's
      // record id size.
      group.WriteSample(records, dg->RecordIdSize(), group.SampleBuffer());
    }
    auto dt = std::make_unique<mdf::detail::Dt4Block>();
    dt->Init(*dg);
    dt->Data(records);
    dg->DataBlocks().push_back(std::move(dt));
    ASSERT_TRUE(file.Write(*buffer));
  }

  mdf::MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* dg = reader.DataGroup(0);
  ASSERT_NE(dg, nullptr);
  // Observers are made by channel name before ReadData, so that reading the data feeds them.
  auto translated = mdf::CreateChannelObserver(*dg, "T");
  auto valued = mdf::CreateChannelObserver(*dg, "V");
  ASSERT_TRUE(translated && valued);
  ASSERT_TRUE(reader.ReadData(*dg));
  std::string text;
  EXPECT_TRUE(translated->GetEngValue(0, text));
  EXPECT_EQ(text, "motor running now");
  EXPECT_TRUE(translated->GetEngValue(1, text));
  EXPECT_EQ(text, "unknown state");
  // The stored value, unlike the engineering one, is the raw text written for sample 1.
  EXPECT_TRUE(translated->GetChannelValue(1, text));
  EXPECT_EQ(text, "parked");
  // A value table does not apply to a text: no text, the sample's valid flag.
  text = "x";
  EXPECT_TRUE(valued->GetEngValue(2, text));
  EXPECT_EQ(text, "");
}

}  // namespace
