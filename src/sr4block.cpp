/*
 * Reads the MDF 4 sample-reduction block, loads its reduction data and decodes reduced values of
 * any channel of the owning group. Read takes the fixed fields and the block list. ReadData must
 * then run to fill data_: it refuses records the group cannot frame, loads through LoadData, and
 * checks the loaded size against the counted cycles in CyclesFault. Faults are kept as text rather
 * than thrown. Record sizes come from the owning group through RecordLayout, and every value
 * operation delivers nothing while that size is 0 or no data are loaded.
 */
#include "sr4block.h"

#include <algorithm>
#include <sstream>

#include "blocklinks.h"
#include "mdf/ichannelgroup.h"
#include "recordlayout.h"
#include "reducedsample.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kLinkNext = 0;
constexpr uint64_t kLinkData = 1;

// Text for the stored sync type in the block properties: 0 gives empty text and anything above 4
// gives "Unknown".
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

}  // namespace

Sr4Block::Sr4Block() {
  block_id_ = "##SR";
  version_ = 420;
}

const IChannelGroup* Sr4Block::ChannelGroup() const {
  return dynamic_cast<const IChannelGroup*>(ChannelGroupBlock());
}

uint64_t Sr4Block::CgDataBytes() const {
  // An owning group that is not a RecordLayout counts 0 bytes, which makes CgRecordSize 0, so
  // GetValue and CyclesFault deliver nothing.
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
  // shrink_to_fit also releases the memory a large reduction held, not only its size.
  data_.shrink_to_fit();
  data_fault_.clear();
}

uint64_t Sr4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, interval_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, flags_);
  // The six reserved bytes are read only to keep the stream position and the byte count right.
  std::vector<uint8_t> reserved;
  bytes += ReadByte(buffer, reserved, 6);
  ReadBlockList(buffer, kLinkData, kReductionData);
  return bytes;
}

void Sr4Block::ReadData(std::streambuf& buffer) {
  // When the group's records cannot be framed, no byte is read and data_ stays empty.
  data_fault_ = ReducedRecordsFault(*this, ChannelGroup(), &Group4FramingFault);
  if (!data_fault_.empty()) {
    data_.clear();
    return;
  }
  try {
    data_fault_ = LoadData(buffer);
  } catch (const std::exception& error) {
    data_.clear();
    data_fault_ = "The reduction data of " + BlockAt(Kind(), file_position_) +
                  " could not be read: " + error.what();
  }
  // The size check runs only after a load that fully succeeded; short data stay loaded, so the
  // value operations can still reach the parts inside them.
  if (data_fault_.empty()) {
    data_fault_ = CyclesFault();
  }
}

std::string Sr4Block::LoadData(std::streambuf& buffer) {
  data_.clear();
  const uint64_t size = DataSize();
  // Nothing to load is no fault here; CyclesFault still reports it when samples are counted.
  if (size == 0 || block_list_.empty()) {
    return {};
  }
  // The blocks' claims are checked against what the file holds before the
  // data is sized by them.
  if (const uint64_t held = DeliverableSize(); size > held) {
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
    return "Reduction data larger than the file can hold: " + reason;
  }
  // data_ is sized by the claim only after the check above, so a damaged size cannot ask for more
  // memory than the file holds.
  data_.assign(static_cast<size_t>(size), 0);
  uint64_t index = 0;
  CopyDataToBuffer(buffer, data_, index);
  return {};
}

std::string Sr4Block::CyclesFault() const {
  // Without a group of this file's version the records' size is not known.
  const uint64_t part_bytes = IsRdBlock() ? CgRecordSize() : CgDataBytes();
  if (part_bytes == 0 || nof_samples_ == 0) {
    return {};
  }
  if (ReducedBytes(nof_samples_, part_bytes) <= data_.size()) {
    return {};
  }
  const std::string counts = NameAt() + " counts " + CountOf(nof_samples_, "reduced sample");
  // An empty list or a null first block means the counted samples come from no data at all.
  if (block_list_.empty() || !block_list_.front()) {
    return counts + ", and links no data";
  }
  const MdfBlock& data = *block_list_.front();
  return counts + " of 3 " + (IsRdBlock() ? "records of " : "values of ") +
         CountOf(part_bytes, "byte") + " each, more than its data, " +
         BlockAt(data.Kind(), data.FilePosition()) + ", hold " + std::to_string(data_.size());
}

template <typename T>
void Sr4Block::GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                        ReducedValue<T>& value) const {
  const uint64_t record_size = CgRecordSize();
  if (record_size == 0 || data_.empty()) {
    return;
  }
  // In an RD block each part is a whole record, with data and invalidation bytes together, so no
  // separate invalidation range is passed.
  if (IsRdBlock()) {
    DecodeReducedSample(channel, data_, record_size, {0, record_size}, {}, sample, array_index,
                        value);
    return;
  }
  // The data bytes of all parts first, then their invalidation bytes.
  const uint64_t data_bytes = CgDataBytes();
  // The invalidation range starts where the data bytes of all nof_samples_ cycles end.
  DecodeReducedSample(channel, data_, record_size, {0, data_bytes},
                      {ReducedBytes(nof_samples_, data_bytes), CgInvalidBytes()}, sample,
                      array_index, value);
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
  // Only bit 0 of the flags is shown; other bits give empty text.
  dest.emplace_back("Flags", (flags_ & 0x01) != 0 ? "Invalid" : "");
}

}  // namespace mdf::detail
