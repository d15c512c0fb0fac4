#pragma once

#include <cstdint>
#include <string>

#include "mdf/sharedtext.h"
#include "mdfblock.h"

namespace mdf::detail {

/// The MDF 3 text block "TX": a 4-byte header (no links) and a NUL-terminated
/// text. The 16-bit block size limits the text to kMaxTextLength bytes. A
/// text block read from a file is read once per file, its text shared by
/// every owner that links it (see FileReadState).
class Tx3Block : public MdfBlock {
 public:
  /// The kind of block this class reads: a link that leads to another is damage.
  static constexpr BlockKinds kKinds{"TX"};

  Tx3Block() = default;
  explicit Tx3Block(std::string&& text) : text_(std::move(text)) {}
  ~Tx3Block() override = default;

  /// Reads the block at the stream position; a block of another type throws.
  /// The second read of a block in the same file takes what the first found.
  uint64_t Read(std::streambuf& buffer) override;
  /// As Read, for the block at position; no seek for a block read before.
  uint64_t ReadAt(std::streambuf& buffer, int64_t position);
  /// Appends the block at the end of the file, each time it is called. A text
  /// longer than the block can hold is cut at a character boundary.
  uint64_t Write(std::streambuf& buffer) override;

  /// The text without leading and trailing white space.
  [[nodiscard]] std::string Text() const;
  /// The text as stored (shared with the other readers of the same block).
  [[nodiscard]] const SharedText& StoredText() const { return text_; }

  static constexpr size_t kMaxTextLength = 65530;

 private:
  SharedText text_;
};

}  // namespace mdf::detail
