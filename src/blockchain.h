#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// Which blocks of a list that are already in the file a chain write writes again.
enum class ChainRewrite : uint8_t {
  None = 0,  ///< Only blocks not yet in the file.
  Last = 1,  ///< Also the last block of the list.
  All = 2,   ///< Every block.
};

/// Reads the chain that starts at the owner's link link_index, each block's
/// link 0 leading to the next, into an empty list. A filled list is not read
/// again. A chain that leads back to a block already read is damage and throws
/// (what was read stays in the list).
template <typename T>
void ReadBlockChain(MdfBlock& owner, std::streambuf& file, std::vector<std::unique_ptr<T>>& blocks,
                    uint64_t link_index) {
  if (!blocks.empty() || link_index >= owner.Links().size()) {
    return;
  }
  std::set<int64_t> visited;
  const MdfBlock* holder = &owner;  // of the link to the next block, and its index
  uint64_t holder_link = link_index;
  for (int64_t next = owner.Link(link_index); next != 0;) {
    if (!visited.insert(next).second) {
      // T reads one kind: the block it leads back to is of the last one's.
      const MdfBlock& last = *blocks.back();
      ThrowLoopBack("Block chain", last, 0, last.Kind(), next);
    }
    auto block = std::make_unique<T>();
    block->Init(owner);
    SetFilePosition(file, next);
    FollowLink(*holder, holder_link, [&] { block->Read(file); });
    const T& added = *blocks.emplace_back(std::move(block));
    holder = &added;
    holder_link = 0;
    if (added.Links().empty()) {
      break;
    }
    next = added.Link(0);
  }
}

/// Writes the blocks of the list that need writing and chains them from the
/// owner's link link_index through link 0 of each block. Null entries are
/// skipped and linked around, and so is a block that fails to write (it
/// reports that by staying out of the file): the chain stays whole. False
/// when a block failed to write.
template <typename T>
bool WriteBlockChain(MdfBlock& owner, std::streambuf& file, std::vector<std::unique_ptr<T>>& blocks,
                     uint64_t link_index, ChainRewrite mode = ChainRewrite::None) {
  bool all_written = true;
  MdfBlock* previous = nullptr;
  for (size_t index = 0; index < blocks.size(); ++index) {
    T* block = blocks[index].get();
    if (block == nullptr) {
      continue;
    }
    const bool last = index + 1 == blocks.size();
    const bool write =
        block->Index() < 1 || mode == ChainRewrite::All || (mode == ChainRewrite::Last && last);
    if (write) {
      block->Write(file);
      if (block->Index() < 1) {
        all_written = false;
        continue;
      }
      if (previous == nullptr) {
        owner.UpdateLink(file, link_index, block->Index());
      } else {
        previous->UpdateLink(file, 0, block->Index());
      }
    }
    previous = block;
  }
  return all_written;
}

}  // namespace mdf::detail
