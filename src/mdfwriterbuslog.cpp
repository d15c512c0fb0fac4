// The writer's bus logging: the channel groups of the CAN bus-logging layout
// and the records that CAN messages become in them.

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mdf/canmessage.h"
#include "mdf/channelgroupflag.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfwriter.h"

namespace mdf {

namespace {

constexpr std::string_view kDataFrame = "CAN_DataFrame";
constexpr std::string_view kRemoteFrame = "CAN_RemoteFrame";
constexpr std::string_view kErrorFrame = "CAN_ErrorFrame";
constexpr std::string_view kOverloadFrame = "CAN_OverloadFrame";

constexpr uint16_t kFrameGroupFlags = static_cast<uint16_t>(ChannelGroupFlag::BusEvent) |
                                      static_cast<uint16_t>(ChannelGroupFlag::PlainBusEvent);
constexpr uint32_t kBusEvent = static_cast<uint32_t>(ChannelFlag::BusEvent);

// Bytes of each frame channel ahead of its payload field, and the 8-byte
// offset that stands for the payload when it is stored outside the record.
constexpr uint64_t kDataFrameFixedBytes = 6;
constexpr uint64_t kRemoteFrameBytes = 6;
constexpr uint64_t kErrorFrameFixedBytes = 8;
constexpr uint64_t kOverloadFrameBytes = 1;
constexpr uint64_t kPayloadOffsetBytes = 8;

/// What a member channel of a frame is, beyond its place in the record.
enum class Member {
  Value,        ///< An unsigned number.
  Bit,          ///< A one-bit flag.
  RangedBus,    ///< The bus channel with its range 0 to 15.
  Length,       ///< The data length: the DLC with its DLC-to-length conversion.
  ErrorLength,  ///< As Length, converted only when payloads exceed 8 bytes.
  Payload,      ///< The payload bytes, or their offset in variable-length data.
};

struct MemberChannel {
  const char* name;  ///< Behind the frame name and '.'.
  uint32_t byte_offset;
  uint16_t bit_offset;
  uint32_t bit_count;
  Member kind;
};

constexpr MemberChannel kDataFrameMembers[] = {
    {"BusChannel", 12, 4, 4, Member::RangedBus},
    {"ID", 8, 0, 29, Member::Value},
    {"IDE", 11, 7, 1, Member::Bit},
    {"DLC", 12, 0, 4, Member::Value},
    {"DataLength", 12, 0, 4, Member::Length},
    {"DataBytes", 14, 0, 64, Member::Payload},
    {"Dir", 13, 0, 1, Member::Bit},
    {"SRR", 13, 1, 1, Member::Bit},
    {"EDL", 13, 2, 1, Member::Bit},
    {"BRS", 13, 3, 1, Member::Bit},
    {"ESI", 13, 4, 1, Member::Bit},
    {"WakeUp", 13, 5, 1, Member::Bit},
    {"SingleWire", 13, 6, 1, Member::Bit},
};

constexpr MemberChannel kRemoteFrameMembers[] = {
    {"BusChannel", 12, 4, 4, Member::Value},  {"ID", 8, 0, 29, Member::Value},
    {"IDE", 11, 7, 1, Member::Bit},           {"DLC", 12, 0, 4, Member::Value},
    {"DataLength", 12, 0, 4, Member::Length}, {"Dir", 13, 0, 1, Member::Bit},
    {"SRR", 13, 1, 1, Member::Bit},           {"WakeUp", 13, 5, 1, Member::Bit},
    {"SingleWire", 13, 6, 1, Member::Bit},
};

constexpr MemberChannel kErrorFrameMembers[] = {
    {"BusChannel", 12, 4, 4, Member::Value},
    {"ID", 8, 0, 29, Member::Value},
    {"IDE", 11, 7, 1, Member::Bit},
    {"DLC", 12, 0, 4, Member::Value},
    {"DataLength", 12, 0, 4, Member::ErrorLength},
    {"DataBytes", 16, 0, 64, Member::Payload},
    {"Dir", 13, 0, 1, Member::Bit},
    {"RTR", 13, 7, 1, Member::Bit},
    {"SRR", 13, 1, 1, Member::Bit},
    {"EDL", 13, 2, 1, Member::Bit},
    {"BRS", 13, 3, 1, Member::Bit},
    {"ESI", 13, 4, 1, Member::Bit},
    {"WakeUp", 13, 5, 1, Member::Bit},
    {"SingleWire", 13, 6, 1, Member::Bit},
    {"BitPosition", 14, 0, 8, Member::Value},
    {"ErrorType", 15, 0, 8, Member::Value},
};

constexpr MemberChannel kOverloadFrameMembers[] = {
    {"BusChannel", 8, 4, 4, Member::Value},
    {"Dir", 8, 0, 1, Member::Bit},
};

/// The payload field of records that hold the payload: the maximum data
/// length, and never less than a classic frame's 8 bytes, so that the layout
/// and the records written into it agree.
uint64_t PayloadField(uint32_t max_data_length) {
  return std::max<uint64_t>(max_data_length, CanMessage::kMinPayloadField);
}

/// The DLC-to-length table as a value-to-value conversion.
void AddLengthConversion(IChannel& channel, bool with_default) {
  IChannelConversion* conversion = channel.CreateChannelConversion();
  if (conversion == nullptr) {
    return;
  }
  conversion->Type(static_cast<uint8_t>(ConversionType::ValueToValue));
  for (uint8_t dlc = 0; dlc < 16; ++dlc) {
    conversion->Parameter(static_cast<uint16_t>(2 * dlc), static_cast<double>(dlc));
    conversion->Parameter(static_cast<uint16_t>(2 * dlc + 1),
                          static_cast<double>(CanMessage::DlcToDataLength(dlc)));
  }
  if (with_default) {
    conversion->Parameter(uint16_t{32}, 0.0);
  }
}

void SetPlace(IChannel& channel, const MemberChannel& member, uint8_t type, uint8_t data_type,
              uint32_t bit_count, uint32_t flags) {
  channel.Type(type);
  channel.Sync(static_cast<uint8_t>(SyncType::None));
  channel.DataType(data_type);
  channel.ByteOffset(member.byte_offset);
  channel.BitOffset(member.bit_offset);
  channel.BitCount(bit_count);  // after the data type, which may set a width
  channel.Flags(flags);
}

/// A frame channel: its name, its bytes ahead of a payload field (the whole
/// channel for frames without payload) and its members.
struct FrameLayout {
  std::string_view name;
  uint64_t fixed_bytes;
  bool payload;
  std::span<const MemberChannel> members;
};

constexpr FrameLayout kDataFrameLayout = {kDataFrame, kDataFrameFixedBytes, true,
                                          kDataFrameMembers};
constexpr FrameLayout kRemoteFrameLayout = {kRemoteFrame, kRemoteFrameBytes, false,
                                            kRemoteFrameMembers};
constexpr FrameLayout kErrorFrameLayout = {kErrorFrame, kErrorFrameFixedBytes, true,
                                           kErrorFrameMembers};
constexpr FrameLayout kOverloadFrameLayout = {kOverloadFrame, kOverloadFrameBytes, false,
                                              kOverloadFrameMembers};

/// One frame channel and its members, found again by their names.
IChannel* CreateFrame(const MdfWriter& writer, IChannelGroup& group, const FrameLayout& layout) {
  const MdfStorageType storage = writer.StorageType();
  const uint64_t payload_field = PayloadField(writer.MaxDataLength());
  IChannel* channel = group.CreateChannel(layout.name);
  if (channel == nullptr) {
    return nullptr;
  }
  uint64_t data_bytes = layout.fixed_bytes;
  if (layout.payload) {
    data_bytes += storage == MdfStorageType::Mlsd ? payload_field : kPayloadOffsetBytes;
  }
  channel->Type(static_cast<uint8_t>(ChannelType::Fixed));
  channel->Sync(static_cast<uint8_t>(SyncType::None));
  channel->Flags(kBusEvent);
  channel->DataType(static_cast<uint8_t>(ChannelDataType::ByteArray));
  channel->DataBytes(data_bytes);

  constexpr auto kFixed = static_cast<uint8_t>(ChannelType::Fixed);
  constexpr auto kUnsigned = static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe);
  for (const MemberChannel& member : layout.members) {
    const std::string name = std::string(layout.name) + "." + member.name;
    if (member.kind == Member::Bit) {
      MdfWriter::CreateBitChannel(*channel, name, member.byte_offset, member.bit_offset);
      continue;
    }
    IChannel* sub = channel->CreateChannelComposition(name);
    if (sub == nullptr) {
      continue;
    }
    switch (member.kind) {
      case Member::RangedBus:
        SetPlace(*sub, member, kFixed, kUnsigned, member.bit_count,
                 kBusEvent | static_cast<uint32_t>(ChannelFlag::RangeValid));
        sub->Range(0.0, 15.0);
        break;
      case Member::Length:
      case Member::ErrorLength:
        SetPlace(*sub, member, kFixed, kUnsigned, member.bit_count, kBusEvent);
        if (member.kind == Member::Length || payload_field > CanMessage::kMinPayloadField) {
          AddLengthConversion(*sub, member.kind == Member::ErrorLength);
        }
        break;
      case Member::Payload:
        if (storage == MdfStorageType::Mlsd) {
          SetPlace(*sub, member, static_cast<uint8_t>(ChannelType::Mlsd),
                   static_cast<uint8_t>(ChannelDataType::ByteArray),
                   static_cast<uint32_t>(8 * payload_field), kBusEvent);
        } else {
          SetPlace(*sub, member, static_cast<uint8_t>(ChannelType::Vlsd),
                   static_cast<uint8_t>(ChannelDataType::ByteArray), member.bit_count, kBusEvent);
        }
        // The variable-length group, if any, is named by CreateCanConfig.
        sub->VlsdRecordId(0);
        break;
      default:
        SetPlace(*sub, member, kFixed, kUnsigned, member.bit_count, kBusEvent);
        break;
    }
  }
  return channel;
}

/// The nameless variable-length group that holds the payloads of the frame
/// group's records, right behind it; one made by an earlier configuration
/// of the data group is used again.
void LinkVlsdGroup(IDataGroup& data_group, IChannelGroup& group, std::string_view frame) {
  IChannel* payload = group.FindChannel(std::string(frame) + ".DataBytes");
  if (payload == nullptr) {
    return;
  }
  const uint16_t vlsd_flag = static_cast<uint16_t>(ChannelGroupFlag::Vlsd);
  IChannelGroup* vlsd = data_group.FindChannelGroup(group.RecordId() + 1);
  if (vlsd == nullptr || (vlsd->Flags() & vlsd_flag) == 0 || !vlsd->Name().empty()) {
    vlsd = data_group.CreateChannelGroup();
  }
  if (vlsd == nullptr) {
    return;
  }
  vlsd->Flags(vlsd_flag);
  payload->VlsdRecordId(vlsd->RecordId());
}

/// The frame type of a group's records by the group's name; -1 for none.
int FrameTypeOf(const std::string& group_name) {
  if (group_name == kDataFrame) {
    return static_cast<int>(CanFrameType::DataFrame);
  }
  if (group_name == kRemoteFrame) {
    return static_cast<int>(CanFrameType::RemoteFrame);
  }
  if (group_name == kErrorFrame) {
    return static_cast<int>(CanFrameType::ErrorFrame);
  }
  if (group_name == kOverloadFrame) {
    return static_cast<int>(CanFrameType::OverloadFrame);
  }
  return -1;
}

}  // namespace

