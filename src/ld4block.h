#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

/// The "##LD" block: a data list that counts samples rather than bytes and
/// may link invalidation data besides the data blocks. Only read.
class Ld4Block : public DataListBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"LD"};

  Ld4Block() = default;
  ~Ld4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the block and its data blocks; invalidation links are not followed.
  uint64_t Read(std::streambuf& buffer) override;
  /// Leaves a block in the file as it stands (see KeepReadOnlyBlock).
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint32_t Flags() const { return flags_; }
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }
  [[nodiscard]] uint64_t EqualSampleCount() const { return equal_sample_count_; }
  [[nodiscard]] const std::vector<uint64_t>& SampleOffsets() const { return sample_offset_list_; }
  [[nodiscard]] const std::vector<uint64_t>& TimeValues() const { return time_list_; }
  [[nodiscard]] const std::vector<uint64_t>& AngleValues() const { return angle_list_; }
  [[nodiscard]] const std::vector<uint64_t>& DistanceValues() const { return distance_list_; }

 private:
  uint32_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_sample_count_ = 0;
  std::vector<uint64_t> sample_offset_list_;
  std::vector<uint64_t> time_list_;
  std::vector<uint64_t> angle_list_;
  std::vector<uint64_t> distance_list_;
};

}  // namespace mdf::detail
