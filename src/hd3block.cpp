/*
 * Reads and writes the MDF 3 header block: its fixed text and time fields, its comment, its
 * program block and the chain of data groups it owns. Read clears the file's read state and reads
 * only the header, its comment and program block. ReadDgList then fills the data-group list from
 * the chain, and ReadEverythingButData reads channels and sample reductions of the groups that
 * list holds. Write appends the block the first time and later rewrites only its data fields in
 * place, then writes the comment, the program block and every data group, linking each to the one
 * before.
 */
#include "hd3block.h"

#include <algorithm>
#include <stdexcept>

#include "checkedchain.h"
#include "dg3block.h"
#include "mdf/mdfhelper.h"
#include "mdf3block.h"
#include "pr3block.h"

namespace mdf::detail {

namespace {

// Indices into link_list_: the block stores three links, first data group, comment and program
// block, in that order.
constexpr uint64_t kLinkFirstDg = 0;
constexpr uint64_t kLinkComment = 1;
constexpr uint64_t kLinkProgram = 2;
constexpr uint64_t kNofLinks = 3;
// The smallest data group a chain can be made of: header, links and counts.
constexpr uint64_t kMinDgLength = 24;
// Program data longer than this shows in the property list as its first 20 characters followed by
// "..".
constexpr size_t kProgramListingLength = 20;

}  // namespace

Hd3Block::Hd3Block() {
  block_id_ = "HD";
  version_ = 330;
  timestamp_.SetTime(UtcTimestamp(NowNs()));
}

Hd3Block::~Hd3Block() = default;

const MdfBlock* Hd3Block::Find(int64_t index) const {
  if (pr_block_) {
    if (const MdfBlock* found = pr_block_->Find(index); found != nullptr) {
      return found;
    }
  }
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    if (const MdfBlock* found = data_group->Find(index); found != nullptr) {
      return found;
    }
  }
  return MdfBlock::Find(index);
}

uint64_t Hd3Block::Read(std::streambuf& buffer) {
  // Cleared first, so that every block read below this header counts in a fresh read and not
  // against totals left by an earlier read of the same object.
  read_state_.Clear();
  uint64_t count = ReadHeader3(buffer, kKinds);
  count += ReadLink3List(buffer, kNofLinks);

  // Fields are read whole while the block has not ended before them: older
  // producers wrote shorter blocks, and what they lack keeps its value.
  const auto more = [this, &count] { return count < block_size_; };
  std::string text;
  if (more()) {
    count += ReadNumber(buffer, nof_dg_blocks_);
  }
  if (more()) {
    count += ReadStr(buffer, text, 10);
    timestamp_.Date(text);
  }
  if (more()) {
    count += ReadStr(buffer, text, 8);
    timestamp_.Time(text);
  }
  if (more()) {
    count += ReadStr(buffer, author_, 32);
  }
  if (more()) {
    count += ReadStr(buffer, organisation_, 32);
  }
  if (more()) {
    count += ReadStr(buffer, project_, 32);
  }
  if (more()) {
    count += ReadStr(buffer, subject_, 32);
  }
  if (more()) {
    uint64_t ns = 0;
    count += ReadNumber(buffer, ns);
    timestamp_.TimeNs(ns);
  }
  if (more()) {
    int16_t offset = 0;
    count += ReadNumber(buffer, offset);
    timestamp_.UtcOffset(offset);
  }
  if (more()) {
    uint16_t quality = 0;
    count += ReadNumber(buffer, quality);
    timestamp_.TimeQuality(quality);
  }
  if (more()) {
    count += ReadStr(buffer, text, 32);
    timestamp_.TimerId(text);
  }
  // Bytes of a longer block are not needed: the next read seeks.
  count = std::max<uint64_t>(count, block_size_);

  description_ = ReadTx3(buffer, kLinkComment);
  // The program link is only looked at when the list holds it and it is nonzero; the stream is set
  // to the linked position before the program block reads.
  if (link_list_.size() > kLinkProgram && Link(kLinkProgram) != 0) {
    auto program = std::make_unique<Pr3Block>();
    program->Init(*this);
    SetFilePosition(buffer, Link(kLinkProgram));
    FollowLink(*this, kLinkProgram, [&] { program->Read(buffer); });
    // Stored only after its read returns, so a read that throws leaves the previous program block
    // in place.
    pr_block_ = std::move(program);
  }
  return count;
}

void Hd3Block::ReadDgList(std::streambuf& buffer) {
  dg_list_.clear();
  // The blocks owners share, the header's comment among them, are read
  // already and stay: only the chains are read anew.
  read_state_.ForgetChains();
  // kMinDgLength bounds the number of DG blocks at the file size divided by 24.
  ReadCheckedChain(*this, buffer, dg_list_, kLinkFirstDg, "DG", kMinDgLength);
}

void Hd3Block::ReadEverythingButData(std::streambuf& buffer) {
  for (const auto& data_group : dg_list_) {
    if (!data_group) {
      continue;
    }
    for (const auto& group : data_group->Cg3()) {
      if (group) {
        group->ReadCnList(buffer);
        group->ReadSrList(buffer);
      }
    }
  }
}

