#include "mdf4writer.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "cc4block.h"
#include "cg4block.h"
#include "cn4block.h"
#include "cn4signaldata.h"
#include "dg4block.h"
#include "dl4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "hl4block.h"
#include "holdbackbuffer.h"
#include "idblock.h"
#include "mdf/blockproperty.h"
#include "mdf/datablockenums.h"
#include "mdf/idblockenums.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf/mdfreader.h"
#include "mdf4file.h"
#include "unlocked.h"

namespace mdf::detail {

namespace {

void StoreOffset(const SampleQueue::Sample& sample, uint64_t offset) {
  if (sample.record_size < 8) {
    return;
  }
  uint8_t* last = sample.record + sample.record_size - 8;
  for (size_t index = 0; index < 8; ++index) {
    last[index] = static_cast<uint8_t>(offset >> (8 * index));
  }
}

Cg4Block* FindVlsdGroup(const Dg4Block& data_group, uint64_t record_id) {
  for (const auto& group : data_group.Cg4()) {
    if (group && group->RecordId() == record_id) {
      return group->IsVlsd() ? group.get() : nullptr;
    }
  }
  return nullptr;
}

/// Whether a channel of the data group keeps its values in signal data of its
/// own, which reaches the file only when the measurement is finalised.
bool HasSignalDataChannel(const Dg4Block& data_group) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || group->IsVlsd()) {
      continue;
    }
    for (IChannel* channel : group->Channels()) {
      const auto* cn = dynamic_cast<const Cn4Block*>(channel);
      if (cn != nullptr && cn->Type() == static_cast<uint8_t>(ChannelType::Vlsd) &&
          cn->VlsdRecordId() == 0) {
        return true;
      }
    }
  }
  return false;
}

/// Refuses a group flagged VLSD that the data group's writing would leave as
/// no channel's values (Dg4Block::VlsdOwner, the rule readers read by): one
/// that holds channels, or that follows no group whose VLSD channel names its
/// record id (the only one its data link is given to). Readers refuse such a
/// group, so the file is not written.
void CheckVlsdGroups(const Dg4Block& data_group) {
  for (const auto& group : data_group.Cg4()) {
    if (!group || !group->IsVlsd() || data_group.VlsdOwner(*group) != nullptr) {
      continue;
    }
    const std::string name = "the channel group \"" + group->Name() + "\" of record ID " +
                             std::to_string(group->RecordId()) +
                             ", flagged as a group of values of variable length (VLSD),";
    if (!group->Cn4().empty()) {
      throw std::runtime_error(name + " holds channels of its own: such a group holds only "
                                      "the values of another group's channel");
    }
    throw std::runtime_error(name +
                             " does not follow a group whose VLSD channel takes its values "
                             "from that record ID: its values would be of no channel");
  }
}

/// Every channel group's record: the channels' byte offsets and invalidation
/// bits, the record's data and invalidation bytes.
void LayOutRecords(Dg4Block& data_group) {
  CheckVlsdGroups(data_group);
  for (const auto& group : data_group.Cg4()) {
    if (group) {
      group->PrepareForWriting();
    }
  }
}

/// Takes whatever a block writes and keeps none of it: sets a link in memory
/// back to what the file holds without touching the file.
class DiscardBuffer : public std::streambuf {
 protected:
  pos_type seekoff(off_type offset, std::ios_base::seekdir /*dir*/,
                   std::ios_base::openmode /*which*/) override {
    return pos_type(offset < 0 ? 0 : offset);
  }
  pos_type seekpos(pos_type position, std::ios_base::openmode /*which*/) override {
    return position;
  }
  std::streamsize xsputn(const char* /*src*/, std::streamsize count) override { return count; }
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

void SetLinkInMemory(MdfBlock& block, uint64_t link_index, int64_t address) {
  if (link_index < block.Links().size()) {
    DiscardBuffer discard;
    block.UpdateLink(discard, link_index, address);
  }
}

}  // namespace

Mdf4Writer::~Mdf4Writer() {
  StopWorkThread();
}

void Mdf4Writer::CreateMdfFile() {
  mdf_file_ = std::make_unique<Mdf4File>();
}

