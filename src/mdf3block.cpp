/*
 * Checks the MDF 3 limits (16-bit block sizes and counts, 32-bit link positions) and throws
 * std::runtime_error before a value could wrap, then writes text blocks and data fields under
 * those limits. PlaceText3 reuses the position a SharedText already stands at, or else writes a
 * new Tx3Block and records its position on the text. WriteTextLink3 builds on PlaceText3 and
 * patches the owner's link only when the position changed. FieldWriter3 walks a block's data
 * fields in order and tracks the byte offset from the block start. Once one field would cross its
 * limit, it writes none of the fields after it.
 */
#include "mdf3block.h"

#include <stdexcept>

#include "tx3block.h"

namespace mdf::detail {

// Example: 65535 bytes passes as 0xFFFF, while 65536 throws with `what` in the message.
uint16_t BlockSize3(uint64_t bytes, const char* what) {
  if (bytes > kMaxBlockSize3) {
    throw std::runtime_error(
        std::string("The ") + what +
        " does not fit in an MDF 3 block of at most 65535 bytes. Size: " + std::to_string(bytes));
  }
  return static_cast<uint16_t>(bytes);
}

uint16_t Count16(uint64_t count, const char* what) {
  if (count > std::numeric_limits<uint16_t>::max()) {
    throw std::runtime_error(std::string("Too many ") + what +
                             " for a 16-bit count. Count: " + std::to_string(count));
  }
  return static_cast<uint16_t>(count);
}

uint32_t Count32(uint64_t count, const char* what) {
  if (count > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error(std::string("Too many ") + what +
                             " for a 32-bit count. Count: " + std::to_string(count));
  }
  return static_cast<uint32_t>(count);
}

uint64_t WriteHeader3(MdfBlock& block, std::streambuf& buffer) {
  // The position is checked before any byte goes out, so no header lands where a 32-bit link could
  // not reach it.
  const int64_t position = block.SetLastFilePosition(buffer);
  if (position > kMaxLink3) {
    throw std::runtime_error("The MDF 3 file is larger than its 32-bit links can address");
  }
  // The qualified call runs the base class's Write directly, bypassing any override in the derived
  // block.
  return block.MdfBlock::Write(buffer);
}

void UpdateLink3(MdfBlock& block, std::streambuf& buffer, uint64_t index, int64_t position) {
  // Zero passes, which is how a link is cleared (PlaceText3 gives 0 for an empty text); a negative
  // position is refused like an oversized one.
  if (position < 0 || position > kMaxLink3) {
    throw std::runtime_error("The MDF 3 file is larger than its 32-bit links can address");
  }
  block.UpdateLink(buffer, index, position);
}

int64_t PlaceText3(const MdfBlock& owner, std::streambuf& buffer, SharedText& text) {
  // A text read from a block holding nothing stands there too.
  if (text.StandsAt() > 0) {
    return text.StandsAt();
  }
  // An empty text with no position gets link 0 and no block is written.
  if (text.IsEmpty()) {
    return 0;
  }
  Tx3Block block{std::string(text.Text())};
  block.Init(owner);
  block.Write(buffer);
  // Recording the position on the shared text makes the next owner of the same text reuse this
  // block instead of writing a duplicate.
  text.StandsAt(block.Index());
  return block.Index();
}

void WriteTextLink3(MdfBlock& owner, std::streambuf& buffer, uint64_t index, SharedText& text) {
  // A link stays only while it leads to the text the owner holds now.
  const int64_t position = PlaceText3(owner, buffer, text);
  // When the link already holds this position, the file is not patched.
  if (position != owner.Link(index)) {
    UpdateLink3(owner, buffer, index, position);
  }
}

// Fields start behind the 4 header bytes and 4 bytes per link, e.g. 20 for a block with 4 links;
// only a rewrite is bounded by the stored block size.
FieldWriter3::FieldWriter3(const MdfBlock& block, std::streambuf& buffer, bool rewrite)
    : block_(block),
      buffer_(buffer),
      offset_(4 + 4 * block.LinkCount()),
      limit_(rewrite ? block.BlockSize() : std::numeric_limits<uint64_t>::max()) {
  if (rewrite) {
    block.SeekToData(buffer);
  }
}

bool FieldWriter3::Fits(uint64_t width) {
  // Testing offset_ > limit_ first keeps limit_ - offset_ from underflowing, and comparing width
  // against the remainder avoids overflowing offset_ + width. Example: limit 30, offset 28, width
  // 4 stops, because 4 > 2.
  if (stopped_ || offset_ > limit_ || width > limit_ - offset_) {
    stopped_ = true;
    return false;
  }
  offset_ += width;
  return true;
}

void FieldWriter3::Bool(bool value) {
  // A boolean field takes 2 bytes in the block.
  if (Fits(2)) {
    block_.WriteBool(buffer_, value);
  }
}

void FieldWriter3::Text(const std::string& text, uint64_t width) {
  if (Fits(width)) {
    WriteStr(buffer_, text, width);
  }
}

void FieldWriter3::Skip(uint64_t width) {
  if (Fits(width)) {
    // Moves the stream past the field without writing it, yet still counts it toward the limit.
    StepFilePosition(buffer_, width);
  }
}

void FieldWriter3::Zeros(uint64_t width) {
  if (Fits(width)) {
    WriteBytes(buffer_, width);
  }
}

}  // namespace mdf::detail