bool MdfWriter::CreateBusLogConfiguration() {
  IHeader* header = Header();
  if (header == nullptr) {
    MDF_ERROR() << "File/Header haven't been created yet. Improper use of function";
    return false;
  }
  // Tested before the data group is made, so that a refusal leaves the file
  // as it was.
  if (BusType() != MdfBusType::Can) {
    MDF_ERROR() << "Bus type not supported. Bus Type: " << BusTypeAsString();
    return false;
  }
  // A data group in the file keeps the layout it was written with.
  IDataGroup* group = header->LastDataGroup();
  if (group == nullptr || !group->IsEmpty() || group->Index() > 0) {
    group = header->CreateDataGroup();
  }
  if (group == nullptr) {
    MDF_ERROR() << "Failed to create a DG block.";
    return false;
  }
  CreateCanConfig(*group);
  return true;
}

void MdfWriter::CreateCanConfig(IDataGroup& group) {
  const std::pair<std::string_view, void (MdfWriter::*)(IChannelGroup&)> frames[] = {
      {kDataFrame, &MdfWriter::CreateCanDataFrameChannel},
      {kRemoteFrame, &MdfWriter::CreateCanRemoteFrameChannel},
      {kErrorFrame, &MdfWriter::CreateCanErrorFrameChannel},
      {kOverloadFrame, &MdfWriter::CreateCanOverloadFrameChannel},
  };
  for (const auto& [name, create_frame] : frames) {
    IChannelGroup* channel_group = group.CreateChannelGroup(name);
    if (channel_group == nullptr) {
      continue;
    }
    channel_group->PathSeparator(u'.');
    channel_group->Flags(kFrameGroupFlags);
    CreateTimeChannel(*channel_group, "t");
    (this->*create_frame)(*channel_group);
    if (StorageType() == MdfStorageType::Vlsd && (name == kDataFrame || name == kErrorFrame)) {
      LinkVlsdGroup(group, *channel_group, name);
    }
  }
}

