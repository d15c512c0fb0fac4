#include "hd4block.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "at4block.h"
#include "blockchain.h"
#include "blockindex.h"
#include "ca4block.h"
#include "cg4block.h"
#include "ch4block.h"
#include "checkedchain.h"
#include "cn4block.h"
#include "dg4block.h"
#include "ev4block.h"
#include "fh4block.h"
#include "mdf/ichannel.h"
#include "mdf/mdfhelper.h"
#include "referencefinder.h"

namespace mdf::detail {

namespace {

// The smallest block a chain entry can be, for blocks without a fixed length:
// a block header alone.
constexpr uint64_t kMinBlockLength = 24;

template <typename I, typename T>
std::vector<I*> ToInterfaces(const std::vector<std::unique_ptr<T>>& list) {
  std::vector<I*> dest;
  dest.reserve(list.size());
  for (const auto& block : list) {
    dest.push_back(block.get());
  }
  return dest;
}

template <typename T>
const MdfBlock* FindInList(const std::vector<std::unique_ptr<T>>& list, int64_t index) {
  for (const auto& block : list) {
    if (!block) {
      continue;
    }
    if (const MdfBlock* found = block->Find(index); found != nullptr) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

Hd4Block::Hd4Block() {
  block_id_ = "##HD";
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

Hd4Block::~Hd4Block() = default;

void Hd4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("First DG", ToHexString(Link(kLinkDg)), "Link to first data group",
                    BlockItemType::LinkItem);
  dest.emplace_back("First FH", ToHexString(Link(kLinkFh)), "Link to first file history",
                    BlockItemType::LinkItem);
  dest.emplace_back("First CH", ToHexString(Link(kLinkCh)), "Link to first channel hierarchy",
                    BlockItemType::LinkItem);
  dest.emplace_back("First AT", ToHexString(Link(kLinkAt)), "Link to first attachment",
                    BlockItemType::LinkItem);
  dest.emplace_back("First EV", ToHexString(Link(kLinkEv)), "Link to first event",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment MD", ToHexString(Link(kLinkComment)), Comment(),
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  timestamp_.GetBlockProperty(dest);
  switch (static_cast<TimeSource>(time_class_)) {
    case TimeSource::PcTime:
      dest.emplace_back("Time Source", "PC Time");
      break;
    case TimeSource::External:
      dest.emplace_back("Time Source", "External");
      break;
    case TimeSource::NtpPtp:
      dest.emplace_back("Time Source", "NTP/PTP");
      break;
    default:
      break;
  }
  dest.emplace_back("Flags", ToHexString(flags_));
  dest.emplace_back("Start Angle [rad]", ToString(start_angle_));
  dest.emplace_back("Start Distance [m]", ToString(start_distance_));
  if (md_comment_) {
    md_comment_->GetBlockProperty(dest);
  }
}

const MdfBlock* Hd4Block::Find(int64_t index) const {
  if (index < 1) {
    return nullptr;
  }
  if (const MdfBlock* found = FindInList(dg_list_, index)) {
    return found;
  }
  if (const MdfBlock* found = FindInList(fh_list_, index)) {
    return found;
  }
  if (const MdfBlock* found = FindInList(ch_list_, index)) {
    return found;
  }
  if (const MdfBlock* found = FindInList(at_list_, index)) {
    return found;
  }
  if (const MdfBlock* found = FindInList(ev_list_, index)) {
    return found;
  }
  return MdfBlock::Find(index);
}

uint64_t Hd4Block::Read(std::streambuf& buffer) {
  read_state_.Clear();
  read_from_file_ = true;
  uint64_t bytes = ReadHeader4(buffer, kKinds);
  timestamp_.Init(*this);
  bytes += timestamp_.Read(buffer);
  bytes += ReadNumber(buffer, time_class_);
  bytes += ReadNumber(buffer, flags_);
  uint8_t reserved = 0;
  bytes += ReadNumber(buffer, reserved);
  bytes += ReadNumber(buffer, start_angle_);
  bytes += ReadNumber(buffer, start_distance_);

  ReadCheckedChain(*this, buffer, fh_list_, kLinkFh, "FH", Fh4Block::kBlockLength);
  ReadMdComment(buffer, kLinkComment);
  return bytes;
}

uint64_t Hd4Block::WriteDataSection(std::streambuf& buffer) {
  timestamp_.Init(*this);
  uint64_t bytes = timestamp_.Write(buffer);
  bytes += WriteNumber(buffer, time_class_);
  bytes += WriteNumber(buffer, flags_);
  bytes += WriteBytes(buffer, 1);
  bytes += WriteNumber(buffer, start_angle_);
  bytes += WriteNumber(buffer, start_distance_);
  return bytes;
}

uint64_t Hd4Block::Write(std::streambuf& buffer) {
  if (file_position_ < 1) {
    block_id_ = "##HD";
    block_length_ = kBlockLength;
    link_list_.resize(kNofLinks, 0);
    uint64_t bytes = MdfBlock::Write(buffer);
    bytes += WriteDataSection(buffer);
    UpdateBlockSize(buffer, bytes);
  } else {
    SeekToData(buffer);
    WriteDataSection(buffer);
  }

  // Blocks in the file write what changed in what they link.
  WriteBlockChain(*this, buffer, fh_list_, kLinkFh, ChainRewrite::All);
  WriteMdComment(buffer, kLinkComment);
  // An attachment whose file cannot be taken stays out of a new file (said
  // where it is left out) and the rest is written; the file object returns
  // the failure. A file read from disk takes no such attachment: it was
  // refused before writing, and one whose file went missing since, like an
  // attachment that failed to write, fails this write, so that the file's
  // bytes stay as they were.
  const bool attachments_written =
      WriteBlockChain(*this, buffer, at_list_, kLinkAt, ChainRewrite::All);
  // Hierarchies and events are written before the data groups: their links to
  // groups and channels written in this same pass stay 0, but for the
  // hierarchies' elements, linked once the data groups are written.
  WriteBlockChain(*this, buffer, ch_list_, kLinkCh, ChainRewrite::All);
  WriteBlockChain(*this, buffer, ev_list_, kLinkEv, ChainRewrite::All);
  // Every data group: one in the file writes what changed below it.
  WriteBlockChain(*this, buffer, dg_list_, kLinkDg, ChainRewrite::All);
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) {
      hierarchy->WriteElementLinks(buffer);
    }
  }
  if (!attachments_written && !OnlyAttachmentsLeftOut()) {
    throw std::runtime_error("An attachment could not be written");
  }
  return kBlockLength;
}

bool Hd4Block::OnlyAttachmentsLeftOut() const {
  if (read_from_file_) {
    return false;
  }
  return std::all_of(at_list_.begin(), at_list_.end(), [](const auto& attachment) {
    return !attachment || attachment->Index() > 0 || attachment->IsLeftOut();
  });
}

IAttachment* Hd4Block::CreateAttachment() {
  auto attachment = std::make_unique<At4Block>();
  attachment->Init(*this);
  AddAt4(attachment);
  return at_list_.empty() ? nullptr : at_list_.back().get();
}

std::vector<IAttachment*> Hd4Block::Attachments() const {
  return ToInterfaces<IAttachment>(at_list_);
}

IFileHistory* Hd4Block::CreateFileHistory() {
  auto history = std::make_unique<Fh4Block>();
  AddFh4(history);
  return fh_list_.empty() ? nullptr : fh_list_.back().get();
}

std::vector<IFileHistory*> Hd4Block::FileHistories() const {
  return ToInterfaces<IFileHistory>(fh_list_);
}

IEvent* Hd4Block::CreateEvent() {
  auto event = std::make_unique<Ev4Block>();
  event->Init(*this);
  return ev_list_.emplace_back(std::move(event)).get();
}

std::vector<IEvent*> Hd4Block::Events() const {
  return ToInterfaces<IEvent>(ev_list_);
}

IChannelHierarchy* Hd4Block::CreateChannelHierarchy() {
  auto hierarchy = std::make_unique<Ch4Block>();
  hierarchy->Init(*this);
  return ch_list_.emplace_back(std::move(hierarchy)).get();
}

std::vector<IChannelHierarchy*> Hd4Block::ChannelHierarchies() const {
  return ToInterfaces<IChannelHierarchy>(ch_list_);
}

IDataGroup* Hd4Block::CreateDataGroup() {
  auto data_group = std::make_unique<Dg4Block>();
  AddDg4(data_group);
  return LastDataGroup();
}

std::vector<IDataGroup*> Hd4Block::DataGroups() const {
  return ToInterfaces<IDataGroup>(dg_list_);
}

IDataGroup* Hd4Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

void Hd4Block::StartAngle(double angle) {
  start_angle_ = angle;
  flags_ |= kAngleValid;
}

std::optional<double> Hd4Block::StartAngle() const {
  if ((flags_ & kAngleValid) == 0) {
    return std::nullopt;
  }
  return start_angle_;
}

void Hd4Block::StartDistance(double distance) {
  start_distance_ = distance;
  flags_ |= kDistanceValid;
}

std::optional<double> Hd4Block::StartDistance() const {
  if ((flags_ & kDistanceValid) == 0) {
    return std::nullopt;
  }
  return start_distance_;
}

void Hd4Block::AddDg4(std::unique_ptr<Dg4Block>& data_group) {
  if (!data_group) {
    return;
  }
  data_group->Init(*this);
  dg_list_.push_back(std::move(data_group));
}

void Hd4Block::AddFh4(std::unique_ptr<Fh4Block>& history) {
  if (!history) {
    return;
  }
  history->Init(*this);
  fh_list_.push_back(std::move(history));
}

void Hd4Block::AddAt4(std::unique_ptr<At4Block>& attachment) {
  if (!attachment) {
    return;
  }
  attachment->Init(*this);
  at_list_.push_back(std::move(attachment));
}

void Hd4Block::ReadMeasurementInfo(std::streambuf& buffer) {
  ReadCheckedChain(*this, buffer, dg_list_, kLinkDg, "DG", Dg4Block::kBlockLength);
  for (const auto& data_group : dg_list_) {
    if (data_group) {
      data_group->ReadCgList(buffer);
    }
  }
  ReadCheckedChain(*this, buffer, at_list_, kLinkAt, "AT", At4Block::kFixedLength);
}

void Hd4Block::ReadEverythingButData(std::streambuf& buffer) {
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& channel_group : data_group->Cg4()) {
      if (channel_group) {
        channel_group->ReadCnList(buffer);
        channel_group->ReadSrList(buffer);
      }
    }
  }
  // Every channel is in memory now, so a data link can point anywhere.
  LinkChannelData();