// AddDg3 moves the pointer out, so the new group is fetched back as the list's last entry.
IDataGroup* Hd3Block::CreateDataGroup() {
  auto data_group = std::make_unique<Dg3Block>();
  AddDg3(data_group);
  return LastDataGroup();
}

// The caller's pointer is empty afterwards; a null one is ignored and left as it is.
void Hd3Block::AddDg3(std::unique_ptr<Dg3Block>& data_group) {
  if (!data_group) {
    return;
  }
  data_group->Init(*this);
  dg_list_.push_back(std::move(data_group));
}

std::vector<IDataGroup*> Hd3Block::DataGroups() const {
  std::vector<IDataGroup*> list;
  list.reserve(dg_list_.size());
  for (const auto& data_group : dg_list_) {
    if (data_group) {
      list.push_back(data_group.get());
    }
  }
  return list;
}

IDataGroup* Hd3Block::LastDataGroup() const {
  return dg_list_.empty() ? nullptr : dg_list_.back().get();
}

void Hd3Block::ProgramData(const std::string& data) {
  pr_block_ = std::make_unique<Pr3Block>(std::string(data));
  pr_block_->Init(*this);
}

uint64_t Hd3Block::Write(std::streambuf& buffer) {
  // A nonzero file position means the block is already in the file: the header and links are not
  // written again, only the data fields in place.
  const bool rewrite = file_position_ > 0;
  // Counts every entry of the list, null ones included.
  nof_dg_blocks_ = Count16(dg_list_.size(), "data groups");
  if (!rewrite) {
    block_id_ = "HD";
    block_size_ = kBlockSize;
    block_length_ = block_size_;
    link_list_.resize(kNofLinks, 0);
    WriteHeader3(*this, buffer);
  }
  FieldWriter3 fields(*this, buffer, rewrite);
  fields.Number(nof_dg_blocks_);
  fields.Text(timestamp_.Date(), 10);
  fields.Text(timestamp_.Time(), 8);
  fields.Text(author_, 32);
  fields.Text(organisation_, 32);
  fields.Text(project_, 32);
  fields.Text(subject_, 32);
  fields.Number(timestamp_.TimeNs());
  fields.Number(timestamp_.UtcOffset());
  fields.Number(timestamp_.TimeQuality());
  fields.Text(timestamp_.TimerId(), 32);
  if (!rewrite) {
    UpdateBlockSize(buffer, fields.End());
  }

  WriteTextLink3(*this, buffer, kLinkComment, description_);
  // Written only while the header has no program link: once linked, later writes leave the program
  // block in the file as it is.
  if (pr_block_ && Link(kLinkProgram) == 0) {
    pr_block_->Init(*this);
    pr_block_->Write(buffer);
    UpdateLink3(*this, buffer, kLinkProgram, pr_block_->Index());
  }

  // Link 0 of the header and of each data group both hold the next data group, so previous chains
  // the written groups in list order, skipping null entries.
  MdfBlock* previous = nullptr;
  for (size_t index = 0; index < dg_list_.size(); ++index) {
    Dg3Block* data_group = dg_list_[index].get();
    if (data_group == nullptr) {
      continue;
    }
    // Every data group: one in the file writes what changed below it.
    data_group->Write(buffer);
    UpdateLink3(previous != nullptr ? *previous : *this, buffer, kLinkFirstDg, data_group->Index());
    previous = data_group;
  }
  // The fixed size is returned even for a rewritten block whose stored size is shorter.
  return kBlockSize;
}

void Hd3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  dest.emplace_back("Links", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("First DG", ToHexString(Link(kLinkFirstDg)), "Link to first data group",
                    BlockItemType::LinkItem);
  dest.emplace_back("Comment TX", ToHexString(Link(kLinkComment)), description_,
                    BlockItemType::LinkItem);
  std::string program = "Link to program data";
  if (pr_block_) {
    program = pr_block_->Data();
    if (program.size() > kProgramListingLength) {
      program = program.substr(0, kProgramListingLength) + "..";
    }
  }
  dest.emplace_back("Program PR", ToHexString(Link(kLinkProgram)), program,
                    BlockItemType::LinkItem);
  dest.emplace_back("", "", "", BlockItemType::BlankItem);
  dest.emplace_back("Information", "", "", BlockItemType::HeaderItem);
  dest.emplace_back("Number of DG Blocks", std::to_string(nof_dg_blocks_));
  dest.emplace_back("Date", timestamp_.Date());
  dest.emplace_back("Time", timestamp_.Time());
  dest.emplace_back("Author", author_);
  dest.emplace_back("Project", project_);
  dest.emplace_back("Organization", organisation_);
  dest.emplace_back("Time Stamp [ns]", std::to_string(timestamp_.TimeNs()));
  dest.emplace_back("UTC Time Offset [h]", std::to_string(timestamp_.UtcOffset()));
  // Only quality codes 0, 10 and 16 give a Time Source row; any other value gives none.
  switch (timestamp_.TimeQuality()) {
    case 0:
      dest.emplace_back("Time Source", "PC Time");
      break;
    case 10:
      dest.emplace_back("Time Source", "External");
      break;
    case 16:
      dest.emplace_back("Time Source", "NTP/PTP");
      break;
    default:
      break;
  }
  dest.emplace_back("Timer ID", timestamp_.TimerId());
  dest.emplace_back("Comment", description_);
}

}  // namespace mdf::detail
