#include "mdf4file.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <vector>

#include "at4block.h"
#include "ca4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "cn4block.h"
#include "datalistblock.h"
#include "dg4block.h"
#include "dt4block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/idblockenums.h"
#include "mdf/mdflogstream.h"
#include "sr4block.h"
#include "standingchange.h"
#include "storedcounts.h"

namespace mdf::detail {

namespace {

constexpr int64_t kHeaderPosition = 64;

// Why an unfinalised file could not be repaired: logged, and kept for
// RepairFailure.
constexpr char kDlNotSupported[] = "Finalizing DL block is not supported";
constexpr char kDtNotFinalized[] = "Fail to finalize last DT block";
constexpr char kRdNotSupported[] = "Finalizing RD block is not supported";
constexpr char kCountsNotUpdated[] = "Failed to update number of samples and VLSD block sizes";
constexpr char kSrNotSupported[] = "Finalizing SR block is not supported";
constexpr char kDataOverlap[] = "The data overlap other blocks: nothing is repaired";

constexpr uint16_t Flag(UnfinalizedFlag flag) {
  return static_cast<uint16_t>(flag);
}

/// The flags whose repairs count records and variable-length bytes.
constexpr uint16_t kCountFlags = Flag(UnfinalizedFlag::UpdateCgCount) |
                                 Flag(UnfinalizedFlag::UpdateVlsdDataLength) |
                                 Flag(UnfinalizedFlag::UpdateVlsdOffsetLength);

bool HasFlag(uint16_t flags, UnfinalizedFlag flag) {
  return (flags & static_cast<uint16_t>(flag)) != 0;
}

/// Whether any list of the data group's data is a DL list: its records, the
/// signal data of a channel, the data of a sample reduction. Only such a list
/// has a last DL block to update.
bool HoldsDataList(const Dg4Block& data_group) {
  static const std::vector<std::unique_ptr<MdfBlock>> kNoParts;
  std::vector<const DataListBlock*> pending{&data_group};
  for (const auto& group : data_group.Cg4()) {
    if (!group) {
      continue;
    }
    // Composition channels hold data lists too: every channel of the tree.
    std::vector<const MdfBlock*> channels;
    for (const auto& channel : group->Cn4()) {
      channels.push_back(channel.get());
    }
    while (!channels.empty()) {
      const MdfBlock* channel = channels.back();
      channels.pop_back();
      const std::vector<std::unique_ptr<MdfBlock>>* parts = nullptr;
      if (const auto* cn = dynamic_cast<const Cn4Block*>(channel); cn != nullptr) {
        pending.push_back(cn);
        parts = &cn->Compositions();
      } else if (const auto* array = dynamic_cast<const Ca4Block*>(channel); array != nullptr) {
        parts = &array->Compositions();
      }
      for (const auto& part : parts != nullptr ? *parts : kNoParts) {
        channels.push_back(part.get());
      }
    }
    for (const auto& reduction : group->Sr4()) {
      pending.push_back(reduction.get());
    }
  }
  // An explicit stack: the nesting of the lists came from the file.
  while (!pending.empty()) {
    const DataListBlock* owner = pending.back();
    pending.pop_back();
    if (owner == nullptr) {
      continue;
    }
    for (const auto& block : owner->DataBlocks()) {
      if (block && block->BlockType() == "DL") {
        return true;
      }
      if (const auto* list = dynamic_cast<const DataListBlock*>(block.get()); list != nullptr) {
        pending.push_back(list);
      }
    }
  }
  return false;
}

}  // namespace

Mdf4File::Mdf4File()
    : id_block_(std::make_unique<IdBlock>()), hd_block_(std::make_unique<Hd4Block>()) {
  hd_block_->Init(*id_block_);
}

Mdf4File::Mdf4File(std::unique_ptr<IdBlock>&& id_block) : id_block_(std::move(id_block)) {}

Mdf4File::~Mdf4File() {
  // The tree below the header refers to the identification block as parent.
  hd_block_.reset();
  id_block_.reset();
}

IdBlock& Mdf4File::Id() const {
  if (!id_block_) {
    throw std::domain_error("ID block not initialized yet");
  }
  return *id_block_;
}

Hd4Block& Mdf4File::Hd() const {
  if (!hd_block_) {
    throw std::domain_error("HD4 block not initialized yet");
  }
  return *hd_block_;
}

void Mdf4File::Attachments(AttachmentList& dest) const {
  if (!hd_block_) {
    return;
  }
  for (const auto& attachment : hd_block_->At4()) {
    dest.push_back(attachment.get());
  }
}

void Mdf4File::DataGroups(DataGroupList& dest) const {
  if (!hd_block_) {
    return;
  }
  for (const auto& data_group : hd_block_->Dg4()) {
    dest.push_back(data_group.get());
  }
}

std::string Mdf4File::Version() const {
  return id_block_ ? id_block_->VersionString() : std::string();
}

void Mdf4File::MinorVersion(int minor) {
  if (id_block_) {
    id_block_->MinorVersion(minor);
  }
}

void Mdf4File::ProgramId(const std::string& program_id) {
  if (id_block_) {
    id_block_->ProgramId(program_id);
  }
}

std::string Mdf4File::ProgramId() const {
  return id_block_ ? id_block_->ProgramId() : std::string();
}

IHeader* Mdf4File::Header() const {
  return hd_block_.get();
}

IAttachment* Mdf4File::CreateAttachment() {
  if (!hd_block_) {
    return nullptr;
  }
  auto attachment = std::make_unique<At4Block>();
  attachment->Init(*hd_block_);
  hd_block_->AddAt4(attachment);
  const auto& list = hd_block_->At4();
  return list.empty() ? nullptr : list.back().get();
}

IDataGroup* Mdf4File::CreateDataGroup() {
  if (!hd_block_) {
    return nullptr;
  }
  auto data_group = std::make_unique<Dg4Block>();
  data_group->Init(*hd_block_);
  hd_block_->AddDg4(data_group);
  return hd_block_->LastDataGroup();
}

void Mdf4File::ReadHeader(std::streambuf& buffer) {
  if (!id_block_) {
    id_block_ = std::make_unique<IdBlock>();
    SetFirstFilePosition(buffer);
    id_block_->Read(buffer);
  }
  if (!hd_block_) {
    auto header = std::make_unique<Hd4Block>();
    header->Init(*id_block_);
    SetFilePosition(buffer, kHeaderPosition);
    header->Read(buffer);
    hd_block_ = std::move(header);
  }
}

void Mdf4File::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadHeader(buffer);
  Hd().ReadMeasurementInfo(buffer);
}

