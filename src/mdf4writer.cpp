#include "mdf4writer.h"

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
#include "idblock.h"
#include "mdf/datablockenums.h"
#include "mdf/iheader.h"
#include "mdf/mdflogstream.h"
#include "mdf4file.h"

namespace mdf::detail {

namespace {

void StoreOffset(std::vector<uint8_t>& record, uint64_t offset) {
  if (record.size() < 8) {
    return;
  }
  const size_t first = record.size() - 8;
  for (size_t index = 0; index < 8; ++index) {
    record[first + index] = static_cast<uint8_t>(offset >> (8 * index));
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
      if (cn != nullptr) {
        detail::WriteSignalData(*cn, buffer, compression_);
        cn->ClearData();
      }
    }
  }
  return true;
}

void Mdf4Writer::SaveVlsdData(Dg4Block& data_group, SampleRecord& sample, std::streambuf* buffer,
                              std::vector<uint8_t>* block, uint64_t& written) {
  const uint8_t id_size = data_group.RecordIdSize();
  bool has_offset = false;
  uint64_t offset = 0;
  if (Cg4Block* vlsd_group = FindVlsdGroup(data_group, sample.record_id + 1);
      vlsd_group != nullptr) {
    offset = block != nullptr ? vlsd_group->WriteVlsdSample(*block, id_size, sample.vlsd_buffer)
                              : vlsd_group->WriteVlsdSample(*buffer, id_size, sample.vlsd_buffer);
    written += id_size + 4 + sample.vlsd_buffer.size();
    has_offset = true;
  } else if (Cn4Block* channel = SignalDataChannel(data_group, sample.record_id);
             channel != nullptr) {
    offset = AddSignalData(*channel, sample.vlsd_buffer);
    has_offset = true;
  }
  if (has_offset) {
    StoreOffset(sample.record_buffer, offset);
  }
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
  auto* data_block = dynamic_cast<Dt4Block*>(data_group->DataBlocks().back().get());
  if (data_block == nullptr || data_block->DataPosition() <= 0) {
    return;
  }

  lock.unlock();
  OpenForUpdate();
  if (!IsOpen()) {
    lock.lock();
    return;
  }
  LinkDataBlock(*file_buffer_);
  // The end of the records is counted, not asked of the stream per sample.
  int64_t data_end = GetFilePosition(*file_buffer_);
  lock.lock();
  TrimQueue();
  const uint8_t id_size = data_group->RecordIdSize();
  const uint64_t stop_time = SaveStopTime();

  std::string failure;
  while (!sample_queue_.empty()) {
    SampleRecord sample = std::move(sample_queue_.front());
    sample_queue_.pop_front();
    if (stop_time > 0 && sample.timestamp > stop_time) {
      break;
    }
    Cg4Block* group = data_group->FindCgRecordId(sample.record_id);
    if (group == nullptr) {
      continue;
    }
    lock.unlock();
    uint64_t written = 0;
    try {
      if (sample.vlsd_data) {
        SaveVlsdData(*data_group, sample, file_buffer_.get(), nullptr, written);
      }
      group->WriteSample(*file_buffer_, id_size, sample.record_buffer);
      written += id_size + sample.record_buffer.size();
    } catch (const std::exception& err) {
      failure = err.what();
    }
    data_end += static_cast<int64_t>(written);
    lock.lock();
    if (!failure.empty()) {
      break;
    }
  }

  lock.unlock();
  // Only whole records count, so a failed write leaves a readable block.
  data_block->UpdateBlockSize(*file_buffer_,
                              static_cast<uint64_t>(data_end - data_block->DataPosition()) + 24);
  data_group->Write(*file_buffer_);
  CloseAfterUpdate();
  lock.lock();
  if (!failure.empty()) {
    SaveFailed(failure);
    DiscardQueue();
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
  for (const SampleRecord& sample : sample_queue_) {
    const auto size = record_sizes.find(sample.record_id);
    if (size == record_sizes.end()) {
      continue;
    }
    total += size->second;
    if (has_vlsd_groups) {
      total += sample.vlsd_buffer.size() + id_size + 4;
    }
  }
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
  if (sample_queue_.empty()) {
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

  lock.unlock();
  OpenForUpdate();
  if (!IsOpen()) {
    lock.lock();
    return;
  }

  // What a failed pass must take back: the counters and the data-list offset.
  std::vector<uint64_t> sample_counts;
  for (const auto& group : data_group->Cg4()) {
    sample_counts.push_back(group ? group->NofSamples() : 0);
  }
  const uint64_t list_offset_before = data_list_offset_;
  const size_t nof_lists_before = header_list->DataBlocks().size();

  try {
    LinkDataBlock(*file_buffer_);
    if (block_buffer_.capacity() < kBlockSize) {
      block_buffer_.reserve(kBlockSize);
    }
    block_buffer_.clear();
    auto list = std::make_unique<Dl4Block>();
    list->Init(*header_list);
    list->Offset(0, data_list_offset_);
    size_t block_index = 0;
    const uint8_t id_size = data_group->RecordIdSize();
    const uint64_t stop_time = SaveStopTime();

    lock.lock();
    TrimQueue();
    while (!sample_queue_.empty()) {
      SampleRecord sample = std::move(sample_queue_.front());
      sample_queue_.pop_front();
      if (stop_time > 0 && sample.timestamp > stop_time) {
        break;
      }
      lock.unlock();
      const uint64_t sample_bytes = sample.record_buffer.size() + sample.vlsd_buffer.size();
      SubtractQueuedBytes(sample_bytes);
      uint64_t need = block_buffer_.size() + sample.record_buffer.size() + id_size;
      if (sample.vlsd_data) {
        need += sample.vlsd_buffer.size() + id_size + 4;
      }
      // A sample that alone fills a block goes into the empty buffer: a
      // block is never written empty.
      if (need >= kBlockSize && !block_buffer_.empty()) {
        if (final || queued_bytes_ > kBlockSize) {
          FlushBlock(*list, block_buffer_, false, block_index, data_list_offset_);
        } else {
          AddQueuedBytes(sample_bytes);
          lock.lock();
          sample_queue_.push_front(std::move(sample));
          break;
        }
      }
      if (Cg4Block* group = data_group->FindCgRecordId(sample.record_id); group != nullptr) {
        uint64_t written = 0;
        if (sample.vlsd_data) {
          SaveVlsdData(*data_group, sample, nullptr, &block_buffer_, written);
        }
        group->WriteSample(block_buffer_, id_size, sample.record_buffer);
      }
      lock.lock();
    }

    lock.unlock();
    if (!block_buffer_.empty()) {
      FlushBlock(*list, block_buffer_, true, block_index, data_list_offset_);
    }
    // A pass that found only samples to drop adds no list.
    if (!list->DataBlocks().empty()) {
      header_list->DataBlocks().push_back(std::move(list));
    }
    data_group->Write(*file_buffer_);
  } catch (...) {
    for (size_t index = 0; index < sample_counts.size(); ++index) {
      if (data_group->Cg4()[index]) {
        data_group->Cg4()[index]->NofSamples(sample_counts[index]);
      }
    }
    data_list_offset_ = list_offset_before;
    header_list->DataBlocks().resize(nof_lists_before);
    block_buffer_.clear();
    throw;
  }
  CloseAfterUpdate();
  lock.lock();
  header_list->ClearData();
}

}  // namespace mdf::detail