void Mdf4Writer::CreateMdfFileFromFile(std::streambuf& buffer) {
  // A file object over the file's own identification block, so that the
  // read stages read its header instead of keeping a new one.
  auto id_block = std::make_unique<IdBlock>();
  SetFirstFilePosition(buffer);
  id_block->Read(buffer);
  // Taken by the reader as another kind of file, or as an MDF 3 file, it
  // would be written over as MDF 4 and lost: no file object, so that no
  // measurement starts on it.
  if (!IsMdfFile(buffer)) {
    MDF_ERROR() << "The existing file is not an MDF file. File: " << filename_;
    mdf_file_.reset();
    return;
  }
  if (id_block->Version() < 400) {
    MDF_ERROR() << "The existing file is not an MDF 4 file. Version: " << id_block->VersionString()
                << ", Version number: " << id_block->Version() << ", File: " << filename_;
    mdf_file_.reset();
    return;
  }
  auto file = std::make_unique<Mdf4File>(std::move(id_block));
  file->FileName(filename_);
  mdf_file_ = std::move(file);
}

Dg4Block* Mdf4Writer::LastDataGroup() const {
  const IHeader* header = Header();
  return header != nullptr ? dynamic_cast<Dg4Block*>(header->LastDataGroup()) : nullptr;
}

IChannelConversion* Mdf4Writer::CreateChannelConversion(IChannel* channel) {
  auto* cn = dynamic_cast<Cn4Block*>(channel);
  if (cn == nullptr) {
    return nullptr;
  }
  auto conversion = std::make_unique<Cc4Block>();
  conversion->Init(*cn);
  IChannelConversion* result = conversion.get();
  cn->AddCc4(conversion);
  return result;
}

bool Mdf4Writer::InitMeasurement() {
  StopWorkThread();
  ResetMeasurement();
  return MdfWriter::InitMeasurement();
}

bool Mdf4Writer::FinalizeMeasurement() {
  // The worker's last pass first: the counts are final before they are hidden.
  StopWorkThread();
  Dg4Block* data_group = hold_counts_ && own_data_group_ ? LastDataGroup() : nullptr;
  if (data_group != nullptr) {
    HideHeldData(*data_group);
  }
  const bool ok = MdfWriter::FinalizeMeasurement();
  if (hidden_) {
    // The signal data was not written: the file counts none of the records,
    // and nor does memory, so that no later write counts them over data that
    // lacks their values.
    hidden_list_.reset();
    hidden_ = false;
  }
  hold_counts_ = false;
  take_back_ = {};
  return ok;
}

Mdf4Writer::GroupCounts Mdf4Writer::CountsOf(const Dg4Block& data_group) const {
  GroupCounts counts;
  for (const auto& group : data_group.Cg4()) {
    counts.samples.push_back(group ? group->NofSamples() : 0);
    counts.vlsd_sizes.push_back(group ? group->VlsdSize() : 0);
  }
  return counts;
}

void Mdf4Writer::SetCounts(Dg4Block& data_group, const GroupCounts& counts) {
  const auto& groups = data_group.Cg4();
  for (size_t index = 0; index < groups.size() && index < counts.samples.size(); ++index) {
    if (groups[index]) {
      groups[index]->NofSamples(counts.samples[index]);
      // Added modulo 2^64: the size becomes the given one.
      groups[index]->UpdateVlsdSize(counts.vlsd_sizes[index] - groups[index]->VlsdSize());
    }
  }
}

void Mdf4Writer::HideHeldData(Dg4Block& data_group) {
  final_counts_ = CountsOf(data_group);
  SetCounts(data_group, configured_counts_);
  auto& blocks = data_group.DataBlocks();
  if (compression_ && !blocks.empty() && dynamic_cast<Hl4Block*>(blocks.back().get()) != nullptr) {
    // Rewritten, the data group would link it.
    hidden_list_ = std::move(blocks.back());
    blocks.pop_back();
  }
  hidden_ = true;
}

void Mdf4Writer::RevealHeldData(Dg4Block& data_group) {
  SetCounts(data_group, final_counts_);
  if (hidden_list_) {
    data_group.DataBlocks().push_back(std::move(hidden_list_));
  }
  hidden_ = false;
}

void Mdf4Writer::ResetMeasurement() {
  data_list_offset_ = 0;
  signal_data_channels_.clear();
  signal_data_sources_.clear();
}