  ReadCheckedChain(*this, buffer, ch_list_, kLinkCh, "CH", kMinBlockLength);
  ReadCheckedChain(*this, buffer, ev_list_, kLinkEv, "EV", kMinBlockLength);
  // References are resolved after every chain is read, so that they may point
  // at any block of the file, through one index of the blocks they may name:
  // a search of the tree per link would make a file of many links quadratic.
  const BlockIndex index(*this);
  const ReferenceFinder finder(index, buffer);
  for (const auto& hierarchy : ch_list_) {
    if (hierarchy) {
      hierarchy->FindReferencedBlocks(finder);
    }
  }
  for (const auto& event : ev_list_) {
    if (event) {
      event->FindReferencedBlocks(finder);
    }
  }
  ResolveChannelReferences(finder);
}

void Hd4Block::ForEachChannelGroup(const std::function<void(Dg4Block&, Cg4Block&)>& visit) const {
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& channel_group : data_group->Cg4()) {
      if (channel_group) {
        visit(*data_group, *channel_group);
      }
    }
  }
}

void Hd4Block::ResolveChannelReferences(const ReferenceFinder& finder) {
  ForEachChannelGroup([&finder](Dg4Block&, Cg4Block& channel_group) {
    for (IChannel* channel : channel_group.Channels()) {
      auto* cn_block = dynamic_cast<Cn4Block*>(channel);
      if (cn_block == nullptr) {
        continue;
      }
      cn_block->FindReferencedBlocks(finder);
      for (const auto& block : cn_block->Compositions()) {
        if (auto* array = dynamic_cast<Ca4Block*>(block.get()); array != nullptr) {
          array->FindReferencedBlocks(finder);
        }
      }
    }
  });
}

