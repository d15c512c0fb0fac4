/*
 * Builds and walks the tree of data blocks owned by a data group, channel, sample reduction or
 * data list. ReadBlockList and ReadLinkList fetch linked blocks through ReadBlock. ReadBlock makes
 * a data block or list block for the kind found at the link, stops a list from reading an
 * ancestor's position or nesting past kMaxNesting, and checks what a compressed block holds
 * against the tree's kinds. ReadLinkedBlocks follows DL and LD chains through link 0 and throws
 * when a chain loops. The other methods recurse through block_list_ to sum sizes, clear or copy
 * data, flatten the data blocks and write blocks not yet in the file.
 */
#include "datalistblock.h"

#include <algorithm>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>

#include "di4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dv4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "ld4block.h"
#include "rd4block.h"
#include "ri4block.h"
#include "rv4block.h"
#include "sd4block.h"
#include "sr4block.h"

namespace mdf::detail {

namespace {

// Lists nest only a few levels in real files (header list, data list, data
// block); a deeper tree is damage and would otherwise exhaust the stack.
constexpr int kMaxNesting = 32;

// Only the kinds below get a data block; list kinds and every other kind return null, and
// ReadBlock then tries CreateListBlock.
std::unique_ptr<MdfBlock> CreateDataBlock(BlockKind kind) {
  switch (kind) {
    case MakeBlockKind('D', 'T'):
      return std::make_unique<Dt4Block>();
    case MakeBlockKind('D', 'Z'):
      return std::make_unique<Dz4Block>();
    case MakeBlockKind('D', 'V'):
      return std::make_unique<Dv4Block>();
    case MakeBlockKind('D', 'I'):
      return std::make_unique<Di4Block>();
    case MakeBlockKind('R', 'D'):
      return std::make_unique<Rd4Block>();
    case MakeBlockKind('R', 'V'):
      return std::make_unique<Rv4Block>();
    case MakeBlockKind('R', 'I'):
      return std::make_unique<Ri4Block>();
    case MakeBlockKind('S', 'D'):
      return std::make_unique<Sd4Block>();
    default:
      return nullptr;
  }
}

// Null here makes ReadBlock return null. That happens for a kind the allowed set admits but which
// is neither data nor list, such as CG, CN or AT in kChannelData.
std::unique_ptr<DataListBlock> CreateListBlock(BlockKind kind) {
  switch (kind) {
    case MakeBlockKind('H', 'L'):
      return std::make_unique<Hl4Block>();
    case MakeBlockKind('D', 'L'):
      return std::make_unique<Dl4Block>();
    case MakeBlockKind('L', 'D'):
      return std::make_unique<Ld4Block>();
    default:
      return nullptr;
  }
}

/// Lists that go on through their link 0 to the next list of their kind.
bool IsChainedKind(BlockKind kind) {
  // HL is not chained, so ReadLinkedBlocks stops after reading one.
  return kind == MakeBlockKind('D', 'L') || kind == MakeBlockKind('L', 'D');
}

}  // namespace

DataListBlock::~DataListBlock() = default;

// Children are searched depth-first in list order before the block itself, so the first match in
// tree order wins.
const MdfBlock* DataListBlock::Find(int64_t index) const {
  for (const auto& block : block_list_) {
    if (!block) {
      continue;
    }
    if (const MdfBlock* found = block->Find(index); found != nullptr) {
      return found;
    }
  }
  return MdfBlock::Find(index);
}

// Children that are neither a DataBlock nor a DataListBlock add nothing to the sum.
uint64_t DataListBlock::DataSize() const {
  uint64_t size = 0;
  for (const auto& block : block_list_) {
    if (const auto* data = dynamic_cast<const DataBlock*>(block.get()); data != nullptr) {
      size += data->DataSize();
    } else if (const auto* list = dynamic_cast<const DataListBlock*>(block.get());
               list != nullptr) {
      size += list->DataSize();
    }
  }
  return size;
}

uint64_t DataListBlock::DeliverableSize() const {
  std::vector<DataBlock*> blocks;
  DataBlockList(blocks);
  uint64_t size = 0;
  for (const DataBlock* block : blocks) {
    const uint64_t block_size = block != nullptr ? block->DeliverableSize() : 0;
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    // The sum saturates instead of wrapping. For example, with size at max - 10 and a block of 20,
    // 20 > 10, so size becomes max.
    size = block_size > kMax - size ? kMax : size + block_size;
  }
  return size;
}

// Recurses the same way as DataSize; other block kinds are left as they are.
void DataListBlock::ClearData() {
  for (const auto& block : block_list_) {
    if (auto* data = dynamic_cast<DataBlock*>(block.get()); data != nullptr) {
      data->ClearData();
    } else if (auto* list = dynamic_cast<DataListBlock*>(block.get()); list != nullptr) {
      list->ClearData();
    }
  }
}

// Walks from this block up through its parents. A position that one of them already has would make
// the read recurse without end. The depth counts this block as 1, so the 33rd block on the path
// throws.
void DataListBlock::CheckNesting(int64_t position) const {
  int depth = 0;
  for (const MdfBlock* block = this; block != nullptr; block = block->Parent()) {
    if (block->Index() == position) {
      throw std::runtime_error("Data list contains itself");
    }
    if (++depth > kMaxNesting) {
      throw std::runtime_error("Data lists nested too deep");
    }
  }
}

// The first DG, CN or SR up the parent chain decides the kinds. HL, DL and LD blocks are passed
// through. Any other block type, or reaching the root, gives kAnyData.
const DataKinds& DataListBlock::DataKindsOfTree() const {
  for (const MdfBlock* block = this; block != nullptr; block = block->Parent()) {
    const std::string type = block->BlockType();
    if (type == "DG") {
      return kDataGroupData;
    }
    if (type == "CN") {
      return kChannelData;
    }
    if (type == "SR") {
      return kReductionData;
    }
    if (type != "HL" && type != "DL" && type != "LD") {
      break;
    }
  }
  return kAnyData;
}

std::unique_ptr<MdfBlock> DataListBlock::ReadBlock(std::streambuf& buffer, int64_t position,
                                                   const BlockKinds& allowed,
                                                   const DataKinds& tree) {
  // The kind at position is read and checked against allowed before any block is made.
  const BlockKind kind = ReadLinkedKind(buffer, position, allowed);
  std::unique_ptr<MdfBlock> block = CreateDataBlock(kind);
  if (!block) {
    std::unique_ptr<DataListBlock> list = CreateListBlock(kind);
    if (!list) {
      return nullptr;
    }
    // Only lists get the nesting check, because only they go on to read links of their own.
    CheckNesting(position);
    block = std::move(list);
  }
  block->Init(*this);
  SetFilePosition(buffer, position);
  block->Read(buffer);
  // A DZ is checked by the block type it says it compressed. For example, a DZ of SD inside a data
  // group's tree throws, because kDataGroupData.compressed holds only DT and DV.
  if (const auto* compressed = dynamic_cast<const Dz4Block*>(block.get()); compressed != nullptr) {
    const std::string& original = compressed->OrigBlockType();
    if (!tree.compressed.Holds(KindOfId(original, false))) {
      ThrowWrongKind(position, "DZ of " + tree.compressed.Text(),
                     "DZ of " + KindText(KindOfId(original, false)));
    }
  }
  return block;
}

// The caller gives the kinds here instead of having them found from the parents.
void DataListBlock::ReadBlockList(std::streambuf& buffer, uint64_t link_index,
                                  const DataKinds& kinds) {
  ReadLinkedBlocks(buffer, link_index, kinds.link, kinds);
}

void DataListBlock::ReadBlockList(std::streambuf& buffer, uint64_t link_index) {
  const DataKinds& tree = DataKindsOfTree();
  ReadLinkedBlocks(buffer, link_index, tree.link, tree);
}

void DataListBlock::ReadLinkedBlocks(std::streambuf& buffer, uint64_t link_index,
                                     const BlockKinds& allowed, const DataKinds& tree) {
  // A filled list or a link index past the link list returns at once, so a second call reads
  // nothing.
  if (!block_list_.empty() || link_index >= link_list_.size()) {
    return;
  }
  // visited holds every position read in this walk, so a position seen again means the chain comes
  // back on itself.
  std::set<int64_t> visited;
  const BlockKinds* next_allowed = &allowed;
  BlockKinds chain_kinds(kNoBlock);
  // holder and holder_link name the link that points at the block being read. That is the owner's
  // link_index for the first block, then link 0 of each block stored after it.
  const MdfBlock* holder = this;  // of the link to the next block, and its index
  uint64_t holder_link = link_index;
  for (int64_t next = link_list_[static_cast<size_t>(link_index)]; next != 0;) {
    // The first pass always inserts, and every later pass follows a stored block, so back() exists
    // whenever a repeat is found.
    if (!visited.insert(next).second) {
      // The chain is of one kind: the block it leads back to is of the last one's.
      const MdfBlock& last = *block_list_.back();
      ThrowLoopBack("Block chain", last, 0, last.Kind(), next);
    }
    std::unique_ptr<MdfBlock> block = FollowLink(
        *holder, holder_link, [&] { return ReadBlock(buffer, next, *next_allowed, tree); });
    // A null block means a kind allowed here that is no data; nothing is stored and the walk ends.
    if (!block) {
      return;
    }
    const BlockKind kind = KindOfId(block->BlockId(), true);
    // Link 0 is taken before the block is moved into the list.
    const int64_t link0 = block->Link(0);
    holder = block_list_.emplace_back(std::move(block)).get();
    holder_link = 0;
    // A data block or HL ends the walk after one block.
    if (!IsChainedKind(kind)) {
      return;
    }
    // Each block of a chain is of the kind of the first one.
    chain_kinds = BlockKinds(kind);
    // After the first block only its own kind is allowed, so a DL chain can continue only with DL
    // blocks.
    next_allowed = &chain_kinds;
    next = link0;
  }
}

// The message reads, for example, that the block counts 3 data blocks, needs 4 links and holds 2.
void DataListBlock::ThrowDataBlockCount(uint64_t count, uint64_t links_needed) const {
  const std::string kind = KindText(Kind());
  throw std::runtime_error(
      "Invalid number of data blocks in " + kind + " block: " + BlockAt(Kind(), file_position_) +
      " counts " + CountOf(count, "data block") + ", for which it needs " +
      CountOf(links_needed, "link") + ", but holds " + std::to_string(link_list_.size()));
}

void DataListBlock::ThrowFieldsBeyondLength(uint64_t count) const {
  const std::string kind = KindText(Kind());
  throw std::runtime_error("Invalid block length of " + kind +
                           " block: " + BlockAt(Kind(), file_position_) + " of length " +
                           std::to_string(block_length_) + " has no room for the fields of its " +
                           CountOf(count, "data block"));
}

// Each link is read on its own with tree.list_entries as the allowed kinds; chains are not
// followed here.
void DataListBlock::ReadLinkList(std::streambuf& buffer, uint64_t first_link, uint32_t nof_links) {
  if (!block_list_.empty() || nof_links == 0 || first_link >= link_list_.size()) {
    return;
  }
  // Links beyond the link list are skipped, so the walk ends with the list.
  const uint64_t end = std::min<uint64_t>(first_link + nof_links, link_list_.size());
  const DataKinds& tree = DataKindsOfTree();
  for (uint64_t index = first_link; index < end; ++index) {
    const int64_t link = link_list_[static_cast<size_t>(index)];
    if (link == 0) {
      continue;
    }
    // A null result, a kind admitted but no data block, is not stored.
    if (auto block = FollowLink(*this, index,
                                [&] { return ReadBlock(buffer, link, tree.list_entries, tree); });
        block) {
      block_list_.push_back(std::move(block));
    }
  }
}

// Only blocks with Index() 0 or below are written. The link set is first_link plus the block's
// list position, so list order must match link order.
void DataListBlock::WriteBlockList(std::streambuf& buffer, uint64_t first_link) {
  for (size_t index = 0; index < block_list_.size(); ++index) {
    MdfBlock* block = block_list_[index].get();
    if (block == nullptr || block->Index() > 0) {
      continue;
    }
    block->Write(buffer);
    UpdateLink(buffer, first_link + index, block->Index());
  }
}

// Depth-first in list order: bytes land in the order the tree lists them, and index moves on
// through the nested calls.
void DataListBlock::CopyDataToBuffer(std::streambuf& from, std::vector<uint8_t>& buffer,
                                     uint64_t& index) const {
  for (const auto& block : block_list_) {
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
      list->CopyDataToBuffer(from, buffer, index);
    } else if (const auto* data = dynamic_cast<const DataBlock*>(block.get()); data != nullptr) {
      data->CopyDataToBuffer(from, buffer, index);
    }
  }
}

