#include <memory>

#include "md4block.h"
#include "mdf/ixmlfile.h"
#include "mdfblock.h"
#include "tx3block.h"
#include "tx4block.h"

// Comment handling of the block base: a block's comment is a TX or MD block at
// one of its links, always held as an Md4Block once it is read.

namespace mdf::detail {

std::string MdfBlock::Comment() const {
  const auto* text_block = dynamic_cast<const Tx4Block*>(md_comment_.get());
  return text_block != nullptr ? text_block->ShortText() : std::string();
}

std::string MdfBlock::CommentText() const {
  if (const auto* metadata = dynamic_cast<const Md4Block*>(md_comment_.get())) {
    return metadata->ShortText();
  }
  if (const auto* text_block = dynamic_cast<const Tx4Block*>(md_comment_.get())) {
    return text_block->Text();
  }
  return {};
}

IMetaData* MdfBlock::MetaData() const {
  return Md4Comment();
}

Md4Block* MdfBlock::Md4Comment() const {
  return dynamic_cast<Md4Block*>(md_comment_.get());
}

void MdfBlock::Md4Comment(const std::string& text) {
  md_comment_ = std::make_unique<Md4Block>(text);
}

IMetaData* MdfBlock::CreateMetaData() {
  if (md_comment_ && md_comment_->BlockType() == "MD") {
    return MetaData();
  }
  auto metadata = std::make_unique<Md4Block>();
  auto xml = CreateXmlFile("Expat");
  auto& root = xml->RootName(BlockType() + "comment");
  if (const auto* old_text = dynamic_cast<const Tx4Block*>(md_comment_.get())) {
    // The whole old text moves into the XML: a display cut would lose data.
    root.AddUniqueNode("TX").Value(old_text->Text());
  }
  metadata->XmlText(xml->WriteString(true));
  md_comment_ = std::move(metadata);
  return MetaData();
}

void MdfBlock::ReadMdComment(std::streambuf& buffer, uint64_t link_index) {
  if (md_comment_ || link_index >= link_list_.size()) {
    return;
  }
  const int64_t link = link_list_[static_cast<size_t>(link_index)];
  if (link < 1) {
    return;
  }
  auto comment = std::make_unique<Md4Block>();
  Md4Block& read = *comment;
  md_comment_ = std::move(comment);
  read.Init(*this);
  read.ReadAt(buffer, link);
}

// The texts are read trimmed, as Text() gives them: the shared text is the
// text itself.
SharedText MdfBlock::ReadTx4(std::streambuf& buffer, uint64_t link_index) const {
  const int64_t link = Link(link_index);
  if (link < 1) {
    return {};
  }
  Tx4Block text_block;
  text_block.Init(*this);
  text_block.ReadAt(buffer, link);
  return text_block.StoredText();
}

SharedText MdfBlock::ReadTx3(std::streambuf& buffer, uint64_t link_index) const {
  const int64_t link = Link(link_index);
  if (link < 1) {
    return {};
  }
  Tx3Block text_block;
  text_block.Init(*this);
  text_block.ReadAt(buffer, link);
  return text_block.StoredText();
}

void MdfBlock::CopyBlockFields(const MdfBlock& other) {
  block_id_ = other.block_id_;
  byte_order_ = other.byte_order_;
  version_ = other.version_;
  block_size_ = other.block_size_;
  block_length_ = other.block_length_;
  link_count_ = other.link_count_;
  link_list_ = other.link_list_;
  const auto* comment = dynamic_cast<const Md4Block*>(other.md_comment_.get());
  if (comment != nullptr) {
    md_comment_ = comment->Copy(*this);
  } else {
    md_comment_.reset();
  }
}

void MdfBlock::WriteMdComment(std::streambuf& buffer, uint64_t link_index) {
  if (!md_comment_ || Link(link_index) != 0) {
    return;
  }
  md_comment_->Write(buffer);
  UpdateLink(buffer, link_index, md_comment_->Index());
}

void MdfBlock::WriteTx4(std::streambuf& buffer, uint64_t link_index, const std::string& text) {
  if (text.empty() || Link(link_index) != 0) {
    return;
  }
  Tx4Block text_block{std::string(text), Tx4Block::PlainText{}};
  text_block.Init(*this);
  text_block.Write(buffer);
  UpdateLink(buffer, link_index, text_block.Index());
}

}  // namespace mdf::detail
