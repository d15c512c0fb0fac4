#pragma once

// An MDF 4.11 file of bus-logging shape, written with the library's blocks:
// one data group with the channel group "CAN_DataFrame" (master channel
// "Timestamp", "CAN_DataFrame.ID", "CAN_DataFrame.DLC" and
// "CAN_DataFrame.DataBytes", whose bytes lie in a variable-length channel
// group behind it), its records in one DT block. Every value follows from the
// frame's number, so readers can check them all.

#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "cg4block.h"
#include "dg4block.h"
#include "dt4block.h"
#include "mdf/channelgroupflag.h"
#include "mdf/ichannel.h"
#include "mdf/iheader.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"

namespace test_support {

inline double CanFrameTime(uint64_t frame) {
  return 0.001 * static_cast<double>(frame);
}
inline uint32_t CanFrameId(uint64_t frame) {
  return frame % 3 == 0 ? 0x80000000U | static_cast<uint32_t>(0x18FEF100 + frame % 256)
                        : static_cast<uint32_t>(0x100 + frame % 0x700);
}
inline uint8_t CanFrameDlc(uint64_t frame) {
  return static_cast<uint8_t>(frame % 9);
}
inline std::vector<uint8_t> CanFrameData(uint64_t frame) {
  return CountingBytes(CanFrameDlc(frame), static_cast<uint8_t>(frame * 7));
}

/// Writes the whole file to `out`, which must be empty.
inline bool WriteCanFrameFile(std::streambuf& out, uint64_t frames) {
  mdf::detail::Mdf4File file;
  file.ProgramId("KQ");
  file.MinorVersion(11);
  file.Header()->StartTime(uint64_t{1734603333'000000000});

  auto* dg = dynamic_cast<mdf::detail::Dg4Block*>(file.CreateDataGroup());
  auto* group = dynamic_cast<mdf::detail::Cg4Block*>(dg->CreateChannelGroup("CAN_DataFrame"));
  auto* vlsd = dynamic_cast<mdf::detail::Cg4Block*>(dg->CreateChannelGroup());
  vlsd->Flags(static_cast<uint16_t>(mdf::ChannelGroupFlag::Vlsd));

  const auto add = [group](const char* name, mdf::ChannelDataType type, uint32_t bits) {
    mdf::IChannel* channel = group->CreateChannel(name);
    channel->BitCount(bits);
    channel->DataType(static_cast<uint8_t>(type));
    return channel;
  };
  mdf::IChannel* time = add("Timestamp", mdf::ChannelDataType::FloatLe, 64);
  time->Type(static_cast<uint8_t>(mdf::ChannelType::Master));
  time->Sync(static_cast<uint8_t>(mdf::SyncType::Time));
  time->Unit("s");
  mdf::IChannel* id = add("CAN_DataFrame.ID", mdf::ChannelDataType::UnsignedIntegerLe, 32);
  mdf::IChannel* dlc = add("CAN_DataFrame.DLC", mdf::ChannelDataType::UnsignedIntegerLe, 8);
  mdf::IChannel* data = add("CAN_DataFrame.DataBytes", mdf::ChannelDataType::ByteArray, 64);
  data->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
  data->VlsdRecordId(vlsd->RecordId());
  group->PrepareForWriting();
  vlsd->PrepareForWriting();

  std::vector<uint8_t> records;
  records.reserve(static_cast<size_t>(frames) * 40);
  const uint8_t id_size = dg->RecordIdSize();
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const uint64_t offset = vlsd->WriteVlsdSample(records, id_size, CanFrameData(frame));
    time->SetChannelValue(CanFrameTime(frame));
    id->SetChannelValue(CanFrameId(frame));
    dlc->SetChannelValue(CanFrameDlc(frame));
    data->SetUnsignedValueLe(offset, true, 0);
    group->WriteSample(records, id_size, group->SampleBuffer());
  }
  auto dt = std::make_unique<mdf::detail::Dt4Block>();
  dt->Init(*dg);
  dt->Data(records);
  dg->DataBlocks().push_back(std::move(dt));
  return file.Write(out);
}

}  // namespace test_support
