// Converter writer: the file stays open through a measurement, every queued
// sample is written whatever its time, the worker wakes early past the
// queued-bytes threshold, failures stick, and the writer closes its file when
// destroyed.

#include "mdfconverter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdfreadback.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::ChannelType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::MdfWriter;
using mdf::detail::MdfConverter;
using test_support::MemoryStreamBuf;

// Times are in nanoseconds: kMs and kSecond scale offsets from kStart, and kNoStop, the largest
// uint64_t, is a stop time that no sample time exceeds.
constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint64_t kSecond = 1'000'000'000;
constexpr uint64_t kNoStop = std::numeric_limits<uint64_t>::max();

// The process id in the name keeps test processes that run in parallel from sharing one file.
std::string TempPath(const std::string& name) {
  return (std::filesystem::path(testing::TempDir()) /
          ("mdfconverter_" + std::to_string(getpid()) + "_" + name))
      .string();
}

/// A channel group "G" in a new data group: master "Time", u32 "Value" and,
/// when blob_bytes is not 0, a fixed byte array "Blob" of that size.
struct Measurement {
  // blob stays null unless a byte-array size is given, so only tests that pass one may touch it.
  IChannelGroup* group = nullptr;
  IChannel* value = nullptr;
  IChannel* blob = nullptr;

  // Must run before InitMeasurement, since every test builds its channels first and then starts
  // the measurement.
  explicit Measurement(MdfWriter& writer, uint32_t blob_bytes = 0) {
    group = writer.CreateDataGroup()->CreateChannelGroup("G");
    IChannel* time = group->CreateChannel("Time");
    time->Type(static_cast<uint8_t>(ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    time->DataType(static_cast<uint8_t>(ChannelDataType::FloatLe));
    time->BitCount(64);
    value = group->CreateChannel("Value");
    value->DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
    value->BitCount(32);
    if (blob_bytes > 0) {
      blob = group->CreateChannel("Blob");
      blob->DataType(static_cast<uint8_t>(ChannelDataType::ByteArray));
      // BitCount takes bits, so 4000 bytes become 32000.
      blob->BitCount(8 * blob_bytes);
    }
  }
  // Only Value is set here: Time comes from the time passed to SaveSample, and Blob keeps whatever
  // value it was last given.
  void Save(MdfWriter& writer, uint32_t number, uint64_t time) const {
    value->SetChannelValue(number);
    writer.SaveSample(*group, time);
  }
};

// Reads "Value" of each sample in file order, so the result can be compared with the numbers
// passed to Save.
std::vector<double> Values(const test_support::ReadChannelGroup& group) {
  std::vector<double> values;
  for (size_t sample = 0; sample < group.samples.size(); ++sample) {
    values.push_back(group.Value(sample, "Value").number);
  }
  return values;
}

TEST(MdfConverterTest, KeepsTheFileOpenAndWritesEverySample) {
  const std::string path = TempPath("every.mf4");
  std::filesystem::remove(path);
  // Each pass writes to the same path and removes the file at the end, so the second pass starts
  // with no file.
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "uncompressed");
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::MdfConverter);
    ASSERT_NE(dynamic_cast<MdfConverter*>(writer.get()), nullptr);
    ASSERT_TRUE(writer->Init(path));
    writer->Compression(compression);
    writer->PreTrigTime(0.0);  // no effect: nothing is trimmed

    // Two measurements: the second closes the file and opens it again.
    for (uint32_t round = 0; round < 2; ++round) {
      const Measurement measurement(*writer);
      // The second round starts 10 s after the first, so each measurement becomes its own data
      // group with its own start.
      const uint64_t start = kStart + round * 10 * kSecond;
      ASSERT_TRUE(writer->InitMeasurement());
      EXPECT_TRUE(writer->IsOpen());
      // Samples 1 and 2 lie 3 s and 2 s before the start and must still appear in the file.
      measurement.Save(*writer, 1, start - 3 * kSecond);
      measurement.Save(*writer, 2, start - 2 * kSecond);
      writer->StartMeasurement(start);
      measurement.Save(*writer, 3, start + 100 * kMs);
      measurement.Save(*writer, 4, start + 300 * kMs);
      // Samples 4 and 5 lie past this stop time, yet both are expected in the read-back, so
      // nothing is dropped after the stop.
      writer->StopMeasurement(start + 200 * kMs);  // earlier than sample 4
      measurement.Save(*writer, 5, start + 400 * kMs);
      EXPECT_TRUE(writer->IsOpen());
      ASSERT_TRUE(writer->FinalizeMeasurement());
      // Finalizing closes the file; the next round's InitMeasurement opens it again and adds a
      // second data group.
      EXPECT_FALSE(writer->IsOpen());
      EXPECT_EQ(writer->State(), mdf::WriteState::Finalize);
    }

