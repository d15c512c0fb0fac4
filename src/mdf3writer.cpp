#include "mdf3writer.h"

#include <exception>
#include <memory>

#include "dg3block.h"
#include "idblock.h"
#include "mdf/ichannel.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf3block.h"
#include "mdf3file.h"

namespace mdf::detail {

namespace {
constexpr uint64_t kLinkData = 3;
}  // namespace

Mdf3Writer::~Mdf3Writer() {
  StopWorkThread();
}

IChannelConversion* Mdf3Writer::CreateChannelConversion(IChannel* channel) {
  return channel != nullptr ? channel->CreateChannelConversion() : nullptr;
}

void Mdf3Writer::CreateMdfFile() {
  mdf_file_ = std::make_unique<Mdf3File>();
}

void Mdf3Writer::CreateMdfFileFromFile(std::streambuf& buffer) {
  // A file object over the file's own identification block, so that the read
  // stages read its header instead of keeping a new one.
  auto id_block = std::make_unique<IdBlock>();
  SetFirstFilePosition(buffer);
  id_block->Read(buffer);
  if (id_block->Version() >= 400) {
    // Written over, another format's file would be lost: no file object, so
    // that no measurement starts on it.
    MDF_ERROR() << "The existing file is not an MDF 3 file. Version: " << id_block->VersionString()
                << ", File: " << filename_;
    mdf_file_.reset();
    return;
  }
  auto file = std::make_unique<Mdf3File>(std::move(id_block));
  file->FileName(filename_);
  mdf_file_ = std::move(file);
}

Dg3Block* Mdf3Writer::LastDataGroup() const {
  const IHeader* header = Header();
  return header != nullptr ? dynamic_cast<Dg3Block*>(header->LastDataGroup()) : nullptr;
}

bool Mdf3Writer::PrepareForWriting() {
  const IHeader* header = Header();
  if (header == nullptr) {
    MDF_ERROR() << "No header  found. Invalid use of the function.";
    return false;
  }
  IDataGroup* last = header->LastDataGroup();
  if (last == nullptr) {
    return true;
  }
  auto* data_group = dynamic_cast<Dg3Block*>(last);
  if (data_group == nullptr) {
    MDF_ERROR() << "Invalid DG block type detected.";
    return false;
  }
  if (!IsMeasurementGroup(data_group)) {
    return true;  // its records and layout stand in the file: no measurement of its own
  }
  try {
    for (const auto& group : data_group->Cg3()) {
      if (!group) {
        continue;
      }
      // Record ids are one byte in the data: a larger one would frame its
      // records as another group's.
      if (data_group->Cg3().size() > 1 && group->RecordId() > 0xFF) {
        throw std::runtime_error("Record id " + std::to_string(group->RecordId()) +
                                 " does not fit the one-byte record id of MDF 3");
      }
      group->PrepareForWriting();
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to lay out the records. Error: " << err.what();
    return false;
  }
  return true;
}

void Mdf3Writer::LinkDataBlock(std::streambuf& buffer) {
  GetLastFilePosition(buffer);
  Dg3Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return;
  }
  if (data_group->Links().size() > kLinkData && data_group->Link(kLinkData) != 0) {
    return;
  }
  const int64_t position = data_group->SetLastFilePosition(buffer);
  UpdateLink3(*data_group, buffer, kLinkData, position);
  data_group->SetLastFilePosition(buffer);
}

void Mdf3Writer::WriteDataCounts(std::streambuf& buffer, int64_t data_end) {
  Dg3Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return;
  }
  // A measurement without records keeps no link.
  if (data_end > data_start_ && data_start_ > 0) {
    UpdateLink3(*data_group, buffer, kLinkData, data_start_);
    // Written also where the block holds it in memory: a failed commit may
    // have put back the link the file held.
    SetFilePosition(buffer, data_group->Index() + 4 + 4 * static_cast<int64_t>(kLinkData));
    data_group->WriteNumber(buffer, static_cast<uint32_t>(data_start_));
  }
  for (const auto& group : data_group->Cg3()) {
    if (group) {
      group->Write(buffer);
    }
  }
}

}  // namespace mdf::detail
