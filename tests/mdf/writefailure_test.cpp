// A write that fails at any one of its file calls, as a failing or full disk
// or a killed process makes it fail: each call in turn is failed, cut short
// or met by a full disk, and the file is taken as a process killed at each
// of its writes leaves it, over changes written into standing files (MDF 4,
// MDF 3 in both byte orders), over new files, with and without a new data
// group of samples (numbers, strings with signal data, bus frames), a new
// group finalised without a measurement into a marked file, and files whose
// counts stand over a last data block that holds more than they take. A
// failure while the configuration is written leaves a standing file as it was
// (a new file: none); a failure after it, or a kill, leaves a file whose
// groups count only records their data holds, each as it was saved with its
// strings, and whose old values read as before. Every failure is reported,
// and none ends in success.
//
// TAVRION_WRITEFAILURE_CASE=<text> sweeps only the cases whose names hold it,
// TAVRION_WRITEFAILURE_FAULT=<text> only the faults whose names hold it.
//
// TAVRION_WRITEFAILURE_KEEP=<folder> keeps every file a failure or a kill
// left there, named after its case, for a look with another reader.
//
// TAVRION_WRITEFAILURE_ORIGINAL=<MDF 4 file> adds two cases that change that
// file (another tool's): a new data group of samples, plain and compressed.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "damagedinputs.h"
#include "failingwrites.h"
#include "filebytes.h"
#include "hd3block.h"
#include "idblock.h"
#include "listedfile.h"
#include "mdf/canmessage.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/ichannelhierarchy.h"
#include "mdf/iheader.h"
#include "mdf/mdffactory.h"
#include "mdf/mdfwriter.h"
#include "mdf3file.h"
#include "mdf3fixtures.h"
#include "mdf4writer.h"
#include "mdfblock.h"
#include "mdferrorlog.h"
#include "mdfreadback.h"
#include "sharedblockfile.h"

namespace {

using mdf::ChannelDataType;
using mdf::IChannel;
using mdf::IChannelGroup;
using test_support::FailingWrites;
using test_support::FaultModel;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;

constexpr uint64_t kStart = 1'750'000'000'000'000'000ULL;
constexpr uint64_t kMs = 1'000'000;

/// What the measurement saves into its new data group.
enum class Samples {
  None,     ///< only changed texts
  Numbers,  ///< a 16-bit counter, and a byte array when the case has one
  Strings,  ///< a counter and a text of varying length in signal data
  Frames,   ///< CAN data frames of a bus logger, payloads stored as the case says
  Groups,   ///< counters in three channel groups of one data group, at different rates
};

struct FailureCase {
  const char* name;
  int version;
  /// The file as it stands before the write; empty for a new file.
  std::vector<uint8_t> original;
  bool big_endian = false;
  Samples samples = Samples::Numbers;
  uint32_t count = 200;      ///< samples saved
  uint32_t block_bytes = 0;  ///< bytes of the byte-array channel; 0 for none
  /// How the writer meets the file: by its name, or through a link to a file
  /// not there yet; and whether it measures twice more after a measurement
  /// that failed.
  bool through_link = false;
  bool reused = false;
  /// InitMeasurement refuses the standing file, which keeps its bytes.
  bool refused = false;
  /// Frames: where the payloads go, and the longest (above 8: CAN FD).
  mdf::MdfStorageType storage = mdf::MdfStorageType::SignalData;
  uint32_t max_data_length = 8;
  bool compression = false;
  uint32_t passes = 1;  ///< save passes run while saving, the last one by the finalise
  /// False: the new group is configured and the file finalised without a
  /// measurement (no InitMeasurement, no samples).
  bool measured = true;
  /// Refused: what the reason in the log says of the file.
  const char* refusal = "";
  /// Refused only where the writer marks the file as being written: a finalise of changed
  /// texts alone, which leaves a finished file unmarked, writes them.
  bool refused_for_mark = false;
  /// A channel hierarchy made before the measurement names the new data group, its channel
  /// group and its first channel, blocks written after the hierarchy.
  bool hierarchy = false;
};

struct FaultRow {
  const char* name;
  FaultModel model;
  int error;
};

// Values of sample i, as saved and as they must read back.
std::vector<uint8_t> BlockOf(uint32_t sample, uint32_t size) {
  std::vector<uint8_t> block(size);
  for (uint32_t index = 0; index < size; ++index) {
    block[index] = static_cast<uint8_t>(sample * 7 + index);
  }
  return block;
}

std::string TextOf(uint32_t sample) {
  return "text " + std::to_string(sample) +
         std::string(sample % 23, static_cast<char>('a' + sample % 26));
}

uint32_t FrameIdOf(uint32_t sample) {
  return 0x100 + sample % 0x600;
}

std::vector<uint8_t> PayloadOf(uint32_t sample, uint32_t max_length = 8) {
  constexpr uint32_t kFdLengths[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return BlockOf(sample, max_length > 8 ? kFdLengths[sample % 16] : sample % 9);
}

/// Groups: the channel groups and how often each takes a sample: A every
/// time, B every second, C every third; the value of a record is the number
/// of the sample it was saved with.
constexpr const char* kGroupNames[] = {"A", "B", "C"};
constexpr uint32_t kGroupSteps[] = {1, 2, 3};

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
  bool opened = true;  ///< Init read the standing file
  bool initialised = false;
  bool finalised = false;
  bool reached = false;  ///< the call the fault was meant for came
  bool failed = false;
  bool truncate_failed = false;
  bool reused = false;  ///< more measurements followed the failed one
  /// Whether the first measurement failed to initialise, and each later
  /// one's result.
  bool first_init_failed = false;
  std::vector<bool> reused_results;
  std::string failed_call;  ///< what was failed, and where
  std::vector<test_support::KilledFile> kills;
};

IChannel* AddChannel(IChannelGroup& group, const std::string& name, ChannelDataType type,
                     uint32_t bits, mdf::ChannelType kind = mdf::ChannelType::Fixed) {
  IChannel* channel = group.CreateChannel(name);
  channel->Type(static_cast<uint8_t>(kind));
  channel->DataType(static_cast<uint8_t>(type));
  channel->BitCount(bits);
  return channel;
}

/// Runs the worker's save passes itself, between the worker's own (which
/// sleeps for 10 s while the queue is short), as over a long measurement;
/// each compressed pass writes what is queued.
class PassWriter : public mdf::detail::Mdf4Writer {
 public:
  void Pass() {
    FlushStaged();
    std::unique_lock lock(locker_);
    ServeQueue(lock, false);
  }

