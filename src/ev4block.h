#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "mdf/ievent.h"
#include "mdfblock.h"

namespace mdf::detail {

class ReferenceFinder;

/// The MDF 4 event block "##EV". Links: next event, parent event, range-begin
/// event, name text, comment, then one link per scope (CG or CN block), one
/// per attachment and, with a group name, its text. Data: type, sync type,
/// range type, cause, flags, scope and attachment counts, creator index, sync
/// base value and factor (32 bytes).
///
/// References are links on disk and pointers in memory: a block read from a
/// file gets its pointers from FindReferencedBlocks once the whole file is
/// read; a written block takes its links from the pointers at that moment.
class Ev4Block : public MdfBlock, public IEvent {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"EV"};

  Ev4Block();
  ~Ev4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Texts and comment precede the block; a block that stands in the file
  /// writes its changed texts and comment only.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Name(const std::string& name) override { name_ = name; }
  [[nodiscard]] const std::string& Name() const override { return name_.Text(); }
  void GroupName(const std::string& group_name) override { group_name_ = group_name; }
  [[nodiscard]] const std::string& GroupName() const override { return group_name_.Text(); }
  void Type(EventType type) override { type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] EventType Type() const override { return static_cast<EventType>(type_); }
  void SyncType(mdf::SyncType type) override { sync_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] mdf::SyncType SyncType() const override {
    return static_cast<mdf::SyncType>(sync_type_);
  }
  void RangeType(mdf::RangeType type) override { range_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] mdf::RangeType RangeType() const override {
    return static_cast<mdf::RangeType>(range_type_);
  }
  void Cause(EventCause cause) override { cause_ = static_cast<uint8_t>(cause); }
  [[nodiscard]] EventCause Cause() const override { return static_cast<EventCause>(cause_); }
  void CreatorIndex(uint16_t index) override { creator_index_ = index; }
  [[nodiscard]] uint16_t CreatorIndex() const override { return creator_index_; }
  void SyncBaseValue(int64_t value) override { sync_base_value_ = value; }
  [[nodiscard]] int64_t SyncBaseValue() const override { return sync_base_value_; }
  void SyncFactor(double factor) override { sync_factor_ = factor; }
  [[nodiscard]] double SyncFactor() const override { return sync_factor_; }
  void ParentEvent(const IEvent* parent) override { parent_event_ = parent; }
  [[nodiscard]] const IEvent* ParentEvent() const override { return parent_event_; }
  void RangeEvent(const IEvent* range_begin) override { range_event_ = range_begin; }
  [[nodiscard]] const IEvent* RangeEvent() const override { return range_event_; }
  void AddScope(const void* scope) override;
  void AddScope(const IChannel* channel) override;
  void AddScope(const IChannelGroup* channel_group) override;
  void AddScope(const IDataGroup* data_group) override;
  [[nodiscard]] const std::vector<const void*>& Scopes() const override { return scopes_; }
  void AddAttachment(const IAttachment* attachment) override;
  [[nodiscard]] const std::vector<const IAttachment*>& Attachments() const override {
    return attachments_;
  }

  /// Turns the links read from the file into pointers to the blocks that the
  /// finder holds at those positions; a link to a block of a kind it does not
  /// allow throws (see ReferenceFinder).
  void FindReferencedBlocks(const ReferenceFinder& finder);

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofScopes() const { return nof_scopes_; }
  [[nodiscard]] uint16_t NofAttachments() const { return nof_attachments_; }

  /// Throws when the block stands in the file and a field it stores, a block
  /// it refers to or the presence of its group name changed.
  void CheckChanges() const;

 private:
  uint8_t type_ = static_cast<uint8_t>(EventType::Marker);
  uint8_t sync_type_ = static_cast<uint8_t>(mdf::SyncType::Time);
  uint8_t range_type_ = static_cast<uint8_t>(mdf::RangeType::Point);
  uint8_t cause_ = static_cast<uint8_t>(EventCause::Other);
  uint8_t flags_ = 0;
  uint32_t nof_scopes_ = 0;
  uint16_t nof_attachments_ = 0;
  uint16_t creator_index_ = 0;
  int64_t sync_base_value_ = 0;
  double sync_factor_ = 1.0;
  const IEvent* parent_event_ = nullptr;
  const IEvent* range_event_ = nullptr;
  std::vector<const void*> scopes_;
  std::vector<const IAttachment*> attachments_;
  SharedText name_;
  SharedText group_name_;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
  /// ReferencesDigest() once the references were resolved or first written.
  uint64_t stored_references_ = 0;

  [[nodiscard]] uint64_t FieldsDigest() const;
  [[nodiscard]] uint64_t ReferencesDigest() const;
  /// The link that holds the group name, as the counts stored place it.
  [[nodiscard]] uint64_t GroupNameLink() const;
};

}  // namespace mdf::detail
