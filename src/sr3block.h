#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

/// The MDF 3 sample-reduction block "SR" (24 bytes): a reduced copy of its
/// channel group's records, one reduced sample per time interval, each three
/// records of the group's layout (mean, minimum, maximum) in the reduction
/// data at link 1.
class Sr3Block : public DataListBlock, public ISampleReduction {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"SR"};

  static constexpr uint16_t kBlockSize = 24;

  Sr3Block();
  ~Sr3Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  uint64_t Read(std::streambuf& buffer) override;
  /// Appends the block once; a block in the file is not written again. The
  /// library makes no reduction data: a block made in memory links none.
  uint64_t Write(std::streambuf& buffer) override;
  /// The blocks' data, then the loaded reduction data.
  void ClearData() override;

  /// Kept in 32 bits, as the block stores it.
  void NofSamples(uint64_t nof_samples) override {
    nof_samples_ = static_cast<uint32_t>(nof_samples);
  }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }
  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<uint64_t>& value) const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<int64_t>& value) const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<double>& value) const override;

  /// Loads the reduction data at link 1: three records of the group's record
  /// size per reduced sample; none of data that run past the end of the file,
  /// whose end nothing else tells, or into another block (BoundData), nor
  /// where the records of its group cannot be framed
  /// (Dg3Block::RecordsBeyondData). What keeps the reduced samples from being
  /// read (data past the end of the file or run into a block, none linked, a
  /// failed read) is kept as DataFault() rather than thrown:
  /// the data group that loads its reductions with its records keeps its
  /// records, and the reader's ReadSrData fails with it.
  void ReadData(std::streambuf& buffer);
  /// Bytes of the reduction data as the count and the group's record size
  /// give them (saturating at the largest number).
  [[nodiscard]] uint64_t ReductionBytes() const;
  /// What the reduction data run into, as the read of the file's structure
  /// found it (BlockMap): another block of the file, records or reduction
  /// data that a damaged link put where these are.
  void BoundData(std::string runs_into) { runs_into_ = std::move(runs_into); }
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const { return data_; }
  /// Why the last ReadData did not load every reduced sample; empty when it did.
  [[nodiscard]] const std::string& DataFault() const { return data_fault_; }
  /// The record size of the owning MDF 3 channel group; 0 without one.
  [[nodiscard]] uint32_t CgRecordSize() const;

 private:
  uint32_t nof_samples_ = 0;
  double interval_ = 0.0;
  std::vector<uint8_t> data_;
  std::string data_fault_;
  /// See BoundData(); nothing run into while empty.
  std::string runs_into_;

  template <typename T>
  void GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                ReducedValue<T>& value) const;
};

}  // namespace mdf::detail
