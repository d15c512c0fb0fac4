#include "mdf/channelobserver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "canframefile.h"
#include "dgdatabytes.h"
#include "mdf/channelgroupflag.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfreader.h"
#include "memorydatagroup.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::IChannelObserver;
using mdf::detail::ChannelObserver;
using test_support::MemoryDataGroup;

/// Hands every record to the observer with its group's running sample number.
void Feed(IChannelObserver& observer, const std::vector<MemoryDataGroup::Record>& records) {
  std::map<uint64_t, uint64_t> samples;
  for (const auto& record : records) {
    EXPECT_TRUE(observer.OnSample(samples[record.record_id]++, record.record_id, record.bytes));
  }
}

TEST(ChannelObserver, CollectsEveryTypedValueOfAGroup) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("Frames");
  IChannel& id = MemoryDataGroup::AddChannel(group, "ID", ChannelDataType::UnsignedIntegerLe, 32);
  IChannel& level =
      MemoryDataGroup::AddChannel(group, "Level", ChannelDataType::SignedIntegerBe, 16);
  IChannel& ratio = MemoryDataGroup::AddChannel(group, "Ratio", ChannelDataType::FloatLe, 64);
  IChannel& name = MemoryDataGroup::AddChannel(group, "Name", ChannelDataType::StringAscii, 64);
  IChannel& bytes = MemoryDataGroup::AddChannel(group, "Bytes", ChannelDataType::ByteArray, 24);
  mem.Prepare();
  for (int sample = 0; sample < 5; ++sample) {
    id.SetChannelValue(static_cast<uint32_t>(0x18FF0000 + sample));
    level.SetChannelValue(static_cast<int16_t>(-300 * sample));
    ratio.SetChannelValue(0.25 * sample);
    name.SetChannelValue(std::string("n") + std::to_string(sample));
    bytes.SetChannelValue(std::vector<uint8_t>{uint8_t(sample), 0xAB, 0xFF});
    mem.SaveSample(group);
  }
  mem.Finish();

  mdf::ChannelObserverList observers;
  mdf::CreateChannelObserversForChannelGroup(mem.Dg(), group, observers);
  ASSERT_EQ(observers.size(), 5U);
  EXPECT_NE(dynamic_cast<ChannelObserver<uint32_t>*>(observers[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<ChannelObserver<int16_t>*>(observers[1].get()), nullptr);
  EXPECT_NE(dynamic_cast<ChannelObserver<double>*>(observers[2].get()), nullptr);
  EXPECT_NE(dynamic_cast<ChannelObserver<std::string>*>(observers[3].get()), nullptr);
  EXPECT_NE(dynamic_cast<ChannelObserver<std::vector<uint8_t>>*>(observers[4].get()), nullptr);
  for (auto& observer : observers) {
    EXPECT_TRUE(observer->IsAttached());
    Feed(*observer, mem.Records());
  }

  for (uint64_t sample = 0; sample < 5; ++sample) {
    SCOPED_TRACE(sample);
    uint64_t unsigned_value = 0;
    EXPECT_TRUE(observers[0]->GetSampleUnsigned(sample, unsigned_value, 0));
    EXPECT_EQ(unsigned_value, 0x18FF0000 + sample);
    int64_t signed_value = 0;
    EXPECT_TRUE(observers[1]->GetSampleSigned(sample, signed_value, 0));
    EXPECT_EQ(signed_value, -300 * static_cast<int64_t>(sample));
    double real = 0;
    EXPECT_TRUE(observers[2]->GetSampleFloat(sample, real, 0));
    EXPECT_DOUBLE_EQ(real, 0.25 * static_cast<double>(sample));
    std::string text;
    EXPECT_TRUE(observers[3]->GetSampleText(sample, text, 0));
    EXPECT_EQ(text, "n" + std::to_string(sample));
    std::vector<uint8_t> data;
    EXPECT_TRUE(observers[4]->GetSampleByteArray(sample, data));
    EXPECT_EQ(data, (std::vector<uint8_t>{uint8_t(sample), 0xAB, 0xFF}));
  }
  uint64_t unused = 0;
  EXPECT_FALSE(observers[0]->GetSampleUnsigned(5, unused, 0));
  EXPECT_EQ(unused, 0U);
}

TEST(ChannelObserver, TakesOnlyItsOwnRecordsWithinTheSizedSamples) {
  MemoryDataGroup mem;
  auto& first = mem.AddGroup("First");
  auto& second = mem.AddGroup("Second");
  IChannel& value = MemoryDataGroup::AddChannel(first, "V", ChannelDataType::UnsignedIntegerLe, 8);
  MemoryDataGroup::AddChannel(second, "W", ChannelDataType::UnsignedIntegerLe, 8);
  mem.Prepare();
  value.SetChannelValue(7);
  mem.SaveSample(first);
  mem.SaveSample(second);
  mem.Finish();
  ASSERT_NE(first.RecordId(), second.RecordId());

  auto observer = mdf::CreateChannelObserver(mem.Dg(), first, value);
  ASSERT_NE(observer, nullptr);
  EXPECT_EQ(observer->RecordIds(), std::set<uint64_t>{first.RecordId()});
  const std::vector<uint8_t> other = {99};
  EXPECT_TRUE(observer->OnSample(0, second.RecordId(), other));  // another group's record
  uint8_t stored = 1;
  EXPECT_FALSE(observer->GetChannelValue(0, stored));
  EXPECT_EQ(stored, 0);

  EXPECT_TRUE(observer->OnSample(1, first.RecordId(), other));  // beyond the one sample
  EXPECT_TRUE(observer->OnSample(0, first.RecordId(), mem.Records()[0].bytes));
  EXPECT_TRUE(observer->GetChannelValue(0, stored));
  EXPECT_EQ(stored, 7);
  EXPECT_FALSE(observer->GetChannelValue(1, stored));
  EXPECT_EQ(observer->NofSamples(), 1U);

  observer.reset();  // detaches
  EXPECT_TRUE(mem.Dg().SampleObservers().empty());
}

TEST(ChannelObserver, VirtualChannelsStoreTheSampleNumber) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("Virtual");
  IChannel& master = MemoryDataGroup::AddChannel(group, "Index", ChannelDataType::UnsignedIntegerLe,
                                                 0, ChannelType::VirtualMaster);
  IChannel& data = MemoryDataGroup::AddChannel(group, "Data", ChannelDataType::ByteArray, 0,
                                               ChannelType::VirtualData);
  mem.Prepare();
  group.NofSamples(301);  // records of no bytes: nothing in the data bounds the count

  ChannelObserver<double> as_double(mem.Dg(), group, master);
  ChannelObserver<std::string> as_text(mem.Dg(), group, master);
  ChannelObserver<uint8_t> as_byte(mem.Dg(), group, master);
  ChannelObserver<std::vector<uint8_t>> as_bytes(mem.Dg(), group, data);
  const std::vector<uint8_t> empty;
  for (uint64_t sample = 0; sample < 301; ++sample) {
    for (IChannelObserver* observer :
         std::vector<IChannelObserver*>{&as_double, &as_text, &as_byte, &as_bytes}) {
      observer->OnSample(sample, group.RecordId(), empty);
    }
  }
  double real = -1;
  EXPECT_TRUE(as_double.GetSampleFloat(2, real, 0));
  EXPECT_EQ(real, 2.0);
  std::string text;
  EXPECT_TRUE(as_text.GetSampleText(17, text, 0));
  EXPECT_EQ(text, "17");
  EXPECT_EQ(as_byte.Values()[300], 44);
  // A byte-array value would otherwise be as many bytes as the sample number.
  std::vector<uint8_t> bytes{1};
  EXPECT_TRUE(as_bytes.GetSampleByteArray(300, bytes));
  EXPECT_TRUE(bytes.empty());
}

