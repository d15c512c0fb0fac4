#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "filereadstate.h"
#include "mdf/iheader.h"
#include "mdf3timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

class Dg3Block;
class Pr3Block;

/// The MDF 3 header block "HD" (208 bytes) at offset 64: start date and time,
/// author, organisation, project, subject, file comment and program block,
/// and the owner of the data-group list. Blocks of older producers end
/// earlier; only the fields inside the stored size are read, and rewritten.
class Hd3Block : public MdfBlock, public IHeader {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"HD"};

  using Dg3List = std::vector<std::unique_ptr<Dg3Block>>;

  [[nodiscard]] FileReadState* ReadStateOfFile() const override { return &read_state_; }

  static constexpr uint16_t kBlockSize = 208;

  /// A new header: no texts, no program block, no data groups, and the
  /// current time as start time.
  Hd3Block();
  ~Hd3Block() override;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// The program block, the data groups' trees, then the block itself.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const override;
  /// Reads the block at the stream position with its comment and program
  /// block; the data groups are read by ReadDgList.
  uint64_t Read(std::streambuf& buffer) override;
  /// The first write appends the block; later writes rewrite its data fields
  /// in place. Then the comment and program block are written once, new data
  /// groups appended and linked, and the last data group updated.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] std::string Comment() const override { return description_.Text(); }
  IMetaData* CreateMetaData() override { return nullptr; }
  [[nodiscard]] IMetaData* MetaData() const override { return nullptr; }

  void Author(const std::string& author) override { author_ = author; }
  [[nodiscard]] std::string Author() const override { return author_; }
  void Department(const std::string& department) override { organisation_ = department; }
  [[nodiscard]] std::string Department() const override { return organisation_; }
  void Project(const std::string& project) override { project_ = project; }
  [[nodiscard]] std::string Project() const override { return project_; }
  void Subject(const std::string& subject) override { subject_ = subject; }
  [[nodiscard]] std::string Subject() const override { return subject_; }
  void Description(const std::string& description) override { description_ = description; }
  [[nodiscard]] std::string Description() const override { return description_.Text(); }

  void StartTime(uint64_t ns) override { timestamp_.SetTime(ns); }
  void StartTime(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  /// The stored time stamp: nanoseconds since 1970 in local time, as MDF 3
  /// keeps it (the UTC offset is in StartTimestamp()).
  [[nodiscard]] uint64_t StartTime() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* StartTimestamp() const override { return &timestamp_; }

  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] std::vector<IDataGroup*> DataGroups() const override;
  [[nodiscard]] IDataGroup* LastDataGroup() const override;

  [[nodiscard]] Dg3List& Dg3() { return dg_list_; }
  [[nodiscard]] const Dg3List& Dg3() const { return dg_list_; }
  /// Rebuilds the data-group list from the file (chain at link 0).
  void ReadDgList(std::streambuf& buffer);
  /// Reads the channels and sample reductions of every channel group.
  void ReadEverythingButData(std::streambuf& buffer);
  /// Takes the data group over after initialising it with this block as
  /// parent.
  void AddDg3(std::unique_ptr<Dg3Block>& data_group);

  /// The program block's data; a new program block replaces the old one.
  void ProgramData(const std::string& data);
  [[nodiscard]] const Pr3Block* Pr3() const { return pr_block_.get(); }
  [[nodiscard]] const Mdf3Timestamp& Timestamp() const { return timestamp_; }
  /// The stored number of data groups (set to the list size on every write).
  [[nodiscard]] uint16_t NofDataGroups() const { return nof_dg_blocks_; }

 private:
  uint16_t nof_dg_blocks_ = 0;
  Mdf3Timestamp timestamp_;
  std::string author_;
  std::string organisation_;
  std::string project_;
  std::string subject_;
  std::unique_ptr<Pr3Block> pr_block_;
  Dg3List dg_list_;
  SharedText description_;
  mutable FileReadState read_state_;
};

}  // namespace mdf::detail
