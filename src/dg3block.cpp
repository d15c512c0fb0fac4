/*
 * Reads, writes and checks the MDF 3 data group: its trigger block, its chain of channel groups
 * and its data section, and writes records framed by record-id bytes. Read loads the links and
 * counts, the trigger, the data section as one Dt3Block and the group chain, then stores a digest
 * of the record-id count. CheckChanges compares against that digest to refuse edits once the block
 * is in the file. Write appends the block the first time and rewrites its counts after that, then
 * writes the trigger, the groups and any data block not yet written. AddCg3 and NofRecordId keep
 * the record-id count and the groups' ids in step. MaxRecords and RecordsBeyondData compare what
 * the groups count with the bytes held from link 3 to the file's end or to the bound set by
 * BoundRecords.
 */
#include "dg3block.h"

#include <algorithm>
#include <array>
#include <limits>
#include <stdexcept>
#include <utility>

#include "checkedchain.h"
#include "dt3block.h"
#include "mdf/ichannel.h"
#include "mdf/mdflogstream.h"
#include "mdf3block.h"
#include "saturating.h"
#include "standingchange.h"
#include "tr3block.h"

namespace mdf::detail {

namespace {

// Link slots of the DG block in file order; kNofLinks is how many Read takes and Write reserves.
constexpr uint64_t kLinkNextDg = 0;
constexpr uint64_t kLinkFirstCg = 1;
constexpr uint64_t kLinkTrigger = 2;
constexpr uint64_t kLinkData = 3;
constexpr uint64_t kNofLinks = 4;
// The smallest channel group a chain can be made of (the layout without the
// sample-reduction link).
constexpr uint64_t kMinCgLength = 26;
// What MaxRecords returns when no file data bounds the records.
constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();

}  // namespace

Dg3Block::Dg3Block() {
  block_id_ = "DG";
  version_ = 330;
}

Dg3Block::~Dg3Block() = default;

// Order: the trigger, then each group, then the data section and the block itself through
// DataListBlock::Find.
const MdfBlock* Dg3Block::Find(int64_t index) const {
  if (tr_block_) {
    if (const MdfBlock* found = tr_block_->Find(index); found != nullptr) {
      return found;
    }
  }
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    if (const MdfBlock* found = group->Find(index); found != nullptr) {
      return found;
    }
  }
  return DataListBlock::Find(index);
}

uint64_t Dg3Block::Read(std::streambuf& buffer) {
  ReadHeader3(buffer, kKinds);
  ReadLink3List(buffer, kNofLinks);
  ReadNumber(buffer, nof_cg_blocks_);
  ReadNumber(buffer, nof_record_id_);

  // The trigger is read only when its link is set.
  if (Link(kLinkTrigger) != 0) {
    auto trigger = std::make_unique<Tr3Block>();
    trigger->Init(*this);
    SetFilePosition(buffer, Link(kLinkTrigger));
    FollowLink(*this, kLinkTrigger, [&] { trigger->Read(buffer); });
    tr_block_ = std::move(trigger);
  }

  // Everything an earlier read left in the data list and the record bounds is reset before this
  // read fills them.
  block_list_.clear();
  data_in_file_ = 0;
  records_end_.reset();
  runs_into_.clear();
  if (Link(kLinkData) != 0) {
    auto data = std::make_unique<Dt3Block>();
    data->Init(*this);
    const auto file_size = static_cast<uint64_t>(GetLastFilePosition(buffer));
    const auto position = static_cast<uint64_t>(Link(kLinkData));
    // The bytes from the data link to the last file position. A file ending at 1000 with data at
    // 600 gives 400; a link at or past the end gives 0.
    data_in_file_ = file_size > position ? file_size - position : 0;
    SetFilePosition(buffer, Link(kLinkData));
    data->Read(buffer);
    block_list_.push_back(std::move(data));
  }

  cg_list_.clear();
  // The CG chain is read with 26 bytes as the smallest group length it accepts.
  ReadCheckedChain(*this, buffer, cg_list_, kLinkFirstCg, "CG", kMinCgLength);
  stored_digest_ = FieldsDigest();
  return 24;
}