// A group of records without bytes may claim any count (a fuzzed file claimed 2^41): the
// storage is not sized by the claim but grows with the records that really arrive.
TEST(ChannelObserver, ClaimedCountOfRecordsWithoutBytesAllocatesNothingUpFront) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("Virtual");
  IChannel& master = MemoryDataGroup::AddChannel(group, "Index", ChannelDataType::UnsignedIntegerLe,
                                                 0, ChannelType::VirtualMaster);
  mem.Prepare();
  group.NofSamples(uint64_t(1) << 41);
  ChannelObserver<double> observer(mem.Dg(), group, master);
  EXPECT_TRUE(observer.Values().empty());
  const std::vector<uint8_t> empty;
  for (uint64_t sample = 0; sample < 1000; ++sample) {
    observer.OnSample(sample, group.RecordId(), empty);
  }
  EXPECT_LE(observer.Values().size(), 2048u);
  double value = -1;
  EXPECT_TRUE(observer.GetSampleFloat(999, value, 0));
  EXPECT_EQ(value, 999.0);
  EXPECT_FALSE(observer.GetSampleFloat(1000, value, 0));  // never arrived
}

TEST(ChannelObserver, GettersConvertTheStoredType) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& small = MemoryDataGroup::AddChannel(group, "S", ChannelDataType::SignedIntegerLe, 8);
  IChannel& real = MemoryDataGroup::AddChannel(group, "R", ChannelDataType::FloatLe, 64);
  IChannel& text = MemoryDataGroup::AddChannel(group, "T", ChannelDataType::StringAscii, 64);
  mem.Prepare();
  small.SetChannelValue(-1);
  real.SetChannelValue(-2.7);
  text.SetChannelValue(std::string(" 42abc"));
  mem.SaveSample(group);
  text.SetChannelValue(std::string("abc"), false);
  mem.SaveSample(group);
  mem.Finish();

  ChannelObserver<int8_t> s(mem.Dg(), group, small);
  ChannelObserver<double> r(mem.Dg(), group, real);
  ChannelObserver<std::string> t(mem.Dg(), group, text);
  Feed(s, mem.Records());
  Feed(r, mem.Records());
  Feed(t, mem.Records());

  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  EXPECT_TRUE(s.GetSampleUnsigned(0, u, 0));
  EXPECT_EQ(u, std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(s.GetSampleSigned(0, i, 0));
  EXPECT_EQ(i, -1);
  EXPECT_TRUE(s.GetSampleFloat(0, d, 0));
  EXPECT_EQ(d, -1.0);
  EXPECT_TRUE(r.GetSampleSigned(0, i, 0));
  EXPECT_EQ(i, -2);
  EXPECT_TRUE(r.GetSampleUnsigned(1, u, 0));  // 0.0 of the second sample
  std::vector<uint8_t> bytes{5};
  EXPECT_TRUE(r.GetSampleByteArray(0, bytes));
  EXPECT_TRUE(bytes.empty());

  EXPECT_TRUE(t.GetSampleUnsigned(0, u, 0));
  EXPECT_EQ(u, 42U);
  EXPECT_TRUE(t.GetSampleFloat(0, d, 0));
  EXPECT_EQ(d, 42.0);
  // A text without a number throws, also for an invalid sample.
  EXPECT_THROW((void)t.GetSampleSigned(1, i, 0), std::invalid_argument);
  EXPECT_THROW((void)t.GetSampleUnsigned(1, u, 0), std::invalid_argument);
}

