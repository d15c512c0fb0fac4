// One writer per file, and no success after a failure: a second writer on a
// file that another holds changes nothing; a write that stops part-way leaves
// every record the file counts as it was saved; a failed open or close is a
// failed measurement.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "filebytes.h"
#include "lockedfilebuffer.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "mdf4writer.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"

namespace {

using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::MdfWriter;
using mdf::MdfWriterType;
using mdf::detail::FileCalls;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

/// What the injected calls do; one at a time, as the calls are plain
/// functions.
struct Faults {
  int pauses = 0;
  uint64_t pwrites = 0;
  uint64_t half_at = 0;  ///< this pwrite writes half, the next fails (EIO)
  int failing_opens = 0;
  int open_error = EIO;  ///< what the failing opens fail with
  int close_error = 0;
};
Faults* faults = nullptr;

ssize_t FaultyPwrite(int fd, const void* data, size_t size, off_t offset) {
  const uint64_t call = ++faults->pwrites;
  if (faults->half_at != 0 && call == faults->half_at + 1) {
    errno = EIO;
    return -1;
  }
  if (call == faults->half_at) {
    size = (size + 1) / 2;
  }
  return ::pwrite(fd, data, size, offset);
}

int FaultyOpen(const char* path, int flags, mode_t mode) {
  if (faults->failing_opens > 0) {
    --faults->failing_opens;
    errno = faults->open_error;
    return -1;
  }
  return ::open(path, flags, mode);
}

int FaultyClose(int fd) {
  const int result = ::close(fd);
  if (faults->close_error != 0) {
    errno = faults->close_error;
    return -1;
  }
  return result;
}

void CountedPause(int /*milliseconds*/) {
  ++faults->pauses;  // a lock held elsewhere is waited for without the wait
}

/// The injected calls for the writers' files while it lives.
class InjectedCalls {
 public:
  explicit InjectedCalls(Faults& state) {
    calls_ = mdf::detail::SystemFileCalls();
    calls_.pwrite = FaultyPwrite;
    calls_.open = FaultyOpen;
    calls_.close = FaultyClose;
    calls_.pause = CountedPause;
    faults = &state;
    before_ = mdf::detail::UseFileCalls(&calls_);
  }
  ~InjectedCalls() {
    mdf::detail::UseFileCalls(before_);
    faults = nullptr;
  }
  InjectedCalls(const InjectedCalls&) = delete;
  InjectedCalls& operator=(const InjectedCalls&) = delete;

 private:
  FileCalls calls_{};
  const FileCalls* before_ = nullptr;
};

std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("writerlock_" + std::to_string(::getpid()) + "_" + name))
      .string();
}

/// A data group with one channel group: master "Time" and u32 "Value".
struct Measurement {
  IChannelGroup* group = nullptr;
  IChannel* value = nullptr;

  explicit Measurement(MdfWriter& writer) {
    mdf::IDataGroup* data_group = writer.CreateDataGroup();
    if (data_group == nullptr) {
      return;  // a standing file whose header could not be read takes none
    }
    group = data_group->CreateChannelGroup("G");
    IChannel* time = group->CreateChannel("Time");
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    time->DataType(static_cast<uint8_t>(mdf::ChannelDataType::FloatLe));
    time->DataBytes(8);
    value = group->CreateChannel("Value");
    value->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
    value->DataBytes(4);
  }
  void Save(MdfWriter& writer, uint32_t from, uint32_t count) const {
    for (uint32_t number = from; group != nullptr && number < from + count; ++number) {
      value->SetChannelValue(number);
      writer.SaveSample(*group, kStart + number * kMs);
    }
  }
};

/// Every record the file counts holds the value saved with it, in order.
void ExpectCountedValues(const std::string& path, uint64_t expected_samples) {
  const test_support::ReadFile read = test_support::ReadBack(path);
  ASSERT_EQ(read.data_groups.size(), 1U);
  const auto& group = read.data_groups[0].groups.at(0);
  EXPECT_EQ(group.nof_samples, expected_samples);
  ASSERT_EQ(group.samples.size(), group.nof_samples);
  for (uint64_t sample = 0; sample < group.nof_samples; ++sample) {
    ASSERT_EQ(group.Value(sample, "Value").number, static_cast<double>(sample)) << sample;
  }
}

