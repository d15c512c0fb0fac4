// Writer lifecycle: queue trimming, master times relative to the start, the
// stop time, a quick finalise, sticky write failures, samples of a group that
// is not the measurement's, files that do not open, appending to an existing
// file and writing through a caller's buffer.

#include "mdf/mdfwriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isampleobserver.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4writer.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"
#include "nothreads.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::SampleRecord;
using mdf::WriteState;
using mdf::detail::Mdf4Writer;
using test_support::MemoryStreamBuf;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

IChannel* AddChannel(IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint32_t bits) {
  IChannel* channel = group.CreateChannel(name);
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

/// A data group with one channel group "G": master "Time" and u32 "Value".
struct Measurement {
  IChannelGroup* group = nullptr;
  IChannel* value = nullptr;

  explicit Measurement(mdf::MdfWriter& writer) {
    group = writer.CreateDataGroup()->CreateChannelGroup("G");
    IChannel* time = AddChannel(*group, "Time", ChannelDataType::FloatLe, 64);
    time->Type(static_cast<uint8_t>(ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    value = AddChannel(*group, "Value", ChannelDataType::UnsignedIntegerLe, 32);
  }
  void Save(mdf::MdfWriter& writer, uint32_t number, uint64_t time) const {
    value->SetChannelValue(number);
    writer.SaveSample(*group, time);
  }
};

/// A writer whose queue a test fills and trims directly.
class QueueWriter : public Mdf4Writer {
 public:
  void Queue(uint64_t time) {
    SampleRecord sample;
    sample.timestamp = time;
    QueueSample(std::move(sample));
  }
  void Start(uint64_t start) { start_time_ = start; }
  std::vector<uint64_t> Trim() {
    FlushStaged();
    std::lock_guard lock(locker_);
    TrimQueue();
    std::vector<uint64_t> times;
    sample_queue_.ForEach(
        [&times](const mdf::SampleQueue::Sample& sample) { times.push_back(sample.timestamp); });
    return times;
  }
};

std::vector<uint64_t> Seconds(std::initializer_list<uint64_t> seconds) {
  std::vector<uint64_t> times;
  for (const uint64_t second : seconds) {
    times.push_back(second * kSecond);
  }
  return times;
}

// A pre-trigger time longer than the time since 1970 reaches before it: the window must not wrap
// round to the end of time and trim everything.
TEST(MdfWriterTest, TrimKeepsThePreTriggerWindowAndOneSampleBefore) {
  struct Case {
    const char* label;
    double pre_trigger_s;
    uint64_t start_ns;
    std::vector<uint64_t> times_ns;
    std::vector<uint64_t> kept_ns;
  };
  const Case cases[] = {
      {"no window keeps the newest two", 0.0, 0, Seconds({1, 2, 3, 4}), Seconds({3, 4})},
      {"newest time shared", 0.0, 0, Seconds({1, 2, 4, 4}), Seconds({2, 4, 4})},
      {"window without start", 2.0, 0, Seconds({1, 2, 3, 4, 5}), Seconds({2, 3, 4, 5})},
      {"window before the start", 2.0, 10 * kSecond, Seconds({5, 7, 8, 9, 12}),
       Seconds({7, 8, 9, 12})},
      {"time going back wraps", 0.0, 0, Seconds({5, 9, 3}), Seconds({9, 3})},
      {"one sample stays", 0.0, 10 * kSecond, Seconds({1}), Seconds({1})},
      {"a start half a second after 1970",
       1.8e10,
       500 * kMs,
       {100 * kMs, 200 * kMs, 300 * kMs, 600 * kMs},
       {100 * kMs, 200 * kMs, 300 * kMs, 600 * kMs}},
      {"a start of today with a second of pre-trigger",
       1.0,
       kStart,
       {kStart - 3 * kSecond, kStart - 2 * kSecond, kStart - 500 * kMs, kStart + kMs},
       {kStart - 2 * kSecond, kStart - 500 * kMs, kStart + kMs}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    QueueWriter writer;
    writer.PreTrigTime(test.pre_trigger_s);
    writer.Start(test.start_ns);
    for (const uint64_t time : test.times_ns) {
      writer.Queue(time);
    }
    EXPECT_EQ(writer.Trim(), test.kept_ns);
  }
}

TEST(MdfWriterTest, PreTriggerSamplesAreStampedRelativeToTheStart) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  writer.PreTrigTime(1.0);
  EXPECT_EQ(writer.PreTrigTime(), 1.0);
  Measurement measurement(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  measurement.Save(writer, 1, kStart - 3 * kSecond);
  measurement.Save(writer, 2, kStart - 2 * kSecond);
  measurement.Save(writer, 3, kStart - 500 * kMs);
  writer.StartMeasurement(kStart);
  EXPECT_EQ(writer.StartTime(), kStart);
  measurement.Save(writer, 4, kStart + 250 * kMs);
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  EXPECT_EQ(read.Header().StartTime(), kStart);
  const auto& group = read.data_groups.at(0).groups.at(0);
  // The oldest sample lies before the window; the one just before it stays.
  ASSERT_EQ(group.samples.size(), 3U);
  const double times[] = {-2.0, -0.5, 0.25};
  for (size_t k = 0; k < 3; ++k) {
    EXPECT_DOUBLE_EQ(group.Value(k, "Time").number, times[k]);
    EXPECT_EQ(group.Value(k, "Value").number, static_cast<double>(k + 2));
  }
}

TEST(MdfWriterTest, StopTimeEndsTheWrittenSamplesAndFinaliseIsQuick) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  Measurement measurement(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  for (uint32_t k = 1; k <= 5; ++k) {
    measurement.Save(writer, k, kStart + k * 100 * kMs);
  }
  writer.StopMeasurement(kStart + 250 * kMs);
  EXPECT_EQ(writer.State(), WriteState::StopMeas);
  // The worker is stopped at once, not after its 10-second wait.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(writer.FinalizeMeasurement());
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_EQ(writer.State(), WriteState::Finalize);
  // Each of the two last passes drops the first sample beyond the stop time;
  // the rest stays queued.
  EXPECT_EQ(writer.NofQueuedSamples(), 1U);

  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& group = read.data_groups.at(0).groups.at(0);
  EXPECT_EQ(group.nof_samples, 2U);
  ASSERT_EQ(group.samples.size(), 2U);
  EXPECT_EQ(group.Value(1, "Value").number, 2.0);
}

// More samples than the queue holds: the worker writes while the caller goes on, and the caller
// waits for room rather than the queue taking the measurement. However late the worker runs,
// the queue never holds much more than its eight megabytes.
TEST(MdfWriterTest, AnUncompressedQueueIsWrittenWhileItFills) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  IChannelGroup* group = writer.CreateDataGroup()->CreateChannelGroup("Bulk");
  constexpr uint32_t kRecordSize = 10000;
  IChannel* raw = AddChannel(*group, "Raw", ChannelDataType::ByteArray, 8 * kRecordSize);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  constexpr uint32_t kSamples = 1200;  // 12 MB of records
  // Samples gathered on the caller's side before they join the queue (64 KiB of them).
  constexpr size_t kStaged = ((size_t{64} << 10) + kRecordSize - 1) / kRecordSize;
  // Just under eight megabytes, the gathered samples that reach it then, and those that join it
  // once more while the pass that makes room has begun and not yet taken the queue; and those
  // gathered since.
  constexpr size_t kMostQueued = (size_t{8} << 20) / kRecordSize + 3 * kStaged;
  std::vector<uint8_t> bytes(kRecordSize);
  size_t most_queued = 0;
  for (uint32_t k = 0; k < kSamples; ++k) {
    bytes[0] = static_cast<uint8_t>(k);
    raw->SetChannelValue(bytes);
    writer.SaveSample(*group, kStart + k * kMs);
    most_queued = std::max(most_queued, writer.NofQueuedSamples());
  }
  EXPECT_LE(most_queued, kMostQueued);
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());
  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& bulk = read.data_groups.at(0).groups.at(0);
  EXPECT_EQ(bulk.nof_samples, kSamples);
  ASSERT_EQ(bulk.samples.size(), kSamples);
  EXPECT_EQ(bulk.Value(kSamples - 1, "Raw").bytes.at(0), static_cast<uint8_t>(kSamples - 1));
}

/// A writer whose worker's queue can be looked at.
class QueueWatcher : public Mdf4Writer {
 public:
  size_t InQueue() const {
    std::lock_guard lock(locker_);
    return sample_queue_.Size();
  }
};

// A slow bus: samples of a few bytes reach the worker's queue once a second of sample time has
// gathered on the caller's side, so that the worker's regular passes write them.
TEST(MdfWriterTest, SlowSamplesReachTheQueueWithinASecondOfSampleTime) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  QueueWatcher writer;
  ASSERT_TRUE(writer.Init(buffer));
  Measurement measurement(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  measurement.Save(writer, 1, kStart);
  measurement.Save(writer, 2, kStart + 500 * kMs);
  EXPECT_EQ(writer.InQueue(), 0U);
  measurement.Save(writer, 3, kStart + 1000 * kMs);
  EXPECT_EQ(writer.InQueue(), 3U);
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());
  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  EXPECT_EQ(read.data_groups.at(0).groups.at(0).nof_samples, 3U);
}

// A bus with a frame a second, recorded for many hours: each sample reaches the queue on its
// own, and the memory the queue holds must not grow with the hours (a block of a quarter of a
// megabyte for every sample would take gigabytes here). However the worker runs, it stays below
// the queue's limit, beside the blocks kept for reuse on either side (32 each).
TEST(MdfWriterTest, ASlowBusKeepsTheQueuesMemoryBoundedOverHours) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  Measurement measurement(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  writer.StartMeasurement(kStart);
  constexpr uint32_t kSamples = 20000;  // five and a half hours
  uint64_t most = 0;
  for (uint32_t k = 0; k < kSamples; ++k) {
    measurement.Save(writer, k, kStart + k * kSecond);
    most = std::max(most, writer.QueueMemory());
  }
  constexpr uint64_t kSpares = 2 * 32 * (mdf::SampleQueue::kBlockSize + 64);
  EXPECT_LE(most, mdf::MdfWriter::kMaxQueueMemory + kSpares);
  writer.StopMeasurement(kNoStop);
  ASSERT_TRUE(writer.FinalizeMeasurement());
  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& group = read.data_groups.at(0).groups.at(0);
  EXPECT_EQ(group.nof_samples, kSamples);
  ASSERT_EQ(group.samples.size(), kSamples);
  EXPECT_EQ(group.Value(kSamples - 1, "Value").number, kSamples - 1.0);
}

TEST(MdfWriterTest, FailedWriteSticksAndKeepsOnlyWholeRecords) {
  std::vector<std::string> errors;
  mdf::MdfLogStream::SetLogFunction1(
      [&errors](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
        if (severity >= mdf::MdfLogSeverity::Error) {
          errors.push_back(text);
        }
      });
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  Measurement measurement(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  // Room for three records of 12 bytes and part of a fourth.
  buffer->MaxSize(buffer->Bytes().size() + 3 * 12 + 5);
  writer.StartMeasurement(kStart);
  for (uint32_t k = 0; k < 10; ++k) {
    measurement.Save(writer, k, kStart + k * kMs);
  }
  writer.StopMeasurement(kNoStop);
  EXPECT_FALSE(writer.FinalizeMeasurement());
  EXPECT_TRUE(writer.IsSaveFailed());
  EXPECT_EQ(writer.NofQueuedSamples(), 0U);
  mdf::MdfLogStream::SetLogFunction1({});
  EXPECT_FALSE(errors.empty());

  // The file claims what is on disk, and reads back.
  const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
  const auto& group = read.data_groups.at(0).groups.at(0);
  EXPECT_EQ(group.nof_samples, 3U);
  ASSERT_EQ(group.samples.size(), 3U);
  EXPECT_EQ(group.Value(2, "Value").number, 2.0);
  const auto blocks = test_support::WalkBlocks(buffer->Bytes(), false);
  for (const auto& [position, id] : blocks) {
    if (id == "##DT") {
      EXPECT_EQ(test_support::GetLe(buffer->Bytes(), position + 8, 8), 24U + 3 * 12);
    }
  }

  // A new measurement starts without the old failure.
  buffer->MaxSize(std::numeric_limits<size_t>::max());
  Measurement next(writer);
  ASSERT_TRUE(writer.InitMeasurement());
  EXPECT_FALSE(writer.IsSaveFailed());
  writer.StartMeasurement(kStart);
  next.Save(writer, 7, kStart);
  writer.StopMeasurement(kNoStop);
  EXPECT_TRUE(writer.FinalizeMeasurement());
}

std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) /
          ("mdfwriter_" + std::to_string(getpid()) + "_" + name))
      .string();
}