TEST(ChannelObserver, SampleTextFollowsTheStoredType) {
  struct Case {
    ChannelDataType type;
    uint32_t bits;
    double value;
    const char* text;
  };
  const Case cases[] = {
      {ChannelDataType::UnsignedIntegerLe, 8, 8, "8"},
      {ChannelDataType::SignedIntegerLe, 8, -5, "-5"},
      {ChannelDataType::SignedIntegerBe, 64, -1234567890123.0, "-1234567890123"},
      {ChannelDataType::FloatLe, 64, 0.1, "0.1"},
      {ChannelDataType::FloatLe, 64, 123456789.0, "1.23457e+08"},
      {ChannelDataType::FloatLe, 64, 0.0000001, "1e-07"},
      {ChannelDataType::FloatLe, 64, 100, "100"},
      {ChannelDataType::FloatLe, 32, 1.5, "1.5"},
      {ChannelDataType::FloatLe, 64, 1000000, "1e+06"},
      {ChannelDataType::FloatLe, 64, 0.0001, "0.0001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MemoryDataGroup mem;
    auto& group = mem.AddGroup("G");
    IChannel& channel = MemoryDataGroup::AddChannel(group, "C", c.type, c.bits);
    mem.Prepare();
    channel.SetChannelValue(c.value);
    mem.SaveSample(group);
    mem.Finish();
    auto observer = mdf::CreateChannelObserver(mem.Dg(), group, channel);
    ASSERT_NE(observer, nullptr);
    Feed(*observer, mem.Records());
    std::string text = "old";
    EXPECT_TRUE(observer->GetSampleText(0, text, 0));
    EXPECT_EQ(text, c.text);
    EXPECT_FALSE(observer->GetSampleText(1, text, 0));
    EXPECT_EQ(text, "");
  }

  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& channel = MemoryDataGroup::AddChannel(group, "B", ChannelDataType::ByteArray, 24);
  mem.Prepare();
  channel.SetChannelValue(std::vector<uint8_t>{0, 15, 255});
  mem.SaveSample(group);
  mem.Finish();
  ChannelObserver<std::vector<uint8_t>> observer(mem.Dg(), group, channel);
  Feed(observer, mem.Records());
  std::string text;
  EXPECT_TRUE(observer.GetSampleText(0, text, 0));
  EXPECT_EQ(text, "000FFF");
}

TEST(ChannelObserver, ArrayElementsUseOneFlatIndex) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& channel =
      MemoryDataGroup::AddChannel(group, "A", ChannelDataType::UnsignedIntegerLe, 16);
  mdf::IChannelArray* array = channel.CreateChannelArray();
  ASSERT_NE(array, nullptr);
  array->Shape({3});
  channel.ArraySize(3);
  mem.Prepare();
  ASSERT_EQ(group.NofDataBytes(), 6U);
  for (uint64_t sample = 0; sample < 5; ++sample) {
    for (uint64_t element = 0; element < 3; ++element) {
      channel.SetChannelValue(static_cast<uint16_t>(10 * sample + element), true, element);
    }
    mem.SaveSample(group);
  }
  mem.Finish();

  ChannelObserver<uint16_t> observer(mem.Dg(), group, channel);
  ASSERT_EQ(observer.Values().size(), 15U);
  Feed(observer, mem.Records());
  uint64_t value = 0;
  EXPECT_TRUE(observer.GetSampleUnsigned(4, value, 2));
  EXPECT_EQ(value, 42U);
  EXPECT_EQ(observer.Values()[14], 42U);
  // The byte-array getter addresses the flat index itself.
  std::vector<uint8_t> untouched{9};
  EXPECT_TRUE(observer.GetSampleByteArray(14, untouched));
  EXPECT_FALSE(observer.GetSampleByteArray(15, untouched));
}

