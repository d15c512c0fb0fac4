#pragma once

#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 program block "PR": data of the program that wrote the file, kept
/// as one text. Linked from the header block; no links of its own.
class Pr3Block : public MdfBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"PR"};

  Pr3Block() = default;
  explicit Pr3Block(std::string&& data) : data_(std::move(data)) {}
  ~Pr3Block() override = default;

  /// Reads the block at the stream position: the data before its first NUL,
  /// trimmed. A block of another type throws.
  uint64_t Read(std::streambuf& buffer) override;
  /// Appends the block at the end of the file. Data longer than the 16-bit
  /// block size can hold throws std::runtime_error: cut program data would be
  /// other program data.
  uint64_t Write(std::streambuf& buffer) override;

  [[nodiscard]] const std::string& Data() const { return data_; }

  static constexpr size_t kMaxDataLength = 65531;

 private:
  std::string data_;
};

}  // namespace mdf::detail
