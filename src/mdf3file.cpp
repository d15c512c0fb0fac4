/*
 * Holds an MDF 3 file's identification and header blocks and carries them through staged reading
 * and through writing. Each read stage runs through RunReadStage, which sets read_failed_ when the
 * stage throws. ReadHeader sets header_read_, and the later stages set structure_read_ only after
 * the data group list is read and the record bounds are placed. Write refuses a file whose read
 * failed or whose header was read without its structure, and otherwise hands both blocks to
 * WriteHeldBack. Most accessors answer a missing block with an empty value or null; Id and Hd3
 * throw instead.
 */
#include "mdf3file.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "blockextent.h"
#include "cg3block.h"
#include "dg3block.h"
#include "mdf/ichannel.h"
#include "mdf/mdflogstream.h"
#include "sr3block.h"
#include "standingchange.h"

namespace mdf::detail {

namespace {
// The header block is read from this fixed offset, behind the identification block.
constexpr int64_t kHeaderPosition = 64;
/// The data group's link to its records.
constexpr uint64_t kLinkData = 3;
/// The sample reduction's link to its data.
constexpr uint64_t kLinkReductionData = 1;
}  // namespace

Mdf3File::Mdf3File()
    : id_block_(std::make_unique<IdBlock>()), hd_block_(std::make_unique<Hd3Block>()) {
  id_block_->SetDefaultMdf3Values();
  // The identification block becomes the header's parent, so the defaults are set on it before
  // this call.
  hd_block_->Init(*id_block_);
}

Mdf3File::Mdf3File(std::unique_ptr<IdBlock>&& id_block) : id_block_(std::move(id_block)) {}

Mdf3File::~Mdf3File() {
  // The tree below the header refers to the identification block as parent.
  hd_block_.reset();
  id_block_.reset();
}

IdBlock& Mdf3File::Id() const {
  if (!id_block_) {
    throw std::domain_error("ID block not initialized yet");
  }
  return *id_block_;
}

Hd3Block& Mdf3File::Hd3() const {
  if (!hd_block_) {
    throw std::domain_error("HD3 block not initialized yet");
  }
  return *hd_block_;
}

// No attachments are added; dest is left as it is.
void Mdf3File::Attachments(AttachmentList& /*dest*/) const {}

void Mdf3File::DataGroups(DataGroupList& dest) const {
  if (!hd_block_) {
    return;
  }
  for (const auto& data_group : hd_block_->Dg3()) {
    // dest is appended to rather than cleared, and the pointers stay owned by the header block.
    dest.push_back(data_group.get());
  }
}

std::string Mdf3File::Version() const {
  return id_block_ ? id_block_->VersionString() : std::string();
}

void Mdf3File::MinorVersion(int minor) {
  if (id_block_) {
    id_block_->MinorVersion(minor);
  }
}

void Mdf3File::ProgramId(const std::string& program_id) {
  if (id_block_) {
    id_block_->ProgramId(program_id);
  }
}

std::string Mdf3File::ProgramId() const {
  return id_block_ ? id_block_->ProgramId() : std::string();
}

IHeader* Mdf3File::Header() const {
  return hd_block_.get();
}

IDataGroup* Mdf3File::CreateDataGroup() {
  return hd_block_ ? hd_block_->CreateDataGroup() : nullptr;
}

template <typename Stage>
void Mdf3File::RunReadStage(Stage&& stage) {
  try {
    stage();
  } catch (...) {
    // The exception is rethrown after marking, so the caller still sees it, and Write refuses the
    // file later.
    read_failed_ = true;
    throw;
  }
}

void Mdf3File::ReadHeader(std::streambuf& buffer) {
  RunReadStage([this, &buffer] {
    if (!id_block_) {
      id_block_ = std::make_unique<IdBlock>();
    }
    // A negative position means the block was never read; a handed-over identification block keeps
    // its position and is not read again.
    if (id_block_->FilePosition() < 0) {
      SetFirstFilePosition(buffer);
      id_block_->Read(buffer);
    }
    if (!hd_block_) {
      hd_block_ = std::make_unique<Hd3Block>();
    }
    // A header with a positive position was read before, so repeated calls return here without
    // reading.
    if (hd_block_->FilePosition() > 0) {
      return;
    }
    hd_block_->Init(*id_block_);
    SetFilePosition(buffer, kHeaderPosition);
    // The flag is set before Read, so a header read that throws part way still leaves header_read_
    // true and structure_read_ false, and Write refuses the file.
    header_read_ = true;
    hd_block_->Read(buffer);
  });
}

void Mdf3File::ReadMeasurementInfo(std::streambuf& buffer) {
  // Stages are cumulative: each one first makes sure the header is in.
  ReadHeader(buffer);
  RunReadStage([this, &buffer] {
    if (hd_block_) {
      hd_block_->ReadDgList(buffer);
      // Record bounds need the data group list, so they follow it; structure_read_ is set only
      // once both succeed.
      BoundRecords(buffer);
      structure_read_ = true;
    }
  });
}

void Mdf3File::ReadEverythingButData(std::streambuf& buffer) {
  ReadHeader(buffer);
  RunReadStage([this, &buffer] {
    if (hd_block_) {
      hd_block_->ReadDgList(buffer);
      hd_block_->ReadEverythingButData(buffer);
      BoundRecords(buffer);
      structure_read_ = true;
    }
  });
}

void Mdf3File::BoundRecords(std::streambuf& buffer) {
  // Only a file that holds records or reduction data needs the map of its
  // blocks.
  std::optional<BlockMap> map;
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  // The flag values are not used; only whether the file is finalized matters here.
  const bool unfinished = id_block_ && !id_block_->IsFinalized(standard_flags, custom_flags);
  const auto runs_into = [&](const MdfBlock& owner, int64_t start, uint64_t length,
                             uint64_t& end) {
    if (!map) {
      // The map is built once and spans the file up to its current end position.
      map.emplace(*hd_block_, buffer, static_cast<uint64_t>(GetLastFilePosition(buffer)));
    }
    return map->Mdf3DataRunInto(static_cast<uint64_t>(owner.FilePosition()),
                                static_cast<uint64_t>(start), length, unfinished, end);
  };
  for (const auto& data_group : hd_block_->Dg3()) {
    if (!data_group) {
      continue;
    }
    const int64_t data = data_group->Link(kLinkData);
    // A data group without a data link gets 0 bytes and is not checked.
    const uint64_t bytes = data > 0 ? data_group->RecordBytes() : 0;
    uint64_t end = 0;
    // A non-empty result means the records run into something. The last argument is true only for
    // an unfinished file whose end lies past the data start: data at 1000 with end 1500 gives
    // true, and end 1000 gives false.
    if (std::string reached = bytes > 0 ? runs_into(*data_group, data, bytes, end) : std::string();
        !reached.empty()) {
      // A data link into a block, or into records taken for whole, is damage,
      // unfinished or not.
      data_group->BoundRecords(end, std::move(reached),
                               unfinished && end > static_cast<uint64_t>(data));
    }
    for (const auto& group : data_group->Cg3()) {
      if (!group) {
        continue;
      }
      for (const auto& reduction : group->Sr3()) {
        if (!reduction) {
          continue;
        }
        const int64_t link = reduction->Link(kLinkReductionData);
        const uint64_t length = link > 0 ? reduction->ReductionBytes() : 0;
        // BoundData is called for each non-null reduction, with an empty string when it has no
        // data link or no length; `end` is shared with the data group check and is overwritten by
        // it.
        reduction->BoundData(length > 0 ? runs_into(*reduction, link, length, end) : std::string());
      }
    }
  }
}

bool Mdf3File::Write(std::streambuf& buffer) {
  if (!id_block_ || !hd_block_) {
    MDF_ERROR() << "No ID or HD block defined. Invalid use of function.";
    return false;
  }
  if (read_failed_ || (header_read_ && !structure_read_)) {
    MDF_ERROR() << "The file was not read completely. Writing it would corrupt it. File: "
                << Name();
    return false;
  }
  // The check and the writes run inside WriteHeldBack, the identification block before the header;
  // a non-empty string it returns is the failure.
  const auto check = [this] { CheckChildChanges(hd_block_->Dg3()); };
  const std::string failure = WriteHeldBack(buffer, check, [this](std::streambuf& tree) {
    id_block_->Write(tree);
    hd_block_->Write(tree);
  });
  if (!failure.empty()) {
    MDF_ERROR() << "Failed to write MDF3 file. Error: " << failure;
    return false;
  }
  return true;
}

void Mdf3File::SetFinalized(bool finalized, std::streambuf& buffer, uint16_t standard_flags,
                            uint16_t custom_flags) {
  if (id_block_) {
    id_block_->SetFinalized(finalized, buffer, standard_flags, custom_flags);
  }
}

bool Mdf3File::IsFinalized(uint16_t& standard_flags, uint16_t& custom_flags) const {
  if (!id_block_) {
    standard_flags = 0;
    custom_flags = 0;
    // Without an identification block the file counts as finalized, with both flag words at zero.
    return true;
  }
  return id_block_->IsFinalized(standard_flags, custom_flags);
}

const IDataGroup* Mdf3File::FindParentDataGroup(const IChannel& channel) const {
  const int64_t index = channel.Index();
  // A channel with no positive index is matched to no data group.
  if (!hd_block_ || index <= 0) {
    return nullptr;
  }
  for (const auto& data_group : hd_block_->Dg3()) {
    // The first data group whose tree holds the channel's index is its parent.
    if (data_group && data_group->Find(index) != nullptr) {
      return data_group.get();
    }
  }
  return nullptr;
}

const MdfBlock* Mdf3File::Find(int64_t index) const {
  if (id_block_) {
    // The identification block is searched before the header's tree.
    if (const MdfBlock* found = id_block_->Find(index); found != nullptr) {
      return found;
    }
  }
  return hd_block_ ? hd_block_->Find(index) : nullptr;
}

}  // namespace mdf::detail
