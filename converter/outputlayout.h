// The structure of one output group in the bus-logging layout: its data group, channel group,
// bus source, master channel "Timestamp", composition channel and sub-channels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mdfinput.h"

namespace mdf {
class MdfWriter;
class IChannelGroup;
class IChannel;
}  // namespace mdf

// A new data group of the writer's file with one channel group of that name, record id
// *recordId (then advanced), bus-event flags, '.' separator, a bus source (bus type 2 CAN or
// 3 LIN) whose comment is the input's source comment, and the master channel. Null on failure.
mdf::IChannelGroup* mdfWriterCreateGroup(mdf::MdfWriter& writer, uint64_t* recordId,
                                         const std::string& name, uint8_t busType,
                                         const cToolMetadata_t& metadata);
// The group's composition channel, named like the group, behind its last channel.
mdf::IChannel* mdfWriterCreateComposition(mdf::IChannelGroup& group);
// A member of the composition named "<group><separator><field>", behind the last member; the
// composition grows to cover it.
mdf::IChannel* mdfWriterCreateSubChannel(mdf::IChannel& composition, std::string_view field,
                                         uint32_t byteCount, uint8_t dataType, bool variableLength);
