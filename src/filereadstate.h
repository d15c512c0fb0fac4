#pragma once

// What one read of a file's block tree has taken so far. The file's header
// keeps it (MdfBlock::ReadStateOfFile), so that every block read below the
// header counts against the same file, in either MDF version.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <typeindex>
#include <unordered_map>

#include "blockkinds.h"

namespace mdf::detail {

class MdfBlock;

/// Links in a file may make owners share blocks. A chain block (data group,
/// channel group, channel ...) has one owner: a chain that another owner
/// reaches too is refused, with std::runtime_error. Texts, metadata,
/// conversions, source information and the MDF 3 dependency and extension
/// blocks may have any number of owners: the state keeps each one read, by
/// its position, and every later link to that position gets the same block,
/// so that the tree grows with the file and not with the square of it.
class FileReadState {
 public:
  /// Forgets everything: a new read of the tree begins.
  void Clear();
  /// Forgets the chain blocks read and their counts, for a new read of the
  /// lists below the header; the shared blocks stay, and so does what they
  /// count.
  void ForgetChains();

  /// Notes that owner reads the chain block at position. A block belongs to
  /// one chain of one owner: another owner reaching it means that the file
  /// shares the chain, which throws with the block and both owners. Owners are
  /// known by their position, as a list read again holds new objects for the
  /// same blocks.
  void ClaimChainBlock(int64_t position, const MdfBlock& owner, const std::string& type);

  /// Adds count to the total of one kind of chain blocks; throws when the
  /// total passes the file's size x multiplier / divisor.
  void Count(const std::string& kind, uint64_t count, std::streambuf& buffer, uint64_t multiplier,
             uint64_t divisor);

  /// The block read at position before, null when none was or it is still
  /// being read. A block read or being read there as another kind (a text
  /// where the link expects a conversion) means that the file links one block
  /// as two kinds: damage, which throws (see ThrowWrongKind), whichever owner
  /// comes first.
  template <typename T>
  [[nodiscard]] std::shared_ptr<T> SharedBlock(int64_t position, const BlockKinds& linked_as) const;
  /// Notes that the block at position is being read as T, of the given kind,
  /// before anything of it is read: a link to it as another kind met on the
  /// way throws.
  template <typename T>
  void ClaimSharedBlock(int64_t position, BlockKind kind, const BlockKinds& linked_as);
  /// Keeps the block just read at position, of the kind it was found to be,
  /// for every later link to it.
  template <typename T>
  void AddSharedBlock(int64_t position, BlockKind kind, const BlockKinds& linked_as,
                      const std::shared_ptr<T>& block);

  /// Adds the bytes of the shared block just read for the first time. Blocks
  /// of a file do not overlap, so all of them together hold no more than the
  /// file: a total beyond it means overlapping blocks (many texts inside one
  /// large text), whose reads would grow with the square of the file; it
  /// throws, naming the block that took the total past the file.
  void CountSharedBytes(const MdfBlock& block, uint64_t bytes, std::streambuf& buffer);

  /// Whether position lies in the file. Its size is measured once per read,
  /// and again for a position past it: a file being written grows, and a
  /// link to what was written since is no damage.
  bool HoldsPosition(uint64_t position, std::streambuf& buffer);
  /// The size of the file as last measured; measured now when it was not yet
  /// in this read.
  uint64_t FileSize(std::streambuf& buffer);

  /// Calls visit(position, kind, length) for every shared block read whole,
  /// in no order: where the blocks that owners share lie in the file.
  template <typename Visit>
  void ForEachSharedBlock(Visit&& visit) const {
    for (const auto& [position, entry] : shared_blocks_) {
      if (entry.block) {
        visit(position, entry.kind, entry.length);
      }
    }
  }

 private:
  struct SharedEntry {
    std::type_index type;
    BlockKind kind;
    std::shared_ptr<void> block;
    uint64_t length = 0;  ///< The block's length as read.
  };
  struct ChainOwner {
    int64_t position;
    BlockKind kind;
  };
  std::unordered_map<int64_t, ChainOwner> chain_owners_;  ///< chain block -> owner
  std::map<std::string, uint64_t> counts_;
  std::unordered_map<int64_t, SharedEntry> shared_blocks_;  ///< position -> block
  uint64_t shared_bytes_ = 0;
  uint64_t file_size_ = 0;  ///< 0 until first measured in a read.

  void MeasureFileSize(std::streambuf& buffer);
  /// What overlaps, for the reason of CountSharedBytes: the first two shared
  /// blocks, block among them, that overlap as their lengths claim.
  [[nodiscard]] std::string SharedOverlap(const MdfBlock& block, uint64_t file_size) const;
};

template <typename T>
std::shared_ptr<T> FileReadState::SharedBlock(int64_t position, const BlockKinds& linked_as) const {
  const auto found = shared_blocks_.find(position);
  if (found == shared_blocks_.end()) {
    return nullptr;
  }
  if (found->second.type != std::type_index(typeid(T))) {
    ThrowWrongKind(position, linked_as.Text(), KindText(found->second.kind));
  }
  return std::static_pointer_cast<T>(found->second.block);
}

template <typename T>
void FileReadState::ClaimSharedBlock(int64_t position, BlockKind kind,
                                     const BlockKinds& linked_as) {
  const auto [entry, added] =
      shared_blocks_.try_emplace(position, SharedEntry{std::type_index(typeid(T)), kind, nullptr});
  if (!added && entry->second.type != std::type_index(typeid(T))) {
    ThrowWrongKind(position, linked_as.Text(), KindText(entry->second.kind));
  }
}

template <typename T>
void FileReadState::AddSharedBlock(int64_t position, BlockKind kind, const BlockKinds& linked_as,
                                   const std::shared_ptr<T>& block) {
  ClaimSharedBlock<T>(position, kind, linked_as);
  SharedEntry& entry = shared_blocks_.at(position);
  entry.kind = kind;
  entry.block = block;
  if constexpr (requires { block->BlockLength(); }) {
    entry.length = block->BlockLength();
  } else {
    entry.length = block->block_length;
  }
}

/// The read state of the file the block belongs to; null for a block outside a
/// file's tree.
FileReadState* ReadStateOf(const MdfBlock& block);

/// Counts the blocks of a chain just read: a file holds at most its size /
/// min_length of one type.
void CountReadBlocks(const MdfBlock& owner, std::streambuf& buffer, const std::string& type,
                     uint64_t count, uint64_t min_length);

/// Counts the bytes of a text, conversion or dependency block read for the
/// first time (see FileReadState::CountSharedBytes); nothing for a block
/// outside a file's tree.
void CountSharedBytes(const MdfBlock& block, std::streambuf& buffer, uint64_t bytes);

}  // namespace mdf::detail
