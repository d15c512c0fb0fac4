// Memory that runs out, wherever a writer or a reader asks for it: allocations are failed one at
// a time, or from one on, counted on the thread that makes them (the writer's worker, or the
// caller's), in the worker's save passes and their failure path, the caller's samples and
// finalising, the writer's destructor and a read. Every failure fails the call or the
// measurement with its reason, logged and kept; none ends the program, and the file left behind
// reads back with the records its counts say.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "allocfaults.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4writer.h"
#include "memorystreambuf.h"

namespace {

using mdf::ChannelDataType;
using mdf::IChannel;
using mdf::IChannelGroup;
using mdf::detail::Mdf4Writer;
using test_support::AllocFailure;
using test_support::AllocFaults;
using test_support::AllocThreads;
using test_support::MemoryStreamBuf;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
// Records of 12 bytes: enough for the worker to write in several passes, flushing the file
// every 256 KiB on the way.
constexpr uint32_t kSamples = 24000;

// The library's error lines, gathered without allocating: a collector that asked for memory
// would count among the allocations under test, and fail with them.
class QuietErrorLog {
 public:
  QuietErrorLog() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation&, mdf::MdfLogSeverity severity, const std::string& text) {
          if (severity >= mdf::MdfLogSeverity::Error) {
            Add(text);
          }
        });
  }
  ~QuietErrorLog() { mdf::MdfLogStream::SetLogFunction1(nullptr); }
  QuietErrorLog(const QuietErrorLog&) = delete;
  QuietErrorLog& operator=(const QuietErrorLog&) = delete;

  [[nodiscard]] bool Mentions(std::string_view text) const {
    std::lock_guard lock(mutex_);
    return !text.empty() && std::string_view(text_, size_).find(text) != std::string_view::npos;
  }
  [[nodiscard]] bool Empty() const {
    std::lock_guard lock(mutex_);
    return size_ == 0;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    size_ = 0;
  }

 private:
  void Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    const size_t room = sizeof text_ - size_;
    const size_t taken = line.size() + 1 < room ? line.size() + 1 : room;
    std::memcpy(text_ + size_, line.data(), taken > 0 ? taken - 1 : 0);
    if (taken > 0) {
      text_[size_ + taken - 1] = '\n';
    }
    size_ += taken;
  }

  mutable std::mutex mutex_;
  char text_[32768] = {};
  size_t size_ = 0;
};

/// A data group with one channel group: master "Time" and u32 "Value".
struct Measurement {
  IChannelGroup* group = nullptr;
  IChannel* value = nullptr;

  explicit Measurement(mdf::MdfWriter& writer) {
    group = writer.CreateDataGroup()->CreateChannelGroup("G");
    IChannel* time = group->CreateChannel("Time");
    time->DataType(static_cast<uint8_t>(ChannelDataType::FloatLe));
    time->BitCount(64);
    time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
    time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
    value = group->CreateChannel("Value");
    value->DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
    value->BitCount(32);
  }
};

/// What a measurement under faults ended with.
struct Outcome {
  bool failed_allocation = false;  ///< one was failed
  bool initialized = false;        ///< InitMeasurement returned true
  bool threw = false;              ///< a call threw std::bad_alloc (SaveSample may)
  bool finalized = false;          ///< FinalizeMeasurement returned true
  bool silent = true;              ///< no error was logged
  std::string failure;             ///< SaveFailure() after it
  int error = 0;                   ///< SaveFailureError() after it
  bool logged = false;             ///< the reason is in the log
  uint64_t calls = 0;              ///< allocations counted
  std::vector<uint8_t> bytes;      ///< the file
};