bool Mdf4Writer::SignalDataSource(const IChannel& channel, std::streambuf* data, uint64_t size) {
  const auto* cn = dynamic_cast<const Cn4Block*>(&channel);
  if (cn == nullptr || data == nullptr || cn->Type() != static_cast<uint8_t>(ChannelType::Vlsd) ||
      cn->VlsdRecordId() != 0) {
    return false;
  }
  for (SignalDataFrom& source : signal_data_sources_) {
    if (source.channel == cn) {
      source.data = data;
      source.size = size;
      return true;
    }
  }
  signal_data_sources_.push_back({cn, data, size});
  return true;
}

Cn4Block* Mdf4Writer::SignalDataChannel(const Dg4Block& data_group, uint64_t record_id) {
  for (const auto& [id, channel] : signal_data_channels_) {
    if (id == record_id) {
      return channel;
    }
  }
  const Cg4Block* group = data_group.FindCgRecordId(record_id);
  Cn4Block* channel = group != nullptr ? group->FindVlsdChannel() : nullptr;
  signal_data_channels_.emplace_back(record_id, channel);
  return channel;
}

bool Mdf4Writer::PrepareForWriting() {
  const IHeader* header = Header();
  if (header == nullptr) {
    MDF_ERROR() << "No header  found. Invalid use of the function.";
    return false;
  }
  IDataGroup* last = header->LastDataGroup();
  if (last == nullptr) {
    return true;
  }
  auto* data_group = dynamic_cast<Dg4Block*>(last);
  if (data_group == nullptr) {
    MDF_ERROR() << "Invalid DG block type detected.";
    return false;
  }
  hold_counts_ = false;
  if (!IsMeasurementGroup(data_group)) {
    return true;  // its records and layout stand in the file: no measurement of its own
  }
  try {
    // Data blocks of a new group are those of a measurement that failed
    // before it wrote the group: this one's take their place. (A group whose
    // blocks wait in memory for a new file keeps the data block they hold.)
    if (data_group->Index() < 1) {
      data_group->DataBlocks().clear();
      if (!compression_) {
        auto data_block = std::make_unique<Dt4Block>();
        data_block->Init(*data_group);
        data_group->DataBlocks().push_back(std::move(data_block));
      }
    }
    LayOutRecords(*data_group);
    hold_counts_ = HasSignalDataChannel(*data_group);
    configured_counts_ = CountsOf(*data_group);
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to lay out the records. Error: " << err.what();
    return false;
  }
  return true;
}

bool Mdf4Writer::LayOutUnmeasuredGroup() {
  Dg4Block* data_group = LastDataGroup();
  // A group that stands in the file keeps the layout of its records there.
  if (data_group == nullptr || data_group->Index() > 0) {
    return true;
  }
  try {
    LayOutRecords(*data_group);
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to lay out the records. Error: " << err.what()
                << ", File: " << filename_;
    return false;
  }
  return true;
}

void Mdf4Writer::LinkDataBlock(std::streambuf& buffer) {
  GetLastFilePosition(buffer);
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return;
  }
  if (data_group->Links().size() > 2 && data_group->Link(2) > 0) {
    return;
  }
  data_group->SetLastFilePosition(buffer);
  const int64_t position = GetFilePosition(buffer);
  data_group->UpdateLink(buffer, 2, position);
  data_group->SetLastFilePosition(buffer);
}

void Mdf4Writer::MarkDataStart(std::streambuf& buffer) {
  if (compression_) {
    return;
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr || data_group->DataBlocks().empty()) {
    return;
  }
  const auto* data_block = dynamic_cast<const Dt4Block*>(data_group->DataBlocks().back().get());
  if (data_block == nullptr) {
    return;
  }
  LinkDataBlock(buffer);
  // The DT block's write has recorded where its data starts; records are
  // appended at the end of the file, so both must be the same place.
  if (data_block->DataPosition() <= 0 || GetFilePosition(buffer) != data_block->DataPosition()) {
    throw std::runtime_error("The data block is not the last block of the file");
  }
}

Mdf4File* Mdf4Writer::File4() const {
  return dynamic_cast<Mdf4File*>(mdf_file_.get());
}

uint16_t Mdf4Writer::MarkFlags() const {
  auto flags = static_cast<uint16_t>(UnfinalizedFlag::UpdateCgCount);
  const Dg4Block* data_group = own_data_group_ ? LastDataGroup() : nullptr;
  if (data_group == nullptr) {
    return flags;
  }
  for (const auto& group : data_group->Cg4()) {
    if (group && group->IsVlsd()) {
      flags |= static_cast<uint16_t>(UnfinalizedFlag::UpdateVlsdDataLength);
    }
  }
  return flags;
}

