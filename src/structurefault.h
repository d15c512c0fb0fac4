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
/// A writer's start refuses such a file, and so does the reader, but for
/// the counts of a finished file, which take their data group alone
/// (ReadStructureFault): the one check for both. The counts of a file whose
/// count repair failed are not checked: that failure says why they are not
/// known. Looks at every block of the structure once, and at no record.
/// Empty when none is.
[[nodiscard]] std::string StructureFault(const Mdf4File& file, std::streambuf& buffer);

/// The reader's StructureFault. In a finished file, records that cannot be
/// framed up to the groups' counts take their data group alone: each data
/// group keeps why (Dg4Block::RecordsBeyondData), which fails the reads of
/// its groups, and the file and its other data groups read. A file marked
/// unfinished, whose counts its repair made or left, is refused for them as
/// StructureFault refuses it. Empty when nothing refuses the file.
[[nodiscard]] std::string ReadStructureFault(Mdf4File& file, std::streambuf& buffer);

}  // namespace mdf::detail
