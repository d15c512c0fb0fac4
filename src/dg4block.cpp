/*
 * Implements the MDF 4 data-group block: it owns its channel groups, gives them record ids as they
 * are added, reads and writes the block with its comment, channel-group chain and data blocks, and
 * refuses changes that the block cannot take while it stands in the file. AddCg4 renumbers every
 * group and resizes the record id on each addition. A first Write puts the groups and comment
 * ahead of the block itself and then links the VLSD groups to their channels; later writes only
 * rewrite the chains. Read and the first Write set stored_digest_, which CheckChanges compares
 * against.
 */
#include "dg4block.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "blockchain.h"
#include "checkedchain.h"
#include "cn4block.h"
#include "littleendian.h"
#include "mdf/ichannel.h"
#include "mdf/imetadata.h"
#include "sr4block.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kLinkNextDg = 0;
constexpr uint64_t kLinkFirstCg = 1;
constexpr uint64_t kLinkData = 2;
constexpr uint64_t kLinkComment = 3;
constexpr uint64_t kNofLinks = 4;

// The smallest id width that numbers every group from 1; for example, 300 groups need ids up to
// 300, which is past 0xFF, so 2 bytes. A single group needs no id.
uint8_t RecordIdSizeFor(uint64_t nof_groups) {
  if (nof_groups <= 1) {
    return 0;
  }
  if (nof_groups <= 0xFF) {
    return 1;
  }
  if (nof_groups <= 0xFFFF) {
    return 2;
  }
  if (nof_groups <= 0xFFFFFFFF) {
    return 4;
  }
  return 8;
}

// Only the widths that RecordIdSizeFor can produce are accepted, so a value read from the file
// matches what a write would choose.
bool IsValidRecordIdSize(uint8_t size) {
  return size == 0 || size == 1 || size == 2 || size == 4 || size == 8;
}

}  // namespace

Dg4Block::Dg4Block() {
  block_id_ = "##DG";
}

Dg4Block::~Dg4Block() {
  cg_list_.clear();
}

void Dg4Block::Description(const std::string& text) {
  if (IMetaData* metadata = CreateMetaData(); metadata != nullptr) {
    metadata->StringProperty("TX", text);
  }
}

std::string Dg4Block::Description() const {
  const IMetaData* metadata = MetaData();
  return metadata != nullptr ? metadata->StringProperty("TX") : std::string();
}

std::vector<IChannelGroup*> Dg4Block::ChannelGroups() const {
  std::vector<IChannelGroup*> list;
  list.reserve(cg_list_.size());
  for (const auto& group : cg_list_) {
    if (group) {
      list.push_back(group.get());
    }
  }
  return list;
}

IChannelGroup* Dg4Block::CreateChannelGroup() {
  auto group = std::make_unique<Cg4Block>();
  group->Init(*this);
  Cg4Block* created = group.get();
  AddCg4(group);
  return created;
}

// A null group is ignored; any other has its id reset before the renumbering gives it its place in
// the list.
void Dg4Block::AddCg4(std::unique_ptr<Cg4Block>& group) {
  if (!group) {
    return;
  }
  group->Init(*this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  RenumberRecordIds();
}

// The ids follow the list order from 1, so three groups get 1, 2 and 3 with 1-byte ids. Null
// entries count towards the width but get no id. A single group keeps the id 0 that AddCg4 gave
// it.
void Dg4Block::RenumberRecordIds() {
  const uint64_t nof_groups = cg_list_.size();
  rec_id_size_ = RecordIdSizeFor(nof_groups);
  if (nof_groups <= 1) {
    return;
  }
  uint64_t record_id = 0;
  for (const auto& group : cg_list_) {
    if (group) {
      group->RecordId(++record_id);
    }
  }
}

IChannelGroup* Dg4Block::FindParentChannelGroup(const IChannel& channel) const {
  const int64_t position = channel.Index();
  for (const auto& group : cg_list_) {
    if (group && group->Find(position) != nullptr) {
      return group.get();
    }
  }
  return nullptr;
}

// With one group the id is not compared, because such a data group's records carry no id to
// compare.
Cg4Block* Dg4Block::FindCgRecordId(uint64_t record_id) const {
  if (cg_list_.size() == 1) {
    return cg_list_.front().get();
  }
  for (const auto& group : cg_list_) {
    if (group && group->RecordId() == record_id) {
      return group.get();
    }
  }
  return nullptr;
}

// Sizes other than 1, 2, 4 and 8, which includes 0, read nothing and leave the id at 0, so a
// caller can add the returned count to its position either way.
uint64_t Dg4Block::ReadRecordId(std::streambuf& buffer, uint64_t& record_id) const {
  record_id = 0;
  const uint8_t size = rec_id_size_;
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    return 0;
  }
  // Through the block's reader, which tells a short read with the block's
  // place; the value as the walks over the records decode it.
  std::array<uint8_t, 8> bytes{};
  // The bytes are read one at a time so that a short read is reported by the block's own reader.
  for (uint8_t index = 0; index < size; ++index) {
    ReadNumber(buffer, bytes[index]);
  }
  if (IsBigEndian()) {
    std::reverse(bytes.begin(), bytes.begin() + size);
  }
  record_id = RecordId(bytes.data(), size);
  return size;
}

