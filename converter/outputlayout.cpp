#include "outputlayout.h"

#include <algorithm>

#include "mdf/channelgroupflag.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelconversion.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/imetadata.h"
#include "mdf/isourceinformation.h"
#include "mdf/mdfwriter.h"

namespace {

constexpr uint16_t kBusEventGroup = static_cast<uint16_t>(mdf::ChannelGroupFlag::BusEvent) |
                                    static_cast<uint16_t>(mdf::ChannelGroupFlag::PlainBusEvent);
constexpr uint32_t kBusEventChannel = static_cast<uint32_t>(mdf::ChannelFlag::BusEvent);
constexpr uint8_t kUnsigned = static_cast<uint8_t>(mdf::ChannelDataType::UnsignedIntegerLe);
constexpr uint8_t kBytes = static_cast<uint8_t>(mdf::ChannelDataType::ByteArray);

// The end of the channel in the record, 0 for none.
uint64_t channelEnd(const mdf::IChannel* channel) {
  return channel == nullptr ? 0 : channel->ByteOffset() + channel->DataBytes();
}

// The end of the channel with the largest byte offset among the others; false when there is no
// other one.
bool lastEnd(const std::vector<mdf::IChannel*>& channels, const mdf::IChannel* self,
             uint64_t& end) {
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

void setCanId(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.id & 0x1FFFFFFFu);
}
void setLinId(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.id & 0x3Fu);
}
void setIde(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.ide != 0);
}
void setCanDir(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.dir != 0);
}
void setEdl(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.edl != 0);
}
void setBrs(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.brs != 0);
}
void setEsi(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.esi != 0);
}
void setDlc(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.can.dlc);
}
void setCanLength(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(busDlcToLength(r.can.dlc));
}
void setBusChannel(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.busChannel);
}
void setErrorType(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.errorType);
}
void setChecksum(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.lin.checksum);
}
void setChecksumModel(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.lin.checksumModel);
}
void setLinDir(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.lin.dir != 0);
}
void setReceivedCount(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>&) {
  c.SetChannelValue(r.lin.receivedDataByteCount);
}
void setDataBytes(mdf::IChannel& c, const cBusMsgHelper_t& r, std::vector<uint8_t>& bytes) {
  const auto* data = reinterpret_cast<const uint8_t*>(strData(&r.dataBytes));
  bytes.assign(data, data + strSize(&r.dataBytes));
  c.SetChannelValue(bytes);
}

constexpr cOutputField_t kCanData[] = {
    {"ID", 4, kUnsigned, false, setCanId},
    {"IDE", 1, kUnsigned, false, setIde},
    {"Dir", 1, kUnsigned, false, setCanDir},
    {"EDL", 1, kUnsigned, false, setEdl},
    {"BRS", 1, kUnsigned, false, setBrs},
    {"ESI", 1, kUnsigned, false, setEsi},
    {"DLC", 1, kUnsigned, false, setDlc},
    {"DataLength", 1, kUnsigned, false, setCanLength},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
    {"DataBytes", 8, kBytes, false, setDataBytes},
};
constexpr cOutputField_t kCanFdData[] = {
    {"ID", 4, kUnsigned, false, setCanId},
    {"IDE", 1, kUnsigned, false, setIde},
    {"Dir", 1, kUnsigned, false, setCanDir},
    {"EDL", 1, kUnsigned, false, setEdl},
    {"BRS", 1, kUnsigned, false, setBrs},
    {"ESI", 1, kUnsigned, false, setEsi},
    {"DLC", 1, kUnsigned, false, setDlc},
    {"DataLength", 1, kUnsigned, false, setCanLength},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
    {"DataBytes", 4, kBytes, true, setDataBytes},
};
constexpr cOutputField_t kCanError[] = {
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
    {"ErrorType", 1, kUnsigned, false, setErrorType},
};
constexpr cOutputField_t kCanRemote[] = {
    {"ID", 4, kUnsigned, false, setCanId},
    {"IDE", 1, kUnsigned, false, setIde},
    {"Dir", 1, kUnsigned, false, setCanDir},
    {"DLC", 1, kUnsigned, false, setDlc},
    {"DataLength", 1, kUnsigned, false, setCanLength},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
};
constexpr cOutputField_t kLinChecksumError[] = {
    {"ID", 4, kUnsigned, false, setLinId},
    {"Checksum", 1, kUnsigned, false, setChecksum},
    {"ChecksumModel", 1, kUnsigned, false, setChecksumModel},
    {"Dir", 1, kUnsigned, false, setLinDir},
    {"ReceivedDataByteCount", 1, kUnsigned, false, setReceivedCount},
    {"DataLength", 1, kUnsigned, false, setReceivedCount},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
    {"DataBytes", 8, kBytes, false, setDataBytes},
};
constexpr cOutputField_t kLinFrame[] = {
    {"ID", 4, kUnsigned, false, setLinId},
    {"Dir", 1, kUnsigned, false, setLinDir},
    {"ReceivedDataByteCount", 1, kUnsigned, false, setReceivedCount},
    {"DataLength", 1, kUnsigned, false, setReceivedCount},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
    {"DataBytes", 8, kBytes, false, setDataBytes},
};
constexpr cOutputField_t kLinIdError[] = {
    {"ID", 1, kUnsigned, false, setLinId},
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
};
constexpr cOutputField_t kLinSyncError[] = {
    {"BusChannel", 1, kUnsigned, false, setBusChannel},
};

constexpr uint8_t kCan = static_cast<uint8_t>(mdf::BusType::Can);
constexpr uint8_t kLin = static_cast<uint8_t>(mdf::BusType::Lin);

template <size_t N>
constexpr cOutputGroup_t group(const char* name, uint8_t bus, const cOutputField_t (&fields)[N]) {
  return {name, bus, fields, N};
}

constexpr cOutputGroup_t kGroups[OUT_GROUP_COUNT] = {
    group("CAN_DataFrame", kCan, kCanData),
    group("CAN_DataFrame", kCan, kCanFdData),
    group("CAN_ErrorFrame", kCan, kCanError),
    group("CAN_RemoteFrame", kCan, kCanRemote),
    group("LIN_ChecksumError", kLin, kLinChecksumError),
    group("LIN_Frame", kLin, kLinFrame),
    group("LIN_ReceiveError", kLin, kLinIdError),
    group("LIN_SyncError", kLin, kLinSyncError),
    group("LIN_TransmissionError", kLin, kLinIdError),
};

}  // namespace

const cOutputGroup_t& outputGroupLayout(cOutputGroupIndex_t index) {
  return kGroups[index < OUT_GROUP_COUNT ? index : OUT_CAN_DATA];
}

mdf::IChannelGroup* mdfWriterCreateGroup(mdf::MdfWriter& writer, uint64_t* recordId,
                                         const std::string& name, uint8_t busType,
                                         const cToolMetadata_t& metadata) {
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
  if (group == nullptr || group->PathSeparator() > 255) {
    return nullptr;
  }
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
  if (!lastEnd(composition.ChannelCompositions(), member, end)) {
    end = composition.ByteOffset();
  }
  member->ByteOffset(static_cast<uint32_t>(end));
  composition.DataBytes(channelEnd(member) - composition.ByteOffset());
  return member;
}
