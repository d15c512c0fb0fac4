/*
 * Holds a DL list: links to data blocks, and either one offset per block or one shared length,
 * plus optional time, angle and distance values. Setters grow the value vectors on demand and keep
 * flags_ in step. Setting an offset clears the equal-length flag, and setting a time, angle or
 * distance value sets that value's flag. Read checks the block count against the links and the
 * block length before it allocates anything. Write works out the length from the count and the
 * flags, writes the fields in file order, then calls WriteBlockList from link slot 1.
 */
#include "dl4block.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "mdf/datablockenums.h"

namespace mdf::detail {

namespace {

// Pads any gap with zeros, so setting index 4 on an empty list gives five entries with only the
// last set.
void SetValue(std::vector<uint64_t>& list, size_t index, uint64_t value) {
  if (index >= list.size()) {
    list.resize(index + 1, 0);
  }
  list[index] = value;
}

// Indices past the end read as 0, which is also what Write stores for values that were never set.
uint64_t GetValue(const std::vector<uint64_t>& list, size_t index) {
  return index < list.size() ? list[index] : 0;
}

}  // namespace

Dl4Block::~Dl4Block() = default;

void Dl4Block::EqualLength(uint64_t length) {
  equal_length_ = length;
  // Zero leaves the flag as it was, so an equal-length list cannot be turned back into an offset
  // list this way.
  if (length != 0) {
    flags_ |= DataListFlag::EqualLength;
  }
}

void Dl4Block::Offset(size_t index, uint64_t offset) {
  SetValue(offset_list_, index, offset);
  // A later EqualLength call with a non-zero length sets the flag again, so the order of these
  // calls decides which form Write uses.
  flags_ &= static_cast<uint8_t>(~DataListFlag::EqualLength);
}

uint64_t Dl4Block::Offset(size_t index) const {
  return GetValue(offset_list_, index);
}

void Dl4Block::Time(size_t index, uint64_t value) {
  SetValue(time_list_, index, value);
  flags_ |= DataListFlag::TimeValues;
}

uint64_t Dl4Block::Time(size_t index) const {
  return GetValue(time_list_, index);
}

void Dl4Block::Angle(size_t index, uint64_t value) {
  SetValue(angle_list_, index, value);
  flags_ |= DataListFlag::AngleValues;
}

uint64_t Dl4Block::Angle(size_t index) const {
  return GetValue(angle_list_, index);
}

void Dl4Block::Distance(size_t index, uint64_t value) {
  SetValue(distance_list_, index, value);
  flags_ |= DataListFlag::DistanceValues;
}

uint64_t Dl4Block::Distance(size_t index) const {
  return GetValue(distance_list_, index);
}

void Dl4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next DL", ToHexString(Link(0)), "Link to next DL block",
                    BlockItemType::LinkItem);
  // Data links sit in slots 1 to nof_blocks_; slot 0 is the next-list link listed just above.
  for (uint64_t index = 1; index <= nof_blocks_; ++index) {
    dest.emplace_back("Data", ToHexString(Link(index)), "Link to data block",
                      BlockItemType::LinkItem);
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Flags", (flags_ & DataListFlag::EqualLength) != 0 ? "Equal" : "");
  dest.emplace_back("Nof Data Blocks", std::to_string(nof_blocks_));
  dest.emplace_back("Equal Length", std::to_string(equal_length_));
  // Time, angle and distance values are not listed, only the offsets.
  for (const uint64_t offset : offset_list_) {
    dest.emplace_back("Offset", std::to_string(offset), "Offset in data block");
  }
}