const MdfBlock* Dg4Block::Find(int64_t index) const {
  for (const auto& group : cg_list_) {
    if (group) {
      if (const MdfBlock* block = group->Find(index)) {
        return block;
      }
    }
  }
  return DataListBlock::Find(index);
}

// Each group's sample reductions and channels are cleared as well as the data blocks, so no values
// stay in memory for records that are no longer held.
void Dg4Block::ClearData() {
  DataListBlock::ClearData();
  IDataGroup::ClearData();
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    for (const auto& reduction : group->Sr4()) {
      if (reduction) {
        reduction->ClearData();
      }
    }
    for (const auto& channel : group->Cn4()) {
      if (channel) {
        channel->ClearData();
      }
    }
  }
}

void Dg4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next DG", ToHexString(Link(kLinkNextDg)), "Link to next data group",
                    BlockItemType::LinkItem);
  dest.emplace_back("First CG", ToHexString(Link(kLinkFirstCg)), "Link to first channel group",
                    BlockItemType::LinkItem);
  dest.emplace_back("Link Data", ToHexString(Link(kLinkData)), "Link to Data",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(kLinkComment)), Comment(),
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Record ID Size [byte]", std::to_string(rec_id_size_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Dg4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, rec_id_size_);
  std::vector<uint8_t> reserved;
  bytes += ReadByte(buffer, reserved, 7);
  // The size is checked only after the reserved bytes are read, so the returned count matches the
  // bytes consumed until the throw.
  if (!IsValidRecordIdSize(rec_id_size_)) {
    // Every record of the group starts with the id: a size the format does
    // not know leaves no way to find the records.
    throw std::runtime_error(
        "Invalid record id size in data group: " + std::to_string(rec_id_size_) + ": " +
        BlockAt(Kind(), file_position_) + " gives its record ids " + std::to_string(rec_id_size_) +
        " bytes, where they take 0, 1, 2, 4 or 8");
  }
  ReadMdComment(buffer, kLinkComment);
  ReadBlockList(buffer, kLinkData, kDataGroupData);
  // Taken after the comment and data are read, so CheckChanges compares against the file's record
  // id size.
  stored_digest_ = FieldsDigest();
  return bytes;
}

void Dg4Block::ReadCgList(std::streambuf& buffer) {
  // A block read with too few links has no channel-group link, and nothing is read for it.
  if (link_list_.size() <= kLinkFirstCg) {
    return;
  }
  ReadCheckedChain(*this, buffer, cg_list_, kLinkFirstCg, "CG", Cg4Block::kBlockLength);
}

