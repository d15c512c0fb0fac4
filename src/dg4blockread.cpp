// Reading the records of an MDF 4 data group, and repairing the counters of
// a data group that its writer left unfinalised.

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "dg4block.h"
#include "dt4block.h"
#include "mdf/dgrange.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

bool IsSignalDataBlock(const std::string& type) {
  return type == "SD" || type == "DZ" || type == "DL" || type == "HL";
}

/// Drops the signal data that a read loaded, however the read ends.
class SignalDataRelease {
 public:
  explicit SignalDataRelease(const Dg4Block& data_group) : data_group_(data_group) {}
  ~SignalDataRelease() {
    for (const auto& group : data_group_.Cg4()) {
      if (!group) {
        continue;
      }
      for (IChannel* channel : group->Channels()) {
        if (auto* cn = dynamic_cast<Cn4Block*>(channel); cn != nullptr) {
          cn->ClearData();
        }
      }
    }
  }
  SignalDataRelease(const SignalDataRelease&) = delete;
  SignalDataRelease& operator=(const SignalDataRelease&) = delete;

 private:
  const Dg4Block& data_group_;
};

MdfLocation Location(int line, const char* function) {
  return MdfLocation{static_cast<uint32_t>(line), 0, __FILE__, function};
}

// Loads the sample reductions and the signal data of the observed
// variable-length channels of the groups taking part, then resets every
// group's counter.
void PrepareRead(Dg4Block& data_group, std::streambuf& buffer, const DgRange* range,
                 const char* function) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || (range != nullptr && !range->IsActive(group->RecordId()))) {
      continue;
    }
    for (const auto& reduction : group->Sr4()) {
      if (reduction) {
        reduction->ReadData(buffer);
      }
    }
    for (IChannel* channel : group->Channels()) {
      if (channel == nullptr || !data_group.HasObserverForChannel(*channel)) {
        continue;
      }
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn == nullptr || cn->DataLink() == 0) {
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

void Dg4Block::ReadData(std::streambuf& buffer) {
  if (DataBlocks().empty()) {
    return;
  }
  PrepareSampleObservers();
  const SignalDataRelease release(*this);
  PrepareRead(*this, buffer, nullptr, "ReadData");
  ReadCache cache(this, buffer);
  while (cache.ParseRecord()) {
  }
  // Records cut off or damaged are not a complete read, though those before them were delivered.
  if (cache.Failed()) {
    throw std::runtime_error("The data of the data group could not be read completely.");
  }
}

void Dg4Block::ReadRangeData(std::streambuf& buffer, DgRange& range) {
  if (DataBlocks().empty()) {
    return;
  }
  PrepareSampleObservers();
  const SignalDataRelease release(*this);
  PrepareRead(*this, buffer, &range, "ReadRangeData");
  ReadCache cache(this, buffer);
  while (cache.ParseRangeRecord(range)) {
  }
  if (cache.Failed()) {
    throw std::runtime_error("The data of the data group could not be read completely.");
  }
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

  const std::string type = block->BlockType();
  if (type == "CG") {
    const auto* group = dynamic_cast<const Cg4Block*>(block);
    if (group == nullptr || !group->IsVlsd()) {
      return;
    }
    ReadCache cache(this, buffer);
    // The linked group is the channel's variable-length group: its record
    // id is the channel's VLSD record id.
    cache.ObservedRecordIds({group->RecordId()});
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseVlsdCgData()) {
    }
  } else if (IsSignalDataBlock(type)) {
    // Large signal data is written as an HL list: its values are read like
    // those of the other signal-data blocks.
    ReadCache cache(block, buffer);
    cache.SetOffsetFilter(offsets);
    cache.SetCallback(callback);
    while (cache.ParseSignalData()) {
    }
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
  for (uint64_t count = 0; count < data_size;) {
    uint64_t record_id = 0;
    const uint64_t id_bytes = ReadRecordId(buffer, record_id);
    Cg4Block* group = FindCgRecordId(record_id);
    if (group == nullptr) {
      break;
    }
    const uint64_t record_bytes = group->ReadRecord(buffer, *this);
    if (record_bytes == 0) {
      break;
    }
    count += id_bytes + record_bytes;
  }
}

bool Dg4Block::FinalizeDtBlocks(std::streambuf& buffer) {
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return true;
  }
  MdfBlock* last = block_list_.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return true;
  }
  auto* dt = dynamic_cast<Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    return false;
  }
  dt->UpdateDataSize(buffer);
  return true;
}

