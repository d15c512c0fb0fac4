#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <streambuf>
#include <vector>

namespace mdf::detail {

class MdfBlock;

/// Guards one read of a channel's composition tree (nested arrays and member
/// channels) against damaged links: a block position met twice and nesting
/// deeper than kMaxDepth are damage and throw, so that no link can make the
/// read loop, recurse without end or grow exponentially.
class CompositionGuard {
 public:
  static constexpr int kMaxDepth = 32;

  /// Marks the block at position as read; a position read before throws.
  void Visit(int64_t position);
  /// One level deeper; throws beyond kMaxDepth. Leave() must follow.
  void Enter();
  void Leave() { --depth_; }

 private:
  std::set<int64_t> visited_;
  int depth_ = 0;
};

/// Reads the composition that starts at the owner's link 0 (arrays) or 1
/// (channels): one "##CA" block, or a chain of "##CN" blocks linked through
/// their link 0. The list must be empty. A block of any other kind, first or
/// later in the chain, is damage and throws (see BlockKinds).
void ReadComposition(MdfBlock& owner, std::streambuf& buffer, int64_t position,
                     std::vector<std::unique_ptr<MdfBlock>>& list, CompositionGuard& guard);

}  // namespace mdf::detail
