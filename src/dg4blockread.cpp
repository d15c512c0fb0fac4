// Reading the records of an MDF 4 data group.

#include <algorithm>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "blocklinks.h"
#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "dg4block.h"
#include "dg4datastream.h"
#include "groupreadfaults.h"
#include "mdf/dgrange.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

/// Values cut off or damaged are not a complete read, though those before
/// them were delivered.
void ThrowIfFailed(const ReadCache& cache) {
  if (cache.Failed()) {
    throw std::runtime_error("The variable-length data could not be read completely: " +
                             cache.FailureText());
  }
}

/// Why the records a read delivered up to their count are not all: a failed
/// repair left some uncounted, or counted them in data whose end it could not
/// tell, or up to damage. Empty where the repair left none so.
std::string UnrepairedRecords(const Dg4Block& data_group) {
  const std::string& repair = data_group.RepairFailure();
  const std::string& count = data_group.CountFailure();
  return repair + (repair.empty() || count.empty() ? "" : "; ") + count;
}

/// Why records the data hold are read by none: the data group has no channel
/// group to frame them. Empty where it has one, or its data hold no bytes.
std::string UnframedRecords(const Dg4Block& data_group, uint64_t bytes) {
  const auto& groups = data_group.Cg4();
  if (bytes == 0 || std::any_of(groups.begin(), groups.end(),
                                [](const auto& group) { return group != nullptr; })) {
    return {};
  }
  return "the DG block at " + ToHexString(data_group.FilePosition()) + " holds " +
         std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         " of records, but no channel group to frame them";
}

/// Such records are no complete read, though those counted were delivered.
void ThrowIfUnrepaired(const Dg4Block& data_group) {
  if (const std::string unrepaired = UnrepairedRecords(data_group); !unrepaired.empty()) {
    throw std::runtime_error("The data of the data group could not be read completely: " +
                             unrepaired);
  }
}

MdfLocation Location(int line, const char* function) {
  return MdfLocation{static_cast<uint32_t>(line), 0, __FILE__, function};
}

// Loads the sample reductions and the signal data of the observed
// variable-length channels of the groups taking part (not those whose read
// failed), then resets every group's counter.
void PrepareRead(Dg4Block& data_group, std::streambuf& buffer, const DgRange* range,
                 const GroupReadFaults& faults, const char* function) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || (range != nullptr && !range->IsActive(group->RecordId())) ||
        faults.Withholds(*group)) {
      continue;
    }
    for (const auto& reduction : group->Sr4()) {
      if (reduction) {
        reduction->ReadData(buffer);
      }
    }
    for (IChannel* channel : group->Channels()) {
      // The data link first: the search of the observers costs a pass over
      // them, once per channel.
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn == nullptr || cn->DataLink() == 0 || !data_group.HasObserverForChannel(*cn)) {
        continue;
      }
      const MdfBlock* block = data_group.Find(cn->DataLink());
      if (block == nullptr) {
        MdfLogStream(Location(__LINE__, function), MdfLogSeverity::Debug)
            << "Missing data block in channel. Channel :" << cn->Name()
            << ", Data Link: " << cn->DataLink();
        continue;
      }
      if (cn->Type() == static_cast<uint8_t>(ChannelType::Vlsd) &&
          data_group.HasVlsdObserverForChannel(*cn) && IsSignalDataBlock(block->BlockType())) {
        ReadSignalData(*cn, buffer);
      }
    }
  }
  for (const auto& group : data_group.Cg4()) {
    if (group) {
      group->IChannelGroup::ClearData();  // the sample counter only
    }
  }
}

}  // namespace

Dg4DataStream::Dg4DataStream(Dg4Block& data_group, std::streambuf& file)
    : data_group_(data_group),
      faults_(data_group, kRead4Checks),
      release_(data_group),
      cache_(&data_group, file) {
  PrepareRead(data_group, file, nullptr, faults_, "ReadData");
}

Dg4DataStream::SignalDataRelease::~SignalDataRelease() {
  for (const auto& group : data_group_.Cg4()) {
    if (!group) {
      continue;
    }
    try {
      for (IChannel* channel : group->Channels()) {
        if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
          cn->ClearData();
        }
      }
    } catch (const std::bad_alloc&) {
      // No memory to list the members of compositions: the group's own channels let theirs go,
      // the members keep theirs until the next read or the file's end. A destructor ends no read.
      for (const auto& cn : group->Cn4()) {
        if (cn) {
          cn->ClearData();
        }
      }
    }
  }
}

bool Dg4DataStream::ReadRecords(uint64_t max_records) {
  // Records framed from sizes that may be the wrong ones are read by none:
  // every group that counts any fails (Group4FramingFault).
  if (!data_group_.RecordsBeyondData().empty()) {
    return false;
  }
  if (cache_.ParseRecords(max_records)) {
    return true;
  }
  if (!cache_.Failed()) {
    unrepaired_ = UnrepairedRecords(data_group_);
    if (unrepaired_.empty()) {
      unrepaired_ = UnframedRecords(data_group_, cache_.TotalSize());
    }
  }
  return false;
}