/// A group of one u16 channel in a new data group.
IChannelGroup& AddGroup(mdf::MdfWriter& writer, const std::string& name) {
  IChannelGroup& group = *writer.CreateDataGroup()->CreateChannelGroup(name);
  AddChannel(group, name + " value", ChannelDataType::UnsignedIntegerLe, 16);
  return group;
}

/// The records of every group of every data group as the reader delivers
/// them, beside the groups' own counts; empty when a data group does not read.
std::vector<std::pair<uint64_t, uint64_t>> RecordsAndCounts(const std::string& path) {
  mdf::MdfReader reader(path);
  std::vector<std::pair<uint64_t, uint64_t>> result;
  if (!reader.ReadEverythingButData()) {
    return {};
  }
  for (mdf::IDataGroup* data_group : reader.Header()->DataGroups()) {
    std::map<uint64_t, uint64_t> records;
    mdf::ISampleObserver observer(*data_group);
    std::set<uint64_t> ids;
    for (const IChannelGroup* group : data_group->ChannelGroups()) {
      ids.insert(group->RecordId());
    }
    observer.RecordIds(ids);
    observer.DoOnSample = [&records](uint64_t, uint64_t record_id, const std::vector<uint8_t>&) {
      ++records[record_id];
      return true;
    };
    if (!reader.ReadData(*data_group)) {
      return {};
    }
    for (const IChannelGroup* group : data_group->ChannelGroups()) {
      result.emplace_back(records[group->RecordId()], group->NofSamples());
    }
  }
  return result;
}

