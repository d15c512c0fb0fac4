#include "readcache.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>

#include "cg4block.h"
#include "datablock.h"
#include "datalistblock.h"
#include "dg4block.h"
#include "dz4block.h"
#include "mdf/dgrange.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"

namespace mdf::detail {

namespace {

// Deflate cannot shrink data by more than about 1032:1; a DZ block that
// claims more original bytes than that is damaged, and its original size is
// not believed far enough to allocate it.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr uint64_t kMinDeflateRoom = 1024;

// Short steps over unwanted records are read rather than sought: a relative
// seek on a file stream drops its buffer and costs a system call per record.
constexpr uint64_t kMaxReadToSkip = 4096;

[[noreturn]] void ThrowEndOfFile() {
  throw std::runtime_error("End of file detected.");
}

uint64_t LittleEndian(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t index = count; index > 0; --index) {
    value = (value << 8) | bytes[index - 1];
  }
  return value;
}

/// The bytes of a block that can really be read: a plain block's data ends
/// at the end of the file at the latest. A DZ block keeps its original size
/// only when its compressed data lies in the file and could inflate to it;
/// otherwise it is damaged (nullopt).
std::optional<uint64_t> BoundedDataSize(const DataBlock& block, uint64_t file_size) {
  const uint64_t size = block.DataSize();
  const int64_t data_position = block.DataPosition();
  const uint64_t in_file = data_position > 0 && static_cast<uint64_t>(data_position) < file_size
                               ? file_size - static_cast<uint64_t>(data_position)
                               : 0;
  if (const auto* dz = dynamic_cast<const Dz4Block*>(&block); dz != nullptr && size > 0) {
    const uint64_t compressed = dz->CompressedSize();
    if (compressed == 0 || compressed > in_file ||
        size / kMaxDeflateRatio > compressed + kMinDeflateRoom) {
      return std::nullopt;
    }
    return size;
  }
  return std::min(size, in_file);
}

}  // namespace

ReadCache::ReadCache(const MdfBlock* block, std::streambuf& file) : file_(&file) {
  if (block == nullptr) {
    return;
  }
  data_list_ = dynamic_cast<const DataListBlock*>(block);
  data_block_ = dynamic_cast<const DataBlock*>(block);
  data_group_ = dynamic_cast<const Dg4Block*>(block);

  if (data_group_ != nullptr) {
    for (const auto& group : data_group_->Cg4()) {
      if (!group) {
        continue;
      }
      const uint64_t record_id = group->RecordId();
      channel_groups_.emplace(record_id, group.get());  // the first group keeps an id
      if (data_group_->HasObserverForRecord(record_id)) {
        observed_record_ids_.insert(record_id);
      }
    }
  }

  if (data_list_ != nullptr) {
    std::vector<DataBlock*> blocks;
    data_list_->DataBlockList(blocks);
    block_list_.assign(blocks.begin(), blocks.end());
  } else if (data_block_ != nullptr) {
    block_list_.push_back(data_block_);
  } else {
    return;
  }
  if (block_list_.empty()) {
    return;
  }

  // The total is what the blocks can really give, not what their headers
  // claim: every length read later is checked against it.
  const int64_t last = GetLastFilePosition(file);
  const uint64_t file_size = last > 0 ? static_cast<uint64_t>(last) : 0;
  block_sizes_.reserve(block_list_.size());
  damaged_.reserve(block_list_.size());
  for (const DataBlock* data : block_list_) {
    const std::optional<uint64_t> bounded =
        data != nullptr ? BoundedDataSize(*data, file_size) : std::optional<uint64_t>(0);
    // A damaged block counts one byte, so that the read reaches it and
    // reports it instead of ending quietly before it.
    const uint64_t size = bounded.value_or(1);
    block_sizes_.push_back(size);
    damaged_.push_back(bounded ? 0 : 1);
    total_size_ = size > std::numeric_limits<uint64_t>::max() - total_size_
                      ? std::numeric_limits<uint64_t>::max()
                      : total_size_ + size;
  }
}

void ReadCache::SetOffsetFilter(const std::vector<uint64_t>& offsets) {
  wanted_offsets_ = std::set<uint64_t>(offsets.begin(), offsets.end());
}

void ReadCache::SetCallback(const ValueCallback& callback) {
  callback_ = callback;
}

bool ReadCache::HasData() const {
  return !block_list_.empty() && consumed_ < total_size_;
}