void Mdf4File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  if (hd_block_) {
    hd_block_->ReadMeasurementInfo(buffer);
    hd_block_->ReadEverythingButData(buffer);
    SetArraySizes();
  }

  if (finalized_done_ || !id_block_) {
    return;
  }
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (id_block_->IsFinalized(standard_flags, custom_flags)) {
    return;
  }
  finalized_done_ = FinalizeFile(buffer);
}

void Mdf4File::SetArraySizes() const {
  // The header has resolved the arrays' links; each channel now takes its
  // number of values per record from its array.
  hd_block_->ForEachChannelGroup([](Dg4Block&, Cg4Block& channel_group) {
    for (IChannel* channel : channel_group.Channels()) {
      const IChannelArray* array = channel->ChannelArray();
      channel->ArraySize(array != nullptr ? array->NofArrayValues() : 1);
    }
  });
}

bool Mdf4File::FinalizeFile(std::streambuf& buffer) {
  repair_faults_.clear();
  repair_map_.reset();
  repairs_.Clear();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  const bool finalized = !id_block_ || id_block_->IsFinalized(standard_flags, custom_flags);
  if (finalized || standard_flags == 0 || !hd_block_) {
    MDF_DEBUG() << "The files standard flags are OK. Cannot finalize the file. File: " << Name();
    return false;
  }

  // A repair that fails for a data group's records fails each read of them,
  // after the records that were counted: what the read gives is not all.
  const Hd4Block::Dg4List& data_groups = hd_block_->Dg4();
  for (const auto& data_group : data_groups) {
    if (data_group) {
      data_group->RepairFailure({});
    }
  }
  const auto fail_records = [](Dg4Block& data_group, const std::string& reason) {
    const std::string& before = data_group.RepairFailure();
    data_group.RepairFailure(before.empty() ? reason : before + "; " + reason);
  };

  // A file without a DL list has no last DL block to update: nothing to do
  // is no failure.
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateLastDlLength)) {
    bool listed = false;
    for (const auto& data_group : data_groups) {
      if (data_group && HoldsDataList(*data_group)) {
        fail_records(*data_group, kDlNotSupported);
        listed = true;
      }
    }
    if (listed) {
      AddRepairFailure(Flag(UnfinalizedFlag::UpdateLastDlLength), kDlNotSupported);
    }
  }
  const bool update_dt = HasFlag(standard_flags, UnfinalizedFlag::UpdateLastDtLength);
  const uint16_t count_flags = standard_flags & kCountFlags;
  if (update_dt || count_flags != 0) {
    // Where each block begins and ends tells where a last data block ends,
    // and whether the data can be walked at all.
    const int64_t end = GetLastFilePosition(buffer);
    // Kept: whoever checks the file before writing into it asks the same.
    BlockMap& map =
        repair_map_.emplace(*hd_block_, buffer, end > 0 ? static_cast<uint64_t>(end) : 0);
    // Each data group's records end in a last block: a writer killed while it
    // measured and then appended to leaves one in an earlier group too. The
    // file tells the first that could not be told.
    // Counts stored and not asked to be repaired hold their records' bytes,
    // with the VLSD groups' sizes where those are not asked either.
    const bool counts_stored = !HasFlag(standard_flags, UnfinalizedFlag::UpdateCgCount);
    const bool vlsd_sizes_stored = (count_flags & ~Flag(UnfinalizedFlag::UpdateCgCount)) == 0;
    bool dt_failed = false;
    // The count of each walk that repaired a last DT, for the count repair.
    std::vector<std::optional<RecordTally>> walked(data_groups.size());
    for (size_t index = 0; index < data_groups.size(); ++index) {
      const auto& data_group = data_groups[index];
      if (!update_dt || !data_group) {
        continue;
      }
      LastDtRepair repair =
          data_group->FinalizeDtBlocks(map, buffer, repairs_, counts_stored, vlsd_sizes_stored);
      walked[index] = std::move(repair.tally);
      const std::string& failure = repair.failure;
      if (failure.empty()) {
        continue;
      }
      const std::string reason = std::string(kDtNotFinalized) + ": " + failure;
      fail_records(*data_group, reason);
      if (!dt_failed) {
        AddRepairFailure(Flag(UnfinalizedFlag::UpdateLastDtLength), reason);
        dt_failed = true;
      }
    }
    if (const std::string overlap = map.DataOverlap(); !overlap.empty()) {
      // Records counted there would be counted twice, or made of blocks; a
      // length repaired over them would be written with them. No group's
      // records are counted.
      const std::string reason = std::string(kDataOverlap) + ": " + overlap;
      AddRepairFailure(count_flags | (standard_flags & Flag(UnfinalizedFlag::UpdateLastDtLength)),
                       reason);
      for (const auto& data_group : data_groups) {
        if (data_group) {
          fail_records(*data_group, reason);
        }
      }
      repairs_.Clear();
    } else if (count_flags != 0) {
      const std::string failure = hd_block_->RepairCounts(
          map, buffer, HasFlag(standard_flags, UnfinalizedFlag::UpdateCgCount),
          (count_flags & ~Flag(UnfinalizedFlag::UpdateCgCount)) != 0, repairs_, std::move(walked));
      if (!failure.empty()) {
        AddRepairFailure(count_flags, std::string(kCountsNotUpdated) + ": " + failure);
      }
    }
  }
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateLastRdLength)) {
    AddRepairFailure(Flag(UnfinalizedFlag::UpdateLastRdLength), kRdNotSupported);
  }
  if (HasFlag(standard_flags, UnfinalizedFlag::UpdateSrCount)) {
    AddRepairFailure(Flag(UnfinalizedFlag::UpdateSrCount), kSrNotSupported);
  }
  for (const RepairFault& fault : repair_faults_) {
    MDF_ERROR() << fault.reason << ". File: " << Name();
  }
  return repair_faults_.empty();
}

