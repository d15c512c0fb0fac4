#pragma once

#include <cstdint>
#include <streambuf>

#include "datalistblock.h"
#include "mdf/datablockenums.h"

namespace mdf::detail {

/// The "##HL" block: the head of a chain of "##DL" lists, saying how the
/// "DZ" blocks below are compressed. Its block list holds the chain.
class Hl4Block : public DataListBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"HL"};

  Hl4Block() = default;
  ~Hl4Block() override;

  void GetBlockProperty(BlockPropertyList& dest) const override;
  /// Reads the block and the chain of lists at link 0.
  uint64_t Read(std::streambuf& buffer) override;
  /// Writes the block once, then the lists of the chain not yet in the file.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] uint16_t Flags() const { return flags_; }
  void Flags(uint16_t flags) { flags_ = flags; }
  void Type(ZipType type) { zip_type_ = static_cast<uint8_t>(type); }
  [[nodiscard]] ZipType Type() const { return static_cast<ZipType>(zip_type_); }

 private:
  uint16_t flags_ = 0;
  uint8_t zip_type_ = 0;
};

}  // namespace mdf::detail
