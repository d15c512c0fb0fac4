#pragma once

// What one read of a file's block tree has taken so far. The file's header
// keeps it (MdfBlock::ReadStateOfFile), so that every block read below the
// header counts against the same file, in either MDF version.

#include <cstdint>
#include <map>
#include <streambuf>
#include <string>
#include <unordered_map>

namespace mdf::detail {

class MdfBlock;

/// Links in a file may make owners share blocks. Read once per owner, a shared
/// chain or a large shared text makes the tree grow with the square of the
/// file: this state refuses that, with std::runtime_error.
class FileReadState {
 public:
  /// Forgets everything: a new read of the tree begins.
  void Clear();

  /// Notes that the owner at owner_position reads the chain block at position.
  /// A block belongs to one chain of one owner: another owner reaching it means
  /// that the file shares the chain, which throws. Owners are known by their
  /// position, as a list read again holds new objects for the same blocks.
  void ClaimChainBlock(int64_t position, int64_t owner_position, const std::string& type);

  /// Adds count to the total of one kind (blocks of a type, or bytes of texts
  /// and conversions); throws when the total passes the file's size (taken
  /// once per read) x multiplier / divisor.
  void Count(const std::string& kind, uint64_t count, std::streambuf& buffer, uint64_t multiplier,
             uint64_t divisor);

 private:
  std::unordered_map<int64_t, int64_t> chain_owners_;  ///< chain block -> owner
  std::map<std::string, uint64_t> counts_;
  uint64_t file_size_ = 0;  ///< 0 until the first count of a read.
};

/// The read state of the file the block belongs to; null for a block outside a
/// file's tree.
FileReadState* ReadStateOf(const MdfBlock& block);

/// Counts the blocks of a chain just read: a file holds at most its size /
/// min_length of one type.
void CountReadBlocks(const MdfBlock& owner, std::streambuf& buffer, const std::string& type,
                     uint64_t count, uint64_t min_length);

/// Counts the bytes of a text or conversion just read. Several owners may share
/// one such block, so the limit is a multiple of the file's size: the memory a
/// read takes stays in proportion to the file.
void CountReadBytes(const MdfBlock& owner, std::streambuf& buffer, const std::string& kind,
                    uint64_t bytes);

}  // namespace mdf::detail
