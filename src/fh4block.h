#pragma once

#include <cstdint>

#include "mdf/ifilehistory.h"
#include "mdf4timestamp.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 4 file-history block "##FH" (56 bytes): links to the next entry and
/// to the comment, then the 13-byte time stamp and 3 reserved bytes.
class Fh4Block : public MdfBlock, public IFileHistory {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"FH"};

  /// A new entry holds the current UTC time.
  Fh4Block();
  ~Fh4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// The comment follows the block and link 1 is patched to it; a block that
  /// stands in the file writes a changed comment only.
  uint64_t Write(std::streambuf& buffer) override;
  IMetaData* CreateMetaData() override { return MdfBlock::CreateMetaData(); }
  [[nodiscard]] IMetaData* MetaData() const override { return MdfBlock::MetaData(); }

  void Time(uint64_t ns) override { timestamp_.SetTime(ns); }
  void Time(const ITimestamp& timestamp) override { timestamp_.SetTime(timestamp); }
  [[nodiscard]] uint64_t Time() const override { return timestamp_.TimeNs(); }
  [[nodiscard]] const IMdfTimestamp* Timestamp() const override { return &timestamp_; }

  static constexpr uint64_t kBlockLength = 56;

  /// Throws when the block stands in the file and its time changed.
  void CheckChanges() const;

 private:
  [[nodiscard]] uint64_t FieldsDigest() const;

  Mdf4Timestamp timestamp_;
  uint64_t stored_digest_ = 0;  ///< FieldsDigest() as read or first written.
};

}  // namespace mdf::detail