 protected:
  void FlushFullBlocks(std::unique_lock<std::mutex>& lock) override {
    TrimQueue();
    WriteCompressedQueue(lock, false);
  }
};

/// The samples of the case, saved into the new groups (the first one the
/// case's group), with the case's passes between them.
void SaveSamples(const FailureCase& c, mdf::MdfWriter& writer,
                 const std::vector<IChannelGroup*>& groups) {
  IChannelGroup& group = *groups.front();
  IChannel* counter = nullptr;
  IChannel* block = nullptr;
  IChannel* text = nullptr;
  if (c.samples == Samples::Numbers || c.samples == Samples::Strings) {
    counter = group.Channels().at(0);
    (c.samples == Samples::Strings ? text : block) =
        group.Channels().size() > 1 ? group.Channels().at(1) : nullptr;
  }
  auto* passes = dynamic_cast<PassWriter*>(&writer);
  const uint32_t per_pass = (c.count + c.passes - 1) / c.passes;
  for (uint32_t sample = 0; sample < c.count; ++sample) {
    if (passes != nullptr && sample > 0 && sample % per_pass == 0) {
      passes->Pass();
    }
    const uint64_t time = kStart + sample * kMs;
    if (c.samples == Samples::Frames) {
      mdf::CanMessage message;
      message.MessageId(FrameIdOf(sample));
      message.BusChannel(1);
      message.DataBytes(PayloadOf(sample, c.max_data_length));
      writer.SaveCanMessage(group, time, message);
      continue;
    }
    if (c.samples == Samples::Groups) {
      for (size_t index = 0; index < groups.size(); ++index) {
        if (sample % kGroupSteps[index] == 0) {
          groups[index]->Channels().at(0)->SetChannelValue(sample);
          writer.SaveSample(*groups[index], time);
        }
      }
      continue;
    }
    counter->SetChannelValue(static_cast<uint16_t>(sample));
    if (block != nullptr) {
      block->SetChannelValue(BlockOf(sample, c.block_bytes));
    }
    if (text != nullptr) {
      text->SetChannelValue(TextOf(sample));
    }
    writer.SaveSample(group, time);
  }
}

/// The case's changes of the standing file's texts, and the data group it
/// saves into with its channel groups (the first the case's group); none
/// when it saves nothing.
std::vector<IChannelGroup*> AddGroups(const FailureCase& c, mdf::MdfWriter& writer) {
  std::vector<IChannelGroup*> groups;
  if (c.samples == Samples::Frames) {
    writer.BusType(mdf::MdfBusType::Can);
    writer.StorageType(c.storage);
    writer.MaxDataLength(c.max_data_length);
    writer.CreateBusLogConfiguration();
    groups.push_back(writer.Header()->LastDataGroup()->FindChannelGroup("CAN_DataFrame"));
  } else if (c.samples == Samples::Groups) {
    mdf::IDataGroup* data_group = writer.CreateDataGroup();
    for (const char* name : kGroupNames) {
      groups.push_back(data_group->CreateChannelGroup(name));
      AddChannel(*groups.back(), "Added", ChannelDataType::UnsignedIntegerLe, 32);
    }
  } else if (c.samples != Samples::None) {
    IChannelGroup* added = writer.CreateDataGroup()->CreateChannelGroup("NewGroup");
    AddChannel(*added, "Added", ChannelDataType::UnsignedIntegerLe, 16);
    if (c.samples == Samples::Strings) {
      AddChannel(*added, "Text", ChannelDataType::StringUtf8, 64, mdf::ChannelType::Vlsd);
    } else if (c.block_bytes > 0) {
      AddChannel(*added, "Block", ChannelDataType::ByteArray, c.block_bytes * 8);
    }
    groups.push_back(added);
  }
  if (c.hierarchy && !groups.empty()) {
    mdf::IChannelHierarchy* hierarchy = writer.Header()->CreateChannelHierarchy();
    hierarchy->Name("Measured");
    hierarchy->AddElementReference({writer.Header()->LastDataGroup(), groups.front(),
                                    groups.front()->Channels().at(0)});
  }
  return groups;
}

/// One write of the case's changes with a fault.
RunResult WriteWithFault(const FailureCase& c, const std::string& path, FaultModel model,
                         uint64_t nth, int error) {
  std::filesystem::remove(path);
  if (!c.original.empty()) {
    WriteFileBytes(path, c.original);
  }
  if (c.through_link) {
    // Named like the file, so that its calls are watched too.
    std::filesystem::remove(path + "_made");
    std::filesystem::create_symlink(path + "_made", path);
  }
  RunResult result;
  FailingWrites faults(path, model, nth, error);
  {
    const auto type = c.samples == Samples::Frames ? mdf::MdfWriterType::MdfBusLogger
                      : c.version == 3             ? mdf::MdfWriterType::Mdf3
                                                   : mdf::MdfWriterType::Mdf4;
    std::unique_ptr<mdf::MdfWriter> writer;
    if (c.passes > 1) {
      writer = std::make_unique<PassWriter>();
    } else {
      writer = mdf::MdfFactory::CreateMdfWriter(type);
    }
    writer->Compression(c.compression);
    result.opened = writer->Init(path);
    // Also after a failed Init, which leaves a standing file as it was.
    {
      mdf::IHeader& header = *writer->Header();
      if (c.original.empty()) {
        if (c.big_endian) {
          auto& file = dynamic_cast<mdf::detail::Mdf3File&>(*writer->File());
          file.Id().ByteOrder(1);
          file.Hd3().Init(file.Id());
        }
        header.Description("A new file");
      } else if (result.opened && !header.DataGroups().empty()) {
        // (A file whose data groups cannot be read shows none.)
        // (A group short of links shows no channels.)
        IChannelGroup& group = *header.DataGroups().at(0)->ChannelGroups().at(0);
        group.Description("Group comment");
        if (const std::vector<IChannel*> channels = group.Channels(); !channels.empty()) {
          channels.front()->CreateChannelConversion()->Unit("mph");
        }
      }
      std::vector<IChannelGroup*> groups = AddGroups(c, *writer);
      IChannelGroup* added = groups.empty() ? nullptr : groups.front();
      if (c.measured) {
        result.initialised = writer->InitMeasurement();
        if (result.initialised) {
          faults.MarkMeasuring();
        }
        writer->StartMeasurement(kStart);
        if (added != nullptr) {
          SaveSamples(c, *writer, groups);
        }
        writer->StopMeasurement(kStart + c.count * kMs);
      } else {
        result.initialised = true;  // nothing to initialise: the finalise writes it all
      }
      result.finalised = writer->FinalizeMeasurement();
      if (c.reused && added != nullptr && faults.Failed() &&
          !(result.initialised && result.finalised)) {
        // The same writer twice more, past the fault: a measurement that
        // failed to initialise is tried again with its group, one that
        // initialised takes a new group.
        result.reused = true;
        result.first_init_failed = !result.initialised;
        bool initialised = result.initialised;
        for (int again = 0; again < 2; ++again) {
          if (initialised) {
            groups = AddGroups(c, *writer);
          }
          initialised = writer->InitMeasurement();
          faults.MarkMeasuring();
          writer->StartMeasurement(kStart);
          SaveSamples(c, *writer, groups);
          writer->StopMeasurement(kStart + c.count * kMs);
          result.reused_results.push_back(writer->FinalizeMeasurement() && initialised);
        }
      }
    }
  }
  result.reached = model == FaultModel::ShortThenFail ? faults.Writes() >= nth
                   : model == FaultModel::FailOnce    ? faults.Calls() >= nth
                                                      : faults.Changes() >= nth;
  result.failed = faults.Failed();
  result.truncate_failed = faults.TruncateFailed();
  result.kills = faults.Kills();
  if (result.failed) {
    result.failed_call =
        std::string(faults.FailedCall()) + " (call " + std::to_string(faults.FailedAt()) + ")";
  }
  return result;
}

/// The file read back through the library's reader; a reader that throws is
/// a failure of the run it read, with the reason.
test_support::ReadFile ReadBackChecked(const std::vector<uint8_t>& bytes) {
  try {
    return test_support::ReadBack(bytes);
  } catch (const std::exception& error) {
    ADD_FAILURE() << "the reader refuses the file: " << error.what();
  }
  return {};
}

/// Whether an MDF 4 file says it is finished: "MDF     ", no flags.
bool IsFinishedMdf4(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 64 && bytes[8] == '4' &&
         std::string(bytes.begin(), bytes.begin() + 8) == "MDF     " &&
         test_support::GetLe(bytes, 60, 4) == 0;
}

/// The counts of every channel group, in file order.
std::vector<uint64_t> CountsOf(const test_support::ReadFile& file) {
  std::vector<uint64_t> counts;
  for (const auto& data_group : file.data_groups) {
    for (const auto& group : data_group.groups) {
      counts.push_back(group.nof_samples);
    }
  }
  return counts;
}

/// A finished MDF 4 file counts what its data holds: marked as being
/// written, so that readers count the records themselves, it reads the same.
/// (A file still marked is read so by every reader.)
void CheckMarkAgrees(const std::vector<uint8_t>& bytes, const test_support::ReadFile& read) {
  if (!IsFinishedMdf4(bytes)) {
    return;
  }
  std::vector<uint8_t> marked = bytes;
  const std::string mark = "UnFinMF ";
  std::copy(mark.begin(), mark.end(), marked.begin());
  marked[60] = 0x21;  // UpdateCgCount | UpdateVlsdDataLength
  EXPECT_EQ(CountsOf(ReadBackChecked(marked)), CountsOf(read))
      << "a finished file counts other records than its data holds";
}

/// Every channel of every MDF 4 channel group lies within its group's
/// record: a group linked with a record of fewer bytes than its channels
/// take cannot be read (asammdf does not open such a file at all).
void CheckRecordsHoldTheirChannels(const test_support::ReadFile& read) {
  if (read.reader == nullptr || read.reader->Header() == nullptr) {
    return;
  }
  for (const mdf::IDataGroup* data_group : read.Header().DataGroups()) {
    for (const IChannelGroup* group : data_group->ChannelGroups()) {
      const auto* cg4 = dynamic_cast<const mdf::detail::Cg4Block*>(group);
      if (cg4 == nullptr || cg4->IsVlsd()) {
        continue;
      }
      for (const IChannel* channel : group->Channels()) {
        const auto type = static_cast<mdf::ChannelType>(channel->Type());
        if (type == mdf::ChannelType::VirtualMaster || type == mdf::ChannelType::VirtualData) {
          continue;
        }
        const uint64_t end =
            channel->ByteOffset() + (uint64_t{channel->BitOffset()} + channel->BitCount() + 7) / 8;
        EXPECT_LE(end, cg4->NofDataBytes()) << "channel " << channel->Name() << " of group '"
                                            << group->Name() << "' lies beyond its record";
      }
    }
  }
}

/// The new group's channel group in a file read back; null when the file
/// has no new data group.
const test_support::ReadChannelGroup* NewGroup(const FailureCase& c,
                                               const test_support::ReadFile& after,
                                               size_t old_groups) {
  if (c.samples == Samples::None || after.data_groups.size() <= old_groups) {
    return nullptr;
  }
  const auto& groups = after.data_groups.back().groups;
  if (c.samples != Samples::Frames && !groups.empty()) {
    return &groups.front();  // MDF 3 keeps no group name
  }
  for (const auto& group : groups) {
    if (group.name == "CAN_DataFrame") {
      return &group;
    }
  }
  ADD_FAILURE() << "the new data group has lost its channel group";
  return nullptr;
}

/// Every counted record of the new group holds what was saved, its strings
/// and payloads included.
void CheckSamples(const FailureCase& c, const test_support::ReadChannelGroup& group) {
  ASSERT_LE(group.nof_samples, c.count);
  ASSERT_EQ(group.samples.size(), group.nof_samples);
  for (uint32_t sample = 0; sample < group.nof_samples; ++sample) {
    SCOPED_TRACE("sample " + std::to_string(sample));
    switch (c.samples) {
      case Samples::None:
        break;
      case Samples::Numbers:
        ASSERT_EQ(group.Value(sample, "Added").number, static_cast<double>(sample));
        if (c.block_bytes > 0) {
          ASSERT_EQ(group.Value(sample, "Block").bytes, BlockOf(sample, c.block_bytes));
        }
        break;
      case Samples::Strings:
        ASSERT_EQ(group.Value(sample, "Added").number, static_cast<double>(sample));
        ASSERT_TRUE(group.Value(sample, "Text").valid);
        ASSERT_EQ(group.Value(sample, "Text").text, TextOf(sample));
        break;
      case Samples::Frames:
        ASSERT_EQ(group.Value(sample, "CAN_DataFrame.ID").number,
                  static_cast<double>(FrameIdOf(sample)));
        ASSERT_TRUE(group.Value(sample, "CAN_DataFrame.DataBytes").valid);
        ASSERT_EQ(group.Value(sample, "CAN_DataFrame.DataBytes").bytes,
                  PayloadOf(sample, c.max_data_length));
        break;
      case Samples::Groups:
        break;  // CheckGroups
    }
  }
}

/// Every counted record of each of the three groups holds the sample it was
/// saved with; a write that neither failed nor was killed counts them all.
void CheckGroups(const FailureCase& c, const test_support::ReadDataGroup& data_group,
                 bool complete) {
  ASSERT_EQ(data_group.groups.size(), std::size(kGroupNames));
  for (size_t index = 0; index < data_group.groups.size(); ++index) {
    const test_support::ReadChannelGroup& group = data_group.groups[index];
    SCOPED_TRACE(group.name);
    const uint64_t saved = (c.count + kGroupSteps[index] - 1) / kGroupSteps[index];
    ASSERT_LE(group.nof_samples, saved);
    if (complete) {
      EXPECT_EQ(group.nof_samples, saved);
    }
    ASSERT_EQ(group.samples.size(), group.nof_samples);
    for (uint64_t sample = 0; sample < group.nof_samples; ++sample) {
      ASSERT_EQ(group.Value(sample, "Added").number,
                static_cast<double>(sample * kGroupSteps[index]))
          << "sample " << sample;
    }
  }
}

/// The file a run left: the standing data groups read as before, the new
/// group's records are the first ones saved, and its count is what its data
/// holds. A killed run may leave the new data group out, or count fewer
/// records than its data holds.
void CheckConsistent(const FailureCase& c, const std::vector<uint8_t>& bytes, const RunResult& run,
                     const test_support::ReadFile& before, bool killed) {
  const test_support::ReadFile after = ReadBackChecked(bytes);
  if (bytes != c.original) {
    CheckMarkAgrees(bytes, after);  // (what the file held before is not the writer's)
  }
  CheckRecordsHoldTheirChannels(after);
  const size_t old_groups = before.data_groups.size();
  const size_t new_groups = c.samples == Samples::None ? 0 : 1;
  // A finalise without a measurement writes the group in its last commits:
  // one that failed may leave the file without it.
  if (killed || (!c.measured && !run.finalised)) {
    ASSERT_LE(after.data_groups.size(), old_groups + new_groups);
    ASSERT_GE(after.data_groups.size(), old_groups);
  } else {
    ASSERT_EQ(after.data_groups.size(), old_groups + new_groups);
  }
  for (size_t index = 0; index < old_groups; ++index) {
    EXPECT_EQ(Values(after.data_groups[index]), Values(before.data_groups[index]))
        << "data group " << index;
  }
  const test_support::ReadChannelGroup* group = NewGroup(c, after, old_groups);
  if (c.hierarchy) {
    // In the file with the new group, its element linked to it: the header
    // links the hierarchy first, so a kill between the two leaves the
    // element's blocks linked from nowhere, read as none.
    const std::vector<mdf::IChannelHierarchy*> hierarchies = after.Header().ChannelHierarchies();
    ASSERT_LE(hierarchies.size(), 1U);
    if (group != nullptr || !killed) {
      ASSERT_EQ(hierarchies.size(), 1U);
    }
    if (!hierarchies.empty()) {
      ASSERT_EQ(hierarchies[0]->ElementReferences().size(), 1U);
      const mdf::ElementReference& element = hierarchies[0]->ElementReferences()[0];
      if (group != nullptr) {
        EXPECT_EQ(element.data_group, after.Header().DataGroups().back());
        ASSERT_NE(element.channel, nullptr);
        EXPECT_EQ(element.channel->Name(), "Added");
      } else {
        EXPECT_EQ(element.data_group, nullptr);
      }
    }
  }
  if (group == nullptr) {
    return;
  }
  if (!run.failed && !killed) {
    EXPECT_EQ(group->nof_samples, c.count);
  }
  CheckSamples(c, *group);
  if (c.samples == Samples::Groups) {
    CheckGroups(c, after.data_groups.back(), !run.failed && !killed);
  }
  if (c.samples != Samples::Numbers || c.compression || !c.measured) {
    return;  // (a group finalised without a measurement has no data block)
  }
  const auto* data_group =
      dynamic_cast<const mdf::detail::MdfBlock*>(after.Header().DataGroups().back());
  ASSERT_NE(data_group, nullptr);
  const uint64_t data_bytes = group->nof_samples * (2 + uint64_t{c.block_bytes});
  if (c.version == 4) {
    // The DT block's length says what the data holds.
    const auto data_block = static_cast<size_t>(data_group->Link(2));
    ASSERT_GT(data_block, 0U);
    ASSERT_LE(data_block + 24, bytes.size());
    const uint64_t length = test_support::GetLe(bytes, data_block + 8, 8);
    if (killed) {
      EXPECT_GE(length, 24 + data_bytes);
    } else {
      EXPECT_EQ(length, 24 + data_bytes);
    }
    EXPECT_LE(data_block + length, bytes.size());
  } else if (group->nof_samples > 0) {
    // The records are the last bytes of the file, unless its cut failed or
    // the process was killed before it.
    const uint64_t data_end = static_cast<uint64_t>(data_group->Link(3)) + data_bytes;
    if (run.truncate_failed || killed) {
      EXPECT_LE(data_end, bytes.size());
    } else {
      EXPECT_EQ(data_end, bytes.size());
    }
  }
}

/// The file a reused writer left: the standing groups read as before, every
/// measurement's group holds its records as saved, the last one all of them
/// when it succeeded, and then the file is finished.
void CheckReused(const FailureCase& c, const std::vector<uint8_t>& bytes, const RunResult& run,
                 const test_support::ReadFile& before) {
  SCOPED_TRACE("reused");
  const test_support::ReadFile after = ReadBackChecked(bytes);
  const size_t old_groups = before.data_groups.size();
  ASSERT_GE(after.data_groups.size(), old_groups);
  ASSERT_LE(after.data_groups.size(), old_groups + 1 + run.reused_results.size());
  for (size_t index = 0; index < old_groups; ++index) {
    EXPECT_EQ(Values(after.data_groups[index]), Values(before.data_groups[index]))
        << "data group " << index;
  }
  for (size_t index = old_groups; index < after.data_groups.size(); ++index) {
    SCOPED_TRACE("data group " + std::to_string(index));
    const auto& groups = after.data_groups[index].groups;
    ASSERT_FALSE(groups.empty());
    const auto frames = std::find_if(groups.begin(), groups.end(), [](const auto& group) {
      return group.name == "CAN_DataFrame";
    });
    CheckSamples(c,
                 c.samples == Samples::Frames && frames != groups.end() ? *frames : groups.front());
  }
  CheckMarkAgrees(bytes, after);
  if (run.reused_results.back()) {
    ASSERT_GT(after.data_groups.size(), old_groups);
    const auto& last = after.data_groups.back().groups.front();
    EXPECT_EQ(c.samples == Samples::Frames ? NewGroup(c, after, old_groups)->nof_samples
                                           : last.nof_samples,
              c.count)
        << "a measurement that succeeded lost records";
    if (c.version == 4) {
      EXPECT_TRUE(IsFinishedMdf4(bytes)) << "a file finalised without a fault stays marked";
    }
  }
}

/// Keeps the file a fault left, for a look with another reader.
void KeepFile(const std::vector<uint8_t>& bytes, const std::string& name) {
  const char* folder = std::getenv("TAVRION_WRITEFAILURE_KEEP");
  if (folder == nullptr || *folder == '\0') {
    return;
  }
  std::string file = name;
  for (char& letter : file) {
    if (letter == ' ' || letter == ',' || letter == '/') {
      letter = '_';
    }
  }
  WriteFileBytes((std::filesystem::path(folder) / (file + ".mdf")).string(), bytes);
}

/// A failed (or cut short) call: reported, and the file as it was or
/// consistent. Returns false once the fault came after the last call.
bool CheckFailedWrite(const FailureCase& c, const std::string& path, const FaultRow& row,
                      uint64_t nth, const test_support::ReadFile& before) {
  const test_support::MdfErrorLog log;
  const RunResult run = WriteWithFault(c, path, row.model, nth, row.error);
  if (!run.reached) {
    EXPECT_TRUE(run.opened && run.initialised && run.finalised) << "a write without a fault";
    return false;
  }
  SCOPED_TRACE("failed: " + run.failed_call);
  if (run.failed) {
    EXPECT_FALSE(run.opened && run.initialised && run.finalised) << "a failure reported as success";
    EXPECT_FALSE(log.lines.empty()) << "a failure without a reason";
    if (std::filesystem::exists(path)) {
      KeepFile(ReadFileBytes(path),
               std::string(c.name) + "_" + row.name + "_" + std::to_string(nth));
    }
  } else {
    EXPECT_TRUE(run.opened && run.initialised && run.finalised);
  }
  if (run.reused) {
    // A fault that struck a new file once, as its configuration was written,
    // leaves the writer as it was: the next measurement makes the file.
    // (Blocks that a standing file did not take have places it lacks, and a
    // standing file that Init could not read is not written at all.)
    if (c.original.empty() && run.first_init_failed && row.model != FaultModel::DiskFull) {
      EXPECT_TRUE(run.reused_results.front()) << "the measurement after the failed one failed";
    }
    if (std::filesystem::exists(path)) {
      CheckReused(c, ReadFileBytes(path), run, before);
    } else {
      EXPECT_FALSE(run.reused_results.back()) << "a measurement that succeeded left no file";
    }
    return true;
  }
  if (!run.opened || !run.initialised) {
    if (c.original.empty()) {
      EXPECT_FALSE(std::filesystem::exists(path)) << "nothing valid was written";
    } else {
      EXPECT_EQ(ReadFileBytes(path), c.original) << "the standing file changed";
    }
    return true;
  }
  CheckConsistent(c, ReadFileBytes(path), run, before, false);
  return true;
}

/// A standing file the writer must not write: InitMeasurement and
/// FinalizeMeasurement fail with the reason, and the file keeps its bytes.
void CheckRefused(const FailureCase& c, const std::string& path) {
  const test_support::MdfErrorLog log;
  const RunResult run = WriteWithFault(c, path, FaultModel::FailOnce, 0, 0);
  EXPECT_TRUE(run.opened);
  EXPECT_FALSE(run.initialised);
  EXPECT_FALSE(run.finalised);
  // Refused as it stands, or for its mark, whose repair was not made.
  EXPECT_TRUE(log.Mentions("is not written")) << (log.lines.empty() ? "" : log.lines.front());
  EXPECT_TRUE(log.Mentions(c.refusal)) << (log.lines.empty() ? "" : log.lines.front());
  EXPECT_EQ(ReadFileBytes(path), c.original) << "the standing file changed";
  // Nor is it written by a finalise without a measurement.
  {
    auto writer = mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
    ASSERT_TRUE(writer->Init(path));
    writer->Header()->Description("A changed description");
    EXPECT_EQ(writer->FinalizeMeasurement(), c.refused_for_mark);
  }
  if (!c.refused_for_mark) {
    EXPECT_EQ(ReadFileBytes(path), c.original) << "the standing file changed by a finalise";
  }
}

/// The failures the running test has recorded so far.
int RecordedParts() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

/// A write killed at each of its writes and cuts in turn: the file opens
/// with what was in it before, and counts only records it holds whole, each
/// with its strings.
void CheckKilledWrites(const FailureCase& c, const test_support::ReadFile& before,
                       const std::string& path) {
  const test_support::MdfErrorLog quiet;
  const RunResult run = WriteWithFault(c, path, FaultModel::Kill, 0, 0);
  ASSERT_TRUE(run.opened && run.initialised && run.finalised);
  ASSERT_FALSE(run.kills.empty()) << "the write changed nothing";
  // A kill after the last write leaves the finished file.
  KeepFile(ReadFileBytes(path),
           std::string(c.name) + "_killed_" + std::to_string(run.kills.size() + 1));
  for (size_t index = 0; index < run.kills.size(); ++index) {
    SCOPED_TRACE("killed at write or cut " + std::to_string(index + 1) + " of " +
                 std::to_string(run.kills.size()));
    const test_support::KilledFile& killed = run.kills[index];
    if (c.original.empty() && !killed.measuring) {
      continue;  // a new file holds nothing yet that a reader could ask for
    }
    ASSERT_TRUE(killed.exists);
    KeepFile(killed.bytes, std::string(c.name) + "_killed_" + std::to_string(index + 1));
    const int parts = RecordedParts();
    CheckConsistent(c, killed.bytes, RunResult{}, before, true);
    if (RecordedParts() != parts) {
      return;  // one kill tells enough
    }
  }
}

/// The file a kill leaves while the case measures, at a point where it is
/// marked as being written and its last data group holds records: from the
/// middle of those points on.
std::vector<uint8_t> KilledWhileMeasuring(const FailureCase& c, const std::string& path) {
  const test_support::MdfErrorLog quiet;
  const RunResult run = WriteWithFault(c, path, FaultModel::Kill, 0, 0);
  std::vector<const test_support::KilledFile*> marked;
  for (const auto& killed : run.kills) {
    if (killed.measuring && killed.exists && killed.bytes.size() > 64 &&
        std::string(killed.bytes.begin(), killed.bytes.begin() + 8) == "UnFinMF ") {
      marked.push_back(&killed);
    }
  }
  for (size_t index = marked.size() / 2; index < marked.size(); ++index) {
    const test_support::ReadFile read = ReadBackChecked(marked[index]->bytes);
    if (read.data_groups.empty()) {
      continue;
    }
    const auto& groups = read.data_groups.back().groups;
    if (std::any_of(groups.begin(), groups.end(),
                    [](const auto& group) { return group.nof_samples > 0; })) {
      return marked[index]->bytes;
    }
  }
  ADD_FAILURE() << c.name << ": no kill point leaves records while the file is marked";
  return {};
}

/// A file the writer made, cut short inside the records of its data block,
/// the last block of the file: every block is whole, the data block claims
/// bytes past the end.
std::vector<uint8_t> CutInsideItsData(const std::string& path) {
  const FailureCase c{"records", 4, {}};
  WriteWithFault(c, path, FaultModel::FailOnce, 0, 0);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile read = ReadBackChecked(bytes);
  const auto* data_group =
      dynamic_cast<const mdf::detail::MdfBlock*>(read.Header().DataGroups().back());
  const auto data_block = static_cast<size_t>(data_group->Link(2));
  EXPECT_EQ(data_block + 24 + 2 * c.count, bytes.size()) << "the data block is not the last block";
  bytes.resize(data_block + 24 + 100);
  return bytes;
}

/// The bytes marked as being written, with the flags.
std::vector<uint8_t> Marked(std::vector<uint8_t> bytes, uint8_t standard_flags) {
  const std::string mark = "UnFinMF ";
  std::copy(mark.begin(), mark.end(), bytes.begin());
  bytes[60] = standard_flags;
  bytes[61] = 0;
  return bytes;
}

/// A finished file of one data group of 3 records, and where its blocks are.
std::vector<uint8_t> ThreeRecords(test_support::SharedBlockFileLayout& layout) {
  test_support::SharedBlockFileShape shape;
  shape.nof_channels = 2;
  shape.nof_entries = 4;
  shape.nof_records = 3;
  return test_support::SharedBlockFile(shape, &layout);
}

/// Standing files whose data are not what their groups count, or lie over
/// other blocks: their repair fails or their records would be taken wrong.
/// The bytes with the 8-byte number at offset set to value.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t offset, uint64_t value) {
  for (size_t index = 0; index < 8; ++index) {
    bytes.at(offset + index) = static_cast<uint8_t>(value >> (8 * index));
  }
  return bytes;
}