uint64_t Dl4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, kKinds);
  // These fields (1 flag byte, 3 reserved, 4-byte count) make up the 8 bytes added to header
  // below.
  ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  ReadByte(buffer, reserved, 3);
  ReadNumber(buffer, nof_blocks_);
  // The count comes from the file: it must match the links, and the offsets
  // must lie inside the block, before anything is read or allocated for it.
  const uint64_t count = nof_blocks_;
  // Checking empty first keeps size() - 1 from wrapping; slot 0 is the next-list link, so count
  // blocks need count + 1 links.
  if (link_list_.empty() || count > link_list_.size() - 1) {
    ThrowDataBlockCount(count, 1 + count);
  }
  const bool equal = (flags_ & DataListFlag::EqualLength) != 0;
  // One 8-byte length when equal, otherwise one 8-byte offset per block: 5 blocks need 40 bytes.
  const uint64_t values = equal ? 8 : 8 * count;
  // The first test keeps block_length_ - header - 8 from wrapping before the values are compared
  // against the room left.
  if (header + 8 > block_length_ || values > block_length_ - header - 8) {
    ThrowFieldsBeyondLength(count);
  }
  if (equal) {
    ReadNumber(buffer, equal_length_);
  } else {
    // Reserving only after the length check means a damaged count cannot cause a large allocation.
    offset_list_.reserve(offset_list_.size() + static_cast<size_t>(count));
    for (uint64_t index = 0; index < count; ++index) {
      uint64_t offset = 0;
      ReadNumber(buffer, offset);
      offset_list_.push_back(offset);
    }
  }
  ReadLinkList(buffer, 1, nof_blocks_);
  // Time, angle and distance values are not read, so the returned count covers only the header,
  // the fixed fields and the offsets or length.
  return header + 8 + values;
}

uint64_t Dl4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    WriteBlockList(buffer, 1);
    return block_length_;
  }
  const uint64_t count = block_list_.size();
  // nof_blocks_ is 32 bits wide and is written as such, so a larger count could not be stored.
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("Too many data blocks in DL block");
  }
  block_id_ = "##DL";
  // Slot 0 stays for the next list; slots 1 to count take the data blocks.
  link_list_.resize(static_cast<size_t>(count + 1), 0);
  // Blocks written before they joined the list are linked where they are.
  for (size_t index = 0; index < block_list_.size(); ++index) {
    if (block_list_[index] && block_list_[index]->Index() > 0) {
      link_list_[index + 1] = block_list_[index]->Index();
    }
  }
  nof_blocks_ = static_cast<uint32_t>(count);
  const bool equal = (flags_ & DataListFlag::EqualLength) != 0;
  // With equal length: 24-byte header, 8 for the next link, 8 per data link, 8 of fixed fields and
  // 8 for the length, which gives 48 + 8n. Without it there are 8 bytes per offset instead, which
  // gives 40 + 16n. For example, 3 blocks with offsets and time values give 40 + 48 + 24 = 112.
  uint64_t length = equal ? 48 + 8 * count : 40 + 16 * count;
  for (const uint32_t flag :
       {DataListFlag::TimeValues, DataListFlag::AngleValues, DataListFlag::DistanceValues}) {
    if ((flags_ & flag) != 0) {
      length += 8 * count;
    }
  }
  block_length_ = length;

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteBytes(buffer, 3);
  bytes += WriteNumber(buffer, nof_blocks_);
  if (equal) {
    bytes += WriteNumber(buffer, equal_length_);
  } else {
    // Offsets not set are written as 0.
    for (size_t index = 0; index < count; ++index) {
      bytes += WriteNumber(buffer, Offset(index));
    }
  }
  const std::pair<uint32_t, const std::vector<uint64_t>*> value_lists[] = {
      {DataListFlag::TimeValues, &time_list_},
      {DataListFlag::AngleValues, &angle_list_},
      {DataListFlag::DistanceValues, &distance_list_},
  };
  // The value lists follow in the fixed order time, angle, distance, each padded with zeros up to
  // count.
  for (const auto& [flag, list] : value_lists) {
    if ((flags_ & flag) == 0) {
      continue;
    }
    for (size_t index = 0; index < count; ++index) {
      bytes += WriteNumber(buffer, GetValue(*list, index));
    }
  }
  UpdateBlockSize(buffer, bytes);
  WriteBlockList(buffer, 1);
  return bytes;
}

}  // namespace mdf::detail
