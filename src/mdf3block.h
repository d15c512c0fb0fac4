#pragma once

// What every MDF 3 block shares beyond the block base: a 16-bit size field,
// 32-bit links, counts of 16 and 32 bits, text blocks hanging from links, and
// data fields rewritten in place. The limits are checked here once, so that a
// value too large for its field is an error instead of a number that wraps.

#include <cstdint>
#include <limits>
#include <streambuf>
#include <string>

#include "mdfblock.h"

namespace mdf::detail {

/// The largest MDF 3 block: its size is a 16-bit field.
constexpr uint64_t kMaxBlockSize3 = std::numeric_limits<uint16_t>::max();
/// The largest file position an MDF 3 link can hold.
constexpr int64_t kMaxLink3 = std::numeric_limits<uint32_t>::max();

/// The size field of a block of `bytes` bytes; throws std::runtime_error
/// naming `what` when the 16-bit field cannot hold it.
uint16_t BlockSize3(uint64_t bytes, const char* what);
/// A count for a 16-bit field; throws naming `what` when it does not fit.
uint16_t Count16(uint64_t count, const char* what);
/// A count for a 32-bit field; throws naming `what` when it does not fit.
uint32_t Count32(uint64_t count, const char* what);

/// Appends the block's header and links at the end of the file
/// (MdfBlock::Write) once its position is known to fit a 32-bit link.
uint64_t WriteHeader3(MdfBlock& block, std::streambuf& buffer);
/// Sets link `index` of the block to a position, patched in the file when the
/// block is there; a position beyond a 32-bit link throws.
void UpdateLink3(MdfBlock& block, std::streambuf& buffer, uint64_t index, int64_t position);
/// The position of a text block holding `text`: the one the text stands at
/// (see SharedText::StandsAt), else a new one written for the owner; 0 for an
/// empty text that stands nowhere.
int64_t PlaceText3(const MdfBlock& owner, std::streambuf& buffer, SharedText& text);
/// Links a text block holding `text` from the owner's link `index`: the one
/// the link leads to while it holds the text, else as PlaceText3 gives it.
void WriteTextLink3(MdfBlock& owner, std::streambuf& buffer, uint64_t index, SharedText& text);
/// Writes the data fields of a block, from just behind its links, in field
/// order. On the first write every field is written; when a block that is
/// already in the file is rewritten in place, only the fields that lie wholly
/// inside its stored block size are written, so that a block of an older,
/// shorter layout never overwrites the block behind it.
class FieldWriter3 {
 public:
  /// Positions the stream behind the block's links when the block is in the
  /// file (rewrite) and limits the fields to its block size; for a block just
  /// appended the stream is already there and nothing is limited.
  FieldWriter3(const MdfBlock& block, std::streambuf& buffer, bool rewrite);

  template <typename T>
  void Number(const T& value) {
    if (Fits(sizeof(T))) {
      block_.WriteNumber(buffer_, value);
    }
  }
  void Bool(bool value);
  void Text(const std::string& text, uint64_t width);
  /// Steps over a field that is kept as it is in the file.
  void Skip(uint64_t width);
  void Zeros(uint64_t width);

  /// Bytes of the block up to the end of the last field handled.
  [[nodiscard]] uint64_t End() const { return offset_; }

 private:
  const MdfBlock& block_;
  std::streambuf& buffer_;
  uint64_t offset_;
  uint64_t limit_;
  bool stopped_ = false;

  /// Whether the next field of `width` bytes is written; a field that does not
  /// fit stops every field after it.
  bool Fits(uint64_t width);
};

}  // namespace mdf::detail
