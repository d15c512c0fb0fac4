#pragma once

#include <streambuf>
#include <string>

namespace mdf::detail {

class Mdf4File;

/// Why the records of an MDF 4 file, as its structure was read (and repaired
/// when it was marked as being written), cannot be taken as its blocks tell
/// them: a block of the tree whose links are not those its kind and its own
/// fields give it, or push its fixed fields past its length
/// (BlockShapeFault: what missing links lead to reads as missing, and
/// nothing can be linked there; fields are read from where they are not), a
/// group flagged as one of values of variable length that holds channels or
/// that no channel's data link names, or records that cannot be framed up
/// to the groups' counts (Dg4Block::CountsBeyondData). Damage that touches
/// one channel's values (ChannelValueFault) is not the structure's: it fails
/// the read of that channel's group alone, and a writer's start, which adds
/// a data group of its own, writes on.
/// The reader refuses such a file, and so does a writer's start over it: the
/// one check for both. The counts of a file whose count repair failed are
/// not checked: that failure says why they are not known. Looks at every
/// block of the structure once, and at no record. Empty when none is.
[[nodiscard]] std::string StructureFault(const Mdf4File& file, std::streambuf& buffer);

}  // namespace mdf::detail