bool Dg4DataStream::HoldsCountedRecords() const {
  return data_group_.CountedRecordBytes() <= cache_.TotalSize();
}

void Dg4Block::ReadData(std::streambuf& buffer) {
  // No data and no records counted in them: nothing to read. Records
  // counted where there are no data fail the groups that count them.
  if (DataBlocks().empty() && RecordsBeyondData().empty()) {
    return;
  }
  Dg4DataStream stream(*this, buffer);
  while (stream.ReadRecords(std::numeric_limits<uint64_t>::max())) {
  }
  // Records cut off or damaged are not a complete read, though those before them were delivered.
  if (stream.IsFailed()) {
    throw std::runtime_error("The data of the data group could not be read completely: " +
                             stream.FailureText());
  }
  ThrowIfUnrepaired(*this);
  stream.ThrowIfGroupsFailed();
}

void Dg4Block::ReadRangeData(std::streambuf& buffer, DgRange& range) {
  if (DataBlocks().empty() && RecordsBeyondData().empty()) {
    return;
  }
  const GroupReadFaults faults(*this, kRead4Checks, &range);
  if (!RecordsBeyondData().empty()) {
    faults.ThrowIfAny();  // as ReadData: no walk
    return;
  }
  const Dg4DataStream::SignalDataRelease release(*this);
  PrepareRead(*this, buffer, &range, faults, "ReadRangeData");
  ReadCache cache(this, buffer);
  while (cache.ParseRangeRecord(range)) {
  }
  const std::string failure =
      cache.Failed() ? cache.FailureText() : UnframedRecords(*this, cache.TotalSize());
  if (!failure.empty()) {
    throw std::runtime_error("The data of the data group could not be read completely: " + failure);
  }
  ThrowIfUnrepaired(*this);
  faults.ThrowIfAny();
}

void Dg4Block::ReadVlsdData(
    std::streambuf& buffer, Cn4Block& channel, const std::vector<uint64_t>& offsets,
    std::function<void(uint64_t offset, const std::vector<uint8_t>& bytes)>& callback) {
  if (channel.DataLink() == 0) {
    return;
  }
  PrepareSampleObservers();
  const MdfBlock* block = Find(channel.DataLink());
  if (block == nullptr) {
    throw std::runtime_error("Missing referenced data block in channel.");
  }
  if (channel.Type() != static_cast<uint8_t>(ChannelType::Vlsd)) {
    throw std::runtime_error("The channel is not a VLSD type.");
  }
  // Values the channel's fields, or its group's, say no way to read are read
  // by none.
  if (const IChannelGroup* group = channel.ChannelGroup(); group != nullptr) {
    if (std::string fault = kRead4Checks.ChannelFault(*group, channel); !fault.empty()) {
      throw std::runtime_error(fault);
    }
  }

  const std::string type = block->BlockType();
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(block);
    if (group == nullptr || !group->IsVlsd()) {
      return;
    }
    // The values are records of the data group: framed by nothing sure.
    if (!RecordsBeyondData().empty()) {
      throw std::runtime_error(RecordsBeyondData());
    }
    ReadCache cache(this, buffer);
    // The linked group is the channel's variable-length group: its record
    // id is the channel's VLSD record id.
    cache.ObservedRecordIds({group->RecordId()});
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseVlsdCgData()) {
    }
    ThrowIfFailed(cache);
    // The values are records of the data group: they are as whole as its count.
    ThrowIfUnrepaired(*this);
  } else if (IsSignalDataBlock(type)) {
    // Large signal data is written as an HL list: its values are read like
    // those of the other signal-data blocks.
    ReadCache cache(block, buffer);
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseSignalData()) {
    }
    ThrowIfFailed(cache);
  }
}

void Dg4Block::ParseDataRecords(std::streambuf& buffer, uint64_t data_size) {
  if (data_size == 0) {
    return;
  }
  for (const auto& group : cg_list_) {
    if (group) {
      group->IChannelGroup::ClearData();
    }
  }
  ReadCache cache(this, GetFilePosition(buffer), data_size, buffer);
  ReadCache::RecordFrame frame;
  for (ReadCache::Step step = cache.NextRecord(frame); step != ReadCache::Step::End;
       step = cache.NextRecord(frame)) {
    if (step == ReadCache::Step::UnknownGroup || step == ReadCache::Step::EmptyRecord) {
      break;
    }
    if (step != ReadCache::Step::Record) {
      throw std::runtime_error("End of file detected.");
    }
    const std::vector<uint8_t>& record = cache.TakeRecord(frame);
    Cg4Block& group = *frame.group;
    if (group.Sample() < group.NofSamples()) {
      const bool more = NotifySampleObservers(group.Sample(), group.RecordId(), record);
      group.IncrementSample();
      if (!more) {
        break;
      }
    }
  }
}

}  // namespace mdf::detail