bool ReadCache::NextBlock() {
  // Empty blocks are stepped over: a list may hold one anywhere, and the data
  // goes on in the blocks after it.
  while (next_block_ < block_list_.size()) {
    const DataBlock* block = block_list_[next_block_];
    const uint64_t size = block_sizes_[next_block_];
    const bool damaged = damaged_[next_block_] != 0;
    ++next_block_;
    if (damaged) {
      throw std::runtime_error("Failed to decompress the DZ block data.");
    }
    if (block == nullptr || size == 0) {
      continue;
    }
    position_ = 0;
    block_size_ = size;
    if (const auto* dz = dynamic_cast<const Dz4Block*>(block); dz != nullptr) {
      in_buffer_ = true;
      buffer_.resize(size);
      uint64_t index = 0;
      dz->CopyDataToBuffer(*file_, buffer_, index);
    } else {
      in_buffer_ = false;
      buffer_.clear();
      SetFilePosition(*file_, block->DataPosition());
    }
    return true;
  }
  block_size_ = 0;
  position_ = 0;
  return false;
}

uint64_t ReadCache::Available() {
  if (position_ >= block_size_ && !NextBlock()) {
    return 0;
  }
  return block_size_ - position_;
}

void ReadCache::ReadInto(uint8_t* dest, uint64_t count) {
  while (count > 0) {
    const uint64_t available = Available();
    if (available == 0) {
      ThrowEndOfFile();
    }
    const uint64_t take = std::min(count, available);
    if (in_buffer_) {
      std::memcpy(dest, buffer_.data() + position_, take);
    } else {
      const auto wanted = static_cast<std::streamsize>(take);
      if (file_->sgetn(reinterpret_cast<char*>(dest), wanted) != wanted) {
        ThrowEndOfFile();
      }
    }
    position_ += take;
    consumed_ += take;
    dest += take;
    count -= take;
  }
}

void ReadCache::ReadBytes(uint64_t length, std::vector<uint8_t>& dest) {
  CheckLength(length);
  if (length <= Available()) {
    // The usual case: the whole record lies in the current block.
    dest.resize(length);
    ReadInto(dest.data(), length);
    return;
  }
  // Across block ends the record grows block by block, so that memory follows
  // the data that is really there.
  dest.clear();
  while (dest.size() < length) {
    const uint64_t available = Available();
    if (available == 0) {
      ThrowEndOfFile();
    }
    const uint64_t take = std::min<uint64_t>(length - dest.size(), available);
    const size_t old_size = dest.size();
    dest.resize(old_size + take);
    ReadInto(dest.data() + old_size, take);
  }
}

void ReadCache::ReadData(std::vector<uint8_t>& dest) {
  dest.clear();
  if (HasData()) {
    ReadBytes(total_size_ - consumed_, dest);
  }
}

void ReadCache::SkipBytes(uint64_t count) {
  while (count > 0) {
    const uint64_t available = Available();
    if (available == 0) {
      ThrowEndOfFile();
    }
    const uint64_t take = std::min(count, available);
    if (!in_buffer_) {
      if (take <= kMaxReadToSkip) {
        scratch_.resize(take);
        const auto wanted = static_cast<std::streamsize>(take);
        if (file_->sgetn(reinterpret_cast<char*>(scratch_.data()), wanted) != wanted) {
          ThrowEndOfFile();
        }
      } else {
        StepFilePosition(*file_, take);
      }
    }
    position_ += take;
    consumed_ += take;
    count -= take;
  }
}

void ReadCache::CheckLength(uint64_t length) const {
  if (length > total_size_ - std::min(consumed_, total_size_)) {
    ThrowEndOfFile();
  }
}

uint64_t ReadCache::ReadRecordId() {
  if (data_group_ == nullptr) {
    throw std::runtime_error("Not a DG4 block");
  }
  const uint8_t size = data_group_->RecordIdSize();
  switch (size) {
    case 0: {
      const auto& groups = data_group_->Cg4();
      return !groups.empty() && groups.front() ? groups.front()->RecordId() : 0;
    }
    case 1:
    case 2:
    case 4:
    case 8: {
      uint8_t bytes[8] = {};
      ReadInto(bytes, size);
      return LittleEndian(bytes, size);
    }
    default:
      throw std::runtime_error("Invalid record ID size.");
  }
}

uint32_t ReadCache::ReadLength() {
  uint8_t bytes[4] = {};
  ReadInto(bytes, sizeof(bytes));
  return static_cast<uint32_t>(LittleEndian(bytes, sizeof(bytes)));
}

Cg4Block* ReadCache::FindGroup(uint64_t record_id) const {
  if (channel_groups_.size() == 1) {
    return channel_groups_.begin()->second;
  }
  const auto found = channel_groups_.find(record_id);
  return found != channel_groups_.end() ? found->second : nullptr;
}

uint64_t ReadCache::RecordLength(const Cg4Block& group) {
  if (group.IsVlsd()) {
    return ReadLength();
  }
  const uint64_t length = static_cast<uint64_t>(group.NofDataBytes()) + group.NofInvalidBytes();
  // Without record ids, a record of no bytes would be found again and again
  // at the same place: the data cannot be walked.
  if (length == 0 && data_group_->RecordIdSize() == 0) {
    throw std::runtime_error("Record of no bytes without a record id.");
  }
  return length;
}

