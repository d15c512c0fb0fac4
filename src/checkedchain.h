#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "filereadstate.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Reads the chain of blocks of one type that starts at the owner's link
/// link_index, each block's link 0 leading to the next, into an empty list.
/// The chain comes from the file and is not trusted: a block of another kind
/// (refused by T's Read, see BlockKinds), a link back to a block already read,
/// or more blocks than the file can hold at min_length bytes each, is damage
/// and throws std::runtime_error (what was read stays in the list). So is a
/// block that another owner's chain holds too, and more blocks of the type in
/// the whole file than it can hold (see FileReadState, kept by the file's
/// header).
template <typename T>
void ReadCheckedChain(MdfBlock& owner, std::streambuf& buffer,
                      std::vector<std::unique_ptr<T>>& blocks, uint64_t link_index,
                      const std::string& type, uint64_t min_length) {
  if (!blocks.empty() || link_index >= owner.Links().size()) {
    return;
  }
  const auto file_size = static_cast<uint64_t>(GetLastFilePosition(buffer));
  const uint64_t max_blocks = file_size / min_length;
  std::set<int64_t> visited;
  FileReadState* const state = ReadStateOf(owner);
  const MdfBlock* holder = &owner;  // of the link to the next block, and its index
  uint64_t holder_link = link_index;
  for (int64_t next = owner.Link(link_index); next != 0;) {
    if (!visited.insert(next).second) {
      // Each block of the chain is of its type: the one that leads back too.
      const MdfBlock& last = *blocks.back();
      ThrowLoopBack("The " + type + " chain", last, 0, last.Kind(), next);
    }
    if (visited.size() > max_blocks) {
      throw std::runtime_error("The " + type + " chain is longer than the file can hold");
    }
    auto block = std::make_unique<T>();
    block->Init(owner);
    SetFilePosition(buffer, next);
    // T's Read refuses a block of another kind before it takes anything of it,
    // so that the kind is known before the block is claimed for this chain.
    FollowLink(*holder, holder_link, [&] { block->Read(buffer); });
    if (state != nullptr) {
      state->ClaimChainBlock(next, owner, type);
    }
    const T& added = *blocks.emplace_back(std::move(block));
    holder = &added;
    holder_link = 0;
    next = added.Links().empty() ? 0 : added.Link(0);
  }
  CountReadBlocks(owner, buffer, type, blocks.size(), min_length);
}

}  // namespace mdf::detail