void Mdf4File::AddRepairFailure(uint16_t flags, const std::string& reason) {
  repair_faults_.push_back({flags, reason});
}

uint16_t Mdf4File::UnrepairedFlags() const {
  uint16_t flags = 0;
  for (const RepairFault& fault : repair_faults_) {
    flags |= fault.flags;
  }
  return flags;
}

std::string Mdf4File::RepairFailure(uint16_t flags) const {
  std::string reasons;
  for (const RepairFault& fault : repair_faults_) {
    if ((fault.flags & flags) != 0) {
      reasons += (reasons.empty() ? "" : "; ") + fault.reason;
    }
  }
  return reasons;
}

void Mdf4File::WriteRepairs(std::streambuf& buffer) const {
  repairs_.WriteTo(buffer);
}

std::string Mdf4File::EndRecordsAtStandingCounts(std::streambuf& buffer) {
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (!hd_block_ || (!IsFinalized(standard_flags, custom_flags) &&
                     HasFlag(standard_flags, UnfinalizedFlag::UpdateCgCount))) {
    return {};
  }
  // Every data group first: a refused start leaves the blocks in memory too as they were.
  std::vector<StoredCountsEnd> ends;
  for (const auto& data_group : hd_block_->Dg4()) {
    // A group the file does not hold yet counts what its writer writes.
    if (!data_group || data_group->Index() <= 0) {
      continue;
    }
    StoredCountsEnd end;
    if (std::string failure = FindStoredCountsEnd(*data_group, buffer, end); !failure.empty()) {
      return failure;
    }
    if (end.block != nullptr) {
      ends.push_back(end);
    }
  }
  for (const StoredCountsEnd& end : ends) {
    end.block->UpdateDataSize(end.end, repairs_);
  }
  return {};
}