TEST(ChannelObserver, VlsdChannelKeepsOffsetsAndValues) {
  MemoryDataGroup mem;
  auto& frames = mem.AddGroup("Frames");
  auto& payloads = mem.AddGroup("Payloads");
  payloads.Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
  IChannel& payload = MemoryDataGroup::AddChannel(frames, "Payload", ChannelDataType::ByteArray, 64,
                                                  ChannelType::Vlsd);
  payload.VlsdRecordId(payloads.RecordId());
  mem.Prepare();
  std::vector<uint8_t> data;
  for (uint8_t sample = 0; sample < 3; ++sample) {
    const std::vector<uint8_t> value(sample + 1U, sample);
    const uint64_t offset = payloads.WriteVlsdSample(data, mem.Dg().RecordIdSize(), value);
    payload.SetUnsignedValueLe(offset, true, 0);
    mem.SaveSample(frames);
  }
  mem.Finish();

  ChannelObserver<std::vector<uint8_t>> observer(mem.Dg(), frames, payload);
  EXPECT_EQ(observer.RecordIds(), (std::set<uint64_t>{frames.RecordId(), payloads.RecordId()}));
  ASSERT_EQ(observer.VlsdOffsets().size(), 3U);
  uint64_t vlsd_sample = 0;
  for (const auto& record : mem.Records()) {
    // The values' records come first in a file, as here: value, then offset.
    std::vector<uint8_t> value(vlsd_sample + 1, static_cast<uint8_t>(vlsd_sample));
    observer.OnSample(vlsd_sample, payloads.RecordId(), value);
    observer.OnSample(vlsd_sample, record.record_id, record.bytes);
    ++vlsd_sample;
  }
  EXPECT_EQ(observer.VlsdOffsets(), (std::vector<uint64_t>{0, 5, 11}));
  std::vector<uint8_t> value;
  EXPECT_TRUE(observer.GetSampleByteArray(2, value));
  EXPECT_EQ(value, (std::vector<uint8_t>{2, 2, 2}));

  // Values in the channel's own signal data, not wanted: offsets only.
  payload.VlsdRecordId(0);
  ChannelObserver<std::vector<uint8_t>> offsets_only(mem.Dg(), frames, payload);
  offsets_only.ReadVlsdData(false);
  Feed(offsets_only, mem.Records());
  EXPECT_EQ(offsets_only.VlsdOffsets(), (std::vector<uint64_t>{0, 5, 11}));
  EXPECT_TRUE(offsets_only.GetSampleByteArray(1, value));
  EXPECT_TRUE(value.empty());
}