bool Mdf4Writer::MarksFile() const {
  const Mdf4File* file = File4();
  if (!own_data_group_ || file == nullptr || file->Version() < "4.10") {
    return false;
  }
  const uint16_t flags = MarkFlags();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  return file->IsFinalized(standard_flags, custom_flags) || (standard_flags & flags) != flags;
}

bool Mdf4Writer::TakesOverMark() const {
  const Mdf4File* file = File4();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  return file != nullptr && !file->IsFinalized(standard_flags, custom_flags) &&
         standard_flags != MarkFlags();
}

bool Mdf4Writer::WriteConfigurationBlocks(std::streambuf& buffer) {
  Mdf4File* file = File4();
  const bool takes_over = file != nullptr && TakesOverMark();
  if (!takes_over && (file == nullptr || !MarksFile())) {
    return MdfWriter::WriteConfigurationBlocks(buffer);
  }
  if (!takes_over && !file->HasRepairs()) {
    return file->WriteMarked(buffer, MarkFlags());
  }
  // A mark of other flags asks for repairs over the blocks written from now
  // on: a last data block taken to end at the next block would take in the
  // blocks this commit appends before it links them. What the repairs found
  // (and the lengths that end records at counts that stand, which this
  // writer's mark would have readers count) goes in first, with this
  // writer's flags, and is taken back when the configuration is not written,
  // so that a failed start leaves the file as it was.
  uint16_t old_flags = 0;
  uint16_t old_custom = 0;
  (void)file->IsFinalized(old_flags, old_custom);
  const uint16_t flags = MarkFlags();
  HoldBackBuffer take_over(buffer);
  try {
    file->WriteRepairs(take_over);
    file->Id().WriteMark(take_over, false, flags, 0);
    take_over.Commit();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to write what the repair of the file found. Error: " << err.what()
                << ", File: " << filename_;
    return false;
  }
  file->Id().Mark(false, flags, 0);
  if (file->WriteMarked(buffer, flags)) {
    return true;
  }
  // Where the configuration's commit left some of its links, the file stays
  // taken over: its old mark would take in what they link.
  if ((!file->IsWriteFailed() || file->IsFileAsItWas()) && take_over.Undo()) {
    file->Id().Mark(false, old_flags, old_custom);
  } else {
    MDF_ERROR() << "The file keeps what the repair of it found, marked with this writer's flags. "
                   "File: "
                << filename_;
  }
  return false;
}

bool Mdf4Writer::TakeOverMark() {
  Mdf4File* file = File4();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (file == nullptr || file->IsFinalized(standard_flags, custom_flags)) {
    return EndsRecordsAtStandingCounts();
  }
  // A file whose repair is not made is not finished: its counts would pass
  // for true.
  std::string failure = file->RepairFailure();
  if (failure.empty() && custom_flags != 0) {
    failure =
        "Custom flags " + ToHexString(uint64_t{custom_flags}) + " ask for repairs of another tool";
  }
  if (!failure.empty()) {
    MDF_ERROR() << "The file is marked as being written and asks for a repair that is not made: "
                   "it is not written. Error: "
                << failure << ", File: " << filename_;
    return false;
  }
  // Counts that stop at damage (a record id of no group inside a written
  // length) would pass for true once the file is finished, and hide the
  // records behind it, which reads of it tell now.
  for (const auto& data_group : file->Hd().Dg4()) {
    if (data_group && !data_group->CountFailure().empty()) {
      MDF_ERROR() << "The file is marked as being written and its records cannot all be counted: "
                     "it is not written. Error: "
                  << data_group->CountFailure() << ", File: " << filename_;
      return false;
    }
  }
  return EndsRecordsAtStandingCounts();
}

bool Mdf4Writer::EndsRecordsAtStandingCounts() {
  Mdf4File* file = File4();
  if (file == nullptr || file_buffer_ == nullptr || !(MarksFile() || TakesOverMark())) {
    return true;
  }
  // This writer's mark has readers count the records of every data group,
  // also where a kill or a failed last commit leaves it: records behind
  // counts that stand would be counted with them.
  if (const std::string failure = file->EndRecordsAtStandingCounts(*file_buffer_);
      !failure.empty()) {
    MDF_ERROR() << "The standing file is not written: marked as being written, it would have "
                   "readers count records that its channel groups do not count: "
                << failure << ", File: " << filename_;
    return false;
  }
  return true;
}

