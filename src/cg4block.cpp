/*
 * Holds one MDF 4 channel group and moves it between memory and file. Read takes the fixed fields,
 * name, source and comment, while ReadCnList and ReadSrList take the child chains. Write appends
 * the children before the block so its links can point at them, and later writes only patch the
 * counters at positions the first write remembered. Read and the first write store digests of the
 * fields and of the counters, and CheckChanges compares against them to refuse edits the standing
 * block cannot take. Channels flattens composed channels depth first, for callers and for linking
 * variable-length bus channels to the data-length channel.
 */
#include "cg4block.h"

#include <stdexcept>

#include "blockchain.h"
#include "checkedchain.h"
#include "cn4block.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf/mdfhelper.h"
#include "sharedblock.h"
#include "si4block.h"
#include "sr4block.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {
// Indexes into the link list. A remote-master group only widens the list to seven links, so these
// six keep their places.
constexpr uint64_t kLinkNextCg = 0;
constexpr uint64_t kLinkFirstCn = 1;
constexpr uint64_t kLinkName = 2;
constexpr uint64_t kLinkSource = 3;
constexpr uint64_t kLinkFirstSr = 4;
constexpr uint64_t kLinkComment = 5;
constexpr uint64_t kNofLinks = 6;
constexpr uint64_t kRemoteMasterNofLinks = 7;
// The smallest blocks a chain of the group's children can be made of.
constexpr uint64_t kMinCnLength = 160;
constexpr uint64_t kMinSrLength = 64;

// Joins the names of the set flags known here with commas, in a fixed order, and drops other bits.
// VLSD and bus-event bits give "VLSD,Bus Event", and no known bit gives an empty string.
std::string FlagsToString(uint16_t flags) {
  std::string text;
  const auto append = [&text](const char* word) {
    if (!text.empty()) {
      text += ',';
    }
    text += word;
  };
  if ((flags & static_cast<uint16_t>(ChannelGroupFlag::Vlsd)) != 0) {
    append("VLSD");
  }
  if ((flags & static_cast<uint16_t>(ChannelGroupFlag::BusEvent)) != 0) {
    append("Bus Event");
  }
  if ((flags & static_cast<uint16_t>(ChannelGroupFlag::PlainBusEvent)) != 0) {
    append("Plain");
  }
  return text;
}

std::string SeparatorToString(uint16_t separator) {
  // A zero separator shows as empty text rather than as a NUL character.
  if (separator == 0) {
    return {};
  }
  try {
    // The one UTF-16 unit is widened to wchar_t and converted, so the default u'/' shows as "/".
    return Utf16ToUtf8(std::wstring(1, static_cast<wchar_t>(separator)));
  } catch (const std::exception&) {
    // A lone surrogate read from a file has no text of its own.
    return {};
  }
}

bool IsMasterType(uint8_t type) {
  return type == static_cast<uint8_t>(ChannelType::Master) ||
         type == static_cast<uint8_t>(ChannelType::VirtualMaster);
}

}  // namespace

Cg4Block::Cg4Block() {
  block_id_ = "##CG";
}

Cg4Block::~Cg4Block() {
  sr_list_.clear();
  cn_list_.clear();
  si_block_.reset();
}

void Cg4Block::Description(const std::string& text) {
  Md4Comment(text);
}

std::string Cg4Block::Description() const {
  return CommentText();
}

void Cg4Block::AppendChannelTree(IChannel* channel, std::vector<IChannel*>& list) {
  // Member channels follow their channel depth first; an explicit stack keeps
  // a deep composition read from a file off the call stack.
  std::vector<IChannel*> pending{channel};
  while (!pending.empty()) {
    IChannel* current = pending.back();
    pending.pop_back();
    list.push_back(current);
    const std::vector<IChannel*> members = current->ChannelCompositions();
    // Members are pushed in reverse so the first one is popped first: a channel with members A and
    // B lists as the channel, then A, then A's own members, then B.
    for (auto member = members.rbegin(); member != members.rend(); ++member) {
      if (*member != nullptr) {
        pending.push_back(*member);
      }
    }
  }
}

std::vector<IChannel*> Cg4Block::Channels() const {
  std::vector<IChannel*> list;
  list.reserve(cn_list_.size());
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    if (channel->Compositions().empty()) {
      list.push_back(channel.get());
    } else {
      AppendChannelTree(channel.get(), list);
    }
  }
  return list;
}

IChannel* Cg4Block::CreateChannel() {
  auto channel = std::make_unique<Cn4Block>();
  // Init ties the channel to this group before it joins the list. The pointer is taken back from
  // the list because AddCn4 leaves the local one empty.
  channel->Init(*this);
  AddCn4(channel);
  return cn_list_.back().get();
}

void Cg4Block::AddCn4(std::unique_ptr<Cn4Block>& channel) {
  cn_list_.push_back(std::move(channel));
}