/// The records as one values block of a 4.20 column list, their group
/// counting count of them, marked with the flags (0: finished).
std::vector<uint8_t> ColumnData(uint64_t count, uint8_t flags) {
  test_support::SharedBlockFileLayout layout;
  // Made before the layout is read: the order in which a call's arguments are
  // evaluated is not fixed.
  std::vector<uint8_t> bytes = ThreeRecords(layout);
  bytes =
      Patched(std::move(bytes), static_cast<size_t>(layout.channel_group) + 24 + 6 * 8 + 8, count);
  const std::string version = "4.20    ";
  std::copy(version.begin(), version.end(), bytes.begin() + 8);
  bytes[28] = 420 & 0xFF;
  bytes[29] = 420 >> 8;
  const auto records = static_cast<size_t>(layout.data) + 24;
  const std::vector<uint8_t> values(bytes.begin() + static_cast<std::ptrdiff_t>(records),
                                    bytes.end());
  const int64_t column = test_support::AppendBlock(bytes, "##DV", {}, values);
  std::vector<uint8_t> list;
  test_support::PutLe(list, 0, 4);  // flags
  test_support::PutLe(list, 1, 4);  // one block
  test_support::PutLe(list, 0, 8);  // its first record
  const int64_t ld = test_support::AppendBlock(bytes, "##LD", {0, column}, list);
  test_support::SetLink(bytes, layout.data_group, 2, ld);
  return flags != 0 ? Marked(bytes, flags) : bytes;
}