TEST(WriterLock, ASecondWriterOnAHeldFileChangesNothing) {
  for (const MdfWriterType type : {MdfWriterType::Mdf4, MdfWriterType::Mdf3}) {
    SCOPED_TRACE(type == MdfWriterType::Mdf4 ? "MDF 4" : "MDF 3");
    const std::string path = TempPath("held.mdf");
    std::filesystem::remove(path);
    Faults state;
    const InjectedCalls calls(state);
    test_support::MdfErrorLog log;

    auto first = mdf::MdfFactory::CreateMdfWriter(type);
    ASSERT_TRUE(first->Init(path));
    const Measurement measured(*first);
    ASSERT_TRUE(first->InitMeasurement());
    first->StartMeasurement(kStart);
    measured.Save(*first, 0, 50);

    // Made by the first meanwhile: the second may neither read it nor make
    // it anew.
    auto second = mdf::MdfFactory::CreateMdfWriter(type);
    EXPECT_FALSE(second->Init(path));
    EXPECT_EQ(state.pauses, mdf::detail::LockedFileBuffer::kLockAttempts - 1);
    EXPECT_TRUE(log.Mentions("locked by another writer"));
    EXPECT_TRUE(log.Mentions("File: " + path));
    const Measurement refused(*second);
    refused.Save(*second, 1000, 5);
    EXPECT_FALSE(second->InitMeasurement());
    // Refused by Init, the file is not waited for again.
    EXPECT_EQ(state.pauses, mdf::detail::LockedFileBuffer::kLockAttempts - 1);
    second->StartMeasurement(kStart);
    second->StopMeasurement(kNoStop);
    EXPECT_FALSE(second->FinalizeMeasurement());

    measured.Save(*first, 50, 50);
    first->StopMeasurement(kNoStop);
    ASSERT_TRUE(first->FinalizeMeasurement());
    second.reset();
    ExpectCountedValues(path, 100);

    // Once the first has let it go, a writer that found no file there still
    // does not make it anew.
    const std::vector<uint8_t> finished = test_support::ReadFileBytes(path);
    std::filesystem::remove(path);
    auto late = mdf::MdfFactory::CreateMdfWriter(type);
    ASSERT_TRUE(late->Init(path));
    test_support::WriteFileBytes(path, finished);
    const Measurement late_measured(*late);
    EXPECT_FALSE(late->InitMeasurement());
    EXPECT_TRUE(log.Mentions("made by another writer"));
    EXPECT_FALSE(late->FinalizeMeasurement());
    EXPECT_EQ(test_support::ReadFileBytes(path), finished);
    std::filesystem::remove(path);
  }
}

TEST(WriterLock, AFileChangedWhileTheWriterLetItGoIsNotWritten) {
  const std::string path = TempPath("changed.mf4");
  std::filesystem::remove(path);
  test_support::MdfErrorLog log;
  auto writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
  ASSERT_TRUE(writer->Init(path));
  const Measurement first(*writer);
  ASSERT_TRUE(writer->InitMeasurement());
  writer->StartMeasurement(kStart);
  first.Save(*writer, 0, 20);
  writer->StopMeasurement(kNoStop);
  ASSERT_TRUE(writer->FinalizeMeasurement());

  // Another writer appends meanwhile; the next measurement would write from
  // a file that is no longer there.
  std::vector<uint8_t> changed = test_support::ReadFileBytes(path);
  changed.resize(changed.size() + 8, 0);
  test_support::WriteFileBytes(path, changed);
  const Measurement second(*writer);
  EXPECT_FALSE(writer->InitMeasurement());
  EXPECT_TRUE(log.Mentions("changed by another writer"));
  EXPECT_FALSE(writer->FinalizeMeasurement());
  EXPECT_EQ(test_support::ReadFileBytes(path), changed);
  std::filesystem::remove(path);
}

