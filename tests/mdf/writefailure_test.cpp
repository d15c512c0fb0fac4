// A write that fails at any one of its file calls, as a failing or full disk
// makes it fail: each call in turn is failed, over changes written into
// standing files (MDF 4, MDF 3 in both byte orders) and over new files, with
// and without a new data group of samples. A failure while the configuration
// is written leaves a standing file as it was (a new file: none); a failure
// after it leaves a file whose groups count the records their data holds and
// whose old values read as before. Every failure is reported.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failingwrites.h"
#include "filebytes.h"
#include "hd3block.h"
#include "idblock.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "mdf3file.h"
#include "mdf3fixtures.h"
#include "mdfblock.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"
#include "sharedblockfile.h"

namespace {

using mdf::IChannelGroup;
using test_support::FailingWrites;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint16_t kSamples = 200;
constexpr uint64_t kRecordSize = 2;  // the new group's one 16-bit channel, no record id

struct FailureCase {
  const char* name;
  int version;
  /// The file as it stands before the write; empty for a new file.
  std::vector<uint8_t> original;
  bool big_endian = false;
  /// A new data group with samples, besides the changed texts.
  bool samples = true;
};

/// Every value of every channel of a data group, as text.
std::vector<std::string> Values(const test_support::ReadDataGroup& data_group) {
  std::vector<std::string> values;
  for (const auto& group : data_group.groups) {
    for (const auto& sample : group.samples) {
      for (const auto& value : sample) {
        values.push_back(std::to_string(value.number) + "|" + value.text + "|" +
                         std::string(value.bytes.begin(), value.bytes.end()));
      }
    }
  }
  return values;
}

struct RunResult {
  bool initialised = false;
  bool finalised = false;
  uint64_t calls = 0;
  bool failed = false;
  bool truncate_failed = false;
};

/// One write of the case's changes, with the nth file call failing (0: none).
RunResult WriteWithFailure(const FailureCase& c, const std::string& path, uint64_t nth, int error) {
  std::filesystem::remove(path);
  if (!c.original.empty()) {
    WriteFileBytes(path, c.original);
  }
  RunResult result;
  const FailingWrites faults(nth, error);
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(c.version == 3 ? mdf::MdfWriterType::Mdf3
                                                                  : mdf::MdfWriterType::Mdf4);
    EXPECT_TRUE(writer->Init(path));
    mdf::IHeader& header = *writer->Header();
    if (c.original.empty()) {
      if (c.big_endian) {
        auto& file = dynamic_cast<mdf::detail::Mdf3File&>(*writer->File());
        file.Id().ByteOrder(1);
        file.Hd3().Init(file.Id());
      }
      header.Description("A new file");
    } else {
      IChannelGroup& group = *header.DataGroups().at(0)->ChannelGroups().at(0);
      group.Description("Group comment");
      group.Channels().at(0)->CreateChannelConversion()->Unit("mph");
    }
    IChannelGroup* added = nullptr;
    if (c.samples) {
      added = writer->CreateDataGroup()->CreateChannelGroup("NewGroup");
      mdf::IChannel* channel = added->CreateChannel("Added");
      channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
      channel->BitCount(16);
    }
    result.initialised = writer->InitMeasurement();
    writer->StartMeasurement(kStart);
    if (added != nullptr) {
      for (uint16_t sample = 0; sample < kSamples; ++sample) {
        added->Channels().at(0)->SetChannelValue(sample);
        writer->SaveSample(*added, kStart + sample * kMs);
      }
    }
    writer->StopMeasurement(kStart + kSamples * kMs);
    result.finalised = writer->FinalizeMeasurement();
  }
  result.calls = faults.Calls();
  result.failed = faults.Failed();
  result.truncate_failed = faults.TruncateFailed();
  return result;
}

/// The file a run left: the standing data groups read as before, the new
/// group's records are the first ones saved, and its count is what its data
/// holds.
void CheckConsistent(const FailureCase& c, const std::string& path, const RunResult& run,
                     const test_support::ReadFile& before) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile after = test_support::ReadBack(bytes);
  const size_t old_groups = before.data_groups.size();
  ASSERT_EQ(after.data_groups.size(), old_groups + (c.samples ? 1U : 0U));
  for (size_t index = 0; index < old_groups; ++index) {
    EXPECT_EQ(Values(after.data_groups[index]), Values(before.data_groups[index]))
        << "data group " << index;
  }
  if (!c.samples) {
    return;
  }
  const auto& group = after.data_groups.back().groups.at(0);
  ASSERT_LE(group.nof_samples, kSamples);
  if (!run.failed) {
    EXPECT_EQ(group.nof_samples, kSamples);
  }
  for (uint64_t sample = 0; sample < group.nof_samples; ++sample) {
    ASSERT_EQ(group.Value(sample, "Added").number, static_cast<double>(sample));
  }
  const auto* data_group =
      dynamic_cast<const mdf::detail::MdfBlock*>(after.Header().DataGroups().back());
  ASSERT_NE(data_group, nullptr);
  const uint64_t data_bytes = group.nof_samples * kRecordSize;
  if (c.version == 4) {
    // The DT block's length says what the data holds.
    const auto data_block = static_cast<size_t>(data_group->Link(2));
    ASSERT_GT(data_block, 0U);
    ASSERT_LE(data_block + 24, bytes.size());
    uint64_t length = 0;
    for (size_t index = 0; index < 8; ++index) {
      length |= uint64_t{bytes[data_block + 8 + index]} << (8 * index);
    }
    EXPECT_EQ(length, 24 + data_bytes);
    EXPECT_LE(data_block + length, bytes.size());
  } else if (group.nof_samples > 0) {
    // The records are the last bytes of the file, unless its cut failed.
    const uint64_t data_end = static_cast<uint64_t>(data_group->Link(3)) + data_bytes;
    if (run.truncate_failed) {
      EXPECT_LE(data_end, bytes.size());
    } else {
      EXPECT_EQ(data_end, bytes.size());
    }
  }
}

