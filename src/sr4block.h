#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "datalistblock.h"
#include "mdf/isamplereduction.h"

namespace mdf::detail {

/// The MDF 4 sample-reduction block "##SR" (64 bytes). Its block list holds
/// the reduction data's blocks; ReadData loads their data, after which the
/// value operations decode any channel of the owning group. Only read, never
/// written by this library.
class Sr4Block : public DataListBlock, public ISampleReduction {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"SR"};

  Sr4Block();
  ~Sr4Block() override = default;

  [[nodiscard]] int64_t Index() const override { return MdfBlock::Index(); }
  [[nodiscard]] std::string BlockType() const override { return MdfBlock::BlockType(); }
  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// The blocks' data, then the loaded reduction data.
  void ClearData() override;

  void NofSamples(uint64_t nof_samples) override { nof_samples_ = nof_samples; }
  [[nodiscard]] uint64_t NofSamples() const override { return nof_samples_; }
  void Interval(double interval) override { interval_ = interval; }
  [[nodiscard]] double Interval() const override { return interval_; }
  void SyncType(mdf::SyncType type) override { sync_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] mdf::SyncType SyncType() const override {
    return static_cast<mdf::SyncType>(sync_type_);
  }
  void Flags(uint8_t flags) override { flags_ = flags; }
  [[nodiscard]] uint8_t Flags() const override { return flags_; }
  [[nodiscard]] const IChannelGroup* ChannelGroup() const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<uint64_t>& value) const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<int64_t>& value) const override;
  void GetChannelValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                       ReducedValue<double>& value) const override;

  /// Loads the decompressed data of the whole block list. What keeps the
  /// reduced samples from being read whole (a claim the file does not hold,
  /// data that cannot be read or held in memory, fewer bytes than the cycles
  /// take) is kept as DataFault() rather than thrown: a data group that loads
  /// its reductions with its records keeps its records, and the reader's
  /// ReadSrData fails with it. Data shorter than the cycles stay loaded: the
  /// value operations deliver the parts inside them.
  void ReadData(std::streambuf& buffer);
  [[nodiscard]] const std::vector<uint8_t>& ReductionData() const { return data_; }
  /// Why the last ReadData did not load every reduced sample; empty when it did.
  [[nodiscard]] const std::string& DataFault() const { return data_fault_; }

  /// Record size (data and invalidation bytes), data bytes and invalidation
  /// bytes of the owning MDF 4 channel group; 0 without one.
  [[nodiscard]] uint64_t CgRecordSize() const;
  [[nodiscard]] uint64_t CgDataBytes() const;
  [[nodiscard]] uint64_t CgInvalidBytes() const;

  static constexpr uint64_t kBlockLength = 64;

 private:
  uint64_t nof_samples_ = 0;
  double interval_ = 0.0;
  uint8_t sync_type_ = 0;
  uint8_t flags_ = 0;
  std::vector<uint8_t> data_;
  std::string data_fault_;

  /// Loads the data of the block list: the reason when their claims are more
  /// than the file holds (nothing loaded); what fails to read throws.
  [[nodiscard]] std::string LoadData(std::streambuf& buffer);
  /// The reason when the loaded data hold fewer bytes than the cycles take.
  [[nodiscard]] std::string CyclesFault() const;

  template <typename T>
  void GetValue(const IChannel& channel, uint64_t sample, uint64_t array_index,
                ReducedValue<T>& value) const;
};

}  // namespace mdf::detail
