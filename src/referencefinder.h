#pragma once

#include <cstdint>
#include <streambuf>

#include "blockkinds.h"
#include "mdf/elementreference.h"
#include "mdfblock.h"

namespace mdf::detail {

/// Finds the blocks that reference links name (the parent, range, scopes and
/// attachments of events, the elements of channel hierarchies, the references
/// of channel arrays, a channel's attachments and x axis) once a file's blocks
/// are read, and refuses a link to a block of a kind the link does not allow.
/// A link to a position that holds no block read is checked in the file
/// itself: a block of an allowed kind there (an attachment outside the
/// header's list) gives null, anything else throws, as any link does (see
/// CheckBlockKind).
class ReferenceFinder {
 public:
  /// blocks answers Find for the blocks read (the header for its tree, or an
  /// index of it); file is the file they were read from.
  ReferenceFinder(const MdfBlock& blocks, std::streambuf& file);

  /// The block read that link link_index of holder names (0 beyond its link
  /// list), null for a link below 1 and for an allowed block that was not
  /// read.
  [[nodiscard]] const MdfBlock* Find(const MdfBlock& holder, uint64_t link_index,
                                     const BlockKinds& allowed) const;
  /// The data group, channel group and channel that the owner's links
  /// first_link .. first_link + 2 name (0 beyond its link list).
  [[nodiscard]] ElementReference FindElement(const MdfBlock& owner, uint64_t first_link) const;

  static constexpr BlockKinds kDataGroup{"DG"};
  static constexpr BlockKinds kChannelGroup{"CG"};
  static constexpr BlockKinds kChannel{"CN"};

 private:
  const MdfBlock& blocks_;
  std::streambuf& file_;
};

}  // namespace mdf::detail