    const test_support::ReadFile read = test_support::ReadBack(path);
    ASSERT_EQ(read.data_groups.size(), 2U);
    for (const auto& data_group : read.data_groups) {
      const auto& group = data_group.groups.at(0);
      EXPECT_EQ(Values(group), (std::vector<double>{1, 2, 3, 4, 5}));
      // Times are read back relative to the start: sample 1 at start minus 3 s gives -3.0 and
      // sample 5 at start plus 400 ms gives 0.4.
      EXPECT_DOUBLE_EQ(group.Value(0, "Time").number, -3.0);
      EXPECT_DOUBLE_EQ(group.Value(4, "Time").number, 0.4);
    }
    std::filesystem::remove(path);
  }
}

// Only lines of Error severity or above are kept, so just the two failures below are compared.
TEST(MdfConverterTest, FinaliseWithoutAnOpenFileFails) {
  std::vector<std::string> errors;
  mdf::MdfLogStream::SetLogFunction1(
      [&errors](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
        if (severity >= mdf::MdfLogSeverity::Error) {
          errors.push_back(text);
        }
      });
  const std::string path = TempPath("never.mf4");
  std::filesystem::remove(path);
  MdfConverter writer;
  // Before Init the writer has no file object at all, which gives the first error.
  EXPECT_FALSE(writer.FinalizeMeasurement());
  ASSERT_TRUE(writer.Init(path));
  // After Init but with no InitMeasurement, finalizing gives the second error and leaves no file
  // at the path.
  EXPECT_FALSE(writer.FinalizeMeasurement());
  // Cleared before errors is compared and goes out of scope, because the lambda captures it by
  // reference.
  mdf::MdfLogStream::SetLogFunction1({});
  EXPECT_EQ(errors,
            (std::vector<std::string>{"The MDF file is not created. Invalid use of the function.",
                                      "Failed to open the file for writing. File: " + path}));
  EXPECT_FALSE(std::filesystem::exists(path));
}

/// A converter writer whose save passes the test can count.
class CountingConverter : public MdfConverter {
 public:
  // Atomic because the test thread polls both while the writer's worker thread updates them.
  std::atomic<int> passes = 0;
  std::atomic<bool> in_pass = false;

 protected:
  // passes counts every save pass and in_pass is true while one runs, so a test can wait for a
  // pass that has finished and not just begun.
  void SaveQueue(std::unique_lock<std::mutex>& lock) override {
    in_pass = true;
    ++passes;
    MdfConverter::SaveQueue(lock);
    in_pass = false;
  }
};

// Polls every 2 ms; returns false once the deadline has passed with the condition still false, and
// true as soon as it holds.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::steady_clock::time_point deadline) {
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

TEST(MdfConverterTest, WorkerWakesPastTheQueuedBytesThreshold) {
  constexpr uint32_t kBlobBytes = 4000;
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "uncompressed");
    auto buffer = std::make_shared<MemoryStreamBuf>();
    CountingConverter writer;
    ASSERT_TRUE(writer.Init(buffer));
    writer.Compression(compression);
    const Measurement measurement(writer, kBlobBytes);
    ASSERT_TRUE(writer.InitMeasurement());
    // Queued size of one sample as the test reckons it: 8 bytes of float time, 4 of u32 value and
    // 4000 of blob, 4012 in all.
    const uint64_t record_bytes = 8 + 4 + kBlobBytes;

    // Below the threshold before the start; the start's wake-up writes them.
    uint32_t saved = 0;
    // Stops once one more sample would push the queue past kWakeBytes, so no sample before the
    // start wakes the worker early.
    while (writer.QueuedBytes() + record_bytes <= MdfConverter::kWakeBytes) {
      measurement.blob->SetChannelValue(
          std::vector<uint8_t>(kBlobBytes, static_cast<uint8_t>(saved)));
      measurement.Save(writer, saved, kStart + saved * kMs);
      ++saved;
    }
    writer.StartMeasurement(kStart);
    // Waits for a pass that has finished, so the queue it wrote is empty before the timed part
    // begins.
    ASSERT_TRUE(WaitUntil([&writer] { return writer.passes > 0 && !writer.in_pass; },
                          std::chrono::steady_clock::now() + std::chrono::seconds(60)));
    // The worker now waits 10 s unless woken: samples past the threshold
    // must wake it well before.
    const auto waiting_since = std::chrono::steady_clock::now();
    // Fills until the queue is more than four samples past the threshold, leaving a clear margin
    // for the wake-up condition.
    while (writer.QueuedBytes() <= MdfConverter::kWakeBytes + 4 * record_bytes) {
      measurement.Save(writer, saved, kStart + saved * kMs);
      ++saved;
    }
    // The 8 s deadline is under the worker's 10 s wait, so a second pass in time shows the
    // threshold woke it.
    EXPECT_TRUE(WaitUntil([&writer] { return writer.passes > 1; },
                          waiting_since + std::chrono::seconds(8)));

    // The stop is kNoStop, so finalizing must write every saved sample, those from before the
    // start included.
    writer.StopMeasurement(kNoStop);
    ASSERT_TRUE(writer.FinalizeMeasurement());
    const test_support::ReadFile read = test_support::ReadBack(buffer->Bytes());
    const auto& group = read.data_groups.at(0).groups.at(0);
    ASSERT_EQ(group.samples.size(), saved);
    EXPECT_EQ(group.Value(saved - 1, "Value").number, static_cast<double>(saved - 1));
    EXPECT_EQ(group.Value(7, "Blob").bytes, std::vector<uint8_t>(kBlobBytes, 7));
  }
}