TEST(WriterLock, AWriteThatStopsPartWayKeepsExactlyTheRecordsOnDisk) {
  // The nth write of the file takes half its bytes, the one after fails
  // once; a new file with 100,000 records of 12 bytes.
  constexpr uint32_t kSamples = 100'000;
  const std::string path = TempPath("partial.mf4");
  for (const uint64_t nth : {1, 2, 3, 4, 5, 6, 8, 10, 13, 16, 20}) {
    SCOPED_TRACE("write " + std::to_string(nth));
    std::filesystem::remove(path);
    Faults state;
    state.half_at = nth;
    bool initialised = false;
    bool finalised = false;
    {
      const InjectedCalls calls(state);
      test_support::MdfErrorLog log;
      auto writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
      ASSERT_TRUE(writer->Init(path));
      const Measurement measured(*writer);
      initialised = writer->InitMeasurement();
      writer->StartMeasurement(kStart);
      measured.Save(*writer, 0, kSamples);
      writer->StopMeasurement(kNoStop);
      finalised = writer->FinalizeMeasurement();
      if (state.pwrites > nth) {
        EXPECT_FALSE(finalised);
        EXPECT_FALSE(log.lines.empty());
      }
    }
    if (state.pwrites <= nth) {
      ASSERT_TRUE(initialised && finalised);
      ExpectCountedValues(path, kSamples);
      break;  // the fault came after the last write
    }
    if (!initialised) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "nothing valid was written";
      continue;
    }
    const test_support::ReadFile read = test_support::ReadBack(path);
    ASSERT_EQ(read.data_groups.size(), 1U);
    const uint64_t counted = read.data_groups[0].groups.at(0).nof_samples;
    EXPECT_LT(counted, kSamples);
    ExpectCountedValues(path, counted);
  }
  std::filesystem::remove(path);
}

TEST(WriterLock, NoSuccessAfterAFailedOpenOrClose) {
  const std::string path = TempPath("failed.mf4");
  {
    // The open of InitMeasurement fails once: the samples saved after it are
    // not finalised under the look of success.
    std::filesystem::remove(path);
    Faults state;
    state.failing_opens = 1;
    const InjectedCalls calls(state);
    test_support::MdfErrorLog log;
    auto writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    const Measurement measured(*writer);
    EXPECT_FALSE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 0, 10);
    writer->StopMeasurement(kNoStop);
    EXPECT_FALSE(writer->FinalizeMeasurement());
    EXPECT_TRUE(log.Mentions("Failed to open the file for writing. File: " + path));
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  {
    // The close of the finished file fails.
    std::filesystem::remove(path);
    Faults state;
    const InjectedCalls calls(state);
    test_support::MdfErrorLog log;
    auto writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    const Measurement measured(*writer);
    ASSERT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 0, 10);
    writer->StopMeasurement(kNoStop);
    state.close_error = EIO;
    EXPECT_FALSE(writer->FinalizeMeasurement());
    EXPECT_TRUE(log.Mentions("Close of file failed. Error: "));
    EXPECT_TRUE(log.Mentions("Input/output error"));
  }
  std::filesystem::remove(path);
}