// A VLSD channel read as a data group delivers its records: its own group's, and the records of
// its variable-length group (the value before the offset that refers to it) only while the
// observer asks for them. Read for its offsets only, every record's offset is a valid sample,
// whether the values lie in a variable-length group or in signal data; read for its values, a
// record whose value its group does not count has none.
TEST(ChannelObserver, VlsdSamplesAreValidByWhatWasRead) {
  struct Row {
    const char* name;
    bool in_group;     ///< the values in a variable-length group, else in signal data
    bool read_values;  ///< ReadVlsdData(true)
    uint64_t counted;  ///< values the variable-length group holds
    std::vector<bool> valid;
  };
  const Row rows[] = {
      {"group, offsets only", true, false, 3, {true, true, true}},
      {"signal data, offsets only", false, false, 0, {true, true, true}},
      {"group, values", true, true, 3, {true, true, true}},
      {"group, values, fewer counted than records", true, true, 2, {true, true, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MemoryDataGroup mem;
    auto& frames = mem.AddGroup("Frames");
    auto& payloads = mem.AddGroup("Payloads");
    payloads.Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));
    IChannel& payload = MemoryDataGroup::AddChannel(frames, "Payload", ChannelDataType::ByteArray,
                                                    64, ChannelType::Vlsd);
    payload.VlsdRecordId(row.in_group ? payloads.RecordId() : 0);
    mem.Prepare();
    std::vector<uint8_t> data;
    for (uint8_t sample = 0; sample < 3; ++sample) {
      const std::vector<uint8_t> value(sample + 1U, sample);
      payload.SetUnsignedValueLe(payloads.WriteVlsdSample(data, mem.Dg().RecordIdSize(), value),
                                 true, 0);
      mem.SaveSample(frames);
    }
    mem.Finish();

    ChannelObserver<std::vector<uint8_t>> observer(mem.Dg(), frames, payload);
    observer.ReadVlsdData(row.read_values);
    const std::set<uint64_t> wanted = observer.RecordIds();
    uint64_t sample = 0;
    for (const auto& record : mem.Records()) {
      if (sample < row.counted && wanted.count(payloads.RecordId()) != 0) {
        observer.OnSample(sample, payloads.RecordId(),
                          std::vector<uint8_t>(sample + 1, static_cast<uint8_t>(sample)));
      }
      if (wanted.count(record.record_id) != 0) {
        observer.OnSample(sample, record.record_id, record.bytes);
      }
      ++sample;
    }
    EXPECT_EQ(observer.ValidList(), row.valid);
    EXPECT_EQ(observer.VlsdOffsets(), (std::vector<uint64_t>{0, 5, 11}));
    std::vector<uint8_t> value;
    observer.GetSampleByteArray(1, value);
    EXPECT_EQ(value, (row.read_values ? std::vector<uint8_t>{1, 1} : std::vector<uint8_t>{}));
  }
}

