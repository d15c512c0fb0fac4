#pragma once

// An MDF 4 data group built in memory with real blocks: channel groups,
// channels laid out for writing, and records kept twice, one by one for
// tests that hand them to observers, and as the data of a DT block, so that
// the group's data holds as many records as its channel groups count.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cg4block.h"
#include "dg4block.h"
#include "dt4block.h"
#include "mdf/ichannel.h"

namespace test_support {

class MemoryDataGroup {
 public:
  struct Record {
    uint64_t record_id;
    std::vector<uint8_t> bytes;  ///< without the record id
  };

  MemoryDataGroup() : data_group_(std::make_unique<mdf::detail::Dg4Block>()) {}

  mdf::detail::Dg4Block& Dg() { return *data_group_; }

  mdf::detail::Cg4Block& AddGroup(const std::string& name) {
    return dynamic_cast<mdf::detail::Cg4Block&>(*data_group_->CreateChannelGroup(name));
  }

  static mdf::IChannel& AddChannel(mdf::IChannelGroup& group, const std::string& name,
                                   mdf::ChannelDataType data_type, uint32_t bits,
                                   mdf::ChannelType type = mdf::ChannelType::Fixed) {
    mdf::IChannel& channel = *group.CreateChannel(name);
    channel.Type(static_cast<uint8_t>(type));
    channel.BitCount(bits);
    channel.DataType(static_cast<uint8_t>(data_type));
    return channel;
  }

  /// Lays out every group; call after the channels are added.
  void Prepare() {
    for (const auto& group : data_group_->Cg4()) {
      group->PrepareForWriting();
    }
  }

  /// Counts the group's sample buffer as its next record.
  void SaveSample(mdf::detail::Cg4Block& group) {
    records_.push_back({group.RecordId(), group.SampleBuffer()});
    group.WriteSample(data_, data_group_->RecordIdSize(), group.SampleBuffer());
  }

  /// Puts the records written so far into a DT block of the group.
  void Finish() {
    auto dt = std::make_unique<mdf::detail::Dt4Block>();
    dt->Init(*data_group_);
    dt->Data(data_);
    data_group_->DataBlocks().push_back(std::move(dt));
  }

  const std::vector<Record>& Records() const { return records_; }

 private:
  std::unique_ptr<mdf::detail::Dg4Block> data_group_;
  std::vector<Record> records_;
  std::vector<uint8_t> data_;
};

}  // namespace test_support