TEST(MdfConverterTest, FailedWriteSticks) {
  for (const bool compression : {false, true}) {
    SCOPED_TRACE(compression ? "compressed" : "uncompressed");
    auto buffer = std::make_shared<MemoryStreamBuf>();
    MdfConverter writer;
    ASSERT_TRUE(writer.Init(buffer));
    writer.Compression(compression);
    const Measurement measurement(writer, 200);
    ASSERT_TRUE(writer.InitMeasurement());
    // Caps the buffer at 1000 bytes past the headers written so far; the 100 samples that follow,
    // each with a 200-byte blob, overflow it.
    buffer->MaxSize(buffer->Bytes().size() + 1000);
    writer.StartMeasurement(kStart);
    for (uint32_t k = 0; k < 100; ++k) {
      // k * 31 wraps in uint8_t, which only varies the blob contents between samples.
      measurement.blob->SetChannelValue(std::vector<uint8_t>(200, static_cast<uint8_t>(k * 31)));
      measurement.Save(writer, k, kStart + k * kMs);
    }
    writer.StopMeasurement(kNoStop);
    // The failed write makes finalizing fail, leaves the failure flag set, and still empties the
    // queue.
    EXPECT_FALSE(writer.FinalizeMeasurement());
    EXPECT_TRUE(writer.IsSaveFailed());
    EXPECT_EQ(writer.NofQueuedSamples(), 0U);
  }
}

/// A caller's buffer that counts the flushes asked of it.
class SyncCountingBuf : public MemoryStreamBuf {
 public:
  // Counts calls to sync and returns 0, which streambuf treats as success.
  int syncs = 0;

 protected:
  int sync() override {
    ++syncs;
    return 0;
  }
};

// The writer goes out of scope with no stop or finalize, so only its destructor can write the 10
// samples and close the file.
TEST(MdfConverterTest, DestructorClosesTheOpenFile) {
  const std::string path = TempPath("open.mf4");
  std::filesystem::remove(path);
  {
    MdfConverter writer;
    ASSERT_TRUE(writer.Init(path));
    const Measurement measurement(writer);
    ASSERT_TRUE(writer.InitMeasurement());
    writer.StartMeasurement(kStart);
    for (uint32_t k = 0; k < 10; ++k) {
      measurement.Save(writer, k, kStart + k * kMs);
    }
  }
  // The worker's last pass wrote the records and their counters, and the
  // file was closed with them.
  const test_support::ReadFile read = test_support::ReadBack(path);
  EXPECT_EQ(Values(read.data_groups.at(0).groups.at(0)).size(), 10U);
  std::filesystem::remove(path);

  auto buffer = std::make_shared<SyncCountingBuf>();
  {
    MdfConverter writer;
    ASSERT_TRUE(writer.Init(buffer));
    const Measurement measurement(writer);
    ASSERT_TRUE(writer.InitMeasurement());
    // Reset after InitMeasurement so only flushes made by the destructor are counted; exactly one
    // is expected.
    buffer->syncs = 0;
  }
  EXPECT_EQ(buffer->syncs, 1);
}

}  // namespace