void Mdf4Writer::FinishMark() {
  Mdf4File* file = File4();
  uint16_t standard_flags = 0;
  uint16_t custom_flags = 0;
  if (file == nullptr || file->IsFinalized(standard_flags, custom_flags)) {
    return;
  }
  // Every count first, the identification block last and whole: a kill at
  // any write leaves the mark, under which readers count the records, or
  // the file finished with its counts.
  HoldBackBuffer tree(*file_buffer_);
  file->WriteRepairs(tree);
  file->Id().WriteMark(tree, true, 0, 0);
  tree.Commit();
  file->Id().Mark(true, 0, 0);
}

void Mdf4Writer::TakeBackSignalData() {
  if (!take_back_.armed) {
    return;
  }
  take_back_.armed = false;
  DiscardBuffer discard;
  for (const auto& [channel, link] : take_back_.channel_links) {
    channel->DataLink(discard, link);
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr || !take_back_.revealed) {
    return;
  }
  SetCounts(*data_group, configured_counts_);
  auto& blocks = data_group->DataBlocks();
  if (take_back_.list_revealed && !blocks.empty()) {
    blocks.pop_back();
  }
  SetLinkInMemory(*data_group, 2, take_back_.data_link);
  if (!compression_ && !blocks.empty()) {
    if (auto* data_block = dynamic_cast<Dt4Block*>(blocks.back().get());
        data_block != nullptr && data_block->Index() > 0) {
      data_block->UpdateBlockSize(discard, take_back_.data_block_length);
    }
  }
}

bool Mdf4Writer::WriteSignalData(std::streambuf& buffer) {
  if (Header() == nullptr) {
    MDF_ERROR() << "No header block found. File: " << ShortName();
    return false;
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return true;
  }
  take_back_ = {};
  take_back_.armed = true;
  take_back_.data_link = data_group->Link(2);
  if (!data_group->DataBlocks().empty() && data_group->DataBlocks().back()) {
    take_back_.data_block_length = data_group->DataBlocks().back()->BlockLength();
  }
  for (const auto& group : data_group->Cg4()) {
    if (!group) {
      continue;
    }
    for (IChannel* channel : group->Channels()) {
      auto* cn = dynamic_cast<Cn4Block*>(channel);
      if (cn == nullptr) {
        continue;
      }
      take_back_.channel_links.emplace_back(cn, cn->DataLink());
      const auto source =
          std::find_if(signal_data_sources_.begin(), signal_data_sources_.end(),
                       [cn](const SignalDataFrom& from) { return from.channel == cn; });
      if (source != signal_data_sources_.end()) {
        detail::WriteSignalData(*cn, buffer, compression_, *source->data, source->size);
      } else {
        detail::WriteSignalData(*cn, buffer, compression_);
      }
      cn->ClearData();
    }
  }
  if (hidden_) {
    // In the same commit as the links of the signal data, and after them.
    take_back_.revealed = true;
    take_back_.list_revealed = hidden_list_ != nullptr;
    RevealHeldData(*data_group);
    hold_counts_ = false;
    WriteDataCounts(buffer, kept_end_);
  }
  return true;
}

uint64_t Mdf4Writer::SaveVlsdData(Dg4Block& data_group, const SampleQueue::Sample& sample,
                                  std::streambuf* buffer, std::vector<uint8_t>* block) {
  const uint8_t id_size = data_group.RecordIdSize();
  uint64_t written = 0;
  bool has_offset = false;
  uint64_t offset = 0;
  if (Cg4Block* vlsd_group = FindVlsdGroup(data_group, sample.record_id + 1);
      vlsd_group != nullptr) {
    offset = block != nullptr
                 ? vlsd_group->WriteVlsdSample(*block, id_size, sample.vlsd, sample.vlsd_size)
                 : vlsd_group->WriteVlsdSample(*buffer, id_size, sample.vlsd, sample.vlsd_size);
    written = id_size + 4 + sample.vlsd_size;
    has_offset = true;
  } else if (Cn4Block* channel = SignalDataChannel(data_group, sample.record_id);
             channel != nullptr) {
    vlsd_bytes_.assign(sample.vlsd, sample.vlsd + sample.vlsd_size);
    offset = AddSignalData(*channel, vlsd_bytes_);
    has_offset = true;
  }
  if (has_offset) {
    StoreOffset(sample, offset);
  }
  return written;
}