/// A bus logger's file whose payloads lie in a VLSD group that counts twice
/// the values it holds: their length fields alone take more bytes than the
/// data hold.
std::vector<uint8_t> VlsdCountsBeyondTheData(const std::string& path) {
  const FailureCase c{.name = "payloads",
                      .version = 4,
                      .original = {},
                      .samples = Samples::Frames,
                      .storage = mdf::MdfStorageType::Vlsd};
  WriteWithFault(c, path, FaultModel::FailOnce, 0, 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile read = ReadBackChecked(bytes);
  for (const IChannelGroup* group : read.Header().DataGroups().back()->ChannelGroups()) {
    if ((group->Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) != 0) {
      const auto count = static_cast<size_t>(group->Index()) + 24 + 6 * 8 + 8;
      EXPECT_EQ(test_support::GetLe(bytes, count, 8), c.count);
      return Patched(bytes, count, 2 * c.count);
    }
  }
  ADD_FAILURE() << "the bus logger wrote no VLSD group";
  return bytes;
}

/// A file marked as being written (0x05) whose header counts no links, though
/// its data group stands behind them: the library reads no data group of it.
std::vector<uint8_t> HeaderOfNoLinks() {
  std::vector<uint8_t> bytes =
      test_support::ListedFile({.blocks = 2, .unfinished_flags = 0x05, .last_header_only = true});
  return Patched(bytes, 64 + 16, 0);
}

/// The records of a group whose record has no bytes, without record IDs.
std::vector<uint8_t> RecordsOfNoBytes() {
  test_support::SharedBlockFileLayout layout;
  std::vector<uint8_t> bytes = ThreeRecords(layout);
  const auto sizes = static_cast<size_t>(layout.channel_group) + 24 + 6 * 8 + 24;
  return Patched(bytes, sizes, 0);  // data bytes and invalidation bytes
}

std::vector<uint8_t> CountsBeyondTheData(bool marked) {
  test_support::SharedBlockFileLayout layout;
  std::vector<uint8_t> bytes = ThreeRecords(layout);
  const auto count = static_cast<size_t>(layout.channel_group) + 24 + 6 * 8 + 8;
  EXPECT_EQ(test_support::GetLe(bytes, count, 8), 3U);
  bytes[count] = 5;
  // Marked for the data block's length only: the count stands.
  return marked ? Marked(bytes, 0x04) : bytes;
}

/// Records counted by a data group that links no data.
std::vector<uint8_t> CountsWithoutData() {
  test_support::SharedBlockFileLayout layout;
  std::vector<uint8_t> bytes = ThreeRecords(layout);
  test_support::SetLink(bytes, layout.data_group, 2, 0);
  return bytes;
}

std::vector<uint8_t> ListedTwice() {
  test_support::SharedBlockFileLayout layout;
  std::vector<uint8_t> bytes = ThreeRecords(layout);
  std::vector<uint8_t> list;
  test_support::PutLe(list, 0, 1);  // flags: offsets follow
  test_support::PutLe(list, 0, 3);
  test_support::PutLe(list, 2, 4);  // two entries
  test_support::PutLe(list, 0, 8);
  test_support::PutLe(list, 3 * 16, 8);
  const int64_t dl = test_support::AppendBlock(bytes, "##DL", {0, layout.data, layout.data}, list);
  test_support::SetLink(bytes, layout.data_group, 2, dl);
  return Marked(bytes, 0x01);
}

/// A file of two data groups whose first data block's length runs over the
/// blocks of the second, finished.
std::vector<uint8_t> DataOverTheNextGroup(const std::string& path,
                                          const std::vector<uint8_t>& original) {
  const FailureCase c{"samples", 4, original};
  WriteWithFault(c, path, FaultModel::FailOnce, 0, 0);
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile read = ReadBackChecked(bytes);
  EXPECT_EQ(read.Header().DataGroups().size(), 2U);
  const auto* first =
      dynamic_cast<const mdf::detail::MdfBlock*>(read.Header().DataGroups().front());
  const auto data_block = static_cast<size_t>(first->Link(2));
  std::vector<uint8_t> length;
  test_support::PutLe(length, bytes.size() - data_block, 8);
  std::copy(length.begin(), length.end(),
            bytes.begin() + static_cast<std::ptrdiff_t>(data_block) + 8);
  return bytes;
}

/// A logger's file of one data group: "Fast" counts 30 rows, "Slow" every third of them, their
/// records led by ids of id_bytes bytes (without ids, "Fast" alone); with payloads, "Fast" carries
/// one of 0 to 4 bytes, whose values lie in a VLSD group before its records.
std::vector<uint8_t> LoggerRecords(uint8_t id_bytes, bool payloads = false) {
  tavrion_test::LoggerFile file;
  file.oneDataGroup = id_bytes != 0;
  file.recordIdBytes = id_bytes;
  tavrion_test::LoggerGroup fast = tavrion_test::GroupOfFields("Fast", 2, {{"Value", 2}});
  if (payloads) {
    fast.fields.push_back({"Fast.Payload", 0, 10, true});
  }
  tavrion_test::LoggerGroup slow = tavrion_test::GroupOfFields("Slow", 2, {{"Value", 2}});
  for (uint32_t row = 0; row < 30; ++row) {
    const double time = 0.001 * row;
    fast.rows.push_back({time, {tavrion_test::LeBytes(row, 2), BlockOf(row, row % 5)}});
    if (row % 3 == 0) {
      slow.rows.push_back({time, {tavrion_test::LeBytes(row, 2)}});
    }
  }
  file.groups.push_back(fast);
  if (id_bytes != 0) {
    file.groups.push_back(slow);
  }
  return tavrion_test::BuildLoggerFile(file);
}

/// The standing file with more bytes in the last DT block of its last data group (the last
/// block of the file) than its groups count: the first `repeated` bytes of its records again,
/// as records behind the counts, then tail, all taken into the block's length.
std::vector<uint8_t> BehindTheCounts(std::vector<uint8_t> bytes, const std::vector<uint8_t>& tail,
                                     size_t repeated = 0) {
  const test_support::ReadFile read = ReadBackChecked(bytes);
  const auto* data_group =
      dynamic_cast<const mdf::detail::MdfBlock*>(read.Header().DataGroups().back());
  const auto data_block = static_cast<size_t>(data_group->Link(2));
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(data_block),
                        bytes.begin() + static_cast<std::ptrdiff_t>(data_block) + 4),
            "##DT");
  const uint64_t length = test_support::GetLe(bytes, data_block + 8, 8);
  EXPECT_LT(bytes.size() - data_block - length, 8U) << "the DT block is not the last block";
  bytes.resize(data_block + length);
  const auto records = static_cast<std::ptrdiff_t>(data_block + 24);
  bytes.insert(bytes.end(), bytes.begin() + records,
               bytes.begin() + records + static_cast<std::ptrdiff_t>(repeated));
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  return Patched(std::move(bytes), data_block + 8, length + repeated + tail.size());
}

