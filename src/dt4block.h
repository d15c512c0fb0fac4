#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"
#include "repairjournal.h"

namespace mdf::detail {

/// The "##DT" block: the records of a data group. The writer writes the header
/// first and appends the records behind it while the measurement runs.
class Dt4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DT"};

  Dt4Block();
  ~Dt4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Takes the data group from the parent (none when the parent is a list).
  void Init(const MdfBlock& parent) override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Appends the header and the data held; a block already in the file is not
  /// written again, the stream is left at its first data byte.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;

  /// Sets the length of the last block of an unfinalised file so that its
  /// data end at end (in memory), and notes in the journal the length the
  /// block in the file must hold from now on; no data when end lies before
  /// them.
  void UpdateDataSize(uint64_t end, RepairJournal& journal);
  /// The length the block had in the file when it was read; 0 for a block
  /// not read.
  [[nodiscard]] uint64_t ReadLength() const { return read_length_; }

 private:
  uint64_t read_length_ = 0;  ///< The length in the file when read; 0 for a block not read.
};

}  // namespace mdf::detail
