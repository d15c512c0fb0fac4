/*
 * Reads and writes the SI block and serves its fields through ISourceInformation. Read takes the
 * header, then the three one-byte numbers and five reserved bytes, then the name and path texts
 * and the comment. Write emits those texts and the comment before the block itself, then updates
 * the block size. Copy builds an unwritten duplicate for another owner.
 */
#include "si4block.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kLinkName = 0;
constexpr uint64_t kLinkPath = 1;
constexpr uint64_t kLinkComment = 2;
constexpr uint64_t kNofLinks = 3;
}  // namespace

Si4Block::Si4Block() {
  block_id_ = "##SI";
}

void Si4Block::Description(const std::string& text) {
  // The description is kept as the TX property of the metadata comment. Nothing is stored when no
  // metadata can be created.
  if (IMetaData* metadata = CreateMetaData(); metadata != nullptr) {
    metadata->StringProperty("TX", text);
  }
}

std::unique_ptr<Si4Block> Si4Block::Copy(const MdfBlock& owner) const {
  auto copy = std::make_unique<Si4Block>();
  copy->Init(owner);
  copy->CopyBlockFields(*this);
  copy->type_ = type_;
  copy->bus_type_ = bus_type_;
  copy->flags_ = flags_;
  copy->name_ = name_;
  copy->path_ = path_;
  return copy;
}

std::string Si4Block::Description() const {
  const IMetaData* metadata = MetaData();
  return metadata != nullptr ? metadata->StringProperty("TX") : std::string();
}

void Si4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Name TX", ToHexString(Link(kLinkName)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Path TX", ToHexString(Link(kLinkPath)), path_, BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(kLinkComment)), Comment(),
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Name", name_);
  dest.emplace_back("Path", path_);
  dest.emplace_back("Source Type", SourceTypeToString(Type()));
  dest.emplace_back("Bus Type", BusTypeToString(Bus()));
  // Only the simulated bit is shown; if it is clear, the Flags line is empty whatever the other
  // bits hold.
  const bool simulated = (flags_ & static_cast<uint8_t>(SourceFlag::Simulated)) != 0;
  dest.emplace_back("Flags", simulated ? "Simulated" : "");
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Si4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, bus_type_);
  bytes += ReadNumber(buffer, flags_);
  std::vector<uint8_t> reserved;
  // The five reserved bytes are read only to move the stream past them and are then discarded.
  bytes += ReadByte(buffer, reserved, 5);
  name_ = ReadTx4(buffer, kLinkName);
  path_ = ReadTx4(buffer, kLinkPath);
  ReadMdComment(buffer, kLinkComment);
  return bytes;
}

uint64_t Si4Block::Write(std::streambuf& buffer) {
  // A block already in the file is not written again, and its stored length is reported.
  if (file_position_ > 0) {
    return block_length_;
  }
  block_id_ = "##SI";
  block_length_ = kBlockLength;
  // The links are sized to three before the texts are written, because WriteTx4 and WriteMdComment
  // each take the index of a link slot.
  link_list_.resize(kNofLinks, 0);
  WriteTx4(buffer, kLinkName, name_);
  WriteTx4(buffer, kLinkPath, path_);
  WriteMdComment(buffer, kLinkComment);

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, bus_type_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteBytes(buffer, 5);
  UpdateBlockSize(buffer, bytes);
  return bytes;
}

}  // namespace mdf::detail