uint64_t Dg4Block::Write(std::streambuf& buffer) {
  uint64_t result = 0;
  // A positive index means the block is already in the file: only the group chain, the comment and
  // the data chain are written, and the length returned is the stored one.
  if (Index() > 0) {
    WriteBlockChain(*this, buffer, cg_list_, kLinkFirstCg, ChainRewrite::All);
    WriteMdComment(buffer, kLinkComment);
    SeekToData(buffer);
    result = block_length_;
  } else {
    block_id_ = "##DG";
    block_length_ = kBlockLength;
    link_list_.resize(kNofLinks, 0);
    // The channel groups go first, so that the block's links can point at them.
    WriteBlockChain(*this, buffer, cg_list_, kLinkFirstCg, ChainRewrite::All);
    WriteMdComment(buffer, kLinkComment);

    uint64_t bytes = MdfBlock::Write(buffer);
    bytes += WriteNumber(buffer, rec_id_size_);
    bytes += WriteBytes(buffer, 7);
    UpdateBlockSize(buffer, bytes);
    stored_digest_ = FieldsDigest();
    // Runs only after the block is written, because the channel groups written above now have file
    // positions that can be given to their owning channels.
    LinkVlsdGroups(buffer);
    result = bytes;
  }
  WriteBlockChain(*this, buffer, block_list_, kLinkData, ChainRewrite::All);
  return result;
}

void Dg4Block::LinkVlsdGroups(std::streambuf& buffer) {
  for (const auto& group : cg_list_) {
    if (!group || !group->IsVlsd()) {
      continue;
    }
    // Groups that hold channels of their own get null from VlsdOwner and so are left unlinked.
    if (Cn4Block* channel = VlsdOwner(*group); channel != nullptr) {
      channel->DataLink(buffer, group->Index());
    }
  }
}

// The owner is looked for in the group with the record id one below; a group with id 3, for
// example, looks at group 2 first. That group's channel is accepted if its data link names this
// group, or if its VLSD channel for this id has no link yet or names this group. Otherwise any
// other group's channel whose link names it is taken.
Cn4Block* Dg4Block::VlsdOwner(const Cg4Block& group) const {
  if (!group.Cn4().empty()) {
    return nullptr;
  }
  const int64_t place = group.FilePosition();
  const auto names = [place](const Cn4Block& channel) {
    // A group not yet in the file has no positive place, so only an unlinked channel found through
    // FindVlsdChannel can own it.
    return place > 0 && channel.DataLink() == place;
  };
  const auto linked_in = [&names](const Cg4Block& owner) -> Cn4Block* {
    for (IChannel* channel : owner.Channels()) {
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn != nullptr && names(*cn)) {
        return cn;
      }
    }
    return nullptr;
  };
  // Where a writer puts it: behind the group whose VLSD channel takes its
  // values from its record id (linked to it once both are written).
  const Cg4Block* before = group.RecordId() > 0 ? FindCgRecordId(group.RecordId() - 1) : nullptr;
  if (before != nullptr && before != &group) {
    if (Cn4Block* channel = linked_in(*before); channel != nullptr) {
      return channel;
    }
    Cn4Block* channel = before->FindVlsdChannel(group.RecordId());
    if (channel != nullptr && (channel->DataLink() == 0 || names(*channel))) {
      return channel;
    }
  }
  // A file may put it anywhere in its data group: the data link tells.
  for (const auto& owner : cg_list_) {
    if (owner && owner.get() != before && owner.get() != &group) {
      if (Cn4Block* channel = linked_in(*owner); channel != nullptr) {
        return channel;
      }
    }
  }
  return nullptr;
}

uint64_t Dg4Block::FixedRecordBytes() const {
  // Any record id, more than one non-null group, or a VLSD group means the records must be framed.
  if (rec_id_size_ != 0) {
    return 0;
  }
  const Cg4Block* only = nullptr;
  for (const auto& group : cg_list_) {
    if (group) {
      if (only != nullptr) {
        return 0;
      }
      only = group.get();
    }
  }
  return only != nullptr && !only->IsVlsd() ? only->RecordBytes() : 0;
}

uint64_t Dg4Block::FieldsDigest() const {
  return FieldDigest().Add(rec_id_size_).Value();
}

void Dg4Block::CheckChanges() const {
  RefuseAddedChildren(*this, "", cg_list_,
                      "a channel group was added to a data group whose records are in the file");
  // Only a block already in the file is checked, because a block not yet written has no stored
  // width to keep.
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, "", "its record id size changed");
  }
  CheckChildChanges(cg_list_);
}

}  // namespace mdf::detail