TEST(WriteFailure, EveryFailedCallIsReportedAndLeavesTheFileAsItWasOrConsistent) {
  const auto mdf4 = [] {
    test_support::SharedBlockFileShape shape;
    shape.nof_channels = 3;
    shape.nof_entries = 4;
    shape.conversion = test_support::SharedConversionKind::Linear;
    shape.inverse = true;
    shape.group_source = true;
    return test_support::SharedBlockFile(shape);
  }();
  const std::vector<FailureCase> cases = {
      {"MDF 4, texts", 4, mdf4, false, false},
      {"MDF 4, texts and samples", 4, mdf4},
      {"MDF 3 little endian, texts", 3, test_support::Mdf3SortedFile(false), false, false},
      {"MDF 3 little endian, texts and samples", 3, test_support::Mdf3SortedFile(false)},
      {"MDF 3 big endian, texts and samples", 3, test_support::Mdf3SortedFile(true), true},
      {"MDF 4, new file", 4, {}},
      {"MDF 3 big endian, new file", 3, {}, true},
  };
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("writefailure_" + std::to_string(getpid()) + ".mdf"))
                               .string();
  for (const auto& c : cases) {
    for (const int error : {EIO, ENOSPC}) {
      SCOPED_TRACE(std::string(c.name) + (error == EIO ? ", EIO" : ", full disk"));
      const RunResult clean = WriteWithFailure(c, path, 0, error);
      ASSERT_TRUE(clean.initialised && clean.finalised);
      ASSERT_GT(clean.calls, 0U);
      const test_support::ReadFile before =
          c.original.empty() ? test_support::ReadFile{} : test_support::ReadBack(c.original);
      for (uint64_t nth = 1; nth <= clean.calls; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth) + " of " + std::to_string(clean.calls));
        const test_support::MdfErrorLog log;
        const RunResult run = WriteWithFailure(c, path, nth, error);
        if (run.failed) {
          EXPECT_FALSE(run.finalised);
          EXPECT_FALSE(log.lines.empty());
        } else {
          EXPECT_TRUE(run.initialised && run.finalised);
        }
        if (!run.initialised) {
          if (c.original.empty()) {
            EXPECT_FALSE(std::filesystem::exists(path)) << "nothing valid was written";
          } else {
            EXPECT_EQ(ReadFileBytes(path), c.original);
          }
          continue;
        }
        CheckConsistent(c, path, run, before);
        if (testing::Test::HasFailure()) {
          return;  // one failing call tells enough
        }
      }
    }
  }
  std::filesystem::remove(path);
}

// A logging session on a disk that fills up: the samples are written pass
// after pass while they come, and the disk is full part-way. The file keeps
// the records that reached it before, each counted, and reads back.
TEST(WriteFailure, ALoggingSessionThatFillsTheDiskKeepsWhatItWrote) {
  constexpr uint32_t kManySamples = 400'000;  // 800 KB of records
  constexpr uint64_t kRoom = 600'000;         // bytes the disk takes from the data on
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("writefailure_full_" + std::to_string(getpid()) + ".mf4"))
                               .string();
  std::filesystem::remove(path);
  bool initialised = false;
  bool finalised = true;
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    IChannelGroup* group = writer->CreateDataGroup()->CreateChannelGroup("NewGroup");
    mdf::IChannel* channel = group->CreateChannel("Added");
    channel->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    channel->BitCount(16);
    initialised = writer->InitMeasurement();
    const uint64_t data_start = std::filesystem::file_size(path);
    // Full from the first write beyond the room on.
    const test_support::FailingWrites full(0, ENOSPC, data_start + kRoom);
    writer->StartMeasurement(kStart);
    for (uint32_t sample = 0; sample < kManySamples; ++sample) {
      channel->SetChannelValue(static_cast<uint16_t>(sample));
      writer->SaveSample(*group, kStart + sample * kMs);
    }
    writer->StopMeasurement(kStart + kManySamples * kMs);
    finalised = writer->FinalizeMeasurement();
    EXPECT_TRUE(full.Failed());
  }
  EXPECT_TRUE(initialised);
  EXPECT_FALSE(finalised);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile read = test_support::ReadBack(bytes);
  ASSERT_EQ(read.data_groups.size(), 1U);
  const auto& group = read.data_groups[0].groups.at(0);
  // At least the records of the first flush, at most what fitted.
  EXPECT_GE(group.nof_samples, (uint64_t{256} << 10) / kRecordSize);
  EXPECT_LE(group.nof_samples * kRecordSize, kRoom);
  for (uint64_t sample = 0; sample < group.nof_samples; ++sample) {
    ASSERT_EQ(group.Value(sample, "Added").number, static_cast<double>(sample % 65536));
  }
  std::filesystem::remove(path);
}

}  // namespace
