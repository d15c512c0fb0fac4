/*
 * Reads, writes and serves an MDF 3 channel group for its data group. Read takes the header, three
 * links, record id, counts and, in a 30-byte block, the first-SR field. It keeps a digest and the
 * record count as the baseline that CheckChanges compares with. Write puts new sample reductions
 * before the group, writes the block once and later only rewrites its counters, then links new
 * channels and the comment. PrepareForWriting must run before records are built, since it sets the
 * channels' byte offsets and the record size. The data group then feeds each record to ReadRecord,
 * SkipRecord or ReadRangeRecord, which advance the group's sample counter.
 */
#include "cg3block.h"

#include <stdexcept>

#include "checkedchain.h"
#include "cn3block.h"
#include "mdf/dgrange.h"
#include "mdf/ichannel.h"
#include "mdf/idatagroup.h"
#include "mdf3block.h"
#include "sr3block.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kLinkNextCg = 0;
constexpr uint64_t kLinkFirstCn = 1;
constexpr uint64_t kLinkComment = 2;
// Kept in the link list after the three links, though the block stores it as
// a data field behind the counts.
constexpr uint64_t kLinkFirstSr = 3;
constexpr uint64_t kNofLinks = 3;
// The smallest blocks a chain of the group's children can be made of: a
// channel of the oldest layout and a sample reduction.
constexpr uint64_t kMinCnLength = 218;
constexpr uint64_t kMinSrLength = 24;

}  // namespace

Cg3Block::Cg3Block() {
  block_id_ = "CG";
  version_ = 330;
}

Cg3Block::~Cg3Block() = default;

// Null channel entries are skipped; a hit in a channel's tree wins over the group itself.
const MdfBlock* Cg3Block::Find(int64_t index) const {
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    if (const MdfBlock* found = channel->Find(index); found != nullptr) {
      return found;
    }
  }
  return MdfBlock::Find(index);
}

uint64_t Cg3Block::Read(std::streambuf& buffer) {
  uint64_t count = ReadHeader3(buffer, kKinds);
  count += ReadLink3List(buffer, kNofLinks);
  uint16_t record_id = 0;
  count += ReadNumber(buffer, record_id);
  // Stored as 16 bits in the block, widened to the 64-bit member.
  record_id_ = record_id;
  count += ReadNumber(buffer, nof_channels_);
  count += ReadNumber(buffer, record_size_);
  uint32_t nof_records = 0;
  count += ReadNumber(buffer, nof_records);
  nof_records_ = nof_records;
  // Only a 30-byte block carries the first-SR field; an older 26-byte block keeps three links.
  if (block_size_ >= kBlockSize) {
    uint32_t first_sr = 0;
    count += ReadNumber(buffer, first_sr);
    link_list_.push_back(first_sr);
    CheckLinks(buffer, kNofLinks);
  }
  comment_ = ReadTx3(buffer, kLinkComment);
  // The baseline CheckChanges compares with: a change to the record id, record size or count after
  // this is refused.
  stored_digest_ = FieldsDigest();
  stored_records_ = nof_records_;
  return count;
}