// The same through the reader, over a bus logger's file: every frame's data bytes, read for their
// offsets only, are valid samples at rising offsets.
TEST(ChannelObserver, ABusLoggersDataBytesReadForTheirOffsetsOnly) {
  constexpr uint64_t kFrames = 36;
  auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
  ASSERT_TRUE(test_support::WriteCanFrameFile(*buffer, kFrames));
  mdf::MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* dg = reader.DataGroup(0);
  ASSERT_NE(dg, nullptr);
  auto data_bytes = mdf::CreateChannelObserver(*dg, "CAN_DataFrame.DataBytes");
  ASSERT_NE(data_bytes, nullptr);
  data_bytes->ReadVlsdData(false);
  ASSERT_TRUE(reader.ReadData(*dg));
  EXPECT_EQ(data_bytes->ValidList(), std::vector<bool>(kFrames, true));
  const std::vector<uint64_t>& offsets = data_bytes->VlsdOffsets();
  ASSERT_EQ(offsets.size(), kFrames);
  for (uint64_t frame = 1; frame < kFrames; ++frame) {
    EXPECT_GT(offsets[frame], offsets[frame - 1]) << frame;
  }
}

// A sample count past the records the data hold (10 of 8 bytes) is damage that the read tells:
// an observer holds room for the records the data can hold and no more, whatever the count, and
// its NofSamples says so; one of an array whose elements no record can hold takes no room at all.
// Storage that overflows a size is refused before anything is allocated: records of no bytes (a
// group of a virtual channel alone) have nothing in the file that bounds their count.
TEST(ChannelObserver, ASampleCountPastTheDataTakesNoMemory) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("G");
  IChannel& channel = MemoryDataGroup::AddChannel(group, "C", ChannelDataType::FloatLe, 64);
  mem.Prepare();
  for (int sample = 0; sample < 10; ++sample) {
    mem.SaveSample(group);
  }
  mem.Finish();
  for (const uint64_t count : {uint64_t{10}, uint64_t{11}, uint64_t{1} << 62}) {
    SCOPED_TRACE(count);
    group.NofSamples(count);
    const auto observer = mdf::CreateChannelObserver(mem.Dg(), group, channel);
    EXPECT_EQ(observer->NofSamples(), 10U);
    EXPECT_EQ(observer->ValidList().size(), 10U);
  }
  // Elements of a bit each at the least: 64 of them fill the record's 64 bits, 65 do not.
  mdf::IChannelArray* array = channel.CreateChannelArray();
  group.NofSamples(10);
  for (const auto& [shape, samples] :
       {std::pair<uint64_t, uint64_t>{64, 10}, {65, 0}, {uint64_t{1} << 40, 0}}) {
    SCOPED_TRACE(shape);
    array->Shape({shape});
    const ChannelObserver<double> elements(mem.Dg(), group, channel);
    EXPECT_EQ(elements.NofSamples(), samples);
    EXPECT_EQ(elements.ValidList().size(), samples * shape);
  }

  MemoryDataGroup virtual_only;
  auto& numbers = virtual_only.AddGroup("N");
  IChannel& number = MemoryDataGroup::AddChannel(numbers, "Sample", ChannelDataType::UnsignedIntegerLe,
                                                 64, mdf::ChannelType::VirtualData);
  virtual_only.Prepare();
  virtual_only.Finish();
  numbers.NofSamples(uint64_t{1} << 62);
  EXPECT_THROW((void)mdf::CreateChannelObserver(virtual_only.Dg(), numbers, number),
               std::runtime_error);
  EXPECT_TRUE(virtual_only.Dg().SampleObservers().empty());  // a failed observer is not left attached
}

