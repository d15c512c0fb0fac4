#include <memory>
#include <stdexcept>
#include <string>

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
  // The same text keeps the block, which may stand in the file.
  if (const Md4Block* comment = Md4Comment(); comment != nullptr && comment->XmlText() == text) {
    return;
  }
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
  if (link == 0) {
    return;
  }
  auto comment = std::make_unique<Md4Block>();
  Md4Block& read = *comment;
  md_comment_ = std::move(comment);
  read.Init(*this);
  FollowLink(*this, link_index, [&] { read.ReadAt(buffer, link); });
}

// The texts are read trimmed, as Text() gives them: the shared text is the
// text itself.
SharedText MdfBlock::ReadTx4(std::streambuf& buffer, uint64_t link_index) const {
  const int64_t link = Link(link_index);
  if (link == 0) {
    return {};
  }
  Tx4Block text_block;
  text_block.Init(*this);
  FollowLink(*this, link_index, [&] { text_block.ReadAt(buffer, link); });
  return text_block.StoredText();
}

SharedText MdfBlock::ReadTx3(std::streambuf& buffer, uint64_t link_index) const {
  const int64_t link = Link(link_index);
  if (link == 0) {
    return {};
  }
  Tx3Block text_block;
  text_block.Init(*this);
  FollowLink(*this, link_index, [&] { text_block.ReadAt(buffer, link); });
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
  LinkChild(buffer, link_index, md_comment_.get());
}

void MdfBlock::LinkChild(std::streambuf& buffer, uint64_t link_index, MdfBlock* child) {
  if (child == nullptr) {
    return;
  }
  if (child->Index() < 1) {
    child->Write(buffer);
  }
  SetLink(buffer, link_index, child->Index());
}

void MdfBlock::WriteTx4(std::streambuf& buffer, uint64_t link_index, SharedText& text) {
  // A link stays only while it leads to the text the block holds now: a copy
  // of a block, or a block in the file, whose text changed links a new one.
  // (A text read from a block holding nothing stands there too.)
  if (text.StandsAt() > 0) {
    SetLink(buffer, link_index, text.StandsAt());
    return;
  }
  if (text.IsEmpty()) {
    if (Link(link_index) != 0) {
      SetLink(buffer, link_index, 0);
    }
    return;
  }
  Tx4Block text_block{std::string(text.Text()), Tx4Block::PlainText{}};
  text_block.Init(*this);
  text_block.Write(buffer);
  SetLink(buffer, link_index, text_block.Index());
  text.StandsAt(text_block.Index());
}

void MdfBlock::SetLink(std::streambuf& buffer, uint64_t link_index, int64_t address) {
  if (link_index >= link_list_.size() && file_position_ > 0) {
    // A block in the file has the links it was written with.
    throw std::runtime_error("The " + BlockType() + " block at " + ToHexString(file_position_) +
                             " has no link " + std::to_string(link_index) + " for a change");
  }
  UpdateLink(buffer, link_index, address);
}

}  // namespace mdf::detail
