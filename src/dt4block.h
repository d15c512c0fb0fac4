#pragma once

#include <cstdint>
#include <streambuf>

#include "datablock.h"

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
  /// data end at end, the next block's start or the end of the file (in
  /// memory only); none when end lies before its data.
  void UpdateDataSize(uint64_t end);
  /// The length in memory differs from the one the block had in the file when
  /// it was read.
  [[nodiscard]] bool IsLengthRepaired() const;
  /// Writes the repaired length over the block's length in the file; nothing
  /// when it was not repaired.
  void WriteRepairedLength(std::streambuf& buffer);

 private:
  uint64_t read_length_ = 0;  ///< The length in the file when read; 0 for a block not read.
};

}  // namespace mdf::detail
