#include "tx3block.h"

#include <algorithm>

#include "filereadstate.h"
#include "mdf/mdfhelper.h"
#include "mdf3block.h"

namespace mdf::detail {

namespace {

// The longest prefix of at most max_length bytes that does not end inside a
// UTF-8 sequence.
size_t CutLength(const std::string& text, size_t max_length) {
  if (text.size() <= max_length) {
    return text.size();
  }
  size_t length = max_length;
  // Step back over continuation bytes to the lead byte of the cut sequence.
  while (length > 0 && (static_cast<uint8_t>(text[length]) & 0xC0) == 0x80) {
    --length;
  }
  return length;
}

}  // namespace

uint64_t Tx3Block::Read(std::streambuf& buffer) {
  ReadTypedHeader3(*this, buffer, "TX");
  uint64_t data_size = block_size_ > 4 ? block_size_ - 4U : 0U;
  // A size that runs past the end of the file ends the text there.
  data_size = std::min(data_size, BytesLeft(buffer));
  CountReadBytes(*this, buffer, "text bytes", data_size);
  ReadStr(buffer, text_, data_size);
  return block_size_;
}

uint64_t Tx3Block::Write(std::streambuf& buffer) {
  const size_t length = CutLength(text_, kMaxTextLength);
  block_id_ = "TX";
  block_size_ = static_cast<uint16_t>(length + 5);
  block_length_ = block_size_;
  link_list_.clear();
  uint64_t bytes = WriteHeader3(*this, buffer);
  bytes += WriteStr(buffer, text_.substr(0, length), length + 1);
  return bytes;
}

std::string Tx3Block::Text() const {
  std::string text = text_;
  Trim(text);
  return text;
}

}  // namespace mdf::detail