/// A measurement of kSamples samples 1 ms apart into memory, the faults armed from
/// InitMeasurement to the end of FinalizeMeasurement.
Outcome Measure(uint64_t nth, AllocThreads threads, AllocFailure failure) {
  QuietErrorLog log;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  Outcome outcome;
  Mdf4Writer writer;
  EXPECT_TRUE(writer.Init(buffer));
  const Measurement measurement(writer);
  {
    AllocFaults faults(nth, threads, failure);
    try {
      outcome.initialized = writer.InitMeasurement();
      writer.StartMeasurement(kStart);
      for (uint32_t k = 0; k < kSamples; ++k) {
        measurement.value->SetChannelValue(k);
        writer.SaveSample(*measurement.group, kStart + k * kMs);
      }
      writer.StopMeasurement(UINT64_MAX);
    } catch (const std::bad_alloc&) {
      outcome.threw = true;
    }
    outcome.finalized = writer.FinalizeMeasurement();
    outcome.failed_allocation = faults.Failed();
    outcome.calls = faults.Calls();
  }
  outcome.failure = std::string(writer.SaveFailure());
  outcome.error = writer.SaveFailureError();
  outcome.logged = log.Mentions(outcome.failure);
  outcome.silent = log.Empty();
  outcome.bytes = buffer->Bytes();
  return outcome;
}

/// The values of "Value" in a file as the library reads them, through the calls a reader makes.
struct ReadValues {
  bool ok = false;     ///< every call went through
  bool silent = true;  ///< no error was logged, nor std::bad_alloc thrown
  std::vector<double> values;
};

ReadValues Read(const std::vector<uint8_t>& file) {
  QuietErrorLog log;
  ReadValues read;
  std::shared_ptr<MemoryStreamBuf> buffer;
  {
    const AllocFaults::Paused paused;  // the test's own
    buffer = std::make_shared<MemoryStreamBuf>(file);
    read.values.reserve(kSamples);
  }
  try {
    mdf::MdfReader reader(buffer);
    if (!reader.ReadEverythingButData()) {
      read.silent = log.Empty();
      return read;
    }
    mdf::IDataGroup* data_group = reader.Header()->DataGroups().at(0);
    const IChannelGroup* group = data_group->ChannelGroups().at(0);
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForChannelGroup(*data_group, *group, observers);
    if (!reader.ReadData(*data_group)) {
      read.silent = log.Empty();
      return read;
    }
    const AllocFaults::Paused paused;
    for (const auto& observer : observers) {
      if (observer && observer->Name() == "Value") {
        for (uint64_t k = 0; k < observer->NofSamples(); ++k) {
          double value = -1;
          observer->GetEngValue(k, value);
          read.values.push_back(value);
        }
      }
    }
    read.ok = true;
  } catch (const std::bad_alloc&) {
    read.silent = false;  // the exception is its reason
  }
  return read;
}

/// The file holds a measurement whose counts are its records: value k in record k.
void ExpectCountsAreRecords(const std::vector<uint8_t>& bytes, const std::string& where) {
  const ReadValues read = Read(bytes);
  ASSERT_TRUE(read.ok) << where;
  for (uint64_t k = 0; k < read.values.size(); ++k) {
    ASSERT_EQ(read.values[k], static_cast<double>(k)) << where << ", record " << k;
  }
}

// A failed allocation of the worker's save passes, and of its failure path too (every one of its
// allocations from then on fails), fails the measurement with "Out of memory", logged and kept.
// One of the caller's fails the call that meets it: InitMeasurement or FinalizeMeasurement with
// its reason logged, or SaveSample, which throws std::bad_alloc once it has failed the
// measurement with "Out of memory".
TEST(AllocFailure, EveryFailedAllocationOfAMeasurementFailsItWithItsReason) {
  struct Case {
    const char* where;
    AllocThreads threads;
    AllocFailure failure;
  };
  const Case cases[] = {
      {"the worker's save passes", AllocThreads::Others, AllocFailure::Once},
      {"the worker's passes and their failure path", AllocThreads::Others,
       AllocFailure::FromThenOn},
      {"the caller's calls", AllocThreads::Mine, AllocFailure::Once},
  };
  for (const Case& c : cases) {
    const Outcome clean = Measure(0, c.threads, c.failure);
    ASSERT_TRUE(clean.finalized) << c.where;
    ASSERT_GT(clean.calls, 0U) << c.where;
    ExpectCountsAreRecords(clean.bytes, c.where);
    for (uint64_t nth = 1; nth <= clean.calls; ++nth) {
      const std::string where = std::string(c.where) + ", allocation " + std::to_string(nth);
      const Outcome run = Measure(nth, c.threads, c.failure);
      if (!run.failed_allocation) {
        // The worker made fewer passes this time (when it wakes is the scheduler's).
        EXPECT_TRUE(run.finalized) << where;
        continue;
      }
      EXPECT_FALSE(run.finalized) << where;
      EXPECT_FALSE(run.silent) << where;
      if (c.threads == AllocThreads::Others || run.threw) {
        EXPECT_EQ(run.failure, "Out of memory") << where;
        EXPECT_EQ(run.error, ENOMEM) << where;
        EXPECT_TRUE(run.logged) << where;
      }
      if (run.initialized) {
        ExpectCountsAreRecords(run.bytes, where);
      }
    }
  }
}