const IChannel* Cg4Block::FindXChannel(const IChannel& reference) const {
  const auto* channel = dynamic_cast<const Cn4Block*>(&reference);
  if (channel == nullptr) {
    return nullptr;
  }
  const std::vector<int64_t> x_links = channel->DefaultX();
  // Here DefaultX holds three indexes. When the second names this group and the third is nonzero,
  // the channel with that index is chosen. Otherwise, or when no top-level channel has that index,
  // the first master or virtual master channel answers.
  if (x_links.size() == 3 && x_links[1] == Index() && x_links[2] != 0) {
    for (const auto& candidate : cn_list_) {
      if (candidate && candidate->Index() == x_links[2]) {
        return candidate.get();
      }
    }
  }
  for (const auto& candidate : cn_list_) {
    if (candidate && IsMasterType(candidate->Type())) {
      return candidate.get();
    }
  }
  return nullptr;
}

ISourceInformation* Cg4Block::CreateSourceInformation() {
  // A source is made only when the group has none; otherwise the existing one is handed back.
  if (!si_block_) {
    si_block_ = std::make_shared<Si4Block>();
    si_block_->Init(*this);
  }
  return &OwnBlock(*this, si_block_);
}

const ISourceInformation* Cg4Block::SourceInformation() const {
  return si_block_.get();
}

const IDataGroup* Cg4Block::DataGroup() const {
  return dynamic_cast<const IDataGroup*>(DataGroupBlock());
}

const MdfBlock* Cg4Block::Find(int64_t index) const {
  // Searches the source, then the channels, then the reductions, and only then the block itself.
  // The first block that answers to the index wins.
  if (si_block_) {
    if (const MdfBlock* block = si_block_->Find(index)) {
      return block;
    }
  }
  for (const auto& channel : cn_list_) {
    if (channel) {
      if (const MdfBlock* block = channel->Find(index)) {
        return block;
      }
    }
  }
  for (const auto& reduction : sr_list_) {
    if (reduction) {
      if (const MdfBlock* block = reduction->Find(index)) {
        return block;
      }
    }
  }
  return MdfBlock::Find(index);
}