struct OutsideGroupCase {
  const char* name;
  mdf::MdfWriterType type;
  bool compression = false;
  /// Saved through SaveSample with a fill rather than from the group's record.
  bool fill = false;
};

TEST(MdfWriterTest, SamplesOfAGroupOutsideTheLastDataGroupFailTheMeasurement) {
  // Only the last data group takes records: a sample of an earlier group would
  // be written as the record of the last group with its record id.
  const std::vector<OutsideGroupCase> cases = {
      {"MDF 4", mdf::MdfWriterType::Mdf4},
      {"MDF 4 compressed", mdf::MdfWriterType::Mdf4, true},
      {"MDF 4, filled", mdf::MdfWriterType::Mdf4, false, true},
      {"MDF 3", mdf::MdfWriterType::Mdf3},
  };
  const std::string path = TempPath("outside.mf");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    test_support::MdfErrorLog log;
    {
      auto writer = mdf::MdfFactory::CreateMdfWriter(c.type);
      ASSERT_TRUE(writer->Init(path));
      writer->Compression(c.compression);
      IChannelGroup& old = AddGroup(*writer, "Old");
      IChannelGroup& current = AddGroup(*writer, "Current");
      ASSERT_TRUE(writer->InitMeasurement());
      writer->StartMeasurement(kStart);
      for (uint16_t k = 0; k < 5; ++k) {
        current.Channels().at(0)->SetChannelValue(k);
        writer->SaveSample(current, kStart + k * kMs);
        if (c.fill) {
          writer->SaveSample(old, kStart + k * kMs, [](uint8_t*) {});
        } else {
          writer->SaveSample(old, kStart + k * kMs);
        }
      }
      writer->StopMeasurement(kNoStop);
      EXPECT_FALSE(writer->FinalizeMeasurement());
    }
    const auto refusals = std::count_if(log.lines.begin(), log.lines.end(), [](const auto& line) {
      return line.find("is not in the last data group") != std::string::npos;
    });
    EXPECT_EQ(refusals, 1);
    EXPECT_TRUE(log.Mentions("channel group" +
                             std::string(c.type == mdf::MdfWriterType::Mdf3 ? "" : " 'Old'") +
                             " with record id"))
        << (log.lines.empty() ? "" : log.lines.front());
    // The file reads, and each group counts the records it has.
    const std::vector<std::pair<uint64_t, uint64_t>> groups = RecordsAndCounts(path);
    ASSERT_EQ(groups.size(), 2U);
    EXPECT_EQ(groups[0], std::make_pair(uint64_t{0}, uint64_t{0}));
    EXPECT_EQ(groups[1], std::make_pair(uint64_t{5}, uint64_t{5}));
  }
  std::filesystem::remove(path);
}