void MdfWriter::CreateTimeChannel(IChannelGroup& group, std::string_view name) {
  const auto master = static_cast<uint8_t>(ChannelType::Master);
  for (const IChannel* channel : group.Channels()) {
    if (channel != nullptr && channel->Type() == master) {
      return;
    }
  }
  IChannel* time = group.CreateChannel(name);
  if (time == nullptr) {
    return;
  }
  time->Name(std::string(name));
  time->Type(master);
  time->Sync(static_cast<uint8_t>(SyncType::Time));
  time->DataType(static_cast<uint8_t>(ChannelDataType::FloatLe));
  time->DataBytes(8);
  time->Unit("s");
}

void MdfWriter::CreateCanDataFrameChannel(IChannelGroup& group) {
  if (CreateFrame(*this, group, kDataFrameLayout) == nullptr) {
    MDF_ERROR() << "Failed to create the CAN_DataFrame channel.";
  }
}

void MdfWriter::CreateCanRemoteFrameChannel(IChannelGroup& group) {
  if (CreateFrame(*this, group, kRemoteFrameLayout) == nullptr) {
    MDF_ERROR() << "Failed to create the CAN_RemoteFrame channel.";
  }
}

void MdfWriter::CreateCanErrorFrameChannel(IChannelGroup& group) {
  if (CreateFrame(*this, group, kErrorFrameLayout) == nullptr) {
    MDF_ERROR() << "Failed to create the CAN_ErrorFrame channel.";
  }
}