uint64_t Cg3Block::Write(std::streambuf& buffer) {
  // A block with a file position was read or written before, so it is only patched in place.
  const bool rewrite = file_position_ > 0;
  nof_channels_ = Count16(cn_list_.size(), "channels in a channel group");
  const uint32_t nof_records = Count32(nof_records_, "records of a channel group");

  // The sample reductions lie before the group, so that the first one's
  // position is known when the group is written.
  int64_t first_sr = 0;
  Sr3Block* previous_sr = nullptr;
  // Only reductions without an index are written. Each is linked from the previous reduction's
  // link 0. Example: list [A in file, B new] writes B and links A to B, while first_sr stays 0.
  for (size_t index = 0; index < sr_list_.size(); ++index) {
    Sr3Block* reduction = sr_list_[index].get();
    if (reduction == nullptr) {
      continue;
    }
    if (reduction->Index() < 1) {
      reduction->Init(*this);
      reduction->Write(buffer);
      if (previous_sr != nullptr) {
        UpdateLink3(*previous_sr, buffer, 0, reduction->Index());
      } else if (index == 0) {
        first_sr = reduction->Index();
      }
    }
    previous_sr = reduction;
  }

  if (!rewrite) {
    const uint16_t record_id = Count16(record_id_, "record id values");
    block_id_ = "CG";
    block_size_ = kBlockSize;
    block_length_ = block_size_;
    // The list holds three links while the header is written; the first-SR link is appended after,
    // as it is written as a data field.
    link_list_.resize(kNofLinks, 0);
    WriteHeader3(*this, buffer);
    WriteNumber(buffer, record_id);
    WriteNumber(buffer, nof_channels_);
    WriteNumber(buffer, record_size_);
    WriteNumber(buffer, nof_records);
    WriteNumber(buffer, static_cast<uint32_t>(first_sr));
    link_list_.push_back(first_sr);
    stored_digest_ = FieldsDigest();
    stored_records_ = nof_records_;
  } else {
    // Record id, channel count and record size (2 bytes each) stay as first written; the count and
    // any new first SR are rewritten.
    FieldWriter3 fields(*this, buffer, true);
    fields.Skip(6);  // record id, number of channels and record size stay
    fields.Number(nof_records);
    stored_records_ = nof_records_;
    if (first_sr > 0) {
      fields.Number(static_cast<uint32_t>(first_sr));
      if (link_list_.size() > kLinkFirstSr) {
        link_list_[kLinkFirstSr] = first_sr;
      }
    }
  }

  // previous follows every channel, old or new, so a new channel after old ones is linked from the
  // last one. It is linked from the group's first-CN link only when it comes first.
  MdfBlock* previous = nullptr;
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    // A channel in the file writes what it links anew when that changed.
    const bool linked = channel->Index() > 0;
    channel->Write(buffer);
    if (!linked) {
      UpdateLink3(previous != nullptr ? *previous : *this, buffer,
                  previous != nullptr ? 0 : kLinkFirstCn, channel->Index());
    }
    previous = channel.get();
  }
  WriteTextLink3(*this, buffer, kLinkComment, comment_);
  // The block's own size, not the bytes written for its children.
  return kBlockSize;
}

std::vector<IChannel*> Cg3Block::Channels() const {
  std::vector<IChannel*> list;
  list.reserve(cn_list_.size());
  for (const auto& channel : cn_list_) {
    if (channel) {
      list.push_back(channel.get());
    }
  }
  return list;
}

IChannel* Cg3Block::CreateChannel() {
  auto channel = std::make_unique<Cn3Block>();
  channel->Init(*this);
  AddCn3(channel);
  // AddCn3 moved the channel into the list, so the new entry is read back from there.
  return cn_list_.back().get();
}

void Cg3Block::AddCn3(std::unique_ptr<Cn3Block>& channel) {
  if (!channel) {
    return;
  }
  // Moving leaves the caller's pointer empty; nof_channels_ follows the list size.
  cn_list_.push_back(std::move(channel));
  nof_channels_ = static_cast<uint16_t>(cn_list_.size());
}

// The first Master or VirtualMaster in list order; null when there is none.
const IChannel* Cg3Block::FindXChannel(const IChannel& /*reference*/) const {
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    const auto type = static_cast<ChannelType>(channel->Type());
    if (type == ChannelType::Master || type == ChannelType::VirtualMaster) {
      return channel.get();
    }
  }
  return nullptr;
}

void Cg3Block::ClearData() {
  IChannelGroup::ClearData();
  for (const auto& reduction : sr_list_) {
    if (reduction) {
      reduction->ClearData();
    }
  }
}

const IDataGroup* Cg3Block::DataGroup() const {
  // Null when the parent block is not a data group.
  return dynamic_cast<const IDataGroup*>(DataGroupBlock());
}

void Cg3Block::ReadCnList(std::streambuf& buffer) {
  // A list that already has channels, read or created, is never read over.
  if (!cn_list_.empty()) {
    return;
  }
  ReadCheckedChain(*this, buffer, cn_list_, kLinkFirstCn, "CN", kMinCnLength);
}