// A data block read from a file counts only the bytes the file holds behind its header, whatever
// length it claims: an observer holds room for no more records than those bytes, up to the end of
// the file.
TEST(ChannelObserver, DataLengthBeyondTheFileDoesNotCount) {
  test_support::DgFileBytes bytes;
  const int64_t dt = test_support::AppendBlock(bytes.Bytes(), "##DT", {},
                                               std::vector<uint8_t>(80, 0), uint64_t{1} << 62);
  const int64_t position = bytes.Dg(0, {{.nof_samples = 10, .data_bytes = 8}}, dt);
  test_support::MemoryStreamBuf file(bytes.Bytes());
  const auto dg = test_support::LoadDg(file, position);
  auto& group = *dg->ChannelGroups().front();
  IChannel& channel = MemoryDataGroup::AddChannel(group, "C", ChannelDataType::FloatLe, 64);
  group.NofSamples(uint64_t{1} << 40);
  const ChannelObserver<double> observer(*dg, group, channel);
  EXPECT_EQ(observer.NofSamples(), (bytes.Bytes().size() - static_cast<size_t>(dt) - 24) / 8);
}

}  // namespace

namespace {

// A detached observer with a window of one sample decodes record after record, as the attached
// ones do: plain little-endian fields (signed, 32-bit float) and byte arrays of changing length.
TEST(ChannelObserver, AWindowOfOneSampleDecodesRecordAfterRecord) {
  MemoryDataGroup mem;
  auto& group = mem.AddGroup("Frames");
  IChannel& level =
      MemoryDataGroup::AddChannel(group, "Level", ChannelDataType::SignedIntegerLe, 16);
  IChannel& ratio = MemoryDataGroup::AddChannel(group, "Ratio", ChannelDataType::FloatLe, 32);
  IChannel& bytes = MemoryDataGroup::AddChannel(group, "Bytes", ChannelDataType::ByteArray, 32);
  mem.Prepare();
  for (int sample = 0; sample < 4; ++sample) {
    level.SetChannelValue(static_cast<int16_t>(-300 * sample));
    ratio.SetChannelValue(0.5F * static_cast<float>(sample));
    bytes.SetChannelValue(std::vector<uint8_t>(size_t(sample % 2 == 0 ? 1 : 4), uint8_t(sample)));
    mem.SaveSample(group);
  }
  mem.Finish();

  std::vector<std::unique_ptr<IChannelObserver>> observers;
  for (IChannel* channel : {&level, &ratio, &bytes}) {
    observers.push_back(mdf::CreateDetachedChannelObserver(mem.Dg(), group, *channel, 1));
    ASSERT_NE(observers.back(), nullptr);
    EXPECT_FALSE(observers.back()->IsAttached());
  }
  uint64_t sample = 0;
  for (const auto& record : mem.Records()) {
    SCOPED_TRACE(sample);
    for (auto& observer : observers) {
      observer->OnSample(sample, record.record_id, record.bytes);
    }
    int64_t signed_value = 0;
    EXPECT_TRUE(observers[0]->GetSampleSigned(sample, signed_value, 0));
    EXPECT_EQ(signed_value, -300 * static_cast<int64_t>(sample));
    double real = 0;
    EXPECT_TRUE(observers[1]->GetSampleFloat(sample, real, 0));
    EXPECT_DOUBLE_EQ(real, 0.5 * static_cast<double>(sample));
    std::vector<uint8_t> value;
    EXPECT_TRUE(observers[2]->GetSampleByteArray(sample, value));
    std::vector<uint8_t> expected(4, uint8_t(sample));
    if (sample % 2 == 0) std::fill(expected.begin() + 1, expected.end(), 0);
    EXPECT_EQ(value, expected);  // the field's 4 bytes, 0x00-filled
    ++sample;
  }
  EXPECT_EQ(sample, 4U);
}

}  // namespace

// Storage that grows as records come must keep the byte arrays stored before.
TEST(ByteArrayList, GrowingKeepsStoredValuesAndShrinkingDropsTheRest) {
  mdf::detail::ByteArrayList list;
  list.resize(2);
  const std::vector<uint8_t> first{1, 2, 3};
  const std::vector<uint8_t> second{4, 5};
  list.assign(0, first.data(), first.size());
  list.assign(1, second.data(), second.size());
  list.resize(4);
  std::vector<uint8_t> value;
  list.get(0, value);
  EXPECT_EQ(value, first);
  list.get(1, value);
  EXPECT_EQ(value, second);
  list.get(3, value);
  EXPECT_TRUE(value.empty());
  list.resize(1);
  ASSERT_EQ(list.size(), 1U);
  list.get(0, value);
  EXPECT_EQ(value, first);
}