struct UnopenedCase {
  const char* name;
  /// Makes what stands in the way; the file's path.
  std::string (*make)(const std::string& base);
  const char* reason;
};

TEST(MdfWriterTest, AFileThatCannotBeOpenedFailsAtOnceWithTheSystemsReason) {
  // The reason is the system's, not a lock another writer holds.
  const std::vector<UnopenedCase> cases = {
      {"a missing folder", [](const std::string& base) { return base + "/none/file.mf4"; },
       "No such file or directory"},
      {"a path under a file",
       [](const std::string& base) {
         std::ofstream(base + "/plain") << "x";
         return base + "/plain/file.mf4";
       },
       "Not a directory"},
      {"a folder in place of the file", [](const std::string& base) { return base + "/folder"; },
       "Is a directory"},
  };
  const std::string base = TempPath("unopened");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base);
    const std::string path = c.make(base);
    test_support::MdfErrorLog log;
    Mdf4Writer writer;
    ASSERT_TRUE(writer.Init(path));
    // Made after Init, which would read what stands there.
    std::filesystem::create_directories(base + "/folder");
    Measurement measurement(writer);
    EXPECT_FALSE(writer.InitMeasurement());
    EXPECT_TRUE(log.Mentions(std::string("Error: ") + c.reason + ", File: " + path))
        << (log.lines.empty() ? "" : log.lines.front());
    EXPECT_FALSE(log.Mentions("lock timeout"));
  }
  std::filesystem::remove_all(base);
}

