/*
 * Test doubles that keep group and channel state in memory for the group interfaces. A
 * FakeDataGroup owns its FakeChannelGroups. Each FakeChannelGroup owns its FakeChannels and points
 * back to its data group, and each channel points to its group. Of a channel's own settings only
 * the name is stored: its other setters discard their value and its getters return fixed defaults.
 * Setting a public fail_creation_ flag makes the matching create call return null, so tests can
 * reach failure paths.
 */
#pragma once

// Minimal data groups and channel groups over the group interfaces, for tests
// of the interfaces' own machinery (observers, counters, sample buffer, name
// look-ups) without the MDF 4 blocks.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"

namespace test_support {

/// A channel with a name and a group; everything else is a fixed answer.
class FakeChannel : public mdf::IChannel {
 public:
  // The group is borrowed, not owned, and must outlive the channel. The index is whatever the
  // caller passes and never changes.
  FakeChannel(const mdf::IChannelGroup* group, int64_t index, std::string name = {})
      : group_(group), index_(index), name_(std::move(name)) {}

  [[nodiscard]] int64_t Index() const override { return index_; }
  [[nodiscard]] std::string BlockType() const override { return "CN"; }
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void DisplayName(const std::string&) override {}
  [[nodiscard]] std::string DisplayName() const override { return {}; }
  void Description(const std::string&) override {}
  [[nodiscard]] std::string Description() const override { return {}; }
  void Unit(const std::string&) override {}
  [[nodiscard]] std::string Unit() const override { return {}; }
  [[nodiscard]] bool IsUnitValid() const override { return false; }
  void Type(uint8_t) override {}
  [[nodiscard]] uint8_t Type() const override { return 0; }
  void DataType(uint8_t) override {}
  [[nodiscard]] uint8_t DataType() const override { return 0; }
  void DataBytes(uint64_t) override {}
  [[nodiscard]] uint64_t DataBytes() const override { return 0; }
  [[nodiscard]] uint8_t Decimals() const override { return 0; }
  [[nodiscard]] bool IsDecimalUsed() const override { return false; }
  void SamplingRate(double) override {}
  [[nodiscard]] double SamplingRate() const override { return 0.0; }
  [[nodiscard]] mdf::IChannelConversion* ChannelConversion() const override { return nullptr; }
  mdf::IChannelConversion* CreateChannelConversion() override { return nullptr; }
  mdf::IChannel* CreateChannelComposition() override { return nullptr; }
  using mdf::IChannel::CreateChannelComposition;
  [[nodiscard]] std::vector<mdf::IChannel*> ChannelCompositions() override { return {}; }
  void BitCount(uint32_t) override {}
  [[nodiscard]] uint32_t BitCount() const override { return 0; }
  void BitOffset(uint16_t) override {}
  [[nodiscard]] uint16_t BitOffset() const override { return 0; }
  void ByteOffset(uint32_t) override {}
  [[nodiscard]] uint32_t ByteOffset() const override { return 0; }
  [[nodiscard]] const mdf::IChannelGroup* ChannelGroup() const override { return group_; }
  // Hands back the owning group's buffer, so all channels of one group share one buffer; group_
  // must not be null here.
  [[nodiscard]] std::vector<uint8_t>& SampleBuffer() const override {
    return group_->SampleBuffer();
  }

 private:
  const mdf::IChannelGroup* group_;
  int64_t index_;
  std::string name_;
};

class FakeChannelGroup : public mdf::IChannelGroup {
 public:
  FakeChannelGroup(const mdf::IDataGroup* data_group, uint64_t record_id)
      : data_group_(data_group), record_id_(record_id) {}

  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "CG"; }
  void RecordId(uint64_t record_id) override { record_id_ = record_id; }
  [[nodiscard]] uint64_t RecordId() const override { return record_id_; }
  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] std::string Name() const override { return name_; }
  void Description(const std::string& text) override { description_ = text; }
  [[nodiscard]] std::string Description() const override { return description_; }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void NofSamples(uint64_t count) override { nof_samples_ = count; }
  // The pointers stay owned by channels_. They remain valid until the group is destroyed, because
  // the unique_ptrs keep the channels in place as the vector grows.
  [[nodiscard]] std::vector<mdf::IChannel*> Channels() const override {
    std::vector<mdf::IChannel*> list;
    for (const auto& channel : channels_) list.push_back(channel.get());
    return list;
  }
  // While fail_creation_ is set, the call returns null and adds no channel.
  mdf::IChannel* CreateChannel() override {
    if (fail_creation_) return nullptr;
    // Indexes come from the position after the push: the first channel gets 1000, the second 2000,
    // and so on.
    channels_.push_back(
        std::make_unique<FakeChannel>(this, static_cast<int64_t>(channels_.size() + 1) * 1000));
    return channels_.back().get();
  }
  using mdf::IChannelGroup::CreateChannel;
  // Always null, so any x-axis look-up through this double finds nothing.
  [[nodiscard]] const mdf::IChannel* FindXChannel(const mdf::IChannel&) const override {
    return nullptr;
  }
  [[nodiscard]] const mdf::IDataGroup* DataGroup() const override { return data_group_; }

  // Public so a test can toggle it directly before calling CreateChannel.
  bool fail_creation_ = false;

 private:
  const mdf::IDataGroup* data_group_;
  uint64_t record_id_;
  std::string name_;
  std::string description_;
  uint64_t nof_samples_ = 0;
  std::vector<std::unique_ptr<FakeChannel>> channels_;
};

class FakeDataGroup : public mdf::IDataGroup {
 public:
  [[nodiscard]] int64_t Index() const override { return 0; }
  [[nodiscard]] std::string BlockType() const override { return "DG"; }
  [[nodiscard]] std::vector<mdf::IChannelGroup*> ChannelGroups() const override {
    std::vector<mdf::IChannelGroup*> list;
    for (const auto& group : groups_) list.push_back(group.get());
    return list;
  }
  /// Record ids follow the group's position: 0 for a single group, else 1 to n.
  mdf::IChannelGroup* CreateChannelGroup() override {
    // While fail_creation_ is set, the call returns null and the existing groups keep their record
    // ids.
    if (fail_creation_) return nullptr;
    groups_.push_back(std::make_unique<FakeChannelGroup>(this, 0));
    // Renumbers every group, including those added by AddGroup, so a chosen id is overwritten. For
    // example, AddGroup(7) followed by CreateChannelGroup leaves ids 1 and 2.
    if (groups_.size() > 1) {
      for (size_t index = 0; index < groups_.size(); ++index) groups_[index]->RecordId(index + 1);
    }
    return groups_.back().get();
  }
  using mdf::IDataGroup::CreateChannelGroup;
  // Always null, so a parent look-up through this double finds no group.
  [[nodiscard]] mdf::IChannelGroup* FindParentChannelGroup(const mdf::IChannel&) const override {
    return nullptr;
  }

  // Uses at, so an index past the end throws std::out_of_range.
  FakeChannelGroup& Group(size_t index) { return *groups_.at(index); }
  /// Adds a group with a chosen record id.
  FakeChannelGroup& AddGroup(uint64_t record_id) {
    // Ignores fail_creation_ and leaves the ids of the other groups unchanged, so duplicate ids
    // are possible.
    groups_.push_back(std::make_unique<FakeChannelGroup>(this, record_id));
    return *groups_.back();
  }

  bool fail_creation_ = false;

 private:
  // Owns the groups; the pointers returned by ChannelGroups and Group stay valid for the data
  // group's lifetime.
  std::vector<std::unique_ptr<FakeChannelGroup>> groups_;
};

}  // namespace test_support
