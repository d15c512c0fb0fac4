// The MDF library's MDF 4 writer over a standing file of fuzzed bytes: Init reads it, a new data
// group of one channel group is configured, and InitMeasurement starts a measurement into it.
// A start that is refused, or that fails, leaves the file's bytes as they were: any change
// aborts the run. A start that is taken saves a few samples and finalises the file; a file the
// writer finished (FinalizeMeasurement succeeded) is one the library's reader reads as well as
// it read the file before: every block, the records of every data group it read then, and
// those of the new one. A refusal aborts the run, with the reader's reason. Data the reader
// refused before the writer took the file are the file's own damage: the writer's start does
// not walk every record to find it, and leaves those data as they were.
//
// The bytes go into a file of their own for every run (in TMPDIR), as the writer locks and
// cuts the file it writes through its name.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "fuzzsupport.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf/mdfwriter.h"

namespace {

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;
constexpr uint32_t kSamples = 5;

const std::string& FilePath() {
  static const std::string path = (std::filesystem::temp_directory_path() /
                                   ("fuzz_mdf_writer_" + std::to_string(::getpid()) + ".mf4"))
                                      .string();
  return path;
}

bool WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(file);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A refused or failed start changed the standing file: a finding.
void CheckUnchanged(const std::string& path, const uint8_t* data, size_t size, const char* what) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  if (bytes.size() == size && std::equal(bytes.begin(), bytes.end(), data)) {
    return;
  }
  std::fprintf(stderr, "%s changed the standing file: %zu bytes before, %zu after\n", what, size,
               bytes.size());
  std::abort();
}

// Time master and a 16-bit counter in a channel group of a new data group.
mdf::IChannel* ConfigureGroup(mdf::MdfWriter& writer, mdf::IChannelGroup*& group) {
  mdf::IDataGroup* data_group = writer.CreateDataGroup();
  group = data_group != nullptr ? data_group->CreateChannelGroup("Fuzzed") : nullptr;
  if (group == nullptr) {
    return nullptr;
  }
  mdf::IChannel* time = group->CreateChannel("Time");
  time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  time->DataType(static_cast<uint8_t>(mdf::ChannelDataType::FloatLe));
  time->DataBytes(8);
  mdf::IChannel* counter = group->CreateChannel("Counter");
  counter->DataType(static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe));
  counter->BitCount(16);
  return counter;
}

// Whether the measurement finished the file.
bool Measure(mdf::MdfWriter& writer, mdf::IChannelGroup& group, mdf::IChannel& counter) {
  writer.StartMeasurement(kStart);
  for (uint32_t sample = 0; sample < kSamples; ++sample) {
    counter.SetChannelValue(sample);
    writer.SaveSample(group, kStart + sample * kMs);
  }
  writer.StopMeasurement(kStart + kSamples * kMs);
  return writer.FinalizeMeasurement();
}

// The last error the library logged, for the reason of a refusal; the writer's worker logs too.
struct LibraryError {
  std::mutex lock;
  std::string text;
};

LibraryError& LastLibraryError() {
  static LibraryError error;
  return error;
}

std::string TakeLastLibraryError() {
  LibraryError& error = LastLibraryError();
  const std::lock_guard guard(error.lock);
  return std::exchange(error.text, {});
}

// A file the writer finished that the reader refuses: a finding.
[[noreturn]] void Refused(const char* what, const std::string& reason) {
  std::fprintf(stderr, "The reader refuses a file the writer finished: %s. %s\n", what,
               reason.c_str());
  std::abort();
}

// Every data group's records into observers, the first values of each as text; which data
// groups were read whole, in order. None when the blocks are not read. Once the writer finished
// the file (before: what the reader made of it before the writer took it), each data group read
// before, and the new last one, must be read again: a refusal is a finding.
std::vector<bool> ReadBack(const std::string& path, const std::vector<bool>* before = nullptr) {
  (void)TakeLastLibraryError();
  mdf::MdfReader reader(path);
  std::vector<bool> read;
  if (reader.File() == nullptr || !reader.ReadEverythingButData() || reader.Header() == nullptr) {
    if (before != nullptr) {
      Refused("its blocks are not read", TakeLastLibraryError());
    }
    return read;
  }
  const std::vector<mdf::IDataGroup*> data_groups = reader.Header()->DataGroups();
  for (size_t index = 0; index < data_groups.size(); ++index) {
    const bool must = before != nullptr && (index + 1 == data_groups.size() ||
                                            (index < before->size() && (*before)[index]));
    mdf::IDataGroup* data_group = data_groups[index];
    read.push_back(false);
    if (data_group == nullptr) {
      continue;
    }
    mdf::ChannelObserverList observers;
    try {
      mdf::CreateChannelObserversForDataGroup(*data_group, observers);
    } catch (const std::runtime_error& error) {
      if (must) {
        Refused("a data group's observers are not made", error.what());
      }
      continue;  // a count the file cannot hold
    }
    if (!reader.ReadData(*data_group)) {
      if (must) {
        Refused("a data group's records are not read", TakeLastLibraryError());
      }
      continue;
    }
    read.back() = true;
    for (const auto& observer : observers) {
      const uint64_t samples =
          observer != nullptr ? std::min<uint64_t>(observer->NofSamples(), 8) : 0;
      for (uint64_t sample = 0; sample < samples; ++sample) {
        (void)observer->EngValueToString(sample);
      }
    }
  }
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzQuietLogs();
  mdf::MdfLogStream::SetLogFunction2(
      [](mdf::MdfLogSeverity severity, const std::string& origin, const std::string& text) {
        if (severity >= mdf::MdfLogSeverity::Error) {
          LibraryError& error = LastLibraryError();
          const std::lock_guard guard(error.lock);
          error.text = origin + ": " + text;
        }
      });
  (void)FilePath();  // made before the exit handler, so that it is gone only after it
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove(FilePath(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FilePath();
  if (!WriteBytes(path, data, size)) {
    return 0;
  }
  const std::vector<bool> before = ReadBack(path);
  bool finished = false;
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    const bool opened = writer->Init(path);
    mdf::IChannelGroup* group = nullptr;
    mdf::IChannel* counter = writer->Header() != nullptr ? ConfigureGroup(*writer, group) : nullptr;
    if (!opened || counter == nullptr) {
      // Nothing may be written, by a measurement or a finalise without one.
      (void)writer->InitMeasurement();
      (void)writer->FinalizeMeasurement();
      writer.reset();
      CheckUnchanged(path, data, size, "A writer whose Init refused the file");
      return 0;
    }
    if (!writer->InitMeasurement()) {
      (void)writer->FinalizeMeasurement();
      writer.reset();
      CheckUnchanged(path, data, size, "A refused start");
      return 0;
    }
    finished = Measure(*writer, *group, *counter);
  }
  if (finished) {
    (void)ReadBack(path, &before);
  }
  return 0;
}