void Cg4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next CG", ToHexString(Link(kLinkNextCg)), "Link to next channel group",
                    BlockItemType::LinkItem);
  dest.emplace_back("First CN", ToHexString(Link(kLinkFirstCn)), "Link to first channel",
                    BlockItemType::LinkItem);
  dest.emplace_back("Name TX", ToHexString(Link(kLinkName)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Source SI", ToHexString(Link(kLinkSource)), "Link to source information",
                    BlockItemType::LinkItem);
  dest.emplace_back("Reduction SR", ToHexString(Link(kLinkFirstSr)),
                    "Link to first sample reduction", BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(kLinkComment)), Comment(),
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  // The name row appears only when the name link is set, while the link row above always shows the
  // name text.
  if (Link(kLinkName) != 0) {
    dest.emplace_back("Name", name_);
  }
  dest.emplace_back("Nof Channels", std::to_string(cn_list_.size()));
  dest.emplace_back("Nof SR", std::to_string(sr_list_.size()));
  dest.emplace_back("Record ID", std::to_string(record_id_));
  dest.emplace_back("Nof Samples", std::to_string(nof_samples_));
  dest.emplace_back("Flags", FlagsToString(flags_));
  dest.emplace_back("Path Separator", SeparatorToString(path_separator_));
  dest.emplace_back("Data Bytes", std::to_string(nof_data_bytes_));
  dest.emplace_back("Invalid Bytes", std::to_string(nof_invalid_bytes_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Cg4Block::Read(std::streambuf& buffer) {
  // Fields are read in their file order. The reserved 32 bits between the path separator and the
  // data bytes are read and dropped.
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, record_id_);
  bytes += ReadNumber(buffer, nof_samples_);
  bytes += ReadNumber(buffer, flags_);
  bytes += ReadNumber(buffer, path_separator_);
  uint32_t reserved = 0;
  bytes += ReadNumber(buffer, reserved);
  bytes += ReadNumber(buffer, nof_data_bytes_);
  bytes += ReadNumber(buffer, nof_invalid_bytes_);
  name_ = ReadTx4(buffer, kLinkName);
  // The size check keeps a block read with fewer links from indexing past its list.
  if (link_list_.size() > kLinkSource && Link(kLinkSource) != 0) {
    si_block_ = ReadSharedBlock<Si4Block>(*this, buffer, kLinkSource, Si4Block::kKinds);
  }
  ReadMdComment(buffer, kLinkComment);
  // These digests of what the file holds are kept for CheckChanges. read_counts_ keeps the raw
  // counters so a repair can journal the old values.
  stored_digest_ = FieldsDigest();
  stored_counts_ = CountsDigest();
  read_counts_ = ReadCounts{nof_samples_, VlsdSize()};
  return bytes;
}

void Cg4Block::ReadCnList(std::streambuf& buffer) {
  ReadCheckedChain(*this, buffer, cn_list_, kLinkFirstCn, "CN", kMinCnLength);
}

void Cg4Block::ReadSrList(std::streambuf& buffer) {
  ReadCheckedChain(*this, buffer, sr_list_, kLinkFirstSr, "SR", kMinSrLength);
}

uint64_t Cg4Block::Write(std::streambuf& buffer) {
  // A nonzero index means the block already stands in the file, so this write is an update.
  const bool update = Index() > 0;
  if (!update) {
    block_id_ = "##CG";
    // Length and link count follow the remote-master flag as it is at the first write: 112 bytes
    // and seven links with it, 104 bytes and six links without.
    const bool remote = HasRemoteMaster();
    block_length_ = remote ? kRemoteMasterBlockLength : kBlockLength;
    link_list_.resize(remote ? kRemoteMasterNofLinks : kNofLinks, 0);
  }

  // The children go first, so that the block's links can point at them.
  // Channels in the file write what they link anew when it changed.
  WriteBlockChain(*this, buffer, cn_list_, kLinkFirstCn, ChainRewrite::All);
  WriteTx4(buffer, kLinkName, name_);
  LinkChild(buffer, kLinkSource, si_block_.get());
  WriteBlockChain(*this, buffer, sr_list_, kLinkFirstSr, ChainRewrite::None);
  WriteMdComment(buffer, kLinkComment);

  if (update) {
    // Only the counters change once the block is in the file.
    SeekToData(buffer);
    // Each counter is patched only where a first write in this object remembered its position. A
    // fixed-length group never records a data-bytes position, so its size fields stay as first
    // written.
    if (sample_position_ > 0) {
      SetFilePosition(buffer, sample_position_);
      WriteNumber(buffer, nof_samples_);
    }
    if (data_bytes_position_ > 0) {
      SetFilePosition(buffer, data_bytes_position_);
      WriteNumber(buffer, nof_data_bytes_);
    }
    if (invalid_bytes_position_ > 0) {
      SetFilePosition(buffer, invalid_bytes_position_);
      WriteNumber(buffer, nof_invalid_bytes_);
    }
    // A block read from the file does not know where its counters are: they
    // stay as the file has them.
    if (sample_position_ > 0) {
      stored_counts_ = CountsDigest();
    }
    return block_length_;
  }

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, record_id_);
  sample_position_ = GetFilePosition(buffer);
  bytes += WriteNumber(buffer, nof_samples_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteNumber(buffer, path_separator_);
  bytes += WriteBytes(buffer, 4);
  // For a VLSD group, the positions of both halves of its 64-bit size are remembered because they
  // grow as its records are written. The invalidation half is written just after.
  if (IsVlsd()) {
    data_bytes_position_ = GetFilePosition(buffer);
    bytes += WriteNumber(buffer, nof_data_bytes_);
    invalid_bytes_position_ = GetFilePosition(buffer);
  } else {
    bytes += WriteNumber(buffer, nof_data_bytes_);
  }
  bytes += WriteNumber(buffer, nof_invalid_bytes_);
  UpdateBlockSize(buffer, bytes);
  // The digests are taken from what was just written, so later CheckChanges calls compare against
  // it.
  stored_digest_ = FieldsDigest();
  stored_counts_ = CountsDigest();

  // This runs after the channel chain is written, so the length channel already has the index the
  // links need.
  LinkLengthChannels(buffer);
  return bytes;
}

void Cg4Block::LinkLengthChannels(std::streambuf& buffer) {
  // The variable-length channels of a bus frame take each record's byte count
  // from the group's data-length channel.
  const auto* length_channel = dynamic_cast<const Cn4Block*>(FindChannel(".DataLength"));
  if (length_channel == nullptr) {
    return;
  }
  for (IChannel* channel : Channels()) {
    // Only MLSD channels get the data link. Members count as well, since Channels flattens
    // compositions.
    if (channel->Type() != static_cast<uint8_t>(ChannelType::Mlsd)) {
      continue;
    }
    if (auto* block = dynamic_cast<Cn4Block*>(channel)) {
      block->DataLink(buffer, length_channel->Index());
    }
  }
}

uint64_t Cg4Block::FieldsDigest() const {
  FieldDigest digest;
  digest.Add(record_id_).Add(flags_).Add(path_separator_);
  if (!IsVlsd()) {  // a VLSD group's size fields hold the size of its data
    digest.Add(nof_data_bytes_).Add(nof_invalid_bytes_);
  }
  return digest.Value();
}

// Takes the record count always, and for a VLSD group its 64-bit data size as well, since that
// grows with each record.
uint64_t Cg4Block::CountsDigest() const {
  FieldDigest digest;
  digest.Add(nof_samples_);
  if (IsVlsd()) {
    digest.Add(VlsdSize());
  }
  return digest.Value();
}

void Cg4Block::CheckChanges() const {
  RefuseAddedChildren(*this, name_, cn_list_,
                      "a channel was added to a group whose records are in the file");
  // A file_position_ above zero means the block is in the file; a block only in memory may still
  // change freely.
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, name_,
                         "its record id, flags, path separator or record size changed");
  }
  // Readers take the count for what the data holds: a count other than the
  // records' own drops records or makes up records from what follows them.
  if (file_position_ > 0 && CountsDigest() != stored_counts_) {
    RefuseStandingChange(*this, name_, "its number of records or data size changed");
  }
  CheckChildChanges(cn_list_);
}

}  // namespace mdf::detail
