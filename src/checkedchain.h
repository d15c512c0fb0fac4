#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

#include "mdfblock.h"

namespace mdf::detail {

/// Which block owns each chain block read from one file. A block belongs to one
/// chain of one owner: a second owner reaching it means that the file shares the
/// chain, and reading it once per owner would grow with the square of the file.
class ChainOwners {
 public:
  /// Notes that owner reads the chain block at position; throws
  /// std::runtime_error when another owner read it before. Owners are known by
  /// their file position: a list read again holds new objects for the same
  /// blocks.
  void Claim(int64_t position, const MdfBlock& owner, const std::string& type) {
    const auto [entry, added] = owners_.try_emplace(position, owner.FilePosition());
    if (!added && entry->second != owner.FilePosition()) {
      throw std::runtime_error("The " + type + " chain shares its blocks with another owner");
    }
  }
  void Clear() { owners_.clear(); }

 private:
  std::unordered_map<int64_t, int64_t> owners_;  ///< chain block -> owner
};

/// Reads the chain of blocks of one type that starts at the owner's link
/// link_index, each block's link 0 leading to the next, into an empty list.
/// The chain comes from the file and is not trusted: a block of another type,
/// a link back to a block already read, or more blocks than the file can hold
/// at min_length bytes each, is damage and throws std::runtime_error (what was
/// read stays in the list). So is a block that another owner's chain holds too,
/// where the file's header keeps the chain owners.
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
  const MdfBlock* header = owner.HeaderBlock();
  ChainOwners* const owners = header != nullptr ? header->ChainOwnersOfFile() : nullptr;
  for (int64_t next = owner.Link(link_index); next > 0;) {
    if (!visited.insert(next).second) {
      throw std::runtime_error("The " + type + " chain loops back to an earlier block");
    }
    if (visited.size() > max_blocks) {
      throw std::runtime_error("The " + type + " chain is longer than the file can hold");
    }
    SetFilePosition(buffer, next);
    if (ReadBlockType(buffer) != type) {
      throw std::runtime_error("The " + type + " chain leads to a block of another type");
    }
    if (owners != nullptr) {
      owners->Claim(next, owner, type);
    }
    auto block = std::make_unique<T>();
    block->Init(owner);
    SetFilePosition(buffer, next);
    block->Read(buffer);
    const T& added = *blocks.emplace_back(std::move(block));
    next = added.Links().empty() ? 0 : added.Link(0);
  }
}

}  // namespace mdf::detail