bool Mdf4Writer::WriteBatch(Dg4Block& data_group, SampleQueue& batch) {
  const uint8_t id_size = data_group.RecordIdSize();
  const uint64_t stop_time = SaveStopTime();
  while (!batch.Empty()) {
    const SampleQueue::Sample sample = batch.Front();
    if (stop_time > 0 && sample.timestamp > stop_time) {
      batch.PopFront();
      return true;
    }
    if (Cg4Block* group = data_group.FindCgRecordId(sample.record_id); group != nullptr) {
      if (sample.vlsd_data) {
        // Counted apart: a VLSD record is a record of its own group.
        if (const uint64_t written = SaveVlsdData(data_group, sample, file_buffer_.get(), nullptr);
            written > 0) {
          RecordWritten(written);
        }
      }
      group->WriteSample(*file_buffer_, id_size, sample.record, sample.record_size);
      RecordWritten(id_size + sample.record_size);
    }
    batch.PopFront();
  }
  return false;
}

void Mdf4Writer::SaveQueue(std::unique_lock<std::mutex>& lock) {
  if (compression_) {
    FlushFullBlocks(lock);
    return;
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr || data_group->DataBlocks().empty()) {
    return;
  }
  const auto* data_block = dynamic_cast<const Dt4Block*>(data_group->DataBlocks().back().get());
  if (data_block == nullptr || data_block->DataPosition() <= 0) {
    return;
  }
  {
    const Unlocked unlocked(lock);
    OpenForUpdate();
    if (!IsOpen()) {
      return;
    }
    SeekToDataEnd();
  }
  // Batch after batch, each written without the lock while the caller queues the next, until
  // the queue is empty or a sample lies beyond the stop time; each one committed, so that a
  // failure loses no more than the batch.
  SampleQueue batch;
  bool stopped = false;
  while (!stopped && !sample_queue_.Empty()) {
    TakeQueue(batch);
    {
      const Unlocked unlocked(lock);
      stopped = WriteBatch(*data_group, batch);
      CommitData();
    }
    // What lies behind a sample beyond the stop time goes back, before what came meanwhile.
    sample_queue_.Prepend(batch);
  }
  const Unlocked unlocked(lock);
  CloseAfterUpdate();
}

void Mdf4Writer::WriteDataCounts(std::streambuf& buffer, int64_t data_end) {
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr || hold_counts_) {
    return;
  }
  // What holds the records first (the DT block's length, or the data list
  // linked), then the counts: a commit cut short leaves records beyond the
  // counts, which readers pass over, never counts beyond the records, which
  // our reader refuses.
  if (!compression_ && !data_group->DataBlocks().empty()) {
    auto* data_block = dynamic_cast<Dt4Block*>(data_group->DataBlocks().back().get());
    if (data_block != nullptr && data_block->DataPosition() > 0 &&
        data_end >= data_block->DataPosition()) {
      const uint64_t length = static_cast<uint64_t>(data_end - data_block->DataPosition()) + 24;
      data_block->UpdateBlockSize(buffer, length);
      // Written also where the block holds it in memory: a failed commit may
      // have put back the length the file held.
      SetFilePosition(buffer, data_block->Index() + 8);
      data_block->WriteNumber(buffer, length);
    }
  }
  if (compression_ && !data_group->DataBlocks().empty()) {
    if (auto* list = dynamic_cast<Hl4Block*>(data_group->DataBlocks().back().get());
        list != nullptr) {
      list->Write(buffer);  // new lists, linked from the list before
      if (list->Index() > 0) {
        data_group->UpdateLink(buffer, 2, list->Index());
      }
    }
  }
  // A VLSD group's counts go before those of the group whose records point
  // into it: a commit cut short never counts a record whose payload it does
  // not count.
  for (const auto& group : data_group->Cg4()) {
    if (group && group->IsVlsd() && group->Index() > 0) {
      group->Write(buffer);
    }
  }
  data_group->Write(buffer);
}

void Mdf4Writer::KeepDataCounts() {
  MdfWriter::KeepDataCounts();
  committed_vlsd_sizes_.clear();
  if (const Dg4Block* data_group = LastDataGroup(); data_group != nullptr) {
    for (const auto& group : data_group->Cg4()) {
      committed_vlsd_sizes_.push_back(group ? group->VlsdSize() : 0);
    }
  }
}