// A standing file that Init could not read, for whatever reason, is never
// taken for a new one: the measurement fails, and the file stays as it was.
TEST(WriterLock, AStandingFileThatInitCouldNotReadIsNeverWritten) {
  struct Case {
    const char* name;
    int open_error;  ///< Init's open fails with it; 0: the file cannot be read
  };
  const Case cases[] = {
      {"EIO", EIO}, {"EMFILE", EMFILE}, {"ENFILE", ENFILE}, {"ENOMEM", ENOMEM}, {"cut short", 0},
  };
  for (const MdfWriterType type : {MdfWriterType::Mdf4, MdfWriterType::Mdf3}) {
    const std::string path = TempPath("standing.mdf");
    std::filesystem::remove(path);
    {
      auto writer = mdf::MdfFactory::CreateMdfWriter(type);
      ASSERT_TRUE(writer->Init(path));
      const Measurement measured(*writer);
      ASSERT_TRUE(writer->InitMeasurement());
      writer->StartMeasurement(kStart);
      measured.Save(*writer, 0, 20);
      writer->StopMeasurement(kNoStop);
      ASSERT_TRUE(writer->FinalizeMeasurement());
    }
    const std::vector<uint8_t> finished = test_support::ReadFileBytes(path);
    for (const Case& c : cases) {
      // Measured twice, or only finalised (which writes the configuration itself).
      for (const bool measuring : {true, false}) {
        SCOPED_TRACE(std::string(type == MdfWriterType::Mdf4 ? "MDF 4, " : "MDF 3, ") + c.name +
                     (measuring ? ", measured" : ", finalised only"));
        std::vector<uint8_t> standing = finished;
        if (c.open_error == 0) {
          standing.resize(standing.size() / 2);
        }
        test_support::WriteFileBytes(path, standing);
        Faults state;
        state.failing_opens = c.open_error != 0 ? 1 : 0;
        state.open_error = c.open_error;
        const InjectedCalls calls(state);
        test_support::MdfErrorLog log;
        auto writer = mdf::MdfFactory::CreateMdfWriter(type);
        EXPECT_FALSE(writer->Init(path));
        if (c.open_error != 0) {
          EXPECT_TRUE(log.Mentions(std::string("Error: ") + std::strerror(c.open_error)));
        }
        const Measurement measured(*writer);
        for (int attempt = 0; attempt < 2; ++attempt) {
          if (measuring) {
            EXPECT_FALSE(writer->InitMeasurement());
            writer->StartMeasurement(kStart);
            measured.Save(*writer, 1000, 10);
            writer->StopMeasurement(kNoStop);
          }
          EXPECT_FALSE(writer->FinalizeMeasurement());
        }
        EXPECT_TRUE(log.Mentions("The standing file is not written"));
        EXPECT_TRUE(log.Mentions("File: " + path));
        writer.reset();
        EXPECT_EQ(test_support::ReadFileBytes(path), standing);
      }
    }
    std::filesystem::remove(path);
  }
}

// A measurement whose open failed keeps none of its samples: the writer's
// next measurement opens the file and counts exactly its own.
TEST(WriterLock, AMeasurementAfterAFailedOneCountsOnlyItsOwnSamples) {
  for (const MdfWriterType type : {MdfWriterType::Mdf4, MdfWriterType::Mdf3}) {
    SCOPED_TRACE(type == MdfWriterType::Mdf4 ? "MDF 4" : "MDF 3");
    const std::string path = TempPath("reused.mdf");
    std::filesystem::remove(path);
    Faults state;
    state.failing_opens = 1;
    const InjectedCalls calls(state);
    test_support::MdfErrorLog log;
    auto writer = mdf::MdfFactory::CreateMdfWriter(type);
    ASSERT_TRUE(writer->Init(path));
    const Measurement measured(*writer);
    EXPECT_FALSE(writer->InitMeasurement());
    measured.Save(*writer, 900, 5);  // before the failed measurement's start
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 1000, 100);
    writer->StopMeasurement(kNoStop);
    EXPECT_FALSE(writer->FinalizeMeasurement());
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 0, 100);
    writer->StopMeasurement(kNoStop);
    EXPECT_TRUE(writer->FinalizeMeasurement());
    writer.reset();
    ExpectCountedValues(path, 100);
    std::filesystem::remove(path);
  }
}

/// A writer that finds its data block elsewhere than where its records would go, as the
/// configuration's commit is done.
class DataStartFails : public mdf::detail::Mdf4Writer {
 protected:
  void MarkDataStart(std::streambuf& /*buffer*/) override {
    throw std::runtime_error("The data block is not the last block of the file");
  }
};

