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
#include "mdf/datablockenums.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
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
  if (data_group->Index() > 0) {
    return true;  // its records and layout stand in the file: no measurement of its own
  }
  try {
    if (!compression_) {
      auto data_block = std::make_unique<Dt4Block>();
      data_block->Init(*data_group);
      data_group->DataBlocks().push_back(std::move(data_block));
    }
    for (const auto& group : data_group->Cg4()) {
      if (group) {
        group->PrepareForWriting();
      }
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to lay out the records. Error: " << err.what();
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

bool Mdf4Writer::WriteSignalData(std::streambuf& buffer) {
  if (Header() == nullptr) {
    MDF_ERROR() << "No header block found. File: " << ShortName();
    return false;
  }
  Dg4Block* data_group = LastDataGroup();
  if (data_group == nullptr) {
    return true;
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
  if (data_group == nullptr) {
    return;
  }
  // Compressed, the data's blocks link themselves; uncompressed, the DT
  // block's length says where the records end.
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
                uint64_t& offset) {
  std::unique_ptr<DataBlock> block;
  if (!(plain_tail && records.size() <= Mdf4Writer::kMaxPlainTail)) {
    auto compressed = std::make_unique<Dz4Block>();
    compressed->Init(list);
    compressed->OrigBlockType("DT");
    compressed->Type(ZipType::Deflate);
    compressed->Parameter(0);
    if (compressed->Data(records)) {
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
  if (data_blocks.empty()) {
    auto header_list = std::make_unique<Hl4Block>();
    header_list->Init(*data_group);
    header_list->Type(ZipType::Deflate);
    data_blocks.push_back(std::move(header_list));
  }
  auto* header_list = dynamic_cast<Hl4Block*>(data_blocks.back().get());
  if (header_list == nullptr) {
    return;
  }
  // Not in the file until this pass commits.
  const bool new_header_list = header_list->Index() < 1;
  {
    const Unlocked unlocked(lock);
    OpenForUpdate();
    if (!IsOpen()) {
      return;
    }
    SeekToDataEnd();
  }

  // What a failed pass must take back besides the counters (RecoverData):
  // the data-list offset and the lists.
  const uint64_t list_offset_before = data_list_offset_;
  const size_t nof_lists_before = header_list->DataBlocks().size();

  try {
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
            FlushBlock(*list, block_buffer_, false, block_index, data_list_offset_);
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
        FlushBlock(*list, block_buffer_, true, block_index, data_list_offset_);
      }
      // A pass that found only samples to drop adds no list.
      if (!list->DataBlocks().empty()) {
        header_list->DataBlocks().push_back(std::move(list));
      }
      // The new blocks are appended, and linked from the data group or the
      // last list in one commit.
      HoldBackBuffer tree(*file_buffer_);
      LinkDataBlock(tree);
      data_group->Write(tree);
      tree.Commit();
      kept_end_ = FileSize();
      written_end_ = kept_end_;
      KeepDataCounts();
    }
    sample_queue_.Prepend(batch);
  } catch (...) {
    RestoreDataCounts();
    data_list_offset_ = list_offset_before;
    header_list->DataBlocks().resize(nof_lists_before);
    block_buffer_.clear();
    if (new_header_list) {
      data_blocks.pop_back();
    }
    throw;
  }
  {
    const Unlocked unlocked(lock);
    CloseAfterUpdate();
  }
  header_list->ClearData();
}

}  // namespace mdf::detail
