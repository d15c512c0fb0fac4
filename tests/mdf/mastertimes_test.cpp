// Every master channel carries the times of its samples through a writer and back through the
// reader, whatever describes it: no unit, a unit, a linear conversion or a 1:1 conversion, in
// both versions. (An MDF 3 unit is held by a 1:1 conversion of the channel's own.)

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "memorystreambuf.h"
#include "observedfile.h"

namespace {

using mdf::ChannelDataType;
using mdf::ConversionType;
using mdf::IChannel;
using mdf::MdfWriterType;

constexpr uint64_t kStart = 1'700'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr int kSamples = 5;

enum class Description { None, Unit, Linear, OneToOne };

struct MasterCase {
  const char* name;
  MdfWriterType writer;
  Description description;
};

void Describe(mdf::MdfWriter& writer, IChannel& time, Description description) {
  switch (description) {
    case Description::None:
      break;
    case Description::Unit:
      time.Unit("s");
      break;
    case Description::Linear: {
      // t = 1 + 2 raw: the raw value is (t - 1) / 2.
      mdf::IChannelConversion* conversion = writer.CreateChannelConversion(&time);
      conversion->Type(static_cast<uint8_t>(ConversionType::Linear));
      conversion->Parameter(0, 1.0);
      conversion->Parameter(1, 2.0);
      break;
    }
    case Description::OneToOne:
      writer.CreateChannelConversion(&time)->Type(
          static_cast<uint8_t>(ConversionType::NoConversion));
      time.Unit("s");
      break;
  }
}

std::vector<uint8_t> WriteFile(const MasterCase& c) {
  auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
  auto writer = mdf::MdfFactory::CreateMdfWriter(c.writer);
  EXPECT_TRUE(writer->Init(buffer));
  mdf::IDataGroup* data_group = writer->CreateDataGroup();
  mdf::IChannelGroup* group = mdf::MdfWriter::CreateChannelGroup(data_group);
  IChannel* time = group->CreateChannel("Time");
  time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  time->DataType(static_cast<uint8_t>(ChannelDataType::FloatLe));
  time->DataBytes(8);
  Describe(*writer, *time, c.description);
  IChannel* value = group->CreateChannel("Value");
  value->DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
  value->DataBytes(2);

  EXPECT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  for (int i = 0; i < kSamples; ++i) {
    value->SetChannelValue(static_cast<uint16_t>(i));
    writer->SaveSample(*group, kStart + static_cast<uint64_t>(10 * i) * kMs);
  }
  writer->StopMeasurement(kStart + 100 * kMs);
  EXPECT_TRUE(writer->FinalizeMeasurement());
  return buffer->Bytes();
}

TEST(MasterTimes, EveryDescriptionOfATimeChannelCarriesItsTimes) {
  const std::vector<MasterCase> cases = {
      {"MDF 4, no unit", MdfWriterType::Mdf4, Description::None},
      {"MDF 4, unit", MdfWriterType::Mdf4, Description::Unit},
      {"MDF 4, linear", MdfWriterType::Mdf4, Description::Linear},
      {"MDF 4, 1:1", MdfWriterType::Mdf4, Description::OneToOne},
      {"MDF 3, no unit", MdfWriterType::Mdf3, Description::None},
      {"MDF 3, unit", MdfWriterType::Mdf3, Description::Unit},
      {"MDF 3, linear", MdfWriterType::Mdf3, Description::Linear},
      {"MDF 3, 1:1", MdfWriterType::Mdf3, Description::OneToOne},
      {"converter writer, 1:1", MdfWriterType::MdfConverter, Description::OneToOne},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::ObservedFile file(WriteFile(c));
    ASSERT_TRUE(file.ReadAll());
    const IChannel& time = file.Observer("Time").Channel();
    EXPECT_EQ(time.Type(), static_cast<uint8_t>(mdf::ChannelType::Master));
    if (c.description == Description::Unit || c.description == Description::OneToOne) {
      EXPECT_EQ(time.Unit(), "s");
    }
    for (int i = 0; i < kSamples; ++i) {
      const double seconds = 0.01 * i;
      if (c.description == Description::Linear) {
        EXPECT_NEAR(file.Value<double>("Time", i), (seconds - 1.0) / 2.0, 1e-15);
        EXPECT_NEAR(file.Eng<double>("Time", i), seconds, 1e-15);
      } else {
        EXPECT_EQ(file.Value<double>("Time", i), static_cast<double>(10 * i * kMs) / 1e9);
        EXPECT_EQ(file.Eng<double>("Time", i), static_cast<double>(10 * i * kMs) / 1e9);
      }
      EXPECT_EQ(file.Value<uint64_t>("Value", i), static_cast<uint64_t>(i));
    }
  }
}

}  // namespace
