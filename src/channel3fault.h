#pragma once

// The checks of an MDF 3 channel's values and of its group's records for the
// reads of its data group (GroupReadFaults): what MDF 3 defines of how a
// value is coded and converted, and where it lies in its record.

#include <string>

#include "groupreadfaults.h"

namespace mdf {
class IChannel;
class IChannelGroup;
}  // namespace mdf

namespace mdf::detail {

class Dg3Block;

/// Why the values of an MDF 3 channel of the group cannot be read as its
/// fields say, each would be read wrong: a data type that MDF 3 does not
/// define, or a VAX float (the library reads IEEE floats alone); a bit count
/// its data type cannot take (ChannelBitsFault: an integer of no bits, a
/// float of other than 16, 32 or 64 whichever float type it names, a text or
/// byte array of no whole bytes ...); a conversion link that leads to an MDF
/// 4 block; a conversion of a type MDF 3 does not define, of fewer parameters
/// than its formula takes, or a date or time conversion of a channel that is
/// no byte array. Integers wider than 64 bits read as values none of which is
/// valid, each told so. Where its bits lie in the record is its group's
/// framing (Group3FramingFault). Empty when its values can be read, and for a
/// channel not in a file.
[[nodiscard]] std::string Channel3ValueFault(const IChannelGroup& group, const IChannel& channel);

/// Why the records of an MDF 3 channel group cannot be framed as its fields
/// say: a channel whose bits end past its record size, as its additional
/// byte offset places them (RecordsOutOfStep). Empty for a group of no
/// records.
[[nodiscard]] std::string Group3FramingFault(const IChannelGroup& group);

/// Why the records of an MDF 3 channel group cannot be framed as its
/// reductions take them, each part a record of its layout: its own framing
/// (Group3FramingFault), or records of its data group that the data cannot
/// hold up to their counts (Dg3Block::RecordsBeyondData). Empty when they
/// can be framed, and for a group of no records.
[[nodiscard]] std::string Reduced3FramingFault(const IChannelGroup& group);

/// The checks of the reads of MDF 3 data groups (GroupReadFaults).
inline constexpr GroupReadChecks kRead3Checks{.framing_check = &Group3FramingFault,
                                              .channel_check = &Channel3ValueFault};

/// Why the records of a data group of several channel groups cannot be told
/// apart: a group whose record size ends before one of its channels does.
/// Each record is framed by its group's size, so that a size too small
/// frames every record behind it wrong, whichever group's it is: the
/// damage takes the data group. Empty when every channel lies within its
/// record, and for a data group of one channel group (whose own framing
/// tells it).
[[nodiscard]] std::string RecordFramingFault(const Dg3Block& data_group);

}  // namespace mdf::detail
