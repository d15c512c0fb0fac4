#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <vector>

#include "blockextent.h"
#include "hd4block.h"
#include "idblock.h"
#include "mdf/mdffile.h"
#include "repairjournal.h"

namespace mdf::detail {

/// An MDF 4 file: the identification block and the header block, which owns
/// the rest of the block tree. Read in three cumulative stages or built in
/// memory and written; a file left unfinalised by its writer is repaired when
/// it is read.
class Mdf4File : public MdfFile {
 public:
  /// A new file for writing: default identification block and a header that
  /// starts now.
  Mdf4File();
  /// A file being read: takes over the identification block already read; the
  /// header is read by the read stages.
  explicit Mdf4File(std::unique_ptr<IdBlock>&& id_block);
  ~Mdf4File() override;

  void Attachments(AttachmentList& dest) const override;
  void DataGroups(DataGroupList& dest) const override;
  [[nodiscard]] std::string Version() const override;
  void MinorVersion(int minor) override;
  using MdfFile::MinorVersion;
  void ProgramId(const std::string& program_id) override;
  [[nodiscard]] std::string ProgramId() const override;
  [[nodiscard]] IHeader* Header() const override;
  IAttachment* CreateAttachment() override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return true; }
  /// Identification block, header block, file histories and header comment.
  void ReadHeader(std::streambuf& buffer) override;
  /// Adds data groups, channel groups and attachments.
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  /// Adds channels, sample reductions, hierarchies and events, resolves
  /// references and channel arrays, and repairs an unfinalised file.
  void ReadEverythingButData(std::streambuf& buffer) override;
  /// Writes what is not in the file yet and updates what is; false (and a
  /// log line) on failure.
  bool Write(std::streambuf& buffer) override;
  /// Write, and in the same commit, after every other byte, marks the file as
  /// being written with the flags: a failure leaves it as it was, marked or
  /// not. Memory takes the mark with the write.
  bool WriteMarked(std::streambuf& buffer, uint16_t standard_flags);
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                    uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  [[nodiscard]] bool IsFinalizedDone() const override { return finalized_done_; }
  [[nodiscard]] const IDataGroup* FindParentDataGroup(const IChannel& channel) const override;

  /// The identification block, else the header's tree.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const;
  /// Repairs what the standard flags of an unfinalised file name, where it
  /// can; false when anything is left unrepaired.
  bool FinalizeFile(std::streambuf& buffer);
  [[nodiscard]] uint16_t UnrepairedFlags() const override;
  /// The map of the file's blocks that the repair read, with the lengths it
  /// repaired; null when the repair read none.
  [[nodiscard]] const BlockMap* RepairMap() const { return repair_map_ ? &*repair_map_ : nullptr; }
  /// Why a file marked unfinalised could not be repaired where flags ask,
  /// the reasons joined by "; "; empty when it was repaired, was not marked,
  /// or asked for nothing.
  [[nodiscard]] std::string RepairFailure(uint16_t flags = 0xFFFF) const override;
  /// Writes what the repair changed over what the file holds, exactly those
  /// places, in the journal's order (lengths, then the counters of VLSD
  /// groups, then the others). Nothing when nothing was repaired.
  void WriteRepairs(std::streambuf& buffer) const;
  /// Whether the journal holds anything for WriteRepairs to write.
  [[nodiscard]] bool HasRepairs() const { return !repairs_.Empty(); }
  /// Before the file is marked with flags that ask readers to count every data group's records
  /// (a writer's mark, UpdateCgCount): in each data group of the file whose counts stand (the
  /// file finished, or its mark not asking for them), a last DT block that holds more than the
  /// counted records take is given the length they take, in the journal with the repairs, so
  /// that a count of the records gives what the groups count (the records of a data group
  /// with a VLSD group are read from buffer to find where they end). Returns why a data
  /// group's records cannot be ended there; empty when they are, or their counts are to be
  /// counted.
  std::string EndRecordsAtStandingCounts(std::streambuf& buffer);

  /// Throw std::domain_error when the block is missing.
  [[nodiscard]] IdBlock& Id() const;
  [[nodiscard]] Hd4Block& Hd() const;

 private:
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd4Block> hd_block_;
  bool finalized_done_ = false;
  /// Why the repairs asked for by these flags were not made.
  struct RepairFault {
    uint16_t flags = 0;
    std::string reason;
  };
  std::vector<RepairFault> repair_faults_;
  std::optional<BlockMap> repair_map_;
  /// What the repair changed in the blocks, each place in the file with its
  /// new bytes; empty when nothing was repaired.
  RepairJournal repairs_;

  /// Keeps a reason why the repairs of the flags were not made.
  void AddRepairFailure(uint16_t flags, const std::string& reason);

  /// The flags of the mark that the Write under way ends with (WriteMarked).
  std::optional<uint16_t> mark_flags_;

  void SetArraySizes() const;
};

}  // namespace mdf::detail