void Mdf4Writer::RestoreDataCounts() {
  MdfWriter::RestoreDataCounts();
  const Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return;
  }
  const auto& groups = data_group->Cg4();
  for (size_t index = 0; index < groups.size() && index < committed_vlsd_sizes_.size(); ++index) {
    if (groups[index]) {
      // Added modulo 2^64: the size goes back to the committed one.
      groups[index]->UpdateVlsdSize(committed_vlsd_sizes_[index] - groups[index]->VlsdSize());
    }
  }
}

void Mdf4Writer::CleanQueue(std::unique_lock<std::mutex>& lock) {
  if (compression_) {
    WriteCompressedQueue(lock, true);
  } else {
    SaveQueue(lock);
  }
}

void Mdf4Writer::FlushFullBlocks(std::unique_lock<std::mutex>& lock) {
  TrimQueue();
  if (CountQueuedBlocks() >= 2) {
    WriteCompressedQueue(lock, false);
  }
}

uint64_t Mdf4Writer::CountQueuedBlocks() const {
  const Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return 0;
  }
  const uint64_t id_size = data_group->RecordIdSize();
  std::map<uint64_t, uint64_t> record_sizes;
  bool has_vlsd_groups = false;
  for (const auto& group : data_group->Cg4()) {
    if (!group) {
      continue;
    }
    if (group->IsVlsd()) {
      record_sizes.emplace(group->RecordId(), 0);
      has_vlsd_groups = true;
    } else {
      record_sizes.emplace(group->RecordId(), group->SampleBuffer().size() + id_size);
    }
  }
  uint64_t total = 0;
  sample_queue_.ForEach([&](const SampleQueue::Sample& sample) {
    const auto size = record_sizes.find(sample.record_id);
    if (size == record_sizes.end()) {
      return;
    }
    total += size->second;
    if (has_vlsd_groups) {
      total += sample.vlsd_size + id_size + 4;
    }
  });
  return total / kBlockSize + 1;
}

namespace {

/// Moves the gathered records into a new data block of the list: deflated, or
/// plain when allowed for a small tail or when compression fails.
void FlushBlock(Dl4Block& list, std::vector<uint8_t>& records, bool plain_tail, size_t& index,
                uint64_t& offset, std::vector<std::vector<uint8_t>>& spares) {
  std::unique_ptr<DataBlock> block;
  if (!(plain_tail && records.size() <= Mdf4Writer::kMaxPlainTail)) {
    auto compressed = std::make_unique<Dz4Block>();
    compressed->Init(list);
    compressed->OrigBlockType("DT");
    compressed->Type(ZipType::Deflate);
    compressed->Parameter(0);
    std::vector<uint8_t> space;
    if (!spares.empty()) {
      space = std::move(spares.back());
      spares.pop_back();
    }
    if (compressed->Data(records, std::move(space))) {
      block = std::move(compressed);
    }
  }
  if (!block) {
    auto data = std::make_unique<Dt4Block>();
    data->Init(list);
    data->Data(records);
    block = std::move(data);
  }
  list.Offset(index, offset);
  ++index;
  offset += records.size();
  list.DataBlocks().push_back(std::move(block));
  records.clear();
}

}  // namespace

