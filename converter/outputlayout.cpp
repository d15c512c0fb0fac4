/*
 * Holds, for each kind of bus record, a fixed table of output fields (name, byte width, data type,
 * value getter, store function), and builds the MDF channel groups those fields are written to.
 * mdfWriterCreateGroup makes a data group with a bus source and a microsecond master time channel.
 * mdfWriterCreateComposition and mdfWriterCreateSubChannel append a byte-array composition channel
 * and its members, each placed after the previous one. mdfWriterPlanFields pairs field i of a
 * layout with channel i and picks how records are filled: one inlined storeAll, direct stores plus
 * one VLSD offset, or per-channel SetChannelValue calls. mdfWriterSetFields and
 * mdfWriterStoreWithOffset carry out that plan for each record.
 */
#include "outputlayout.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

#include "mdf/channelgroupflag.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfwriter.h"

namespace {

// Every group built here carries both the bus-event and the plain-bus-event flags.
constexpr uint16_t kBusEventGroup = static_cast<uint16_t>(mdf::ChannelGroupFlag::BusEvent) |
                                    static_cast<uint16_t>(mdf::ChannelGroupFlag::PlainBusEvent);
constexpr uint32_t kBusEventChannel = static_cast<uint32_t>(mdf::ChannelFlag::BusEvent);
constexpr uint8_t kUnsigned = static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe);
constexpr uint8_t kBytes = static_cast<uint8_t>(mdf::ChannelDataType::ByteArray);
// A channel carrying this flag is never planned as direct or as the signal field, so every such
// record goes through SetChannelValue.
constexpr uint32_t kInvalidBitValid = static_cast<uint32_t>(mdf::ChannelFlag::InvalidBitValid);

// The end of the channel in the record, 0 for none.
uint64_t channelEnd(const mdf::IChannel* channel) {
  return channel == nullptr ? 0 : channel->ByteOffset() + channel->DataBytes();
}

// The end of the channel with the largest byte offset among the others; false when there is no
// other one.
bool lastEnd(const std::vector<mdf::IChannel*>& channels, const mdf::IChannel* self,
             uint64_t& end) {
  // The choice goes by the largest start, not the largest end, and a tie keeps the first channel
  // because the comparison is strict; for example, channels at offsets 8 (4 bytes) and 12 (1 byte)
  // give end 13.
  const mdf::IChannel* last = nullptr;
  for (const mdf::IChannel* channel : channels) {
    if (channel != nullptr && channel != self &&
        (last == nullptr || channel->ByteOffset() > last->ByteOffset())) {
      last = channel;
    }
  }
  end = channelEnd(last);
  return last != nullptr;
}

// Only the 29 identifier bits are kept, so any higher bits set in id never reach the ID channel.
uint64_t canId(const cBusMsgHelper_t& r) {
  return r.id & 0x1FFFFFFFu;
}
// LIN identifiers keep their low six bits.
uint64_t linId(const cBusMsgHelper_t& r) {
  return r.id & 0x3Fu;
}
// Flags are reduced to 0 or 1 so that a nonzero bitfield value always stores as exactly 1.
uint64_t ide(const cBusMsgHelper_t& r) {
  return r.can.ide != 0 ? 1 : 0;
}
uint64_t canDir(const cBusMsgHelper_t& r) {
  return r.can.dir != 0 ? 1 : 0;
}
uint64_t edl(const cBusMsgHelper_t& r) {
  return r.can.edl != 0 ? 1 : 0;
}
uint64_t brs(const cBusMsgHelper_t& r) {
  return r.can.brs != 0 ? 1 : 0;
}
uint64_t esi(const cBusMsgHelper_t& r) {
  return r.can.esi != 0 ? 1 : 0;
}
uint64_t dlc(const cBusMsgHelper_t& r) {
  return r.can.dlc;
}
uint64_t canLength(const cBusMsgHelper_t& r) {
  // The channel gets the byte count the DLC stands for, as busDlcToLength gives it, not the raw
  // DLC.
  return busDlcToLength(r.can.dlc);
}
uint64_t busChannel(const cBusMsgHelper_t& r) {
  return r.busChannel;
}
uint64_t errorType(const cBusMsgHelper_t& r) {
  return r.errorType;
}
uint64_t checksum(const cBusMsgHelper_t& r) {
  return r.lin.checksum;
}
uint64_t checksumModel(const cBusMsgHelper_t& r) {
  return r.lin.checksumModel;
}
uint64_t linDir(const cBusMsgHelper_t& r) {
  return r.lin.dir != 0 ? 1 : 0;
}
uint64_t receivedCount(const cBusMsgHelper_t& r) {
  return r.lin.receivedDataByteCount;
}
// A null value getter marks the data-bytes fields: planning treats a field with no getter as raw
// bytes, and mdfWriterSetFields copies them from dataBytes.
constexpr uint64_t (*dataBytes)(const cBusMsgHelper_t&) = nullptr;