uint64_t Dg3Block::Write(std::streambuf& buffer) {
  const bool rewrite = file_position_ > 0;
  nof_cg_blocks_ = Count16(cg_list_.size(), "channel groups");
  if (!rewrite) {
    // The framing is fixed when the group is first written: records follow.
    if (cg_list_.size() > 1 && nof_record_id_ == 0) {
      nof_record_id_ = 1;
    }
    block_id_ = "DG";
    block_size_ = kBlockSize;
    block_length_ = block_size_;
    link_list_.resize(kNofLinks, 0);
    WriteHeader3(*this, buffer);
  }
  // The counts are written in both cases; rewrite tells the writer the block already stands in the
  // file.
  FieldWriter3 fields(*this, buffer, rewrite);
  fields.Number(nof_cg_blocks_);
  fields.Number(nof_record_id_);
  fields.Zeros(4);
  // The digest is stored only on the first write. A later change of nof_record_id_ therefore
  // differs from it, and CheckChanges refuses the change.
  if (!rewrite) {
    stored_digest_ = FieldsDigest();
  }

  // The trigger is written only while its link is still 0, so it is written once.
  if (tr_block_ && Link(kLinkTrigger) == 0) {
    tr_block_->Init(*this);
    tr_block_->Write(buffer);
    UpdateLink3(*this, buffer, kLinkTrigger, tr_block_->Index());
  }

  // The first group is linked from this block's kLinkFirstCg, and each later one from link 0 of
  // the group before it. Null entries are skipped without breaking the chain.
  MdfBlock* previous = nullptr;
  for (const auto& group : cg_list_) {
    if (!group) {
      continue;
    }
    group->Write(buffer);
    UpdateLink3(previous != nullptr ? *previous : *this, buffer,
                previous != nullptr ? 0 : kLinkFirstCg, group->Index());
    previous = group.get();
  }

  for (size_t index = 0; index < block_list_.size(); ++index) {
    MdfBlock* block = block_list_[index].get();
    if (block == nullptr || block->Index() > 0) {
      continue;
    }
    block->Write(buffer);
    // Only the block at list position 0 becomes the data link; other unwritten blocks are written
    // but not linked here.
    if (index == 0) {
      UpdateLink3(*this, buffer, kLinkData, block->Index());
    }
  }
  return kBlockSize;
}

// The data blocks' data is cleared first, then the sample counters through IDataGroup.
void Dg3Block::ClearData() {
  DataListBlock::ClearData();
  IDataGroup::ClearData();
}

std::vector<IChannelGroup*> Dg3Block::ChannelGroups() const {
  std::vector<IChannelGroup*> list;
  list.reserve(cg_list_.size());
  for (const auto& group : cg_list_) {
    if (group) {
      list.push_back(group.get());
    }
  }
  return list;
}

IChannelGroup* Dg3Block::CreateChannelGroup() {
  // Unlike AddCg3, a full list is logged and gives null rather than throwing.
  if (cg_list_.size() >= kMaxChannelGroups) {
    MDF_ERROR() << "An MDF 3 data group holds at most " << kMaxChannelGroups << " channel groups.";
    return nullptr;
  }
  auto group = std::make_unique<Cg3Block>();
  AddCg3(group);
  return cg_list_.back().get();
}

void Dg3Block::AddCg3(std::unique_ptr<Cg3Block>& group) {
  if (!group) {
    return;
  }
  // The caller's pointer is moved from below, so it is empty afterwards.
  if (cg_list_.size() >= kMaxChannelGroups) {
    throw std::runtime_error("An MDF 3 data group holds at most 255 channel groups");
  }
  group->Init(*this);
  group->RecordId(0);
  cg_list_.push_back(std::move(group));
  nof_cg_blocks_ = static_cast<uint16_t>(cg_list_.size());
  if (cg_list_.size() > 1 && nof_record_id_ == 0) {
    nof_record_id_ = 1;
  }
  // Renumbering example: adding a second group to one with id 0 gives ids 1 and 2, and
  // nof_record_id_ goes from 0 to 1.
  uint64_t record_id = cg_list_.size() > 1 ? 1 : 0;
  for (const auto& entry : cg_list_) {
    if (entry) {
      entry->RecordId(record_id++);
    }
  }
}

