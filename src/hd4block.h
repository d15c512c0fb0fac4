#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "dg4block.h"
#include "filereadstate.h"
#include "mdf/iheader.h"
#include "mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class At4Block;
class BlockMap;
class RepairJournal;
class ReferenceFinder;
class Cg4Block;
class Ch4Block;
class Dg4Block;
class Ev4Block;
class Fh4Block;

/// The MDF 4 header block "##HD" (104 bytes) at offset 64: measurement start
/// time, time class, start angle and distance, and the heads of the lists of
/// data groups, file histories, channel hierarchies, attachments and events,
/// whose blocks it owns. The descriptive texts (author, project ...) live in
/// its "HDcomment" XML comment.
class Hd4Block : public MdfBlock, public IHeader {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"HD"};

  using Dg4List = std::vector<std::unique_ptr<Dg4Block>>;
  using Fh4List = std::vector<std::unique_ptr<Fh4Block>>;
  using Ch4List = std::vector<std::unique_ptr<Ch4Block>>;
  using At4List = std::vector<std::unique_ptr<At4Block>>;
  using Ev4List = std::vector<std::unique_ptr<Ev4Block>>;

  [[nodiscard]] FileReadState* ReadStateOfFile() const override { return &read_state_; }

  static constexpr uint64_t kBlockLength = 104;
  static constexpr uint64_t kNofLinks = 6;
  static constexpr uint64_t kLinkDg = 0;
  static constexpr uint64_t kLinkFh = 1;
  static constexpr uint64_t kLinkCh = 2;
  static constexpr uint64_t kLinkAt = 3;
  static constexpr uint64_t kLinkEv = 4;
  static constexpr uint64_t kLinkComment = 5;

  /// Bits of the flags byte.
  static constexpr uint8_t kAngleValid = 0x01;
  static constexpr uint8_t kDistanceValid = 0x02;

  /// A new header starts now (UTC), with PC time as source and empty lists.
  Hd4Block();
  ~Hd4Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Searches the lists and their subtrees, then the block and its comment.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block at the current position with its file histories and
  /// comment; the other lists are read by the later read stages.
  uint64_t Read(std::streambuf& buffer) override;
  /// The first write appends the block; later writes rewrite its data section
  /// in place. Then the lists' new blocks are appended and linked.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  // Properties of the "HDcomment" XML comment.
  void Author(const std::string& author) override;
  [[nodiscard]] std::string Author() const override;
  void Department(const std::string& department) override;
  [[nodiscard]] std::string Department() const override;
  void Project(const std::string& project) override;
  [[nodiscard]] std::string Project() const override;
  void Subject(const std::string& subject) override;
  [[nodiscard]] std::string Subject() const override;
  /// Sets the "TX" element; other content of the comment stays.
  void Description(const std::string& description) override;
  /// The comment's short text (the "TX" element of XML, cut for display).
  [[nodiscard]] std::string Description() const override;
  void MeasurementUuid(const std::string& uuid) override;
  [[nodiscard]] std::string MeasurementUuid() const override;
  void RecorderUuid(const std::string& uuid) override;
  [[nodiscard]] std::string RecorderUuid() const override;
  void RecorderFileIndex(int64_t index) override;
  /// 0 when the property is missing or not a number.
  [[nodiscard]] int64_t RecorderFileIndex() const override;

  void StartTime(uint64_t ns) override { timestamp_.SetTime(ns); }
  void StartTime(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  [[nodiscard]] uint64_t StartTime() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }

  IAttachment* CreateAttachment() override;
  [[nodiscard]] std::vector<IAttachment*> Attachments() const override;
  IFileHistory* CreateFileHistory() override;
  [[nodiscard]] std::vector<IFileHistory*> FileHistories() const override;
  IEvent* CreateEvent() override;
  [[nodiscard]] std::vector<IEvent*> Events() const override;
  IChannelHierarchy* CreateChannelHierarchy() override;
  [[nodiscard]] std::vector<IChannelHierarchy*> ChannelHierarchies() const override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;

  void StartAngle(double angle) override;
  [[nodiscard]] std::optional<double> StartAngle() const override;
  void StartDistance(double distance) override;
  [[nodiscard]] std::optional<double> StartDistance() const override;

  /// The time class, a `TimeSource` value; others are kept as they are.
  void TimeClass(uint8_t time_class) { time_class_ = time_class; }
  [[nodiscard]] uint8_t TimeClass() const { return time_class_; }
  [[nodiscard]] uint8_t Flags() const { return flags_; }

  /// Take the block over (null is ignored) and append it to its list.
  void AddDg4(std::unique_ptr<Dg4Block>& data_group);
  void AddFh4(std::unique_ptr<Fh4Block>& history);
  void AddAt4(std::unique_ptr<At4Block>& attachment);

  [[nodiscard]] const Dg4List& Dg4() const { return dg_list_; }
  [[nodiscard]] const Fh4List& Fh4() const { return fh_list_; }
  [[nodiscard]] const Ch4List& Ch4() const { return ch_list_; }
  [[nodiscard]] const At4List& At4() const { return at_list_; }
  [[nodiscard]] const Ev4List& Ev4() const { return ev_list_; }

  /// The block was read from a file, not made for a new one.
  [[nodiscard]] bool IsReadFromFile() const { return read_from_file_; }

  /// Calls visit for every channel group of the data groups, in list order,
  /// with its data group.
  void ForEachChannelGroup(const std::function<void(Dg4Block&, Cg4Block&)>& visit) const;

  /// Second read stage: data groups with their channel groups, attachments.
  void ReadMeasurementInfo(std::streambuf& buffer);
  /// Third read stage: channels, sample reductions, the links of VLSD and
  /// length channels, channel hierarchies and events, then the references of
  /// hierarchies, events and channel arrays.
  void ReadEverythingButData(std::streambuf& buffer);

  // Repairs of an unfinalised file.
  // Repairs noted in the journal as they are made.
  /// Counts every data group's records (Dg4Block::RepairCounts), taking
  /// the count of the walk that repaired its last DT block where walked
  /// holds one (in the order of the data groups); the first reason why a
  /// group's could not be, with its place; empty when all were.
  std::string RepairCounts(const BlockMap& map, std::streambuf& buffer, bool update_cg,
                           bool update_vlsd, RepairJournal& journal,
                           std::vector<std::optional<RecordTally>> walked = {});

 private:
  Mdf4Timestamp timestamp_;
  uint8_t time_class_ = static_cast<uint8_t>(TimeSource::PcTime);
  uint8_t flags_ = 0;
  double start_angle_ = 0.0;
  double start_distance_ = 0.0;
  Dg4List dg_list_;
  Fh4List fh_list_;
  Ch4List ch_list_;
  At4List at_list_;
  Ev4List ev_list_;
  mutable FileReadState read_state_;
  bool read_from_file_ = false;

  uint64_t WriteDataSection(std::streambuf& buffer);
  /// Every attachment not in the file was left out of a new file.
  [[nodiscard]] bool OnlyAttachmentsLeftOut() const;
  void LinkChannelData();
  /// The attachments of the channels and the references of their arrays.
  void ResolveChannelReferences(const ReferenceFinder& finder);

  /// Stores a value under key in the comment's "common_properties"; the
  /// comment block is replaced by a new one.
  template <typename T>
  void CommentProperty(const std::string& key, const T& value);
  /// The trimmed text of the property key; "" when there is none.
  [[nodiscard]] std::string CommentProperty(const std::string& key) const;
};

}  // namespace mdf::detail