// Little endian, cut to the width (at most 8 bytes), as the channel would store the value.
void storeLe(uint8_t* field, uint64_t value, uint32_t width) {
  // The fixed widths let each memcpy become one store. On a big-endian host the loop writes byte k
  // from bits 8k and up, so value 0x1234 at width 1 stores 0x34 on either host.
  if constexpr (std::endian::native == std::endian::little) {
    switch (width) {
      case 1:
        field[0] = static_cast<uint8_t>(value);
        return;
      case 2:
        std::memcpy(field, &value, 2);
        return;
      case 4:
        std::memcpy(field, &value, 4);
        return;
      case 8:
        std::memcpy(field, &value, 8);
        return;
      default:
        std::memcpy(field, &value, width);
        return;
    }
  } else {
    for (uint32_t k = 0; k < width; ++k) {
      field[k] = static_cast<uint8_t>(value >> (8 * k));
    }
  }
}

using cStore_t = void (*)(uint8_t* field, const cBusMsgHelper_t& record);

// The stores are lambdas rather than function templates: allStored decides while compiling
// whether every field has one, and there g++, with the null checks of -fsanitize=undefined, cannot
// tell that the address of a function template's instance is not null (a lambda's it can).

// The field's value of the record straight into the record's bytes.
template <uint64_t (*Value)(const cBusMsgHelper_t&), uint32_t Width>
constexpr cStore_t storeNumber =
    [](uint8_t* field, const cBusMsgHelper_t& record) { storeLe(field, Value(record), Width); };

// The record's data bytes, 0x00-filled or cut to the field's width.
template <uint32_t Width>
constexpr cStore_t storeBytes = [](uint8_t* field, const cBusMsgHelper_t& record) {
  // Three data bytes in an 8-byte field copy 3 bytes and zero 5. Twelve bytes are cut to the first
  // 8.
  const auto size = static_cast<size_t>(strSize(&record.dataBytes));
  const size_t copied = size < Width ? size : Width;
  if (copied > 0) {
    std::memcpy(field, strData(&record.dataBytes), copied);
  }
  if (copied < Width) {
    std::memset(field + copied, 0, Width - copied);
  }
};