// The writer destroyed in the middle of a measurement, its last samples still gathered on the
// caller's side: the destructor hands them to the worker, which writes them. A failed
// allocation on the way, or every one from then on, loses what it must, and the file keeps
// what its counts say; nothing ends the program.
TEST(AllocFailure, TheDestructorsFlushEndsTheWriterWhateverFails) {
  const auto destroy = [](uint64_t nth, AllocFailure failure, uint64_t* calls) {
    auto buffer = std::make_shared<MemoryStreamBuf>();
    auto writer = std::make_unique<Mdf4Writer>();
    EXPECT_TRUE(writer->Init(buffer));
    const Measurement measurement(*writer);
    EXPECT_TRUE(writer->InitMeasurement());
    writer->StartMeasurement(kStart);
    for (uint32_t k = 0; k < kSamples; ++k) {
      measurement.value->SetChannelValue(k);
      writer->SaveSample(*measurement.group, kStart + k * kMs);
    }
    EXPECT_GT(writer->NofQueuedSamples(), 0U);
    {
      AllocFaults faults(nth, AllocThreads::All, failure);
      writer.reset();
      *calls = faults.Calls();
    }
    return buffer->Bytes();
  };
  uint64_t calls = 0;
  const std::vector<uint8_t> clean = destroy(0, AllocFailure::Once, &calls);
  ASSERT_GT(calls, 0U);
  ExpectCountsAreRecords(clean, "without a failure");
  for (const AllocFailure failure : {AllocFailure::Once, AllocFailure::FromThenOn}) {
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      uint64_t ignored = 0;
      const std::string where =
          std::string(failure == AllocFailure::Once ? "once" : "from then on") + ", allocation " +
          std::to_string(nth);
      ExpectCountsAreRecords(destroy(nth, failure, &ignored), where);
    }
  }
}

// A read whose allocation fails, or every one from then on: the call that meets it fails,
// returning false with the reason logged (or, where it has no result to give, throwing
// std::bad_alloc), and no other exception leaves it. Where a read goes through all the same,
// its values are right.
TEST(AllocFailure, AReadFailsTheCallThatMeetsTheFailedAllocation) {
  const std::vector<uint8_t> file = Measure(0, AllocThreads::All, AllocFailure::Once).bytes;
  uint64_t calls = 0;
  {
    const AllocFaults counting(0);
    const ReadValues clean = Read(file);
    ASSERT_TRUE(clean.ok);
    ASSERT_EQ(clean.values.size(), kSamples);
    calls = counting.Calls();
  }
  ASSERT_GT(calls, 0U);
  for (const AllocFailure failure : {AllocFailure::Once, AllocFailure::FromThenOn}) {
    for (uint64_t nth = 1; nth <= calls; ++nth) {
      const std::string where =
          std::string(failure == AllocFailure::Once ? "once" : "from then on") + ", allocation " +
          std::to_string(nth);
      const AllocFaults faults(nth, AllocThreads::All, failure);
      const ReadValues read = Read(file);
      ASSERT_TRUE(faults.Failed()) << where;
      if (!read.ok) {
        EXPECT_FALSE(read.silent) << where;
        continue;
      }
      ASSERT_EQ(read.values.size(), kSamples) << where;
      for (uint32_t k = 0; k < kSamples; ++k) {
        ASSERT_EQ(read.values[k], k) << where;
      }
    }
  }
}

}  // namespace