void Dg3Block::NofRecordId(uint16_t nof_record_ids) {
  if (nof_record_ids > 2) {
    throw std::invalid_argument("An MDF 3 record has 0, 1 or 2 record ids");
  }
  if (file_position_ > 0) {
    throw std::logic_error("The records of a data group in the file keep their framing");
  }
  // With two groups a request of 0 gives 1; with one group, 0 stays 0.
  nof_record_id_ = cg_list_.size() > 1 ? std::max<uint16_t>(nof_record_ids, 1) : nof_record_ids;
}

Cg3Block* Dg3Block::FindCgRecordId(uint64_t record_id) const {
  // A single group gets every record, since records with no id bytes carry no id to match.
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

IChannelGroup* Dg3Block::FindParentChannelGroup(const IChannel& channel) const {
  // The channel is found by its file position through each group's Find.
  const int64_t index = channel.Index();
  for (const auto& group : cg_list_) {
    if (group && group->Find(index) != nullptr) {
      return group.get();
    }
  }
  return nullptr;
}

Tr3Block* Dg3Block::CreateTrigger() {
  if (!tr_block_) {
    tr_block_ = std::make_unique<Tr3Block>();
    tr_block_->Init(*this);
  }
  return tr_block_.get();
}

uint64_t Dg3Block::RecordBytes() const {
  uint64_t size = 0;
  for (const auto& group : cg_list_) {
    if (group) {
      // Each record takes its id bytes plus the group's record size. One id byte, size 10 and 100
      // samples give 1100, and the sums saturate.
      const uint64_t record = static_cast<uint64_t>(nof_record_id_) + group->RecordSize();
      size = SaturatingAdd(size, SaturatingMul(record, group->NofSamples()));
    }
  }
  return size;
}

uint64_t Dg3Block::MaxRecords(const IChannelGroup& group) const {
  const auto* cg = dynamic_cast<const Cg3Block*>(&group);
  if (!data_in_file_ || cg == nullptr) {
    return kUnbounded;
  }
  bool blocked = false;
  const uint64_t held = HeldBytes(blocked);
  // Records of no bytes still take a place each: a file cannot claim more of
  // them than it has bytes. A last record cut short still counts, so that the
  // read can deliver the records before it and report the cut.
  const uint64_t record = std::max<uint64_t>(1, nof_record_id_ + uint64_t{cg->RecordSize()});
  // Rounds up. For example, 25 bytes held with 1 id byte and size 7 gives 8 per record and 3 + 1 =
  // 4, the last cut short.
  return held / record + (held % record != 0 ? 1 : 0);
}

void Dg3Block::BoundRecords(uint64_t end, std::string runs_into, bool unfinished) {
  records_end_ = end;
  runs_into_ = std::move(runs_into);
  ends_at_block_ = unfinished;
}

uint64_t Dg3Block::HeldBytes(bool& blocked) const {
  const uint64_t in_file = data_in_file_.value_or(0);
  // Nor do the records reach into a block they run into: the read stops
  // there.
  const auto start = static_cast<uint64_t>(Link(kLinkData));
  // The bound is the distance from the data link to records_end_; an end at or before the start
  // gives 0.
  const uint64_t bound = records_end_ && *records_end_ > start ? *records_end_ - start : 0;
  blocked = records_end_ && bound < in_file;
  // Example: start 600, end 900 and 400 bytes in the file give a bound of 300 < 400, so blocked is
  // set and 300 is returned.
  return blocked ? bound : in_file;
}

std::string Dg3Block::RecordsBeyondData() const {
  const int64_t link = Link(kLinkData);
  const uint64_t size = RecordBytes();
  // Without file data, a data link or counted records there is nothing to report.
  if (!data_in_file_ || link <= 0 || size == 0) {
    return {};
  }
  bool blocked = false;
  const uint64_t held = HeldBytes(blocked);
  // Also empty when the held bytes cover the records, or when an unfinished file ends them at a
  // block.
  if (held >= size || (blocked && ends_at_block_)) {
    return {};
  }
  // Each group that takes bytes, with what it counts: which of them is
  // wrong nothing tells.
  std::string groups;
  for (const auto& group : cg_list_) {
    if (group && group->NofSamples() > 0) {
      const std::string ids = nof_record_id_ > 0 ? std::to_string(nof_record_id_) + " + " : "";
      groups += (groups.empty() ? " (" : "; ") + BlockAt(group->Kind(), group->FilePosition()) +
                ": " + CountOf(group->NofSamples(), "record") + " of " + ids +
                std::to_string(group->RecordSize()) + " bytes";
    }
  }
  return "the records of " + BlockAt(Kind(), file_position_) + ", " + std::to_string(size) +
         " bytes from " + ToHexString(link) + groups + (groups.empty() ? "" : ")") +
         (blocked ? ", run into " + runs_into_
                  : ", of which the file holds " + std::to_string(held));
}

void Dg3Block::WriteSample(std::streambuf& buffer, uint64_t record_id,
                           const std::vector<uint8_t>& record) {
  WriteSample(buffer, record_id, record.data(), record.size());
}

void Dg3Block::WriteSample(std::streambuf& buffer, uint64_t record_id, const uint8_t* record,
                           uint64_t record_size) {
  Cg3Block* group = FindCgRecordId(record_id);
  if (group == nullptr) {
    return;
  }
  // The larger of the two counters is checked, so neither can pass the 32-bit count.
  if (std::max(group->Sample(), group->NofSamples()) >= std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("The channel group holds as many records as its 32-bit count can");
  }
  // Padding is written from this block of zeros in pieces of at most 256 bytes.
  static constexpr std::array<char, 256> kZeros{};
  // The group's own id: with a single group every record is the group's.
  const auto put_id = [&buffer, id = static_cast<char>(group->RecordId() & 0xFF)] {
    if (std::streambuf::traits_type::eq_int_type(buffer.sputc(id),
                                                 std::streambuf::traits_type::eof())) {
      ThrowWriteError("Invalid number of bytes written");
    }
  };
  const auto put = [&buffer](const char* data, uint64_t size) {
    const auto count = static_cast<std::streamsize>(size);
    if (count > 0 && buffer.sputn(data, count) != count) {
      ThrowWriteError("Invalid number of bytes written");
    }
  };

  if (nof_record_id_ > 0) {
    put_id();
  }
  const uint64_t size = group->RecordSize();
  const uint64_t from_record = std::min<uint64_t>(size, record_size);
  put(reinterpret_cast<const char*>(record), from_record);
  // Example: record size 600 and 100 bytes given copy 100 bytes, then write 256 and 244 zeros.
  for (uint64_t padded = from_record; padded < size;) {
    const uint64_t now = std::min<uint64_t>(size - padded, kZeros.size());
    put(kZeros.data(), now);
    padded += now;
  }
  // With two id bytes the same id also closes the record.
  if (nof_record_id_ > 1) {
    put_id();
  }
  group->IncrementSample();
  // NofSamples is set from the sample counter, so the stored count follows each record written.
  group->NofSamples(group->Sample());
}

void Dg3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Next DG", ToHexString(Link(kLinkNextDg)), "Link to next data group",
                    BlockItemType::LinkItem);
  dest.emplace_back("First CG", ToHexString(Link(kLinkFirstCg)), "Link to first channel group",
                    BlockItemType::LinkItem);
  dest.emplace_back("Link Data", ToHexString(Link(kLinkTrigger)), "Link to trigger data",
                    BlockItemType::LinkItem);
  dest.emplace_back("Link Data", ToHexString(Link(kLinkData)), "Link to Data",
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Channel Groups", std::to_string(nof_cg_blocks_));
  dest.emplace_back("Record ID size [bytes]", std::to_string(nof_record_id_));
}

uint64_t Dg3Block::FieldsDigest() const {
  // Among the block's own fields, only nof_record_id_ goes into the digest.
  return FieldDigest().Add(nof_record_id_).Value();
}

void Dg3Block::CheckChanges() const {
  // Added groups are refused first, then a changed record-id count, then each group is asked about
  // its own changes.
  RefuseAddedChildren(*this, "", cg_list_,
                      "a channel group was added to a data group whose records are in the file");
  if (file_position_ > 0 && FieldsDigest() != stored_digest_) {
    RefuseStandingChange(*this, "", "its number of record ids changed");
  }
  CheckChildChanges(cg_list_);
}

}  // namespace mdf::detail
