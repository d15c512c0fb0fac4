// Every master channel carries the times of its samples through a writer and back through the
// reader, whatever describes it: no unit, a unit, a linear conversion or a 1:1 conversion, in
// both versions (an MDF 3 unit is held by a 1:1 conversion of the channel's own); and an integer
// master stores the nearest tick of each time on every path into a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "memorystreambuf.h"
#include "numberedname.h"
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

// Integer masters: every width and sign that holds the ticks, at factors of a millisecond, a
// microsecond and a nanosecond, with and without an offset, on every path by which a writer
// stamps a time. Times k x 10 ms whose division by the factor lands a hair below the tick
// (0.03 / 1e-9 is 29999999.999999996) must still store that tick.

/// How the samples reach the file: stamped as they join the queue (in batches), stamped one by one
/// into compressed blocks, or saved before the start and stamped again when it is set.
enum class StampPath { Queue, Compressed, BeforeStart };

struct TickPath {
  const char* name;
  MdfWriterType writer;
  StampPath path;
};

struct TickMaster {
  ChannelDataType type;
  uint32_t bytes;
  int64_t ticks_per_ms;  // 1, 1000 or 1000000: a factor of 1e-3, 1e-6 or 1e-9 s
  int64_t offset_ms;     // the conversion's offset
};

constexpr int kTickSamples = 100;
constexpr int64_t kTickMs = 10;

/// The tick the master must store for sample k.
int64_t ExpectedTick(const TickMaster& m, int k) {
  return (k * kTickMs - m.offset_ms) * m.ticks_per_ms;
}

bool IsSigned(ChannelDataType type) {
  return type == ChannelDataType::SignedIntegerLe || type == ChannelDataType::SignedIntegerBe;
}

/// Every master whose ticks the field holds: an unsigned one with an offset below the first time
/// (its ticks stay positive), a signed one with an offset above it (its ticks start negative).
std::vector<TickMaster> TickMasters() {
  const ChannelDataType types[] = {
      ChannelDataType::UnsignedIntegerLe, ChannelDataType::UnsignedIntegerBe,
      ChannelDataType::SignedIntegerLe, ChannelDataType::SignedIntegerBe};
  std::vector<TickMaster> masters;
  for (const ChannelDataType type : types) {
    for (const uint32_t bytes : {2U, 4U, 8U}) {
      for (const int64_t ticks_per_ms : {1, 1000, 1000000}) {
        for (const bool offset : {false, true}) {
          const TickMaster m{type, bytes, ticks_per_ms, !offset ? 0 : IsSigned(type) ? 250 : -250};
          const int bits = 8 * static_cast<int>(bytes) - (IsSigned(type) ? 1 : 0);
          const int64_t lowest = ExpectedTick(m, 0);
          const int64_t highest = ExpectedTick(m, kTickSamples - 1);
          const uint64_t widest = static_cast<uint64_t>(std::max(-lowest, highest));
          if (bits >= 63 || widest < (uint64_t{1} << bits)) {
            masters.push_back(m);
          }
        }
      }
    }
  }
  return masters;
}

std::vector<uint8_t> WriteTickFile(const TickPath& p, const std::vector<TickMaster>& masters) {
  auto buffer = std::make_shared<test_support::MemoryStreamBuf>();
  auto writer = mdf::MdfFactory::CreateMdfWriter(p.writer);
  EXPECT_TRUE(writer->Init(buffer));
  writer->Compression(p.path == StampPath::Compressed);
  mdf::IDataGroup* data_group = writer->CreateDataGroup();
  std::vector<mdf::IChannelGroup*> groups;
  for (size_t index = 0; index < masters.size(); ++index) {
    const TickMaster& m = masters[index];
    mdf::IChannelGroup* group = mdf::MdfWriter::CreateChannelGroup(data_group);
    IChannel* time = group->CreateChannel(test_support::NumberedName("T", index));
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    time->DataType(static_cast<uint8_t>(m.type));
    time->DataBytes(m.bytes);
    mdf::IChannelConversion* conversion = writer->CreateChannelConversion(time);
    conversion->Type(static_cast<uint8_t>(ConversionType::Linear));
    conversion->Parameter(0, static_cast<double>(m.offset_ms) / 1e3);
    conversion->Parameter(1, 1e-3 / static_cast<double>(m.ticks_per_ms));
    groups.push_back(group);
  }
  EXPECT_TRUE(writer->InitMeasurement());
  if (p.path != StampPath::BeforeStart) {
    writer->StartMeasurement(kStart);
  }
  for (int k = 0; k < kTickSamples; ++k) {
    const uint64_t time_ns = kStart + static_cast<uint64_t>(k * kTickMs) * kMs;
    for (const mdf::IChannelGroup* group : groups) {
      writer->SaveSample(*group, time_ns);
    }
  }
  if (p.path == StampPath::BeforeStart) {
    writer->StartMeasurement(kStart);
  }
  writer->StopMeasurement(kStart + 10'000 * kMs);
  EXPECT_TRUE(writer->FinalizeMeasurement());
  return buffer->Bytes();
}

TEST(MasterTimes, IntegerMastersStoreTheNearestTick) {
  const std::vector<TickPath> paths = {
      {"MDF 4", MdfWriterType::Mdf4, StampPath::Queue},
      {"MDF 4, compressed", MdfWriterType::Mdf4, StampPath::Compressed},
      {"MDF 3", MdfWriterType::Mdf3, StampPath::Queue},
      {"converter writer", MdfWriterType::MdfConverter, StampPath::Queue},
      // The converter writer keeps what is queued before the start; the start stamps it again.
      {"converter writer, saved before the start", MdfWriterType::MdfConverter,
       StampPath::BeforeStart},
  };
  const std::vector<TickMaster> masters = TickMasters();
  for (const TickPath& p : paths) {
    SCOPED_TRACE(p.name);
    test_support::ObservedFile file(WriteTickFile(p, masters));
    ASSERT_TRUE(file.ReadAll());
    for (size_t index = 0; index < masters.size(); ++index) {
      const TickMaster& m = masters[index];
      const std::string name = test_support::NumberedName("T", index);
      std::ostringstream wrong;
      int wrong_count = 0;
      for (int k = 0; k < kTickSamples; ++k) {
        const int64_t stored = IsSigned(m.type)
                                   ? file.Value<int64_t>(name, k)
                                   : static_cast<int64_t>(file.Value<uint64_t>(name, k));
        if (stored != ExpectedTick(m, k) && wrong_count++ < 3) {
          wrong << " sample " << k << ": " << stored << " for " << ExpectedTick(m, k) << ";";
        }
      }
      EXPECT_EQ(wrong_count, 0) << "data type " << static_cast<int>(m.type) << ", " << m.bytes
                                << " bytes, " << m.ticks_per_ms << " ticks per ms, offset "
                                << m.offset_ms << " ms:" << wrong.str();
    }
  }
}

}  // namespace
