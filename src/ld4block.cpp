/*
 * The LD block, a list of data blocks, for reading and display only. Read checks the link count
 * and value sizes against the block length before reading the flags, the count, per-block offsets
 * or one equal sample count, optional time, angle and distance lists, and then the links. Links
 * are laid out as the next LD at 0, data blocks at 1 to count, and invalidation blocks at count+1
 * to 2×count. GetBlockProperty lists the same layout, and Write goes through KeepReadOnlyBlock.
 */
#include "ld4block.h"

#include <stdexcept>
#include <string>

#include "mdf/datablockenums.h"
#include "readonlyblock.h"

namespace mdf::detail {

Ld4Block::~Ld4Block() = default;

void Ld4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next LD", ToHexString(Link(0)), "Link to next LD block",
                    BlockItemType::LinkItem);
  const uint64_t count = nof_blocks_;
  for (uint64_t index = 1; index <= count; ++index) {
    dest.emplace_back("Data Block", ToHexString(Link(index)), "Link to data block",
                      BlockItemType::LinkItem);
  }
  if ((flags_ & DataListFlag::InvalidationData) != 0) {
    for (uint64_t index = 1; index <= count; ++index) {
      // Invalidation links follow the data links: with count 3, data blocks use links 1 to 3 and
      // invalid blocks links 4 to 6.
      dest.emplace_back("Invalid Block", ToHexString(Link(count + index)), "Link to invalid block",
                        BlockItemType::LinkItem);
    }
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);

  std::string names;
  // Set flags are joined with commas, for example "Equal,Time".
  const std::pair<uint32_t, const char*> flag_names[] = {
      {DataListFlag::EqualLength, "Equal"},        {DataListFlag::TimeValues, "Time"},
      {DataListFlag::AngleValues, "Angle"},        {DataListFlag::DistanceValues, "Distance"},
      {DataListFlag::InvalidationData, "Invalid"},
  };
  for (const auto& [flag, name] : flag_names) {
    if ((flags_ & flag) != 0) {
      if (!names.empty()) {
        names += ",";
      }
      names += name;
    }
  }
  dest.emplace_back("Flags", names);
  dest.emplace_back("Nof Data Blocks", std::to_string(nof_blocks_));
  dest.emplace_back("Equal Sample Count", std::to_string(equal_sample_count_));
  for (const uint64_t offset : sample_offset_list_) {
    dest.emplace_back("Offset", std::to_string(offset), "Offset in data block");
  }
}

uint64_t Ld4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, kKinds);
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, nof_blocks_);
  // The count comes from the file: the links must be there and the values
  // inside the block before anything is read or allocated for them.
  const uint64_t count = nof_blocks_;
  const bool invalidation = (flags_ & DataListFlag::InvalidationData) != 0;
  // For example, count 3 with invalidation needs 1 + 3 + 3 = 7 links.
  const uint64_t links_needed = 1 + count + (invalidation ? count : 0);
  if (links_needed > link_list_.size()) {
    ThrowDataBlockCount(count, links_needed);
  }
  const bool equal = (flags_ & DataListFlag::EqualLength) != 0;
  // Equal length stores one 8-byte sample count; otherwise there is one 8-byte offset per data
  // block.
  uint64_t values = equal ? 8 : 8 * count;
  std::vector<uint64_t>* value_lists[3] = {nullptr, nullptr, nullptr};
  const std::pair<uint32_t, std::vector<uint64_t>*> flagged[] = {
      {DataListFlag::TimeValues, &time_list_},
      {DataListFlag::AngleValues, &angle_list_},
      {DataListFlag::DistanceValues, &distance_list_},
  };
  size_t nof_lists = 0;
  // With no data blocks no value list is read, even when its flag is set.
  if (count > 0) {
    for (const auto& [flag, list] : flagged) {
      if ((flags_ & flag) != 0) {
        value_lists[nof_lists++] = list;
        values += 8 * count;
      }
    }
  }
  // The check subtracts instead of adding, so a huge count cannot wrap around. For example, header
  // 40 and length 80 leave 32 bytes, room for four 8-byte values.
  if (header + 8 > block_length_ || values > block_length_ - header - 8) {
    ThrowFieldsBeyondLength(count);
  }

  auto read_values = [&](std::vector<uint64_t>& list) {
    // The reserve is bounded, because the check above limited count to what the block length can
    // hold.
    list.reserve(list.size() + static_cast<size_t>(count));
    for (uint64_t index = 0; index < count; ++index) {
      uint64_t value = 0;
      ReadNumber(buffer, value);
      list.push_back(value);
    }
  };
  if (equal) {
    ReadNumber(buffer, equal_sample_count_);
  } else {
    read_values(sample_offset_list_);
  }
  for (size_t index = 0; index < nof_lists; ++index) {
    read_values(*value_lists[index]);
  }
  ReadLinkList(buffer, 1, nof_blocks_);
  // The bytes consumed: header, the 8 bytes of flags and count, and the values.
  return header + 8 + values;
}

uint64_t Ld4Block::Write(std::streambuf& /*buffer*/) {
  return KeepReadOnlyBlock(*this, "LD");
}

}  // namespace mdf::detail
