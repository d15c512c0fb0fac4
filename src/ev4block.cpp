/*
 * Reads, shows and writes an MDF 4 event block, whose links are a fixed head of five, then scope
 * links, attachment links and an optional group-name link, all placed by the stored counts. Read
 * fills the fields and texts and records a digest of them. FindReferencedBlocks must then turn the
 * parent, range, scope and attachment links into pointers and record a second digest. CheckChanges
 * compares both digests with the current state, so a block already in the file refuses edits it
 * cannot rewrite in place. Write either rewrites only the texts and comment of such a block or
 * lays out a new block from the pointers.
 */
#include "ev4block.h"

#include <algorithm>
#include <array>
#include <limits>

#include "at4block.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "referencefinder.h"
#include "standingchange.h"

namespace {

// Links 0 to 4 are next, parent, range, name and comment, so the first scope is link 5.
constexpr uint64_t kFirstScopeLink = 5;
// Five one-byte fields, 3 reserved bytes, the 4-byte scope count, two 2-byte fields and two 8-byte
// values add up to 32.
constexpr uint64_t kDataLength = 32;

// Index 0 gives an empty text and any value of 5 or more gives "Unknown", so a sync type read from
// a damaged file never indexes past the table.
std::string SyncTypeText(uint8_t sync_type) {
  static constexpr std::array<const char*, 5> kTexts = {"", "Time Calculated", "Angle Calculated",
                                                        "Distance Calculated", "Index Calculated"};
  return sync_type < kTexts.size() ? kTexts[sync_type] : "Unknown";
}

}  // namespace