// True at the first RD found in any of three places: in a nested list, as the original type of a
// DZ, or as the block itself.
bool DataListBlock::IsRdBlock() const {
  for (const auto& block : block_list_) {
    if (!block) {
      continue;
    }
    if (const auto* list = dynamic_cast<const DataListBlock*>(block.get());
        list != nullptr && list->IsRdBlock()) {
      return true;
    }
    if (const auto* dz = dynamic_cast<const Dz4Block*>(block.get());
        dz != nullptr && dz->OrigBlockType() == "RD") {
      return true;
    }
    if (block->BlockType() == "RD") {
      return true;
    }
  }
  return false;
}

void DataListBlock::DataBlockList(std::vector<DataBlock*>& dest) const {
  // Plain blocks, most of a long list, told by their kind (only a DT block
  // holds it), then data blocks: a cast costs a walk of the class tree.
  for (const auto& block : block_list_) {
    if (block && block->Kind() == MakeBlockKind('D', 'T')) {
      dest.push_back(static_cast<DataBlock*>(block.get()));
    } else if (auto* data = dynamic_cast<DataBlock*>(block.get()); data != nullptr) {
      dest.push_back(data);
    } else if (const auto* list = dynamic_cast<const DataListBlock*>(block.get());
               list != nullptr) {
      // Nested lists are flattened in place, so dest keeps tree order.
      list->DataBlockList(dest);
    }
  }
}

}  // namespace mdf::detail
