/*
 * Reads and writes one MDF 4 text block. ReadAt hands the parse to ReadTextRecord with a lambda
 * that reads the header and text, then sets its fields from the record that call returns. Write
 * appends the block only while file_position_ is 0, and chooses "##MD" for a text beginning with
 * '<' unless always_tx_ is set. ChangeText sets the position back to 0 so that a changed text is
 * written anew, and CopyTextBlock gives an owner its own object for a block that is already read.
 */
#include "tx4block.h"

#include <algorithm>
#include <memory>

#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "sharedblock.h"

namespace mdf::detail {

void Tx4Block::GetBlockProperty(BlockPropertyList& dest) const {
  dest.emplace_back("Comment", Text());
}

uint64_t Tx4Block::Read(std::streambuf& buffer) {
  return ReadAt(buffer, GetFilePosition(buffer));
}

uint64_t Tx4Block::ReadAt(std::streambuf& buffer, int64_t position) {
  const BlockKinds& kinds = LinkedKinds();
  const auto record = ReadTextRecord(*this, buffer, position, kinds, [&](auto& read) {
    const uint64_t header = ReadHeader4(buffer, kinds);
    // The text runs from the end of the header to the block length, and a length shorter than the
    // header gives no text: a length of 30 after a 24-byte header leaves 6 bytes.
    uint64_t data_size = block_length_ > header ? block_length_ - header : 0;
    // A block that claims more than the file holds ends at the end of the file.
    data_size = std::min(data_size, BytesLeft(buffer));
    CountSharedBytes(*this, buffer, data_size);
    read.block_id = block_id_;
    read.kind = KindOfId(block_id_, true);
    read.block_length = block_length_;
    read.link_count = link_count_;
    ReadStr(buffer, read.text, data_size);
  });
  // Every field is taken from the returned record and not from what the lambda read, so a later
  // reader of the same position ends with the same state as the first.
  file_position_ = position;
  block_id_ = record->block_id;
  block_length_ = record->block_length;
  block_size_ = static_cast<uint16_t>(block_length_);
  link_count_ = record->link_count;
  link_list_.clear();
  text_ = TextBlockRecord::TextOf(record, position);
  return block_length_;
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  // A position above zero means the block is already in the file: its length is returned and
  // nothing is written.
  if (file_position_ > 0) {
    return block_length_;
  }
  const std::string& text = text_.Text();
  block_id_ = !always_tx_ && !text.empty() && text.front() == '<' ? "##MD" : "##TX";
  // The length is a 24-byte header, the text and its NUL: "abc" gives 28.
  block_length_ = 24 + text.size() + 1;
  link_list_.clear();
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteStr(buffer, text, text.size() + 1);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

std::string Tx4Block::Text() const {
  std::string text = text_.Text();
  Trim(text);
  return text;
}

bool Tx4Block::IsTxBlock() const {
  return CompareNoCaseN(block_id_.c_str(), "##TX", 4) == 0;
}

std::string Tx4Block::CutText(const std::string& text) {
  if (text.size() <= kShortTextLength) {
    return text;
  }
  // A 50-byte text becomes its first 40 bytes plus " ...", 44 bytes in all.
  return text.substr(0, kShortTextLength) + " ...";
}

std::string Tx4Block::ShortText() const {
  return CutText(Text());
}

void Tx4Block::ChangeText(std::string text) {
  if (text_.Text() == text) {
    return;
  }
  text_ = std::move(text);
  // With the position at 0, the check in Write no longer holds, so the next write appends the
  // changed block.
  file_position_ = 0;
}

void Tx4Block::CopyTextBlock(const Tx4Block& other) {
  CopyBlockFields(other);
  file_position_ = other.file_position_;
  text_ = other.text_;
  always_tx_ = other.always_tx_;
}

}  // namespace mdf::detail