// Field i is paired with the group's channel i by mdfWriterPlanFields, so these tables must list
// fields in the order their channels are created.
constexpr cOutputField_t kCanData[] = {
    {"ID", 4, kUnsigned, false, canId, storeNumber<canId, 4>},
    {"IDE", 1, kUnsigned, false, ide, storeNumber<ide, 1>},
    {"Dir", 1, kUnsigned, false, canDir, storeNumber<canDir, 1>},
    {"EDL", 1, kUnsigned, false, edl, storeNumber<edl, 1>},
    {"BRS", 1, kUnsigned, false, brs, storeNumber<brs, 1>},
    {"ESI", 1, kUnsigned, false, esi, storeNumber<esi, 1>},
    {"DLC", 1, kUnsigned, false, dlc, storeNumber<dlc, 1>},
    {"DataLength", 1, kUnsigned, false, canLength, storeNumber<canLength, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
    {"DataBytes", 8, kBytes, false, dataBytes, storeBytes<8>},
};
// DataBytes here has no store and width 4: it is the slot for the offset of the variable-length
// data. group() therefore gives this layout no storeAll, and planning has to find it as the signal
// field.
constexpr cOutputField_t kCanFdData[] = {
    {"ID", 4, kUnsigned, false, canId, storeNumber<canId, 4>},
    {"IDE", 1, kUnsigned, false, ide, storeNumber<ide, 1>},
    {"Dir", 1, kUnsigned, false, canDir, storeNumber<canDir, 1>},
    {"EDL", 1, kUnsigned, false, edl, storeNumber<edl, 1>},
    {"BRS", 1, kUnsigned, false, brs, storeNumber<brs, 1>},
    {"ESI", 1, kUnsigned, false, esi, storeNumber<esi, 1>},
    {"DLC", 1, kUnsigned, false, dlc, storeNumber<dlc, 1>},
    {"DataLength", 1, kUnsigned, false, canLength, storeNumber<canLength, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
    {"DataBytes", 4, kBytes, true, dataBytes, nullptr},
};
constexpr cOutputField_t kCanError[] = {
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
    {"ErrorType", 1, kUnsigned, false, errorType, storeNumber<errorType, 1>},
};
constexpr cOutputField_t kCanRemote[] = {
    {"ID", 4, kUnsigned, false, canId, storeNumber<canId, 4>},
    {"IDE", 1, kUnsigned, false, ide, storeNumber<ide, 1>},
    {"Dir", 1, kUnsigned, false, canDir, storeNumber<canDir, 1>},
    {"DLC", 1, kUnsigned, false, dlc, storeNumber<dlc, 1>},
    {"DataLength", 1, kUnsigned, false, canLength, storeNumber<canLength, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
};
// DataLength and ReceivedDataByteCount both come from receivedDataByteCount.
constexpr cOutputField_t kLinChecksumError[] = {
    {"ID", 4, kUnsigned, false, linId, storeNumber<linId, 4>},
    {"Checksum", 1, kUnsigned, false, checksum, storeNumber<checksum, 1>},
    {"ChecksumModel", 1, kUnsigned, false, checksumModel, storeNumber<checksumModel, 1>},
    {"Dir", 1, kUnsigned, false, linDir, storeNumber<linDir, 1>},
    {"ReceivedDataByteCount", 1, kUnsigned, false, receivedCount, storeNumber<receivedCount, 1>},
    {"DataLength", 1, kUnsigned, false, receivedCount, storeNumber<receivedCount, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
    {"DataBytes", 8, kBytes, false, dataBytes, storeBytes<8>},
};
constexpr cOutputField_t kLinFrame[] = {
    {"ID", 4, kUnsigned, false, linId, storeNumber<linId, 4>},
    {"Dir", 1, kUnsigned, false, linDir, storeNumber<linDir, 1>},
    {"ReceivedDataByteCount", 1, kUnsigned, false, receivedCount, storeNumber<receivedCount, 1>},
    {"DataLength", 1, kUnsigned, false, receivedCount, storeNumber<receivedCount, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
    {"DataBytes", 8, kBytes, false, dataBytes, storeBytes<8>},
};
// The ID is stored in one byte here. This table serves both LIN_ReceiveError and
// LIN_TransmissionError.
constexpr cOutputField_t kLinIdError[] = {
    {"ID", 1, kUnsigned, false, linId, storeNumber<linId, 1>},
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
};
constexpr cOutputField_t kLinSyncError[] = {
    {"BusChannel", 1, kUnsigned, false, busChannel, storeNumber<busChannel, 1>},
};

constexpr uint8_t kCan = static_cast<uint8_t>(mdf::BusType::Can);
constexpr uint8_t kLin = static_cast<uint8_t>(mdf::BusType::Lin);

// Every field of the table stored in one call: the stores are constants here, so they are
// inlined into one function per group instead of being called one by one for each record.
template <const auto& Fields, size_t... I>
void storeFields(uint8_t* record, const uint32_t* offsets, const cBusMsgHelper_t& bus,
                 std::index_sequence<I...>) {
  (Fields[I].store(record + offsets[I], bus), ...);
}

// Expands to one fold over every index of the table, so a whole record is written by one
// instantiated function.
template <const auto& Fields>
void storeAll(uint8_t* record, const uint32_t* offsets, const cBusMsgHelper_t& bus) {
  storeFields<Fields>(record, offsets, bus, std::make_index_sequence<std::size(Fields)>());
}

// Evaluated while compiling: one field without a store leaves the whole group without storeAll.
template <const auto& Fields>
constexpr bool allStored() {
  for (const cOutputField_t& field : Fields) {
    if (field.store == nullptr) {
      return false;
    }
  }
  return true;
}

template <const auto& Fields>
constexpr cOutputGroup_t group(const char* name, uint8_t bus) {
  // if constexpr keeps storeAll<Fields> from being instantiated for tables that have a field
  // without a store.
  if constexpr (allStored<Fields>()) {
    return {name, bus, Fields, std::size(Fields), storeAll<Fields>};
  } else {
    return {name, bus, Fields, std::size(Fields), nullptr};
  }
}

// Entries are indexed by cOutputGroupIndex_t, so their order must follow that enumeration. The
// classic and FD data layouts share the group name but differ in their DataBytes field.
constexpr cOutputGroup_t kGroups[OUT_GROUP_COUNT] = {
    group<kCanData>("CAN_DataFrame", kCan),
    group<kCanFdData>("CAN_DataFrame", kCan),
    group<kCanError>("CAN_ErrorFrame", kCan),
    group<kCanRemote>("CAN_RemoteFrame", kCan),
    group<kLinChecksumError>("LIN_ChecksumError", kLin),
    group<kLinFrame>("LIN_Frame", kLin),
    group<kLinIdError>("LIN_ReceiveError", kLin),
    group<kLinSyncError>("LIN_SyncError", kLin),
    group<kLinIdError>("LIN_TransmissionError", kLin),
};

// Whether the fields that the plan stores, with the master time, write every byte of the group's
// record once.
bool coversRecord(const cRecordEncoder_t& plan, const mdf::IChannelGroup& group) {
  // Each byte's counter must go from 0 to 1 exactly once. A second write, a range past the buffer,
  // or a byte left at 0 means the plan does not fill the record on its own.
  const size_t size = group.SampleBuffer().size();
  std::vector<uint8_t> written(size, 0);
  const auto mark = [&](uint64_t offset, uint64_t width) {
    if (offset > size || width > size - offset) {
      return false;
    }
    for (uint64_t at = offset; at < offset + width; ++at) {
      if (written[at]++ != 0) {
        return false;
      }
    }
    return true;
  };
  bool ok = true;
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const bool signal = plan.signalChannel != nullptr && i == plan.signalField;
    ok = ok && mark(plan.fields[i].offset, signal ? plan.signalWidth : plan.fields[i].field->bytes);
  }
  const mdf::IChannel* master = nullptr;
  for (const mdf::IChannel* channel : group.Channels()) {
    if (channel != nullptr && channel->Type() == static_cast<uint8_t>(mdf::ChannelType::Master)) {
      master = channel;
      break;
    }
  }
  // The master channel must be found and must sit on whole bytes; otherwise the record is never
  // reported as covered.
  ok = ok && master != nullptr && master->BitOffset() == 0 && master->BitCount() % 8 == 0 &&
       mark(master->ByteOffset(), master->BitCount() / 8);
  return ok && std::find(written.begin(), written.end(), 0) == written.end();
}

}  // namespace

const cOutputGroup_t& outputGroupLayout(cOutputGroupIndex_t index) {
  // An index past the table falls back to the classic CAN data layout rather than reading out of
  // range.
  return kGroups[index < OUT_GROUP_COUNT ? index : OUT_CAN_DATA];
}

cRecordEncoder_t mdfWriterPlanFields(const cOutputGroup_t& layout,
                                     const std::vector<mdf::IChannel*>& channels,
                                     const mdf::IChannelGroup& group) {
  cRecordEncoder_t plan;
  const uint64_t recordSize = group.SampleBuffer().size();
  // Starts false when there are fewer channels than fields, so storeAll is never used for a partly
  // paired layout.
  bool allDirect = channels.size() >= layout.fieldCount;
  for (size_t i = 0; i < layout.fieldCount && i < channels.size(); ++i) {
    cFieldEncoder_t encoder;
    encoder.field = &layout.fields[i];
    encoder.channel = channels[i];
    // channels[i] is dereferenced, so every channel paired with a field must be non-null.
    const mdf::IChannel& c = *channels[i];
    const uint64_t width = c.BitCount() / 8;
    // A byte-array channel counts as plain only for fields without a value getter, that is, for
    // data bytes.
    const bool plainType =
        c.DataType() == kUnsigned || (c.DataType() == kBytes && encoder.field->value == nullptr);
    // Direct means the field's own store can write straight into the sample buffer: same byte
    // width, a fixed channel aligned to a byte, no invalidation bit, no array, and lying wholly
    // inside the record.
    encoder.direct = encoder.field->store != nullptr && width == encoder.field->bytes &&
                     c.Type() == static_cast<uint8_t>(mdf::ChannelType::Fixed) && plainType &&
                     c.BitOffset() == 0 && c.BitCount() % 8 == 0 &&
                     (c.Flags() & kInvalidBitValid) == 0 && c.ChannelArray() == nullptr &&
                     c.ByteOffset() <= recordSize && width <= recordSize - c.ByteOffset();
    encoder.offset = static_cast<uint32_t>(c.ByteOffset());
    allDirect = allDirect && encoder.direct;
    plan.fields.push_back(encoder);
    plan.offsets.push_back(encoder.offset);
  }
  // Every field is direct, so every store is non-null and the layout's storeAll exists.
  // wholeRecord is set only when the stores and the master time fill every byte.
  if (allDirect) {
    plan.storeAll = layout.storeAll;
    plan.wholeRecord = plan.storeAll != nullptr && coversRecord(plan, group);
    return plan;
  }
  // One field of variable-length bytes, the others direct: its offset, stored as the channel's
  // unsigned little-endian field of its own width.
  size_t signalFields = 0;
  for (size_t i = 0; i < plan.fields.size(); ++i) {
    const cFieldEncoder_t& e = plan.fields[i];
    if (e.direct) {
      continue;
    }
    const mdf::IChannel& c = *e.channel;
    const uint64_t width = c.DataBytes();
    // The only non-direct field accepted is a data-bytes field, with neither getter nor store, on
    // a VLSD channel with record id 0, no invalidation bit or array, and an offset slot of 1, 2, 4
    // or 8 bytes inside the record. Any other field returns the plan before the single-signal
    // check.
    if (e.field->value != nullptr || e.field->store != nullptr ||
        c.Type() != static_cast<uint8_t>(mdf::ChannelType::Vlsd) || c.VlsdRecordId() != 0 ||
        (c.Flags() & kInvalidBitValid) != 0 || c.ChannelArray() != nullptr || c.BitOffset() != 0 ||
        (width != 1 && width != 2 && width != 4 && width != 8) || c.ByteOffset() > recordSize ||
        width > recordSize - c.ByteOffset()) {
      return plan;
    }
    ++signalFields;
    plan.signalChannel = e.channel;
    plan.signalField = i;
    plan.signalOffset = static_cast<uint32_t>(c.ByteOffset());
    plan.signalWidth = static_cast<uint8_t>(width);
  }
  // Exactly one signal field, and every layout field paired with a channel, is needed. Otherwise
  // the signal channel is cleared and wholeRecord stays false.
  if (signalFields != 1 || plan.fields.size() != layout.fieldCount) {
    plan.signalChannel = nullptr;
  }
  plan.wholeRecord = plan.signalChannel != nullptr && coversRecord(plan, group);
  return plan;
}

// Every field other than the signal field is run through its store, so this is only for plans
// where those fields are direct. A width of 4 and an offset of 300 store the bytes 2C 01 00 00.
void mdfWriterStoreWithOffset(const cRecordEncoder_t& encoder, uint8_t* bytes,
                              const cBusMsgHelper_t& record, uint64_t offset) {
  for (size_t i = 0; i < encoder.fields.size(); ++i) {
    if (i != encoder.signalField) {
      const cFieldEncoder_t& e = encoder.fields[i];
      e.field->store(bytes + e.offset, record);
    }
  }
  storeLe(bytes + encoder.signalOffset, offset, encoder.signalWidth);
}

void mdfWriterSetFields(const cRecordEncoder_t& encoder, mdf::IChannelGroup& group,
                        const cBusMsgHelper_t& record, std::vector<uint8_t>& bytes) {
  // Fields are written into the group's own sample buffer. With storeAll the precomputed offsets
  // take one call.
  uint8_t* buffer = group.SampleBuffer().data();
  if (encoder.storeAll != nullptr) {
    encoder.storeAll(buffer, encoder.offsets.data(), record);
    return;
  }
  // Without storeAll, each field goes by its plan: a direct store, a numeric value through its
  // getter, or the data bytes copied into the caller's vector and handed to the channel.
  for (const cFieldEncoder_t& e : encoder.fields) {
    if (e.direct) {
      e.field->store(buffer + e.offset, record);
    } else if (e.field->value != nullptr) {
      e.channel->SetChannelValue(e.field->value(record));
    } else {
      const auto* data = reinterpret_cast<const uint8_t*>(strData(&record.dataBytes));
      bytes.assign(data, data + strSize(&record.dataBytes));
      e.channel->SetChannelValue(bytes);
    }
  }
}

mdf::IChannelGroup* mdfWriterCreateGroup(mdf::MdfWriter& writer, uint64_t* recordId,
                                         const std::string& name, uint8_t busType,
                                         const cToolMetadata_t& metadata) {
  // Only CAN and LIN have source metadata; any other bus type gets no group.
  const std::string* sourceXml = nullptr;
  if (busType == kCan) {
    sourceXml = &metadata.canSourceXml;
  } else if (busType == kLin) {
    sourceXml = &metadata.linSourceXml;
  }
  if (recordId == nullptr || sourceXml == nullptr) {
    return nullptr;
  }
  mdf::IDataGroup* dataGroup = writer.CreateDataGroup();
  if (dataGroup == nullptr) {
    return nullptr;
  }
  mdf::IChannelGroup* group = dataGroup->CreateChannelGroup(name);
  if (group == nullptr) {
    return nullptr;
  }
  // Each group takes the next record id, and the caller's counter is advanced for the group after
  // it.
  group->RecordId((*recordId)++);
  group->Flags(kBusEventGroup);
  group->PathSeparator('.');

  mdf::ISourceInformation* source = group->CreateSourceInformation();
  if (source == nullptr) {
    return nullptr;
  }
  source->Type(mdf::SourceType::Bus);
  source->Bus(static_cast<mdf::BusType>(busType));
  mdf::IMetaData* comment = source->CreateMetaData();
  if (comment == nullptr) {
    return nullptr;
  }
  comment->XmlText(*sourceXml);

  mdf::IChannel* master = group->CreateChannel("Timestamp");
  if (master == nullptr) {
    return nullptr;
  }
  // The master is an 8-byte unsigned value at offset 0. The linear conversion 0 + 1e-6·raw in
  // seconds makes a raw 1500000 read as 1.5 s.
  master->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  master->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  master->DataType(kUnsigned);
  master->DataBytes(8);
  master->ByteOffset(0);
  mdf::IChannelConversion* conversion = master->CreateChannelConversion();
  if (conversion == nullptr) {
    return nullptr;
  }
  conversion->Type(static_cast<uint8_t>(mdf::ConversionType::Linear));
  conversion->Parameter(0, 0.0);
  conversion->Parameter(1, 1e-6);
  conversion->Unit("s");
  return group;
}

mdf::IChannel* mdfWriterCreateComposition(mdf::IChannelGroup& group) {
  // The composition is named after its group and placed at the end of the channel with the largest
  // offset. With no other channel, its offset is left unset here.
  mdf::IChannel* composition = group.CreateChannel(group.Name());
  if (composition == nullptr) {
    return nullptr;
  }
  composition->DataType(kBytes);
  composition->Type(static_cast<uint8_t>(mdf::ChannelType::Fixed));
  composition->Sync(static_cast<uint8_t>(mdf::SyncType::None));
  composition->Flags(kBusEventChannel);
  uint64_t end = 0;
  if (lastEnd(group.Channels(), composition, end)) {
    composition->ByteOffset(static_cast<uint32_t>(end));
  }
  return composition;
}

mdf::IChannel* mdfWriterCreateSubChannel(mdf::IChannel& composition, std::string_view field,
                                         uint32_t byteCount, uint8_t dataType,
                                         bool variableLength) {
  const mdf::IChannelGroup* group = composition.ChannelGroup();
  // The separator is appended as one char, so a value above 255 cannot be written and no member is
  // made.
  if (group == nullptr || group->PathSeparator() > 255) {
    return nullptr;
  }
  // Member names join group name, separator and field, for example "CAN_DataFrame.ID".
  std::string name = group->Name();
  name += static_cast<char>(group->PathSeparator());
  name += field;
  mdf::IChannel* member = composition.CreateChannelComposition(name);
  if (member == nullptr) {
    return nullptr;
  }
  member->Type(
      static_cast<uint8_t>(variableLength ? mdf::ChannelType::Vlsd : mdf::ChannelType::Fixed));
  member->Sync(static_cast<uint8_t>(mdf::SyncType::None));
  member->DataType(dataType);
  member->Flags(kBusEventChannel);
  member->DataBytes(byteCount);
  uint64_t end = 0;
  // A member follows the member with the largest offset, and the first one starts at the
  // composition. The composition then grows to cover it: with the composition at 8, ID (4 bytes)
  // at 8 and IDE (1 byte) at 12, the composition's DataBytes becomes 5.
  if (!lastEnd(composition.ChannelCompositions(), member, end)) {
    end = composition.ByteOffset();
  }
  member->ByteOffset(static_cast<uint32_t>(end));
  composition.DataBytes(channelEnd(member) - composition.ByteOffset());
  return member;
}