bool Mdf4File::WriteMarked(std::streambuf& buffer, uint16_t standard_flags) {
  mark_flags_ = standard_flags;
  const bool written = Write(buffer);
  mark_flags_.reset();
  return written;
}

bool Mdf4File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  const auto check = [this] {
    CheckChildChanges(hd_block_->Fh4());
    CheckChildChanges(hd_block_->At4());
    CheckChildChanges(hd_block_->Ch4());
    CheckChildChanges(hd_block_->Ev4());
    CheckChildChanges(hd_block_->Dg4());
  };
  const std::string failure = WriteHeldBack(buffer, check, [&](std::streambuf& tree) {
    id_block_->Write(tree);
    hd_block_->Write(tree);
    if (mark_flags_) {
      id_block_->WriteMark(tree, false, *mark_flags_, 0);
    }
  });
  // A commit that failed part-way may have written the mark: it is taken as
  // standing, so that the writer takes it away.
  if (mark_flags_ && (failure.empty() || !file_as_it_was_)) {
    id_block_->Mark(false, *mark_flags_, 0);
  }
  left_out_ = false;
  if (!failure.empty()) {
    MDF_ERROR() << "Failed to write the MDF4 file. Error: " << failure;
    return false;
  }
  const auto& attachments = hd_block_->At4();
  const auto& hierarchies = hd_block_->Ch4();
  left_out_ = std::any_of(attachments.begin(), attachments.end(),
                          [](const auto& attachment) {
                            return attachment && attachment->IsLeftOut();
                          }) ||
              std::any_of(hierarchies.begin(), hierarchies.end(), [](const auto& hierarchy) {
                return hierarchy && hierarchy->HasUnwrittenReferences();
              });
  return !left_out_;
}

void Mdf4File::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                            uint16_t custom_flags) {
  if (id_block_) {
    id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
  }
}

bool Mdf4File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

const IDataGroup* Mdf4File::FindParentDataGroup(const IChannel& channel) const {
  const int64_t index = channel.Index();
  if (!hd_block_ || index <= 0) {
    return nullptr;
  }
  for (const auto& data_group : hd_block_->Dg4()) {
    if (data_group && data_group->Find(index) != nullptr) {
      return data_group.get();
    }
  }
  return nullptr;
}

const MdfBlock* Mdf4File::Find(int64_t index) const {
  if (id_block_) {
    if (const MdfBlock* found = id_block_->Find(index); found != nullptr) {
      return found;
    }
  }
  return hd_block_ ? hd_block_->Find(index) : nullptr;
}

}  // namespace mdf::detail