void Cg3Block::ReadSrList(std::streambuf& buffer) {
  if (!sr_list_.empty()) {
    return;
  }
  ReadCheckedChain(*this, buffer, sr_list_, kLinkFirstSr, "SR", kMinSrLength);
}

void Cg3Block::ReadSrData(std::streambuf& buffer) {
  for (const auto& reduction : sr_list_) {
    if (reduction) {
      reduction->ReadData(buffer);
    }
  }
}

void Cg3Block::PrepareForWriting() {
  uint64_t record_size = 0;
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    // Example: channels of 8, 4 and 2 bytes get offsets 0, 8 and 12, and a record size of 14. The
    // throw comes after the crossing channel got its offset.
    channel->ByteOffset(static_cast<uint32_t>(record_size));
    record_size += channel->DataBytes();
    if (record_size > kMaxRecordSize) {
      throw std::runtime_error(
          "The record of an MDF 3 channel group holds at most 65535 bytes. Size: " +
          std::to_string(record_size));
    }
  }
  nof_channels_ = Count16(cn_list_.size(), "channels in a channel group");
  record_size_ = static_cast<uint16_t>(record_size);
  sample_buffer_.assign(record_size_, 0);
}

bool Cg3Block::ReadRecord(const uint8_t* record, const IDataGroup& data_group) {
  const uint64_t sample = Sample();
  // A record past the count leaves the counter unchanged.
  if (sample >= NofSamples()) {
    return true;  // beyond the group's count: neither handed on nor counted
  }
  // The record is copied into the reused buffer before the observers see it.
  record_.assign(record, record + record_size_);
  const bool more = data_group.NotifySampleObservers(sample, RecordId(), record_);
  IncrementSample();
  return more;
}

void Cg3Block::SkipRecord() {
  if (Sample() < NofSamples()) {
    IncrementSample();
  }
}

bool Cg3Block::ReadRangeRecord(const uint8_t* record, const IDataGroup& data_group,
                               DgRange& range) {
  CgRange* entry = range.GetCgRange(RecordId());
  if (entry == nullptr) {
    return false;
  }
  // The 1-based sample number. Example: counter 4 gives 5; if the range holds 5 and the entry is
  // active, the record is handed on. Otherwise it is only counted, and if 5 > MaxSample the entry
  // turns inactive.
  const uint64_t number = Sample() + 1;
  if (entry->IsActive() && range.Contains(number)) {
    return ReadRecord(record, data_group);
  }
  SkipRecord();
  if (number > range.MaxSample()) {
    entry->IsActive(false);
  }
  return true;
}

void Cg3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next CG", ToHexString(Link(kLinkNextCg)), "Link to next channel group",
                    BlockItemType::LinkItem);
  dest.emplace_back("First CN", ToHexString(Link(kLinkFirstCn)), "Link to first channel",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment TX", ToHexString(Link(kLinkComment)), comment_,
                    BlockItemType::LinkItem);
  dest.emplace_back("Reduction SR", ToHexString(Link(kLinkFirstSr)),
                    "Link to first sample reduction", BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Record ID", std::to_string(record_id_));
  dest.emplace_back("Nof Channels", std::to_string(nof_channels_));
  dest.emplace_back("Record Size [bytes]", std::to_string(record_size_));
  dest.emplace_back("Nof Samples", std::to_string(nof_records_));
  dest.emplace_back("Comment", comment_);
}

uint64_t Cg3Block::FieldsDigest() const {
  // The record count is left out of the digest; stored_records_ tracks it apart.
  return FieldDigest().Add(record_id_).Add(record_size_).Value();
}

void Cg3Block::CheckChanges() const {
  // Only a group with a file position is checked, here and below; its children are asked last.
  RefuseAddedChildren(*this, "", cn_list_,
                      "a channel was added to a group whose records are in the file");
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, "", "its record id or record size changed");
  }
  // Readers take the count for what the data holds: a count other than the
  // records' own drops records or makes up records from what follows them.
  if (file_position_ > 0 && nof_records_ != stored_records_) {
    RefuseStandingChange(*this, "", "its number of records changed");
  }
  CheckChildChanges(cn_list_);
}

}  // namespace mdf::detail
