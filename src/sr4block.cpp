#include "sr4block.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "mdf/ichannelgroup.h"
#include "recordlayout.h"
#include "saturating.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kLinkNext = 0;
constexpr uint64_t kLinkData = 1;

std::string SyncTypeText(uint8_t type) {
  switch (type) {
    case 0:
      return {};
    case 1:
      return "Timer";
    case 2:
      return "Angle";
    case 3:
      return "Distance";
    case 4:
      return "Index";
    default:
      return "Unknown";
  }
}

/// a * b + c, false past 2^64 - 2 (no place in any data).
bool MulAdd(uint64_t a, uint64_t b, uint64_t c, uint64_t& result) {
  result = SaturatingAdd(SaturatingMul(a, b), c);
  return result != kSaturated;
}

/// Whether [position, position + size) lies inside a buffer of buffer_size bytes.
bool Inside(uint64_t position, uint64_t size, uint64_t buffer_size) {
  return size <= buffer_size && position <= buffer_size - size;
}

}  // namespace

Sr4Block::Sr4Block() {
  block_id_ = "##SR";
  version_ = 420;
}

const IChannelGroup* Sr4Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(ChannelGroupBlock());
}

uint64_t Sr4Block::CgDataBytes() const {
  const auto* layout = dynamic_cast<const RecordLayout*>(ChannelGroupBlock());
  return layout != nullptr ? layout->NofDataBytes() : 0;
}

uint64_t Sr4Block::CgInvalidBytes() const {
  const auto* layout = dynamic_cast<const RecordLayout*>(ChannelGroupBlock());
  return layout != nullptr ? layout->NofInvalidBytes() : 0;
}

uint64_t Sr4Block::CgRecordSize() const {
  return CgDataBytes() + CgInvalidBytes();
}

void Sr4Block::ClearData() {
  DataListBlock::ClearData();
  data_.clear();
  data_.shrink_to_fit();
}

uint64_t Sr4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  bytes += ReadByte(buffer, reserved, 6);
  ReadBlockList(buffer, kLinkData, kReductionData);
  return bytes;
}

void Sr4Block::ReadData(std::streambuf& buffer) {
  const uint64_t size = DataSize();
  if (size == 0 || block_list_.empty()) {
    data_.clear();
    return;
  }
  // The blocks' claims are checked against what the file holds before the
  // data is sized by them.
  if (const uint64_t held = DeliverableSize(); size > held) {
    data_.clear();
    // The block whose claim the file does not hold is named; without one,
    // the claims of all of them together.
    std::vector<DataBlock*> blocks;
    DataBlockList(blocks);
    const auto claiming = std::find_if(blocks.begin(), blocks.end(), [](const DataBlock* block) {
      return block != nullptr && block->DataSize() > block->DeliverableSize();
    });
    std::string reason = BlockAt(Kind(), file_position_) + " claims " + std::to_string(size) +
                         " bytes, the file holds " + std::to_string(held);
    if (claiming != blocks.end()) {
      const DataBlock& block = **claiming;
      reason = BlockAt(block.Kind(), block.FilePosition()) + " of " +
               BlockAt(Kind(), file_position_) + " claims " + std::to_string(block.DataSize()) +
               " bytes, the file holds " + std::to_string(block.DeliverableSize());
    }
    throw std::runtime_error("Reduction data larger than the file can hold: " + reason);
  }
  try {
    data_.assign(static_cast<size_t>(size), 0);
  } catch (const std::exception&) {
    data_.clear();
    return;
  }
  uint64_t index = 0;
  CopyDataToBuffer(buffer, data_, index);
}

template <typename T>
void Sr4Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<T>& value) const {
  const uint64_t record_size = CgRecordSize();
  // A record that the data cannot hold even once marks damage; nothing is
  // allocated for it.
  if (record_size == 0 || data_.empty() || record_size > data_.size()) {
    return;
  }
  std::vector<uint8_t> record(static_cast<size_t>(record_size), 0);
  T* const targets[3] = {&value.mean, &value.min, &value.max};
  bool* const valids[3] = {&value.mean_valid, &value.min_valid, &value.max_valid};
  const uint64_t size = data_.size();
  // Sample numbers so large that their positions overflow lie outside the data.
  const bool sample_ok = sample <= std::numeric_limits<uint64_t>::max() / 3;

  if (IsRdBlock()) {
    for (uint64_t part = 0; part < 3; ++part) {
      uint64_t position = 0;
      if (sample_ok && MulAdd(3 * sample, record_size, 0, position) &&
          MulAdd(part, record_size, position, position) && Inside(position, record_size, size)) {
        std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position), record_size,
                    record.begin());
      }
      *valids[part] = channel.GetChannelValue(record, *targets[part], array_index);
    }
    return;
  }

  const uint64_t data_bytes = CgDataBytes();
  const uint64_t invalid_bytes = CgInvalidBytes();
  uint64_t invalid_start = 0;
  const bool has_invalid_start = MulAdd(3 * data_bytes, nof_samples_, 0, invalid_start);
  for (uint64_t part = 0; part < 3; ++part) {
    uint64_t position = 0;
    if (data_bytes > 0 && sample_ok &&
        MulAdd(3 * sample, data_bytes, part * data_bytes, position) &&
        Inside(position, data_bytes, size)) {
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position), data_bytes,
                  record.begin());
    }
    if (invalid_bytes > 0 && has_invalid_start &&
        sample <= std::numeric_limits<uint64_t>::max() / 3 &&
        MulAdd(3 * sample, invalid_bytes, part * invalid_bytes, position) &&
        MulAdd(1, position, invalid_start, position) && Inside(position, invalid_bytes, size)) {
      std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(position), invalid_bytes,
                  record.begin() + static_cast<std::ptrdiff_t>(data_bytes));
    }
    *valids[part] = channel.GetChannelValue(record, *targets[part], array_index);
  }
}

void Sr4Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<uint64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<int64_t>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                               ReducedValue<double>& value) const {
  GetValue(channel, sample, array_index, value);
}

void Sr4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next SR", ToHexString(Link(kLinkNext)), "Link to next sample reduction",
                    BlockItemType::LinkItem);
  dest.emplace_back("Data", ToHexString(Link(kLinkData)), "Link to data", BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Samples", std::to_string(nof_samples_));
  std::ostringstream interval;
  interval << interval_;
  dest.emplace_back("Length", interval.str());
  dest.emplace_back("Sync Type", SyncTypeText(sync_type_));
  dest.emplace_back("Flags", (flags_ & 0x01) != 0 ? "Invalid" : "");
}

}  // namespace mdf::detail
