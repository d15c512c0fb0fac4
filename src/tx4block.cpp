#include "tx4block.h"

#include <algorithm>

#include "filereadstate.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

void Tx4Block::GetBlockProperty(BlockPropertyList& dest) const {
  dest.emplace_back("Comment", Text());
}

uint64_t Tx4Block::Read(std::streambuf& buffer) {
  const uint64_t header = ReadHeader4(buffer);
  uint64_t data_size = block_length_ > header ? block_length_ - header : 0;
  // A block that claims more than the file holds ends at the end of the file.
  data_size = std::min(data_size, BytesLeft(buffer));
  CountReadBytes(*this, buffer, "text bytes", data_size);
  ReadStr(buffer, text_, data_size);
  return block_length_;
}

uint64_t Tx4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    return block_length_;
  }
  block_id_ = !always_tx_ && !text_.empty() && text_.front() == '<' ? "##MD" : "##TX";
  block_length_ = 24 + text_.size() + 1;
  link_list_.clear();
  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteStr(buffer, text_, text_.size() + 1);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

std::string Tx4Block::Text() const {
  std::string text = text_;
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
  return text.substr(0, kShortTextLength) + " ...";
}

std::string Tx4Block::ShortText() const {
  return CutText(Text());
}

}  // namespace mdf::detail
