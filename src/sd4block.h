#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <vector>

#include "bytevaluemap.h"
#include "datablock.h"

namespace mdf::detail {

/// The "##SD" block: the values of a variable-length channel, each a u32 byte
/// count followed by the bytes. The channel's record holds the offset of the
/// count.
class Sd4Block : public DataBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"SD"};

  Sd4Block() = default;
  ~Sd4Block() override;

  uint64_t Read(std::streambuf& buffer) override;
  /// Appends header and data once; a block already in the file is left alone.
  uint64_t Write(std::streambuf& buffer) override;
  [[nodiscard]] uint64_t DataSize() const override;

  /// Appends a value and returns the offset of its count. A value appended
  /// before is stored once: its first offset is returned again.
  uint64_t AppendData(const std::vector<uint8_t>& bytes);
  /// Appends a text with its terminating 0 byte.
  uint64_t AppendData(const std::string& text);

 protected:
  void DataReplaced() override;

 private:
  // Offsets point into the data vector, so they are only valid while the
  // values appended here are still in it.
  ByteValueMap value_map_;
};

}  // namespace mdf::detail
