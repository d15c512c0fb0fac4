#pragma once

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>

#include "hd3block.h"
#include "idblock.h"
#include "mdf/mdffile.h"

namespace mdf::detail {

/// An MDF 3 file: the identification block and the header block at offset 64,
/// which owns the rest of the block tree. Read in three cumulative stages or
/// built in memory and written; written again, it updates in place what
/// changed and appends what is new.
///
/// A file that was read only in part (its header without its data groups, or
/// a read that failed) is not written: its tree in memory does not match the
/// file, and writing it would corrupt the file.
class Mdf3File : public MdfFile {
 public:
  /// A new file: an identification block with the MDF 3 defaults and a header
  /// that starts now.
  Mdf3File();
  /// A file being read: takes over the identification block already read; the
  /// header is read by ReadHeader.
  explicit Mdf3File(std::unique_ptr<IdBlock>&& id_block);
  ~Mdf3File() override;

  void Attachments(AttachmentList& dest) const override;
  void DataGroups(DataGroupList& dest) const override;
  [[nodiscard]] std::string Version() const override;
  void MinorVersion(int minor) override;
  using MdfFile::MinorVersion;
  void ProgramId(const std::string& program_id) override;
  [[nodiscard]] std::string ProgramId() const override;
  [[nodiscard]] IHeader* Header() const override;
  IDataGroup* CreateDataGroup() override;
  [[nodiscard]] bool IsMdf4() const override { return false; }
  /// The identification block (unless it was handed over) and the header
  /// block with its comment and program block; a header read before is not
  /// read again.
  void ReadHeader(std::streambuf& buffer) override;
  /// Adds the data groups with their trigger blocks and channel groups.
  void ReadMeasurementInfo(std::streambuf& buffer) override;
  /// Adds the channels with their conversions and the sample reductions.
  void ReadEverythingButData(std::streambuf& buffer) override;
  /// Writes what is not in the file yet and updates what is; false (and a
  /// log line) on failure or when writing would corrupt a file read in part.
  bool Write(std::streambuf& buffer) override;
  void SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                    uint16_t custom_flags) override;
  bool IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const override;
  [[nodiscard]] const IDataGroup* FindParentDataGroup(const IChannel& channel) const override;

  /// The identification block, else the header's tree.
  [[nodiscard]] const MdfBlock* Find(int64_t index) const;

  /// Throw std::domain_error when the block is missing.
  [[nodiscard]] IdBlock& Id() const;
  [[nodiscard]] Hd3Block& Hd3() const;

 private:
  std::unique_ptr<IdBlock> id_block_;
  std::unique_ptr<Hd3Block> hd_block_;
  bool header_read_ = false;     ///< The header came from the file.
  bool structure_read_ = false;  ///< Its data groups came from the file too.
  bool read_failed_ = false;     ///< A read stopped part way.

  /// Runs one read stage; a stage that throws marks the file as read in part.
  template <typename Stage>
  void RunReadStage(Stage&& stage);
  /// Tells each data group where its records meet another block of the file
  /// as read so far (Dg3Block::BoundRecords): once per read of the structure.
  void BoundRecords(std::streambuf& buffer);
};

}  // namespace mdf::detail