// A measurement whose thread that writes the samples cannot start fails at its start, told as
// the thread's failure with the thread library's words and error number; the next measurement,
// with threads to be had, starts afresh.
TEST(MdfWriterTest, AWorkerThatCannotStartFailsTheMeasurementAsTheThreads) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Mdf4Writer writer;
  ASSERT_TRUE(writer.Init(buffer));
  Measurement first(writer);
  {
    const test_support::NoThreadStarts no_threads;
    ASSERT_TRUE(no_threads.Active());
    test_support::MdfErrorLog log;
    EXPECT_FALSE(writer.InitMeasurement());
    EXPECT_TRUE(writer.IsWorkerStartFailed());
    EXPECT_EQ(writer.SaveFailureError(), EAGAIN);
    EXPECT_EQ(writer.SaveFailure().rfind("Failed to start the thread that writes the samples", 0),
              0U)
        << writer.SaveFailure();
    EXPECT_TRUE(log.Mentions("Failed to start the thread that writes the samples"));
  }
  Measurement second(writer);
  EXPECT_TRUE(writer.InitMeasurement());
  EXPECT_FALSE(writer.IsWorkerStartFailed());
  EXPECT_EQ(writer.SaveFailureError(), 0);
  writer.StartMeasurement(kStart);
  second.Save(writer, 7, kStart + kMs);
  writer.StopMeasurement(kNoStop);
  EXPECT_TRUE(writer.FinalizeMeasurement());
  EXPECT_FALSE(writer.IsSaveFailed());
}

