#include "tx3block.h"

#include <algorithm>
#include <memory>

#include "mdf/mdfhelper.h"
#include "mdf3block.h"
#include "sharedblock.h"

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
  return ReadAt(buffer, GetFilePosition(buffer));
}

uint64_t Tx3Block::ReadAt(std::streambuf& buffer, int64_t position) {
  const auto record = ReadTextRecord(*this, buffer, position, kKinds, [this, &buffer](auto& read) {
    ReadHeader3(buffer, kKinds);
    uint64_t data_size = block_size_ > 4 ? block_size_ - 4U : 0U;
    // A size that runs past the end of the file ends the text there.
    data_size = std::min(data_size, BytesLeft(buffer));
    CountSharedBytes(*this, buffer, data_size);
    read.block_id = block_id_;
    read.kind = KindOfId(block_id_, false);
    read.block_length = block_size_;
    ReadStr(buffer, read.text, data_size);
  });
  file_position_ = position;
  block_id_ = record->block_id;
  block_size_ = static_cast<uint16_t>(record->block_length);
  block_length_ = block_size_;
  text_ = TextBlockRecord::TextOf(record, position);
  return block_size_;
}

uint64_t Tx3Block::Write(std::streambuf& buffer) {
  const std::string& text = text_.Text();
  const size_t length = CutLength(text, kMaxTextLength);
  block_id_ = "TX";
  block_size_ = static_cast<uint16_t>(length + 5);
  block_length_ = block_size_;
  link_list_.clear();
  uint64_t bytes = WriteHeader3(*this, buffer);
  bytes += WriteStr(buffer, text.substr(0, length), length + 1);
  return bytes;
}

std::string Tx3Block::Text() const {
  std::string text = text_.Text();
  Trim(text);
  return text;
}

}  // namespace mdf::detail
