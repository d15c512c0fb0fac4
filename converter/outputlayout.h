// The structure of one output group in the bus-logging layout: its data group, channel group,
// bus source, master channel "Timestamp", composition channel and sub-channels.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "busmsg.h"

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

// One sub-channel of an output group and how a record fills it.
struct cOutputField_t {
  const char* name;  // field name behind the group name and '.'
  uint32_t bytes;    // width in the record
  uint8_t dataType;  // mdf::ChannelDataType
  bool variableLength;
  // The field's value of a record, as an unsigned number; null for the data bytes, which are the
  // record's data bytes themselves.
  uint64_t (*value)(const cBusMsgHelper_t& record);
  // Stores the field of a record straight into a record of the layout (little endian, `bytes`
  // wide, data bytes 0x00-filled or cut), as the channel would; null for variable-length bytes.
  void (*store)(uint8_t* field, const cBusMsgHelper_t& record);
};

// One output group: name, bus type (2 CAN, 3 LIN) and sub-channels in record order.
struct cOutputGroup_t {
  const char* name;
  uint8_t busType;
  const cOutputField_t* fields;
  size_t fieldCount;
  // Every field's store in one call, the field of index i at offsets[i] of the record; null
  // when a field has no store of its own.
  void (*storeAll)(uint8_t* record, const uint32_t* offsets, const cBusMsgHelper_t& bus);
};

// The nine output groups, in the order the writer writes them: CAN data frames with up to 8
// and with 9 to 64 data bytes, CAN error frames, CAN remote frames, LIN checksum errors, LIN
// frames, LIN receive, sync and transmission errors.
enum cOutputGroupIndex_t : uint32_t {
  OUT_CAN_DATA = 0,
  OUT_CAN_FD_DATA,
  OUT_CAN_ERROR,
  OUT_CAN_REMOTE,
  OUT_LIN_CHECKSUM_ERROR,
  OUT_LIN_FRAME,
  OUT_LIN_RECEIVE_ERROR,
  OUT_LIN_SYNC_ERROR,
  OUT_LIN_TRANSMISSION_ERROR,
  OUT_GROUP_COUNT
};
const cOutputGroup_t& outputGroupLayout(cOutputGroupIndex_t index);

// How one field of a group goes into the group's record: straight into the record's bytes where
// its channel is a plain little-endian field there (every field of the layout is), else through
// the channel's own encoding (and for variable-length bytes, its signal data).
struct cFieldEncoder_t {
  const cOutputField_t* field = nullptr;
  mdf::IChannel* channel = nullptr;
  uint32_t offset = 0;  // in the record, for a direct field
  bool direct = false;
};

// How a group's record is filled from a bus record: each field by its encoder, or where every
// field is direct, all of them at once by the group's storeAll.
struct cRecordEncoder_t {
  std::vector<cFieldEncoder_t> fields;
  std::vector<uint32_t> offsets;  // of each field, for storeAll
  void (*storeAll)(uint8_t* record, const uint32_t* offsets, const cBusMsgHelper_t& bus) = nullptr;
  // The field of variable-length bytes whose signal data the caller can make itself, when every
  // other field is direct and the channel keeps the signal data of its own: the record holds the
  // offset of the value's entry, signalWidth bytes little endian at signalOffset, as the channel
  // would store it. signalChannel null: none.
  mdf::IChannel* signalChannel = nullptr;
  size_t signalField = 0;
  uint32_t signalOffset = 0;
  uint8_t signalWidth = 0;
  // storeAll or mdfWriterStoreWithOffset writes every byte of the record but the master time's.
  bool wholeRecord = false;
};

// The encoders of a group's fields and channels (one channel per field, in layout order); made
// once the group is prepared for writing, when its record and its channels' offsets are final.
cRecordEncoder_t mdfWriterPlanFields(const cOutputGroup_t& layout,
                                     const std::vector<mdf::IChannel*>& channels,
                                     const mdf::IChannelGroup& group);
// Stores every field of a record whose variable-length bytes have their entry at offset in the
// signal data straight into bytes (the group's record); for an encoder with a signal channel.
void mdfWriterStoreWithOffset(const cRecordEncoder_t& encoder, uint8_t* bytes,
                              const cBusMsgHelper_t& record, uint64_t offset);
// Sets every field of the group's record from the record; bytes is a scratch buffer.
void mdfWriterSetFields(const cRecordEncoder_t& encoder, mdf::IChannelGroup& group,
                        const cBusMsgHelper_t& record, std::vector<uint8_t>& bytes);