TEST(MdfWriterTest, InitWithAnExistingFileAppendsAMeasurement) {
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("mdfwriter_" + std::to_string(getpid()) + "_append.mf4"))
                               .string();
  std::filesystem::remove(path);
  {
    Mdf4Writer writer;
    ASSERT_TRUE(writer.Init(path));
    EXPECT_EQ(writer.State(), WriteState::Create);
    EXPECT_EQ(writer.ShortName(), "mdfwriter_" + std::to_string(getpid()) + "_append");
    Measurement first(writer);
    ASSERT_TRUE(writer.InitMeasurement());
    writer.StartMeasurement(kStart);
    for (uint32_t k = 0; k < 3; ++k) {
      first.Save(writer, 10 + k, kStart + k * kMs);
    }
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());
    EXPECT_FALSE(writer.IsOpen());
  }
  {
    Mdf4Writer writer;
    ASSERT_TRUE(writer.Init(path));
    EXPECT_EQ(writer.State(), WriteState::Finalize);
    ASSERT_EQ(writer.Header()->DataGroups().size(), 1U);
    Measurement second(writer);
    ASSERT_TRUE(writer.InitMeasurement());
    writer.StartMeasurement(kStart + kSecond);
    second.Save(writer, 20, kStart + kSecond);
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());
  }
  const test_support::ReadFile read = test_support::ReadBack(path);
  EXPECT_EQ(read.Header().StartTime(), kStart);
  ASSERT_EQ(read.data_groups.size(), 2U);
  const auto& first = read.data_groups[0].groups.at(0);
  ASSERT_EQ(first.samples.size(), 3U);
  EXPECT_EQ(first.Value(2, "Value").number, 12.0);
  const auto& second = read.data_groups[1].groups.at(0);
  ASSERT_EQ(second.samples.size(), 1U);
  EXPECT_EQ(second.Value(0, "Value").number, 20.0);

  // A file that is not an MDF file is refused.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not an MDF file";
  Mdf4Writer refused;
  EXPECT_FALSE(refused.Init(path));
  EXPECT_EQ(refused.State(), WriteState::Finalize);
  std::filesystem::remove(path);
}

TEST(MdfWriterTest, CallersBufferCountsAsOpenAndIsOnlySynchronised) {
  Mdf4Writer writer;
  EXPECT_FALSE(writer.IsOpen());
  EXPECT_EQ(writer.File(), nullptr);
  EXPECT_EQ(writer.Header(), nullptr);
  EXPECT_EQ(writer.CreateDataGroup(), nullptr);
  EXPECT_FALSE(writer.InitMeasurement());
  writer.Open(Mdf4Writer::kUpdateMode);  // logged, nothing else

  auto buffer = std::make_shared<MemoryStreamBuf>();
  ASSERT_TRUE(writer.Init(buffer));
  EXPECT_TRUE(writer.IsOpen());
  writer.Close();
  EXPECT_TRUE(writer.IsOpen());
  EXPECT_TRUE(writer.FileName().empty());
  EXPECT_TRUE(writer.ShortName().empty());
  ASSERT_NE(writer.File(), nullptr);
  EXPECT_TRUE(writer.File()->IsMdf4());
  EXPECT_EQ(writer.State(), WriteState::Create);
  // Finalising without a measurement writes the configuration all the same.
  EXPECT_TRUE(writer.FinalizeMeasurement());
  EXPECT_EQ(std::string(buffer->Bytes().begin(), buffer->Bytes().begin() + 3), "MDF");
}

}  // namespace
