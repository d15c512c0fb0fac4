#pragma once

// A header and a channel group of the simplest kind, as parents of channel,
// array and reduction blocks in tests: the group gives its channels a record
// layout and a sample buffer, the header finds blocks by file position.

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ichannelgroup.h"
#include "mdfblock.h"
#include "recordlayout.h"

namespace test_support {

class TestHeader : public mdf::detail::MdfBlock {
 public:
  TestHeader() { block_id_ = "##HD"; }
  uint64_t Read(std::streambuf&) override { return 0; }
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override {
    for (const MdfBlock* block : blocks_) {
      if (const MdfBlock* found = block->Find(index); found != nullptr) return found;
    }
    return MdfBlock::Find(index);
  }
  /// Blocks that Find searches, not owned.
  std::vector<const MdfBlock*> blocks_;
};

class TestGroup : public mdf::detail::MdfBlock,
                  public mdf::IChannelGroup,
                  public mdf::detail::RecordLayout {
 public:
  TestGroup(uint32_t data_bytes, uint32_t invalid_bytes)
      : data_bytes_(data_bytes), invalid_bytes_(invalid_bytes) {
    block_id_ = "##CG";
    sample_buffer_.assign(data_bytes + invalid_bytes, 0);
  }
  /// Makes the group a child of a header, as read groups are.
  void Parent(const MdfBlock& parent) { Init(parent); }
  void Position(int64_t position) { file_position_ = position; }

  uint64_t Read(std::streambuf&) override { return 0; }
  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void Description(const std::string&) override {}
  [[nodiscard]] std::string Description() const override { return {}; }
  [[nodiscard]] uint64_t NofSamples() const override { return 0; }
  void NofSamples(uint64_t) override {}
  [[nodiscard]] std::vector<mdf::IChannel*> Channels() const override { return {}; }
  mdf::IChannel* CreateChannel() override { return nullptr; }
  using mdf::IChannelGroup::CreateChannel;
  [[nodiscard]] const mdf::IChannel* FindXChannel(const mdf::IChannel&) const override {
    return nullptr;
  }
  [[nodiscard]] const mdf::IDataGroup* DataGroup() const override { return nullptr; }
  mdf::IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] mdf::IMetaData* MetaData() const override { return MdfBlock::MetaData(); }
  [[nodiscard]] uint32_t NofDataBytes() const override { return data_bytes_; }
  [[nodiscard]] uint32_t NofInvalidBytes() const override { return invalid_bytes_; }

 private:
  uint32_t data_bytes_;
  uint32_t invalid_bytes_;
  uint64_t record_id_ = 0;
  std::string name_;
};

}  // namespace test_support
