#pragma once

// What an MDF 4 block holds behind its 24-byte header, by its kind: its links,
// then the fixed fields its reader takes, and what the fields that say how a
// value is read may say. Written down once, with what each version of the
// format added, for the check of a file's structure (the links and fields of
// every block of the tree, told by the block's own fields), for the checks of
// a group's records and a channel's values as its group is read, for the look at
// block headers found in record bytes (told by the header alone), and for the
// writers of blocks whose links their fields count.

#include <cstdint>
#include <string>

#include "blockkinds.h"
#include "groupreadfaults.h"

namespace mdf::detail {

class Cn4Block;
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

/// What a block of the version (410, 420 ...) must hold, as its own fields
/// tell: a conversion's 4 links and its reference count, a list's 1 and its
/// block count, a channel group's 6 and the master link that 4.2 allows with
/// its flag. A version later than those known here may add links: only the
/// fewest are then known. The same for a block read and one to be written.
[[nodiscard]] BlockShape ShapeOfBlock(const MdfBlock& block, uint16_t version);

/// Whether a header of the kind may count that many links (ShapeOfKind);
/// true for kinds not known here.
[[nodiscard]] bool LinkCountOfKindFits(BlockKind kind, uint64_t links);

/// Whether a block of the kind holds data alone behind its header: no links,
/// no fields (a DT, SD, RD ... block).
[[nodiscard]] bool HoldsDataAlone(BlockKind kind);

/// Why an MDF 4 block read from a file of the version does not hold what its
/// kind and fields make it (ShapeOfBlock): fixed fields that its links push
/// past its length, or another number of links (what fewer lead to can be
/// neither read nor linked; with more, its fields are not where its reader
/// takes them). What its fields say of how values are read is the read's
/// (ChannelValueFault). Empty when it holds what it must, and for a block not
/// in a file.
[[nodiscard]] std::string BlockShapeFault(const MdfBlock& block, uint16_t version);

/// Why the values of a channel of the group, read from a file of the
/// version, cannot be read as its fields say, each would be read wrong: a
/// data type that no version known here defines (what a later 4.x version
/// defines reads as it defines it, in files of any 4.x version); a bit
/// offset past its byte; a bit count that its data type cannot take (an
/// integer and the offset of a VLSD value of 1 to 64 bits, that offset in
/// whole bytes, a float of 16, 32 or 64, texts, byte arrays and MIME values
/// of whole bytes); a float, text, byte array or MIME value that does not
/// begin at its byte's first bit; an array of no dimension or a dimension of
/// no element; a conversion of the channel's, or one it refers to, of a
/// type no version known here defines, or with fewer values or references
/// than its type takes. Virtual channels take nothing from the record. Such
/// damage fails the read of the channel's group alone (GroupReadFaults).
/// Where its bits lie in the record is its group's framing
/// (Group4FramingFault). Empty when its values can be read, and for a
/// channel not in a file.
[[nodiscard]] std::string ChannelValueFault(const Cn4Block& channel, uint16_t version);

/// ChannelValueFault of an MDF 4 channel, as its file's version reads it;
/// empty for a channel of another format.
[[nodiscard]] std::string Channel4ValueFault(const IChannelGroup& group, const IChannel& channel);

/// Why the records of an MDF 4 channel group cannot be framed as its fields
/// say: its data group's counts need more bytes than its data hold
/// (Dg4Block::RecordsBeyondData), or a channel whose bits end past their
/// data bytes (RecordsOutOfStep). Empty for a group of no records (a writer
/// whose measurement failed leaves one whose record was never laid out), and,
/// its data group's counts aside, for a VLSD group, whose records are values
/// of another group's channel, framed by their lengths.
[[nodiscard]] std::string Group4FramingFault(const IChannelGroup& group);

/// Why none of the records of an MDF 4 data group can be framed
/// (Dg4Block::RecordsBeyondData); empty for a data group of another format.
[[nodiscard]] std::string Data4FramingFault(const IDataGroup& data_group);

/// The checks of the reads of MDF 4 data groups (GroupReadFaults).
inline constexpr GroupReadChecks kRead4Checks{.framing_check = &Group4FramingFault,
                                              .channel_check = &Channel4ValueFault,
                                              .data_group_check = &Data4FramingFault};

/// Why the channel's data type is not one that a version known here
/// defines: its values cannot be read. Versions later than those known may
/// define more. Empty when it is.
[[nodiscard]] std::string DataTypeFault(const Cn4Block& channel, uint16_t version);

}  // namespace mdf::detail
