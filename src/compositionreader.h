#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <streambuf>
#include <vector>

#include "blockkinds.h"

namespace mdf::detail {

class MdfBlock;

/// Guards one read of a channel's composition tree (nested arrays and member
/// channels) against damaged links: a block position met twice and nesting
/// deeper than kMaxDepth are damage and throw, so that no link can make the
/// read loop, recurse without end or grow exponentially.
class CompositionGuard {
 public:
  static constexpr int kMaxDepth = 32;

  /// Marks the block of the given kind at position, the top of the tree, as
  /// read.
  void VisitTop(int64_t position, BlockKind kind) { visited_.emplace(position, kind); }
  /// Marks the block of the given kind at position, which link `link` of from
  /// leads to, as read; a position read before throws, naming from, the link
  /// and the block it leads back to. A member's next link closes a loop of
  /// the CN chain, any other link one of the composition.
  void Visit(int64_t position, BlockKind kind, const MdfBlock& from, uint64_t link);
  /// One level deeper; throws beyond kMaxDepth. Leave() must follow.
  void Enter();
  void Leave() { --depth_; }

 private:
  std::map<int64_t, BlockKind> visited_;  ///< position -> kind
  int depth_ = 0;
};

/// Reads the composition that starts at the owner's link link_index, 0 of an
/// array, 1 of a channel: one "##CA" block, or a chain of "##CN" blocks linked
/// through their link 0. The list must be empty. A block of any other kind,
/// first or later in the chain, is damage and throws (see BlockKinds).
void ReadComposition(MdfBlock& owner, std::streambuf& buffer, uint64_t link_index,
                     std::vector<std::unique_ptr<MdfBlock>>& list, CompositionGuard& guard);

}  // namespace mdf::detail