void Hd4Block::LinkChannelData() {
  // A data link leads to a channel group or a channel. They are indexed by
  // position once: a search of the whole tree per link would make reading
  // quadratic in the number of channels.
  std::unordered_map<int64_t, MdfBlock*> targets;
  std::vector<Cn4Block*> linked;
  ForEachChannelGroup([&targets, &linked](Dg4Block&, Cg4Block& channel_group) {
    targets.emplace(channel_group.Index(), &channel_group);
    for (IChannel* channel : channel_group.Channels()) {
      auto* cn_block = dynamic_cast<Cn4Block*>(channel);
      if (cn_block == nullptr) {
        continue;
      }
      targets.emplace(cn_block->Index(), cn_block);
      if (cn_block->DataLink() != 0) {
        linked.push_back(cn_block);
      }
    }
  });

  for (Cn4Block* channel : linked) {
    const auto target = targets.find(channel->DataLink());
    if (target == targets.end()) {
      continue;
    }
    if (auto* vlsd_group = dynamic_cast<Cg4Block*>(target->second)) {
      if (channel->Type() == static_cast<uint8_t>(ChannelType::Vlsd)) {
        channel->VlsdRecordId(vlsd_group->RecordId());
      }
    } else if (auto* length_channel = dynamic_cast<Cn4Block*>(target->second)) {
      channel->LengthChannel(length_channel);
    }
  }
}

std::string Hd4Block::RepairCounts(const BlockMap& map, std::streambuf& buffer, bool update_cg,
                                   bool update_vlsd, RepairJournal& journal,
                                   std::vector<std::optional<RecordTally>> walked) {
  // A writer killed while it measured and then appended to leaves data groups
  // before the last one unfinished too: each is counted on its own.
  std::string failure;
  walked.resize(dg_list_.size());
  for (size_t index = 0; index < dg_list_.size(); ++index) {
    const auto& data_group = dg_list_[index];
    if (!data_group) {
      continue;
    }
    const std::string reason = data_group->RepairCounts(map, buffer, update_cg, update_vlsd,
                                                        journal, std::move(walked[index]));
    if (!reason.empty() && failure.empty()) {
      failure = reason + " (the DG block at " + ToHexString(data_group->FilePosition()) + ")";
    }
  }
  return failure;
}

}  // namespace mdf::detail