/// A finished file of one measurement, marked as being written with another tool's flags, which
/// asks for repairs the library does not make.
std::vector<uint8_t> StandingFileOfAnotherTool(const std::string& path) {
  std::filesystem::remove(path);
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
    EXPECT_TRUE(writer->Init(path));
    const Measurement measured(*writer);
    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 0, 3);
    writer->StopMeasurement(kNoStop);
    EXPECT_TRUE(writer->FinalizeMeasurement());
  }
  std::vector<uint8_t> bytes = test_support::ReadFileBytes(path);
  const std::string mark = "UnFinMF ";
  std::copy(mark.begin(), mark.end(), bytes.begin());
  bytes[60] = 0x01;  // UpdateCgCount
  bytes[62] = 0x04;  // a custom flag
  test_support::WriteFileBytes(path, bytes);
  return bytes;
}

// The samples of a measurement that failed to initialise go with it wherever they wait: saved
// before it (its pre-trigger), gathered by the caller, or queued. None is counted, nor waits, and
// the next measurement, initialised without a finalise in between, counts exactly its own. A
// standing file refused keeps its bytes.
TEST(WriterLock, AFailedMeasurementsSamplesNeverReachTheNextOne) {
  enum class Failure {
    Open,
    ConfigWrite,
    DataStart,  ///< the configuration is written, the start of its data cannot be marked
    Refused,    ///< the standing file is refused
  };
  struct Case {
    const char* name;
    bool compression;
    Failure failure;
  };
  const Case cases[] = {
      {"open, gathered", false, Failure::Open},
      {"open, queued", true, Failure::Open},
      {"configuration write, gathered", false, Failure::ConfigWrite},
      {"configuration write, queued", true, Failure::ConfigWrite},
      {"start of the data, gathered", false, Failure::DataStart},
      {"standing file refused, gathered", false, Failure::Refused},
      {"standing file refused, queued", true, Failure::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = TempPath("dropped.mf4");
    std::filesystem::remove(path);
    const std::vector<uint8_t> standing =
        c.failure == Failure::Refused ? StandingFileOfAnotherTool(path) : std::vector<uint8_t>{};
    Faults state;
    const InjectedCalls calls(state);
    test_support::MdfErrorLog log;
    std::unique_ptr<MdfWriter> writer;
    if (c.failure == Failure::DataStart) {
      writer = std::make_unique<DataStartFails>();
    } else {
      writer = mdf::MdfFactory::CreateMdfWriter(MdfWriterType::Mdf4);
    }
    writer->Compression(c.compression);
    ASSERT_TRUE(writer->Init(path));
    const Measurement measured(*writer);
    measured.Save(*writer, 900, 5);
    if (c.failure == Failure::ConfigWrite) {
      state.half_at = 1;  // the first write takes half its bytes, the rest fails
    } else if (c.failure == Failure::Open) {
      state.failing_opens = 1;
    }
    EXPECT_FALSE(writer->InitMeasurement());
    EXPECT_EQ(writer->NofQueuedSamples(), 0U) << "the pre-trigger waits after the failure";
    measured.Save(*writer, 1000, 10);
    writer->StartMeasurement(kStart);
    EXPECT_EQ(writer->NofQueuedSamples(), 0U);
    EXPECT_EQ(writer->QueuedBytes(), 0U);
    if (c.failure == Failure::Refused || c.failure == Failure::DataStart) {
      // No measurement can follow in this file: none is tried.
      writer->StopMeasurement(kNoStop);
      EXPECT_FALSE(writer->FinalizeMeasurement());
      writer.reset();
      if (c.failure == Failure::Refused) {
        EXPECT_TRUE(log.Mentions("Custom flags 0x4"));
        EXPECT_EQ(test_support::ReadFileBytes(path), standing) << "the standing file changed";
      } else {
        EXPECT_TRUE(log.Mentions("Failed to mark the start of the data"));
        ExpectCountedValues(path, 0);
      }
      std::filesystem::remove(path);
      continue;
    }
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    measured.Save(*writer, 0, 5);
    writer->StopMeasurement(kNoStop);
    EXPECT_TRUE(writer->FinalizeMeasurement());
    writer.reset();
    ExpectCountedValues(path, 5);
    std::filesystem::remove(path);
  }
}

}  // namespace
