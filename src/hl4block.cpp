/*
 * Reads and writes the HL block that heads a chain of DL lists. It holds a flags field, a zip
 * type, five reserved bytes and one link to the chain. Both Read and Write hand the chain to
 * shared helpers.
 */
#include "hl4block.h"

#include <stdexcept>

#include "blockchain.h"
#include "dz4block.h"

namespace mdf::detail {

Hl4Block::~Hl4Block() = default;

void Hl4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("First DL", ToHexString(Link(0)), "Link to first DL block",
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  // Only the EqualLength bit is shown; any other flag bits are ignored here.
  dest.emplace_back("Flags", (flags_ & DataListFlag::EqualLength) != 0 ? "Equal" : "");
  dest.emplace_back("Zip Type", ZipTypeToText(zip_type_));
}

uint64_t Hl4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer, kKinds);
  // The 8 field bytes must fit inside the stated length, or the block is refused before any field
  // is read.
  if (header + 8 > block_length_) {
    throw std::runtime_error("Invalid block length of HL block: " +
                             BlockAt(Kind(), file_position_) + " of length " +
                             std::to_string(block_length_) + " has no room for its fields");
  }
  ReadNumber(buffer, flags_);
  ReadNumber(buffer, zip_type_);
  std::vector<uint8_t> reserved;
  ReadByte(buffer, reserved, 5);
  const DataKinds& tree = DataKindsOfTree();
  ReadLinkedBlocks(buffer, 0, tree.header_list, tree);
  return header + 8;
}

uint64_t Hl4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not rewritten: only the chain is written, and the stored length
  // is returned.
  if (file_position_ > 0) {
    WriteBlockChain(*this, buffer, block_list_, 0);
    return block_length_;
  }
  block_id_ = "##HL";
  // 40 bytes: 24 of header, 8 for the one link, then 2 of flags, 1 of zip type and 5 reserved.
  block_length_ = 40;
  link_list_.resize(1, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, zip_type_);
  bytes += WriteBytes(buffer, 5);
  UpdateBlockSize(buffer, bytes);
  WriteBlockChain(*this, buffer, block_list_, 0);
  return bytes;
}

}  // namespace mdf::detail
