#pragma once

#include <cstdint>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>

#include "mdfblock.h"

namespace mdf::detail {

class Hd4Block;

/// The blocks of a file that the links of events, channel hierarchies and
/// channel arrays may name (data groups, channel groups, channels with their
/// conversions, attachments, events), by file position. It is built once after
/// a file's blocks are read and answers Find with one lookup where the header
/// searches its whole tree, so that resolving the links stays linear in their
/// number. It is no block of the file: it serves only as the resolvers' finder.
class BlockIndex : public MdfBlock {
 public:
  explicit BlockIndex(const Hd4Block& header);

  /// The indexed block at that position; null for any other position.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads nothing: the index is made from blocks already read.
  uint64_t Read(std::streambuf& buffer) override;

  [[nodiscard]] size_t Size() const { return blocks_.size(); }

 private:
  std::unordered_map<int64_t, const MdfBlock*> blocks_;
  std::unordered_set<const MdfBlock*> added_conversions_;

  /// The first block at a position stays, as the header's search finds it
  /// first; blocks without a position are not in the file.
  void Add(const MdfBlock* block);
  /// A conversion with its inverse and the conversions it refers to.
  void AddConversion(const MdfBlock* conversion);
};

}  // namespace mdf::detail
