#pragma once

#include <cstdint>
#include <streambuf>
#include <vector>

#include "datalistblock.h"

namespace mdf::detail {

/// The "##DL" block: links to data blocks in data order, the position of
/// each block's data within the whole data (or one equal length), and link 0
/// to the next list of a chain, which the owner follows.
class Dl4Block : public DataListBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"DL"};

  Dl4Block() = default;
  ~Dl4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the list and then its data blocks. A list already in the file
  /// only writes and links data blocks that filled empty slots since.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint8_t Flags() const { return flags_; }
  void Flags(uint8_t flags) { flags_ = flags; }
  /// Number of data blocks as read (or as last written).
  [[nodiscard]] uint32_t NofBlocks() const { return nof_blocks_; }

  /// A length other than 0 also sets the equal-length flag; 0 never clears it.
  void EqualLength(uint64_t length);
  [[nodiscard]] uint64_t EqualLength() const { return equal_length_; }
  /// Sets one offset (the list grows with zeros) and clears the equal-length flag.
  void Offset(size_t index, uint64_t offset);
  /// 0 beyond the list.
  [[nodiscard]] uint64_t Offset(size_t index) const;
  [[nodiscard]] const std::vector<uint64_t>& Offsets() const { return offset_list_; }
  void Time(size_t index, uint64_t value);
  [[nodiscard]] uint64_t Time(size_t index) const;
  void Angle(size_t index, uint64_t value);
  [[nodiscard]] uint64_t Angle(size_t index) const;
  void Distance(size_t index, uint64_t value);
  [[nodiscard]] uint64_t Distance(size_t index) const;

 private:
  uint8_t flags_ = 0;
  uint32_t nof_blocks_ = 0;
  uint64_t equal_length_ = 0;
  std::vector<uint64_t> offset_list_;
  std::vector<uint64_t> time_list_;
  std::vector<uint64_t> angle_list_;
  std::vector<uint64_t> distance_list_;
};

}  // namespace mdf::detail
