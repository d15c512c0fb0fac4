#pragma once

// What an MDF 4 block holds behind its 24-byte header, by its kind: its links,
// then the fixed fields its reader takes. Written down once, for the check of
// a file's structure (the links of every block of the tree, told by the
// block's own fields) and for the look at block headers found in record bytes
// (told by the header alone).

#include <cstdint>
#include <string>

#include "blockkinds.h"

namespace mdf::detail {

class MdfBlock;

/// The links and fixed fields of a block.
struct BlockShape {
  uint64_t links = 0;   ///< The links it holds; the fewest when `more` is set.
  bool more = false;    ///< Links beyond `links` may follow.
  uint64_t fields = 0;  ///< Bytes of its fixed fields, behind the links.
  bool known = false;   ///< False for a kind whose shape is not known here.
};

/// What the header of a block of the kind can say of it, its fields not read:
/// the fixed count of a kind that has one, the fewest links of one whose
/// fields or version add more. Unknown kinds are not known.
[[nodiscard]] BlockShape ShapeOfKind(BlockKind kind);

/// What a block read from a file of the version (410, 420 ...) must hold, as
/// its own fields tell: a conversion's 4 links and its reference count, a
/// list's 1 and its block count, a channel group's 6 and the master link that
/// 4.2 allows with its flag. A version later than those known here may add
/// links: only the fewest are then known.
[[nodiscard]] BlockShape ShapeOfBlock(const MdfBlock& block, uint16_t version);

/// Whether a header of the kind may count that many links (ShapeOfKind);
/// true for kinds not known here.
[[nodiscard]] bool LinkCountOfKindFits(BlockKind kind, uint64_t links);

/// Why an MDF 4 block read from a file of the version does not hold what its
/// kind and fields make it (ShapeOfBlock): fixed fields that its links push
/// past its length, or another number of links (what fewer lead to can be
/// neither read nor linked; with more, its fields are not where its reader
/// takes them). Empty when it does, and for a block not in a file.
[[nodiscard]] std::string BlockShapeFault(const MdfBlock& block, uint16_t version);

}  // namespace mdf::detail
