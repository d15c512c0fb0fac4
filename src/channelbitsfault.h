#pragma once

// What the bits of a channel's record can hold, the same in every version of
// the format: the fields that say how a value is read (its data type, bit
// offset and bit count) and where it lies in its record, asked by each
// version's check of a channel's values (GroupReadFaults).

#include <cstdint>
#include <string>

namespace mdf {
class IChannel;
class IChannelGroup;
}  // namespace mdf

namespace mdf::detail {

/// Why the channel's bit offset and bit count cannot hold a value of its data
/// type (IChannel::DataType), each would be read wrong: a bit offset past its
/// byte; an integer, and the offset of a VLSD value, of other than 1 to 64
/// bits, that offset in other than whole bytes; a float of other than 16, 32
/// or 64 bits; a float, text, byte array or MIME value that does not begin at
/// its byte's first bit, and a text, byte array or MIME value of no whole
/// bytes. Virtual channels take no bits; CANopen dates and times take their
/// fixed bytes. Empty when they can.
[[nodiscard]] std::string ChannelBitsFault(const IChannel& channel);

/// Why the bits of the channel do not lie within the data bytes of the
/// records of its group (the CG block at group_position), as the reader
/// takes them (every element of an array whose values its record holds, one
/// after another); empty when they do. Virtual channels take no bits of the
/// record.
[[nodiscard]] std::string ChannelOutsideRecord(const IChannel& channel, uint64_t data_bytes,
                                               int64_t group_position);

/// Why the bit offset and bit count of a channel say no place of a value, as
/// a version of the format reads them (ChannelBitsFault, with what the version
/// allows beside it); empty when they say one.
using ChannelBitsCheck = std::string (*)(const IChannel& channel);

/// Why the first channel of the group whose bits do not lie within the data
/// bytes of its records does not (ChannelOutsideRecord); empty when every
/// channel's do. A channel whose bit fields say no place of a value
/// (bits_fault) is left out: those fields are wrong, not the record's size,
/// and the channel's own check tells them.
[[nodiscard]] std::string FirstChannelOutsideRecord(const IChannelGroup& group, uint64_t data_bytes,
                                                    int64_t group_position,
                                                    ChannelBitsCheck bits_fault);

/// Why the records of the group cannot be framed as its fields say: a
/// channel whose bits end past their data bytes (FirstChannelOutsideRecord).
/// Its record size or its place is wrong, and nothing tells which: each
/// record would be read out of step, whichever of its channels is read.
/// Empty when every channel lies within them.
[[nodiscard]] std::string RecordsOutOfStep(const IChannelGroup& group, uint64_t data_bytes,
                                           int64_t group_position, ChannelBitsCheck bits_fault);

}  // namespace mdf::detail
