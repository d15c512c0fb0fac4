/*
 * Reads, shows and writes the MDF 4 file-history block, which holds one time stamp and a comment.
 * Read and the first Write record a digest of the time stamp's fields. CheckChanges compares that
 * digest with the current values, so a block already in the file refuses a changed time. Write of
 * such a block only rewrites the comment.
 */
#include "fh4block.h"

#include "mdf/mdfhelper.h"
#include "standingchange.h"

namespace mdf::detail {

Fh4Block::Fh4Block() {
  block_id_ = "##FH";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

void Fh4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next FH", ToHexString(Link(0)), "", BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(1)), Comment(), BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("FH Info", "", "", BlockItemType::HeaderItem);
  timestamp_.GetBlockProperty(dest);
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Fh4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  timestamp_.Init(*this);
  bytes += timestamp_.Read(buffer);
  ReadMdComment(buffer, 1);
  stored_digest_ = FieldsDigest();
  return bytes;
}

uint64_t Fh4Block::FieldsDigest() const {
  return FieldDigest()
      .Add(timestamp_.TimeNs())
      .Add(timestamp_.TzOffsetMin())
      .Add(timestamp_.DstOffsetMin())
      .Add(timestamp_.Flags())
      .Value();
}

void Fh4Block::CheckChanges() const {
  // Position 0 means the block is new, so its time may still change.
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, "", "its time changed");
  }
}

uint64_t Fh4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    WriteMdComment(buffer, 1);
    return block_length_;
  }
  block_id_ = "##FH";
  // 24 header bytes, 2 links of 8 bytes, the 13-byte stamp and 3 reserved bytes give 56.
  block_length_ = kBlockLength;
  // resize keeps links already set and adds zeros up to two.
  link_list_.resize(2, 0);
  uint64_t bytes = MdfBlock::Write(buffer);
  timestamp_.Init(*this);
  bytes += timestamp_.Write(buffer);
  bytes += WriteBytes(buffer, 3);
  UpdateBlockSize(buffer, bytes);
  WriteMdComment(buffer, 1);
  stored_digest_ = FieldsDigest();
  return bytes;
}

}  // namespace mdf::detail