void Mdf4Writer::WriteCompressedQueue(std::unique_lock<std::mutex>& lock, bool final) {
  if (sample_queue_.Empty()) {
    return;
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return;
  }
  auto& data_blocks = data_group->DataBlocks();
  if (!data_blocks.empty() && dynamic_cast<Hl4Block*>(data_blocks.back().get()) == nullptr) {
    return;
  }
  // What a failed pass must take back besides the counters (RecoverData), so
  // that memory links what the file holds: a later write must not link blocks
  // that were cut away, nor append where a link still leads.
  const bool new_header_list = data_blocks.empty();
  const int64_t data_link_before = data_group->Link(2);
  const uint64_t list_offset_before = data_list_offset_;
  Hl4Block* header_list = nullptr;
  size_t nof_lists_before = 0;
  int64_t first_list_before = 0;
  MdfBlock* last_list_before = nullptr;
  int64_t next_list_before = 0;
  const auto take_back = [&] {
    data_list_offset_ = list_offset_before;
    block_buffer_.clear();
    if (header_list != nullptr) {
      header_list->DataBlocks().resize(nof_lists_before);
      SetLinkInMemory(*header_list, 0, first_list_before);
    }
    if (last_list_before != nullptr) {
      SetLinkInMemory(*last_list_before, 0, next_list_before);
    }
    if (new_header_list && !data_blocks.empty()) {
      data_blocks.pop_back();
    }
    SetLinkInMemory(*data_group, 2, data_link_before);
  };

  try {
    if (new_header_list) {
      auto list = std::make_unique<Hl4Block>();
      list->Init(*data_group);
      list->Type(ZipType::Deflate);
      data_blocks.push_back(std::move(list));
    }
    header_list = dynamic_cast<Hl4Block*>(data_blocks.back().get());
    nof_lists_before = header_list->DataBlocks().size();
    first_list_before = header_list->Link(0);
    if (nof_lists_before > 0 && header_list->DataBlocks().back()) {
      last_list_before = header_list->DataBlocks().back().get();
      next_list_before = last_list_before->Link(0);
    }
    {
      const Unlocked unlocked(lock);
      OpenForUpdate();
      if (!IsOpen()) {
        take_back();
        return;
      }
      SeekToDataEnd();
    }

    auto list = std::make_unique<Dl4Block>();
    {
      const Unlocked unlocked(lock);
      if (block_buffer_.capacity() < kBlockSize) {
        block_buffer_.reserve(kBlockSize);
      }
      block_buffer_.clear();
      list->Init(*header_list);
      list->Offset(0, data_list_offset_);
    }
    SampleQueue batch;
    TakeQueue(batch);
    {
      const Unlocked unlocked(lock);
      size_t block_index = 0;
      const uint8_t id_size = data_group->RecordIdSize();
      const uint64_t stop_time = SaveStopTime();
      while (!batch.Empty()) {
        const SampleQueue::Sample sample = batch.Front();
        if (stop_time > 0 && sample.timestamp > stop_time) {
          batch.PopFront();
          break;
        }
        const uint64_t sample_bytes = sample.record_size + sample.vlsd_size;
        SubtractQueuedBytes(sample_bytes);
        uint64_t need = block_buffer_.size() + sample.record_size + id_size;
        if (sample.vlsd_data) {
          need += sample.vlsd_size + id_size + 4;
        }
        // A sample that alone fills a block goes into the empty buffer: a
        // block is never written empty.
        if (need >= kBlockSize && !block_buffer_.empty()) {
          if (final || queued_bytes_ > kBlockSize) {
            FlushBlock(*list, block_buffer_, false, block_index, data_list_offset_, spare_blocks_);
          } else {
            AddQueuedBytes(sample_bytes);
            break;  // the sample waits, with those behind it, for the next pass
          }
        }
        if (Cg4Block* group = data_group->FindCgRecordId(sample.record_id); group != nullptr) {
          if (sample.vlsd_data) {
            SaveVlsdData(*data_group, sample, nullptr, &block_buffer_);
          }
          group->WriteSample(block_buffer_, id_size, sample.record, sample.record_size);
        }
        batch.PopFront();
      }
      if (!block_buffer_.empty()) {
        FlushBlock(*list, block_buffer_, true, block_index, data_list_offset_, spare_blocks_);
      }
      // A pass that found only samples to drop adds no list.
      if (!list->DataBlocks().empty()) {
        header_list->DataBlocks().push_back(std::move(list));
      }
      // The new blocks are appended and linked in one commit, before the
      // counts (WriteDataCounts). Held, the data list is written but linked
      // from nothing the file holds until the signal data is.
      HoldBackBuffer tree(*file_buffer_);
      if (hold_counts_) {
        header_list->Write(tree);
      } else {
        WriteDataCounts(tree, -1);
      }
      tree.Commit();
      kept_end_ = FileSize();
      written_end_ = kept_end_;
      KeepDataCounts();
    }
    sample_queue_.Prepend(batch);
  } catch (...) {
    RestoreDataCounts();
    take_back();
    throw;
  }
  {
    const Unlocked unlocked(lock);
    CloseAfterUpdate();
  }
  // The memory of the blocks written serves the next blocks' compression.
  for (const auto& written : header_list->DataBlocks()) {
    const auto* written_list = dynamic_cast<const Dl4Block*>(written.get());
    for (size_t index = 0; written_list != nullptr && index < written_list->DataBlocks().size() &&
                           spare_blocks_.size() < kMaxSpareBlocks;
         ++index) {
      auto* block = dynamic_cast<Dz4Block*>(written_list->DataBlocks()[index].get());
      if (block != nullptr && block->Data().capacity() > 0) {
        spare_blocks_.push_back(block->TakeData());
      }
    }
  }
  header_list->ClearData();
}

}  // namespace mdf::detail