/// The bytes with the size of every VLSD group of the last data group less 4 bytes for each of
/// its values: the size of their bytes alone, as writers of the values without their lengths
/// store it.
std::vector<uint8_t> VlsdSizesOfTheValuesAlone(std::vector<uint8_t> bytes) {
  const test_support::ReadFile read = ReadBackChecked(bytes);
  for (const IChannelGroup* group : read.Header().DataGroups().back()->ChannelGroups()) {
    if ((group->Flags() & static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd)) != 0) {
      const auto fields = static_cast<size_t>(group->Index()) + 24 + 6 * 8;
      const uint64_t size = test_support::GetLe(bytes, fields + 24, 8);
      bytes = Patched(std::move(bytes), fields + 24, size - 4 * group->NofSamples());
    }
  }
  return bytes;
}

/// The first bytes of a block header that the end of the file cuts, as a writer that lost its
/// power as it began its next block leaves them.
std::vector<uint8_t> CutHeader() {
  return {'#', '#', 'D', 'T', 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
}

/// A finished data list of 3 DT blocks of 10 records, its group counting count of them.
std::vector<uint8_t> ListedCounting(uint64_t count) {
  test_support::ListedFileLayout layout;
  std::vector<uint8_t> bytes = test_support::ListedFile({.blocks = 3}, &layout);
  return Patched(std::move(bytes), static_cast<size_t>(layout.channel_group) + 24 + 6 * 8 + 8,
                 count);
}

/// The file that a compressed case writes (its last data block a DZ block), its group counting
/// 4 records fewer than the data hold.
std::vector<uint8_t> CompressedCountingFewer(const FailureCase& c, const std::string& path) {
  WriteWithFault(c, path, FaultModel::FailOnce, 0, 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  const test_support::ReadFile read = ReadBackChecked(bytes);
  const auto count =
      static_cast<size_t>(read.Header().DataGroups().back()->ChannelGroups().at(0)->Index()) + 24 +
      6 * 8 + 8;
  EXPECT_EQ(test_support::GetLe(bytes, count, 8), c.count);
  return Patched(bytes, count, c.count - 4);
}

std::vector<FailureCase> Cases(const std::string& path) {
  const auto mdf4 = [] {
    test_support::SharedBlockFileShape shape;
    shape.nof_channels = 3;
    shape.nof_entries = 4;
    shape.conversion = test_support::SharedConversionKind::Linear;
    shape.inverse = true;
    shape.group_source = true;
    return test_support::SharedBlockFile(shape);
  }();
  const auto mdf3_le = test_support::Mdf3SortedFile(false);
  const auto mdf3_be = test_support::Mdf3SortedFile(true);
  const FailureCase three_groups{"MDF 4, three channel groups", 4, {}, false, Samples::Groups, 900};
  const FailureCase compressed{.name = "MDF 4, compressed in several passes",
                               .version = 4,
                               .original = {},
                               .samples = Samples::Numbers,
                               .count = 300,
                               .block_bytes = 8,
                               .compression = true,
                               .passes = 3};
  FailureCase killed_groups = three_groups;
  killed_groups.passes = 3;
  const std::vector<uint8_t> killed = KilledWhileMeasuring(killed_groups, path);
  const auto marked_mdf4 = [] {
    test_support::SharedBlockFileShape shape;
    shape.nof_channels = 3;
    shape.nof_entries = 4;
    shape.conversion = test_support::SharedConversionKind::Linear;
    shape.unfinalized = true;  // counts and the data block's length (0x05)
    return test_support::SharedBlockFile(shape);
  }();
  std::vector<FailureCase> cases = {
      {"MDF 4, texts", 4, mdf4, false, Samples::None},
      {"MDF 4, texts and samples", 4, mdf4},
      {"MDF 4, texts and strings", 4, mdf4, false, Samples::Strings},
      {"MDF 3 little endian, texts", 3, mdf3_le, false, Samples::None},
      {"MDF 3 little endian, texts and samples", 3, mdf3_le},
      {"MDF 3 big endian, texts", 3, mdf3_be, true, Samples::None},
      {"MDF 3 big endian, texts and samples", 3, mdf3_be, true},
      // Records beyond what a pass writes before it flushes, several times.
      {"MDF 4, new file", 4, {}, false, Samples::Numbers, 520, 1000},
      {"MDF 3 big endian, new file", 3, {}, true},
      {"bus logger, new file", 4, {}, false, Samples::Frames},
      {"MDF 4, new file through a link", 4, {}, false, Samples::Numbers, 200, 0, true},
      // A hierarchy whose element links are written after its block.
      {.name = "MDF 4, new file, a hierarchy of the new group",
       .version = 4,
       .original = {},
       .hierarchy = true},
      {.name = "MDF 4, texts and samples, a hierarchy of the new group",
       .version = 4,
       .original = mdf4,
       .hierarchy = true},
      // The same writer measuring again after any failure: its open, its
      // configuration, its save passes or its final commit.
      {"MDF 4, reused after a failure", 4, {}, false, Samples::Numbers, 200, 0, false, true},
      {"MDF 4, strings, reused after a failure", 4, mdf4, false, Samples::Strings, 100, 0, false,
       true},
      {"MDF 3 big endian, reused after a failure",
       3,
       {},
       true,
       Samples::Numbers,
       200,
       0,
       false,
       true},
      // Samples of three channel groups in one data block, written in
      // commits of several groups' counts.
      three_groups,
      // A file a kill left while it was being written, appended to.
      {"MDF 4, appended to after a kill, three channel groups", 4, killed, false, Samples::Numbers,
       40},
      // Marked with flags other than the writer's: what the repair found and
      // the writer's flags go in with the configuration.
      {"MDF 4, samples into a file marked with other flags", 4, marked_mdf4},
      {"MDF 4, appended to after a kill, marked with other flags", 4, Marked(killed, 0x21), false,
       Samples::Numbers, 40},
      // Its last DT block in a data list, its length never written: the
      // take-over writes the length its repair found with the counts.
      {"MDF 4, samples into a marked file whose last DT block is listed", 4,
       test_support::ListedFile({.blocks = 3,
                                 .records_per_block = 10,
                                 .unfinished_flags = 0x05,
                                 .last_header_only = true})},
      // A group configured into a marked file and finalised without a
      // measurement: linked, it has its record laid out.
      {.name = "MDF 4, a group finalised without a measurement into a marked file",
       .version = 4,
       .original = marked_mdf4,
       .samples = Samples::Numbers,
       .count = 0,
       .block_bytes = 4,
       .measured = false},
      {.name = "MDF 4, appended to after a kill, compressed",
       .version = 4,
       .original = KilledWhileMeasuring(compressed, path),
       .samples = Samples::Numbers,
       .count = 100,
       .block_bytes = 8,
       .compression = true},
      {.name = "MDF 4, compressed change",
       .version = 4,
       .original = mdf4,
       .samples = Samples::Numbers,
       .count = 300,
       .block_bytes = 8,
       .compression = true},
      {.name = "MDF 4 cut short inside its data",
       .version = 4,
       .original = CutInsideItsData(path),
       .refused = true},
      {.name = "MDF 4 column data marked for their counts",
       .version = 4,
       .original = ColumnData(3, 0x01),  // UpdateCgCount, which column data do not give
       .refused = true},
      {.name = "MDF 4 column data counting more records than they hold",
       .version = 4,
       .original = ColumnData(5, 0),
       .refused = true,
       .refusal = "counts 5 records, the column data of the DG block at"},
      {.name = "MDF 4 column data counting more records than they hold, marked without 0x01",
       .version = 4,
       .original = ColumnData(5, 0x04),
       .refused = true,
       .refusal = "counts 5 records, the column data of the DG block at"},
      {.name = "MDF 4 counting records without data",
       .version = 4,
       .original = CountsWithoutData(),
       .refused = true,
       .refusal = "its data hold 0"},
      {.name = "MDF 4 marked, whose header counts no links",
       .version = 4,
       .original = HeaderOfNoLinks(),
       .refused = true,
       .refusal = "the HD block at 0x40 holds 0 links where its kind has 6"},
      {.name = "MDF 4 whose group counts records of no bytes",
       .version = 4,
       .original = RecordsOfNoBytes(),
       .refused = true,
       .refusal = "records of no bytes without record IDs: they cannot be read"},
      {.name = "MDF 4 whose VLSD group counts more values than its data hold",
       .version = 4,
       .original = VlsdCountsBeyondTheData(path),
       .refused = true,
       .refusal = "counts records of at least"},
      {.name = "MDF 4 counting more records than its data hold",
       .version = 4,
       .original = CountsBeyondTheData(false),
       .refused = true,
       .refusal = "counts records of at least"},
      {.name = "MDF 4 counting more records than its data hold, marked without 0x01",
       .version = 4,
       .original = CountsBeyondTheData(true),
       .refused = true},
      {.name = "MDF 4 whose data list holds one data block twice",
       .version = 4,
       .original = ListedTwice(),
       .refused = true},
      {.name = "MDF 4 whose data block runs over the next data group's blocks",
       .version = 4,
       .original = DataOverTheNextGroup(path, mdf4),
       .refused = true},
      // Payloads in a group of their own, or in the records themselves.
      {.name = "bus logger, payloads in a VLSD group, CAN FD",
       .version = 4,
       .original = {},
       .samples = Samples::Frames,
       .storage = mdf::MdfStorageType::Vlsd,
       .max_data_length = 64},
      {.name = "bus logger, payloads in the records, CAN FD",
       .version = 4,
       .original = {},
       .samples = Samples::Frames,
       .storage = mdf::MdfStorageType::Mlsd,
       .max_data_length = 64},
      // Passes of a long measurement, each a data list of its own.
      compressed,
  };
  // Counts that stand (the file finished, or marked with flag 0x04 alone or with no flags) over
  // a last DT block that holds more than they take: under the writer's mark, which asks readers
  // to count the records, a kill or a failed final commit must leave them as they were.
  const auto behind = [](const char* name, std::vector<uint8_t> original) {
    return FailureCase{.name = name, .version = 4, .original = std::move(original), .count = 40};
  };
  const std::vector<uint8_t> zeros(40, 0);  // four records of no record ids
  const std::vector<uint8_t> ones(33, 0xFF);
  cases.push_back(behind("MDF 4 counts that stand, zeros behind them, finished",
                         BehindTheCounts(LoggerRecords(0), zeros)));
  cases.push_back(behind("MDF 4 counts that stand, 0xFF behind them, marked 0x04",
                         Marked(BehindTheCounts(LoggerRecords(0), ones), 0x04)));
  // The first row again: 11 + 11 bytes with 1-byte ids, 18 + 18 with 8-byte ids.
  cases.push_back(behind("MDF 4 counts that stand, 1-byte ids, records behind them, marked 0",
                         Marked(BehindTheCounts(LoggerRecords(1), {}, 22), 0)));
  cases.push_back(behind("MDF 4 counts that stand, a cut header behind them, finished",
                         BehindTheCounts(LoggerRecords(0), CutHeader())));
  // A row of records with its VLSD value (6 + 20 + 12 bytes).
  cases.push_back(behind("MDF 4 counts that stand, 2-byte ids, VLSD records behind them, finished",
                         BehindTheCounts(LoggerRecords(2, true), {}, 38)));
  // A row again (5 + 19 + 11 bytes); cut where the stored VLSD size says, the counted records
  // would lose 4 bytes a value.
  cases.push_back(behind(
      "MDF 4 counts that stand, VLSD sizes of the values alone, records behind them, marked 0x04",
      Marked(VlsdSizesOfTheValuesAlone(BehindTheCounts(LoggerRecords(1, true), {}, 35)), 0x04)));
  cases.push_back(
      behind("MDF 4 counts that stand, 8-byte ids, records and 0xFF behind them, marked 0x04",
             Marked(BehindTheCounts(LoggerRecords(8), ones, 36), 0x04)));
  cases.push_back(behind("MDF 4 counts that stand, records behind them in a listed DT, finished",
                         ListedCounting(26)));
  cases.push_back(behind("MDF 4 counts that stand, records behind them in a listed DT, marked 0x04",
                         Marked(ListedCounting(26), 0x04)));
  // What no length can end at the counts: a compressed block, and blocks in front of the last.
  cases.push_back({.name = "MDF 4 counts that stand, records behind them in a DZ block",
                   .version = 4,
                   .original = CompressedCountingFewer(compressed, path),
                   .refused = true,
                   .refusal = "a compressed block cannot be shortened",
                   .refused_for_mark = true});
  cases.push_back({.name = "MDF 4 counts that stand, ending in front of the last listed DT",
                   .version = 4,
                   .original = ListedCounting(15),
                   .refused = true,
                   .refusal = "fewer than the 160 bytes of the data blocks in front of",
                   .refused_for_mark = true});
  // Logger files the reader refuses as it reads their structure, or whose repair fails, and
  // finished ones whose counts their data cannot hold, which the reader takes for damage of that
  // data group alone: the writer's start refuses them by the same check.
  static const std::vector<tavrion_test::DamagedInput> damaged = tavrion_test::DamagedInputs();
  for (const tavrion_test::DamagedInput& input : damaged) {
    // (One whose structure reads no further than a block short of links, a data group's fields
    // read from its links, is a file the writer cannot read: not the case here.)
    // Marked, records that cannot all be counted are refused too: counts up to the damage
    // would pass for true once the file is finished.
    const bool marked = input.bytes.size() >= 8 &&
                        std::equal(input.bytes.begin(), input.bytes.begin() + 8, "UnFinMF ");
    if ((input.damage == tavrion_test::Damage::Structure ||
         input.damage == tavrion_test::Damage::Repair ||
         input.damage == tavrion_test::Damage::Counts ||
         (input.damage == tavrion_test::Damage::Records && marked)) &&
        !input.reason.empty() && !input.unreadable) {
      cases.push_back({.name = input.name.c_str(),
                       .version = 4,
                       .original = input.bytes,
                       .refused = true,
                       .refusal = input.reason.c_str()});
    }
  }
  // A marked file that holds a data list, whose last DL block the library does not update.
  cases.push_back({.name = "MDF 4 marked for its last data list's length, listed",
                   .version = 4,
                   .original = test_support::ListedFile({.blocks = 2, .unfinished_flags = 0x10}),
                   .refused = true,
                   .refusal = "Finalizing DL block is not supported"});
  // Changes into a file another tool wrote, for the interoperability tests.
  if (const char* other = std::getenv("TAVRION_WRITEFAILURE_ORIGINAL");
      other != nullptr && *other != '\0') {
    const std::vector<uint8_t> original = ReadFileBytes(other);
    for (const bool compression : {false, true}) {
      cases.push_back({.name = compression ? "a file of another tool, compressed samples"
                                           : "a file of another tool, samples",
                       .version = 4,
                       .original = original,
                       .samples = Samples::Numbers,
                       .count = 300,
                       .block_bytes = 8,
                       .compression = compression});
    }
  }
  return cases;
}

const FaultRow kFaults[] = {
    {"EIO", FaultModel::FailOnce, EIO},
    {"full disk", FaultModel::DiskFull, ENOSPC},
    {"short write", FaultModel::ShortThenFail, EIO},
    {"killed", FaultModel::Kill, 0},
};

TEST(WriteFailure, EveryFailedCallIsReportedAndLeavesTheFileAsItWasOrConsistent) {
  const std::string path = (std::filesystem::path(testing::TempDir()) /
                            ("writefailure_" + std::to_string(getpid()) + ".mdf"))
                               .string();
  const char* only = std::getenv("TAVRION_WRITEFAILURE_CASE");
  const char* only_fault = std::getenv("TAVRION_WRITEFAILURE_FAULT");
  for (const auto& c : Cases(path)) {
    if (only != nullptr && std::string(c.name).find(only) == std::string::npos) {
      continue;
    }
    // A file the writer refuses is one the reader refuses too.
    const test_support::ReadFile before =
        c.original.empty() || c.refused ? test_support::ReadFile{} : ReadBackChecked(c.original);
    for (const auto& row : kFaults) {
      if (only_fault != nullptr && std::string(row.name).find(only_fault) == std::string::npos) {
        continue;
      }
      SCOPED_TRACE(std::string(c.name) + ", " + row.name);
      if (c.refused) {
        CheckRefused(c, path);
        break;
      }
      if (row.model == FaultModel::Kill) {
        CheckKilledWrites(c, before, path);
        continue;
      }
      // Every call in turn, until the fault comes after the write's last one.
      const int parts = RecordedParts();
      for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("call " + std::to_string(nth));
        const bool reached = CheckFailedWrite(c, path, row, nth, before);
        if (RecordedParts() != parts) {
          break;  // one failing call of a case and fault tells enough
        }
        if (!reached) {
          EXPECT_GT(nth, 1U) << "the write made no file call";
          break;
        }
      }
    }
  }
  std::filesystem::remove(path);
  std::filesystem::remove(path + "_made");
}

// A logging session on a disk that fills up: the samples are written pass
// after pass while they come, and the disk is full part-way. The file keeps
// the records that reached it before, each counted, and reads back.
TEST(WriteFailure, ALoggingSessionThatFillsTheDiskKeepsWhatItWrote) {
  constexpr uint32_t kManySamples = 400'000;  // 800 KB of records
  constexpr uint64_t kRoom = 600'000;         // bytes the disk takes from the data on
  constexpr uint64_t kRecordSize = 2;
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
    IChannel* channel = AddChannel(*group, "Added", ChannelDataType::UnsignedIntegerLe, 16);
    initialised = writer->InitMeasurement();
    const uint64_t data_start = std::filesystem::file_size(path);
    // Full from the first write beyond the room on.
    const FailingWrites full(path, FaultModel::FailOnce, 0, ENOSPC, data_start + kRoom);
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
  const test_support::ReadFile read = ReadBackChecked(bytes);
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