namespace mdf::detail {

Ev4Block::Ev4Block() {
  block_id_ = "##EV";
}

// Null is dropped, so a typed overload whose dynamic_cast finds no MdfBlock adds nothing.
void Ev4Block::AddScope(const void* scope) {
  if (scope != nullptr) {
    scopes_.push_back(scope);
  }
}

// The interfaces are other bases of the blocks than MdfBlock: a cast of the
// pointer would not point at the block.
void Ev4Block::AddScope(const IChannel* channel) {
  AddScope(static_cast<const void*>(dynamic_cast<const MdfBlock*>(channel)));
}

void Ev4Block::AddScope(const IChannelGroup* channel_group) {
  AddScope(static_cast<const void*>(dynamic_cast<const MdfBlock*>(channel_group)));
}

void Ev4Block::AddScope(const IDataGroup* data_group) {
  AddScope(static_cast<const void*>(dynamic_cast<const MdfBlock*>(data_group)));
}

void Ev4Block::AddAttachment(const IAttachment* attachment) {
  if (attachment != nullptr) {
    attachments_.push_back(attachment);
  }
}

void Ev4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next EV", ToHexString(Link(0)), "Link to next event", BlockItemType::LinkItem);
  dest.emplace_back("Parent EV", ToHexString(Link(1)), "Reference to parent event",
                    BlockItemType::LinkItem);
  dest.emplace_back("Range EV", ToHexString(Link(2)), "Reference to range begin event",
                    BlockItemType::LinkItem);
  dest.emplace_back("Name TX", ToHexString(Link(3)), name_, BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(4)), Comment(), BlockItemType::LinkItem);
  // One row per reference link the block holds: a count read from a file may
  // promise far more links than there are.
  const uint64_t nof_links = link_list_.size();
  // With nof_scopes_ 3 but only 7 links, rows for links 5 and 6 appear and the third scope is
  // skipped.
  for (uint64_t index = 0; index < nof_scopes_ && kFirstScopeLink + index < nof_links; ++index) {
    dest.emplace_back("Scope CG/CN", ToHexString(Link(kFirstScopeLink + index)),
                      "Reference to scope ", BlockItemType::LinkItem);
  }
  // Attachments start after the stored scope count even when fewer scope rows were shown, which is
  // where FindReferencedBlocks looks for them.
  const uint64_t first_attachment = kFirstScopeLink + nof_scopes_;
  for (uint64_t index = 0; index < nof_attachments_ && first_attachment + index < nof_links;
       ++index) {
    dest.emplace_back("Attachment AT", ToHexString(Link(first_attachment + index)),
                      "Reference to attachments ", BlockItemType::LinkItem);
  }
  dest.emplace_back("", "", "", BlockItemType::BlankItem);

  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Name", name_);
  dest.emplace_back("Event Type", EventTypeToString(static_cast<EventType>(type_)));
  dest.emplace_back("Sync Type", SyncTypeText(sync_type_));
  dest.emplace_back("Range Type", RangeTypeToString(static_cast<mdf::RangeType>(range_type_)));
  dest.emplace_back("Cause", EventCauseToString(static_cast<EventCause>(cause_)));
  // Only the post-processing bit is shown; other bits, such as the group-name bit that Write sets,
  // leave the row empty.
  dest.emplace_back("Flags", (flags_ & EventFlag::PostProcessing) != 0 ? "Post" : "");
  dest.emplace_back("Nof Scopes", std::to_string(nof_scopes_));
  dest.emplace_back("Nof Attachments", std::to_string(nof_attachments_));
  dest.emplace_back("Creator Index", std::to_string(creator_index_));
  dest.emplace_back("Sync Base Value", std::to_string(sync_base_value_));
  dest.emplace_back("Sync Factor", ToString(sync_factor_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

uint64_t Ev4Block::Read(std::streambuf& buffer) {
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  bytes += ReadNumber(buffer, type_);
  bytes += ReadNumber(buffer, sync_type_);
  bytes += ReadNumber(buffer, range_type_);
  bytes += ReadNumber(buffer, cause_);
  bytes += ReadNumber(buffer, flags_);
  bytes += StepFilePosition(buffer, 3);
  bytes += ReadNumber(buffer, nof_scopes_);
  bytes += ReadNumber(buffer, nof_attachments_);
  bytes += ReadNumber(buffer, creator_index_);
  bytes += ReadNumber(buffer, sync_base_value_);
  bytes += ReadNumber(buffer, sync_factor_);

  name_ = ReadTx4(buffer, 3);
  // The group-name link is optional: when the list ends at the last attachment link, the name
  // stays empty instead of being read past the list.
  const uint64_t group_name_link = GroupNameLink();
  group_name_ =
      link_list_.size() > group_name_link ? ReadTx4(buffer, group_name_link) : SharedText();
  ReadMdComment(buffer, 4);
  stored_digest_ = FieldsDigest();
  // No pointers are resolved yet, so this digest covers empty references; FindReferencedBlocks
  // records it again once they are set.
  stored_references_ = ReferencesDigest();
  return bytes;
}

uint64_t Ev4Block::GroupNameLink() const {
  // The 32-bit count is widened first so the sum stays in 64 bits; with 2 scopes and 1 attachment
  // the group name is link 5 + 2 + 1 = 8.
  return kFirstScopeLink + uint64_t{nof_scopes_} + nof_attachments_;
}

// The counts are left out: ReferencesDigest already covers the vector sizes that Write takes them
// from.
uint64_t Ev4Block::FieldsDigest() const {
  return FieldDigest()
      .Add(type_)
      .Add(sync_type_)
      .Add(range_type_)
      .Add(cause_)
      .Add(flags_)
      .Add(creator_index_)
      .Add(sync_base_value_)
      .Add(sync_factor_)
      .Value();
}

uint64_t Ev4Block::ReferencesDigest() const {
  FieldDigest digest;
  digest.Add(reinterpret_cast<uintptr_t>(parent_event_))
      .Add(reinterpret_cast<uintptr_t>(range_event_))
      .Add(static_cast<uint64_t>(scopes_.size()));
  for (const void* scope : scopes_) {
    digest.Add(reinterpret_cast<uintptr_t>(scope));
  }
  // Both sizes go in so that moving a pointer from one list to the other changes the digest:
  // scopes [a, b] with no attachments add 2, a, b, 0, while scope [a] with attachment [b] adds 1,
  // a, 1, b.
  digest.Add(static_cast<uint64_t>(attachments_.size()));
  for (const IAttachment* attachment : attachments_) {
    digest.Add(reinterpret_cast<uintptr_t>(attachment));
  }
  return digest.Value();
}

void Ev4Block::CheckChanges() const {
  // A position below 1 means the block is not in a file yet, so anything may still change.
  if (file_position_ < 1) {
    return;
  }
  const std::string& name = name_.Text();
  if (FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, name, "a field it stores changed");
  }
  if (ReferencesDigest() != stored_references_) {
    RefuseStandingChange(*this, name, "its parent, range, scopes or attachments changed");
  }
  // A standing block keeps its link list, so a group name set after reading has no slot unless the
  // file already had one.
  if (!group_name_.IsEmpty() && link_list_.size() <= GroupNameLink()) {
    RefuseStandingChange(*this, name, "it has no link for a group name");
  }
}

void Ev4Block::FindReferencedBlocks(const ReferenceFinder& finder) {
  static constexpr BlockKinds kScopeKinds{"DG", "CG", "CN"};
  // The dynamic_cast yields null when the finder returns no event block, which leaves the
  // reference unset.
  parent_event_ = dynamic_cast<const Ev4Block*>(finder.Find(*this, 1, kKinds));
  range_event_ = dynamic_cast<const Ev4Block*>(finder.Find(*this, 2, kKinds));

  // The counts come from the file: only links that exist are visited.
  const uint64_t nof_links = link_list_.size();
  // Cleared first so that a second call replaces the pointers instead of appending to them.
  scopes_.clear();
  for (uint64_t index = 0; index < nof_scopes_ && kFirstScopeLink + index < nof_links; ++index) {
    // The pointer is kept as found, null included; Write turns a null scope back into link 0.
    scopes_.push_back(finder.Find(*this, kFirstScopeLink + index, kScopeKinds));
  }
  attachments_.clear();
  const uint64_t first_attachment = kFirstScopeLink + nof_scopes_;
  for (uint64_t index = 0; index < nof_attachments_ && first_attachment + index < nof_links;
       ++index) {
    attachments_.push_back(dynamic_cast<const At4Block*>(
        finder.Find(*this, first_attachment + index, At4Block::kKinds)));
  }
  // Recorded after resolving, so CheckChanges measures edits against the references as they stand
  // in the file.
  stored_references_ = ReferencesDigest();
}

uint64_t Ev4Block::Write(std::streambuf& buffer) {
  // A block already in the file keeps its size and links; only its texts and comment can go out,
  // and the length returned is the one it already has.
  if (file_position_ > 0) {
    WriteTx4(buffer, 3, name_);
    if (link_list_.size() > GroupNameLink()) {
      WriteTx4(buffer, GroupNameLink(), group_name_);
    }
    WriteMdComment(buffer, 4);
    return block_length_;
  }
  // The count field is 16 bits wide: attachments beyond it are left out so
  // that the count and the links still agree.
  std::vector<int64_t> attachment_links = AttachmentLinks(attachments_, *this, name_.Text());
  if (attachment_links.size() > std::numeric_limits<uint16_t>::max()) {
    attachment_links.resize(std::numeric_limits<uint16_t>::max());
  }
  const size_t nof_attachments = attachment_links.size();
  // The counts are taken from the vectors, not from what was read, so in a new block counts and
  // links agree.
  nof_scopes_ = static_cast<uint32_t>(scopes_.size());
  nof_attachments_ = static_cast<uint16_t>(nof_attachments);
  const bool has_group_name = !group_name_.IsEmpty();
  if (has_group_name) {
    flags_ |= EventFlag::GroupNameValid;
  } else {
    flags_ &= static_cast<uint8_t>(~EventFlag::GroupNameValid);
  }
  block_id_ = "##EV";
  // With 2 scopes, 1 attachment and a group name there are 5 + 2 + 1 + 1 = 9 links, and
  // block_length_ = 24 + 72 + 32 = 128 bytes.
  const size_t nof_links =
      kFirstScopeLink + scopes_.size() + nof_attachments + (has_group_name ? 1 : 0);
  link_list_.assign(nof_links, 0);
  block_length_ = 24 + 8 * nof_links + kDataLength;

  link_list_[1] = parent_event_ != nullptr ? parent_event_->Index() : 0;
  link_list_[2] = range_event_ != nullptr ? range_event_->Index() : 0;
  for (size_t index = 0; index < scopes_.size(); ++index) {
    // The typed AddScope overloads store MdfBlock addresses, so this cast gets the block back.
    const auto* scope = static_cast<const MdfBlock*>(scopes_[index]);
    link_list_[kFirstScopeLink + index] = scope != nullptr ? scope->Index() : 0;
  }
  const size_t first_attachment = kFirstScopeLink + scopes_.size();
  std::copy(attachment_links.begin(), attachment_links.end(),
            link_list_.begin() + static_cast<std::ptrdiff_t>(first_attachment));

  // The texts and comment are written before the block, so their links are set by the time
  // MdfBlock::Write stores the link list.
  WriteTx4(buffer, 3, name_);
  if (has_group_name) {
    // The last link is the same slot that GroupNameLink computes from the counts just stored.
    WriteTx4(buffer, nof_links - 1, group_name_);
  }
  WriteMdComment(buffer, 4);

  uint64_t bytes = MdfBlock::Write(buffer);
  bytes += WriteNumber(buffer, type_);
  bytes += WriteNumber(buffer, sync_type_);
  bytes += WriteNumber(buffer, range_type_);
  bytes += WriteNumber(buffer, cause_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteBytes(buffer, 3);
  bytes += WriteNumber(buffer, nof_scopes_);
  bytes += WriteNumber(buffer, nof_attachments_);
  bytes += WriteNumber(buffer, creator_index_);
  bytes += WriteNumber(buffer, sync_base_value_);
  bytes += WriteNumber(buffer, sync_factor_);
  UpdateBlockSize(buffer, bytes);
  // What was just written becomes the baseline for CheckChanges.
  stored_digest_ = FieldsDigest();
  stored_references_ = ReferencesDigest();
  return bytes;
}

}  // namespace mdf::detail