bool Dg4Block::FinalizeCgAndVlsdBlocks(std::streambuf& buffer, bool update_cg, bool update_vlsd) {
  if (block_list_.empty()) {
    MDF_DEBUG() << "No last data block to update.";
    return true;
  }
  const MdfBlock* last = block_list_.back().get();
  if (last == nullptr || last->BlockType() != "DT") {
    MDF_DEBUG() << "Last data block is not a DT block.";
    return true;
  }
  const auto* dt = dynamic_cast<const Dt4Block*>(last);
  if (dt == nullptr) {
    MDF_ERROR() << "Invalid DT block type-cast.";
    return false;
  }

  struct Count {
    Cg4Block* group = nullptr;
    uint64_t records = 0;
    uint64_t bytes = 0;
  };
  std::map<uint64_t, Count> counts;
  for (const auto& group : cg_list_) {
    if (group) {
      counts.emplace(group->RecordId(), Count{group.get(), 0, 0});
    }
  }
  if (counts.empty()) {
    return true;
  }

  // The walk ends where the data ends, and at the latest at the end of the
  // file, whatever the block claims.
  const int64_t file_end = GetLastFilePosition(buffer);
  const int64_t data_position = dt->DataPosition();
  const uint64_t in_file =
      file_end > data_position ? static_cast<uint64_t>(file_end - data_position) : 0;
  const uint64_t data_size = std::min(dt->DataSize(), in_file);
  SetFilePosition(buffer, data_position);
  for (uint64_t offset = 0; offset < data_size;) {
    uint64_t record_id = 0;
    const uint64_t id_bytes = ReadRecordId(buffer, record_id);
    auto entry = counts.size() == 1 ? counts.begin() : counts.find(record_id);
    if (entry == counts.end()) {
      MDF_DEBUG() << "Failed to find the CG block. Record ID: " << record_id;
      break;
    }
    Cg4Block* group = entry->second.group;
    if (group == nullptr) {
      MDF_ERROR() << "CG block pointer is null. Internal error.";
      return false;
    }
    uint64_t record_bytes = 0;
    if (group->IsVlsd()) {
      if (data_size - offset < id_bytes + 4) {
        break;  // a length cut by the end of the data
      }
      uint32_t length = 0;
      ReadNumber(buffer, length);
      record_bytes = 4 + static_cast<uint64_t>(length);
    } else {
      record_bytes = static_cast<uint64_t>(group->NofDataBytes()) + group->NofInvalidBytes();
    }
    // A record that takes no bytes would never end the walk, and one that
    // runs past the data was cut off when the writer stopped: neither counts.
    const uint64_t total = id_bytes + record_bytes;
    if (total == 0 || total > data_size - offset) {
      MDF_DEBUG() << "Last record is empty or incomplete. Record ID: " << record_id;
      break;
    }
    const uint64_t step = group->IsVlsd() ? record_bytes - 4 : record_bytes;
    StepFilePosition(buffer, step);
    ++entry->second.records;
    entry->second.bytes += record_bytes;
    offset += total;
  }

  for (auto& [record_id, count] : counts) {
    if (update_cg) {
      count.group->UpdateCycleCounter(count.records);
    }
    if (update_vlsd) {
      count.group->UpdateVlsdSize(count.bytes);
    }
  }
  return true;
}

}  // namespace mdf::detail