bool ReadCache::AllGroupsComplete() const {
  if (data_group_ == nullptr) {
    return true;
  }
  for (const auto& group : data_group_->Cg4()) {
    if (group && group->Sample() < group->NofSamples()) {
      return false;
    }
  }
  return true;
}

bool ReadCache::ParseRecord() {
  try {
    if (data_group_ == nullptr || data_group_->Cg4().empty() || !HasData()) {
      return false;
    }
    const uint64_t record_id = ReadRecordId();
    Cg4Block* group = FindGroup(record_id);
    if (group == nullptr) {
      throw std::runtime_error("No channel group found.");
    }
    const uint64_t sample = group->Sample();
    const uint64_t count = group->NofSamples();
    const uint64_t length = RecordLength(*group);
    // The group's own id: with a single group, every record is the group's.
    if (!IsObserved(group->RecordId())) {
      SkipBytes(length);
      if (sample < count) {
        group->IncrementSample();
      }
      return true;
    }
    ReadBytes(length, record_);
    if (sample >= count) {
      return true;  // beyond the group's count: neither handed on nor counted
    }
    const bool more = data_group_->NotifySampleObservers(sample, group->RecordId(), record_);
    group->IncrementSample();
    return more;
  } catch (const std::exception& error) {
    // Bytes behind the last counted record of every group are no loss: an unfinalised file
    // repaired on read ends with the part of a record the logger did not finish.
    if (AllGroupsComplete()) {
      return false;
    }
    MDF_ERROR() << "Parse of record failed. Error: " << error.what();
    failed_ = true;
    return false;
  }
}

bool ReadCache::ParseRangeRecord(DgRange& range) {
  try {
    if (data_group_ == nullptr || data_group_->Cg4().empty() || !HasData()) {
      return false;
    }
    const uint64_t record_id = ReadRecordId();
    CgRange* group_range = range.GetCgRange(record_id);
    Cg4Block* group = data_group_->FindCgRecordId(record_id);
    if (group_range == nullptr || group == nullptr) {
      return false;  // no channel group range found
    }
    const uint64_t sample = group->Sample();
    const uint64_t number = sample + 1;
    const uint64_t count = group->NofSamples();
    const uint64_t length = RecordLength(*group);

    if (group_range->IsActive() && range.Contains(number) && IsObserved(group->RecordId())) {
      ReadBytes(length, record_);
      if (sample < count) {
        const uint64_t notified_id = group->IsVlsd() ? record_id : group->RecordId();
        const bool more = data_group_->NotifySampleObservers(sample, notified_id, record_);
        group->IncrementSample();
        if (!more) {
          return false;
        }
      }
      return !range.IsFinished();
    }

    SkipBytes(length);
    if (sample < count) {
      group->IncrementSample();
    }
    if (number > range.MaxSample()) {
      group_range->IsActive(false);
    }
    return !range.IsFinished();
  } catch (const std::exception&) {
    failed_ = !AllGroupsComplete();
    return false;
  }
}

bool ReadCache::ParseVlsdCgData() {
  try {
    if (data_group_ == nullptr || data_group_->Cg4().empty() || !HasData()) {
      return false;
    }
    while (true) {
      const uint64_t record_id = ReadRecordId();
      const Cg4Block* group = data_group_->FindCgRecordId(record_id);
      if (group == nullptr) {
        return false;  // no channel group found
      }
      if (!group->IsVlsd()) {
        SkipBytes(RecordLength(*group));
      } else {
        const uint32_t length = ReadLength();
        if (!IsObserved(group->RecordId())) {
          SkipBytes(length);  // another group's values: its offsets are its own
        } else if (IsWanted(signal_data_offset_)) {
          ReadBytes(length, record_);
          if (callback_) {
            callback_(signal_data_offset_, record_);
          }
          signal_data_offset_ += 4 + static_cast<uint64_t>(length);
          return consumed_ <= total_size_;
        } else {
          SkipBytes(length);
          signal_data_offset_ += 4 + static_cast<uint64_t>(length);
        }
      }
      if (consumed_ >= total_size_) {
        return consumed_ == total_size_;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadCache::ParseSignalData() {
  try {
    if (!HasData()) {
      return false;
    }
    while (true) {
      const uint32_t length = ReadLength();
      if (IsWanted(signal_data_offset_)) {
        ReadBytes(length, record_);
        if (callback_) {
          callback_(signal_data_offset_, record_);
        }
        signal_data_offset_ += 4 + static_cast<uint64_t>(length);
        return consumed_ <= total_size_;
      }
      SkipBytes(length);
      signal_data_offset_ += 4 + static_cast<uint64_t>(length);
      if (consumed_ >= total_size_) {
        return consumed_ <= total_size_;
      }
    }
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace mdf::detail
