#pragma once

#include <cstdint>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 text block "TX": a 4-byte header (no links) and a NUL-terminated
/// text. The 16-bit block size limits the text to kMaxTextLength bytes.
class Tx3Block : public MdfBlock {
 public:
  Tx3Block() = default;
  explicit Tx3Block(std::string&& text) : text_(std::move(text)) {}
  ~Tx3Block() override = default;

  /// Reads the block at the stream position; a block of another type throws.
  uint64_t Read(std::streambuf& buffer) override;
  /// Appends the block at the end of the file, each time it is called. A text
  /// longer than the block can hold is cut at a character boundary.
  uint64_t Write(std::streambuf& buffer) override;

  /// The text without leading and trailing white space.
  [[nodiscard]] std::string Text() const;

  static constexpr size_t kMaxTextLength = 65530;

 private:
  std::string text_;
};

}  // namespace mdf::detail