void MdfWriter::CreateCanOverloadFrameChannel(IChannelGroup& group) {
  if (CreateFrame(*this, group, kOverloadFrameLayout) == nullptr) {
    MDF_ERROR() << "Failed to create the CAN_OverloadFrame channel.";
  }
}

void MdfWriter::CreateBitChannel(IChannel& parent, const std::string& name, uint32_t byte_offset,
                                 uint16_t bit_offset) {
  IChannel* bit = parent.CreateChannelComposition(name);
  if (bit == nullptr) {
    return;
  }
  bit->Type(static_cast<uint8_t>(ChannelType::Fixed));
  bit->Sync(static_cast<uint8_t>(SyncType::None));
  bit->DataType(static_cast<uint8_t>(ChannelDataType::UnsignedIntegerLe));
  bit->Flags(kBusEvent);
  bit->ByteOffset(byte_offset);
  bit->BitOffset(bit_offset);
  bit->BitCount(1);
}

void MdfWriter::SaveCanMessage(const IChannelGroup& group, uint64_t time_ns,
                               const CanMessage& message) {
  // A group outside the last data group would be written as the record of
  // whichever group there shares its record id.
  if (RefusesSamplesOf(group)) {
    return;
  }
  SampleRecord sample = group.GetSampleRecord();
  sample.timestamp = time_ns;
  StampMasterTime(group.RecordId(), sample);
  const int frame_type = FrameTypeOf(group.Name());
  if (frame_type >= 0) {
    const bool save_index = StorageType() != MdfStorageType::Mlsd;
    const uint64_t field = PayloadField(MaxDataLength());
    if (!save_index && message.DataBytes().size() > field && !payload_cut_logged_) {
      payload_cut_logged_ = true;
      MDF_WARNING() << "CAN payloads longer than the maximum data length are cut to it. Length: "
                    << message.DataBytes().size() << ", Maximum: " << field;
    }
    const size_t record_length = sample.record_buffer.size();
    message.ToRaw(frame_type, sample, field, save_index);
    // A group laid out for other settings (the maximum data length changed
    // after the configuration) would get records of another length, and
    // every record behind them would be misread.
    if (record_length > 0 && sample.record_buffer.size() != record_length) {
      if (!record_fitted_logged_) {
        record_fitted_logged_ = true;
        MDF_ERROR() << "CAN records do not match the layout of their group and are cut or "
                       "filled to it. Group: "
                    << group.Name() << ", Record: " << sample.record_buffer.size()
                    << ", Layout: " << record_length;
      }
      sample.record_buffer.resize(record_length, 0);
    }
  }
  QueueSample(sample);
}

}  // namespace mdf
