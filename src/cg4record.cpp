/*
 * Lays out a channel group's record, writes its records to a stream or an in-memory block, and
 * reads or skips one record at the stream position. PrepareForWriting runs first: it resets the
 * sizes and the VLSD offset and assigns channel offsets and invalidation bits. Each write then
 * bumps the sample counter and sets the record count to it. A VLSD write grows its offset and the
 * group's 64-bit size together. The repairs set counters from the records in a file and refresh
 * the stored counter digest so CheckChanges lets them pass.
 */
#include <limits>
#include <stdexcept>

#include "cg4block.h"
#include "cn4block.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelarray.h"
#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"
#include "readcache.h"

// The record side of the MDF 4 channel group: laying out its record before a
// file is written, writing the records of a measurement and reading single
// records back.

namespace mdf::detail {

namespace {

constexpr uint32_t kInvalidBitValid = static_cast<uint32_t>(ChannelFlag::InvalidBitValid);

/// Adds to a record size, refusing what the 32-bit size fields cannot hold.
uint64_t AddRecordBytes(uint64_t size, uint64_t bytes) {
  // The check is written as a subtraction so it cannot wrap itself. With size 0xFFFFFFF0, adding
  // 16 bytes or more throws.
  if (bytes > std::numeric_limits<uint32_t>::max() - size) {
    throw std::runtime_error("The record of the channel group is too large");
  }
  return size + bytes;
}

uint64_t RecordIdBytes(uint8_t record_id_size) {
  // Sizes 0, 1, 2 and 4 stand as they are; any other value writes all eight bytes of the id, so 3
  // gives 8.
  switch (record_id_size) {
    case 0:
    case 1:
    case 2:
    case 4:
      return record_id_size;
    default:
      return 8;
  }
}

void WriteAll(std::streambuf& buffer, const uint8_t* data, uint64_t size, const char* what) {
  if (size == 0) {
    return;
  }
  const auto written =
      buffer.sputn(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // A short write is logged, with a negative count shown as 0, and then thrown, so the caller
  // never counts the sample.
  if (written != static_cast<std::streamsize>(size)) {
    MDF_ERROR() << "Failed to write " << what << ". Written : " << (written < 0 ? 0 : written)
                << "(" << size << ")";
    throw std::runtime_error("Invalid number of bytes written");
  }
}

}  // namespace

void Cg4Block::PrepareForWriting() {
  // Sizes and the VLSD offset start again from zero on every call.
  nof_data_bytes_ = 0;
  vlsd_offset_ = 0;
  if (IsVlsd()) {
    // A VLSD group has no fixed record: its size fields grow with each value written, and no
    // sample buffer is kept.
    nof_invalid_bytes_ = 0;
    sample_buffer_.clear();
    return;
  }

  uint64_t data_bytes = 0;
  uint64_t invalid_bits = 0;
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    // Each channel starts where the previous ones end, and the cast holds because data_bytes stays
    // within 32 bits. Take an 8-byte channel followed by an array of three 2-byte values that has
    // an invalid bit: the array starts at 8, the record has 14 data bytes, and the array's bits
    // take positions 0 to 2.
    channel->PrepareForWriting(static_cast<uint32_t>(data_bytes));
    const uint64_t value_bytes = channel->DataBytes();
    const IChannelArray* array = channel->ChannelArray();
    const uint64_t nof_values = array != nullptr ? array->NofArrayValues() : 1;
    // Checks the product before forming it. An array of no values adds nothing and skips the
    // division.
    if (nof_values != 0 && value_bytes > std::numeric_limits<uint32_t>::max() / nof_values) {
      throw std::runtime_error("The record of the channel group is too large");
    }
    data_bytes = AddRecordBytes(data_bytes, value_bytes * nof_values);
    if ((channel->Flags() & kInvalidBitValid) != 0) {
      channel->InvalidBitPosition(static_cast<uint32_t>(invalid_bits));
      invalid_bits = AddRecordBytes(invalid_bits, nof_values);
    }
  }
  // Bits round up to whole bytes: the three bits of the example take one byte, and nine bits would
  // take two.
  const uint64_t invalid_bytes = (invalid_bits + 7) / 8;
  // Called only for its check that the data and invalidation bytes together fit the 32-bit fields;
  // the sum is not kept.
  AddRecordBytes(data_bytes, invalid_bytes);
  nof_data_bytes_ = static_cast<uint32_t>(data_bytes);
  nof_invalid_bytes_ = static_cast<uint32_t>(invalid_bytes);
  // The sample buffer is one zeroed record, 15 bytes in the example.
  sample_buffer_.assign(data_bytes + invalid_bytes, 0);
}

uint64_t Cg4Block::ReadRecord(std::streambuf& buffer, const IDataGroup& data_group) {
  // Framed as every record is, by the read cache, from the stream's position
  // on: a size or length from the file that runs past its end throws before
  // anything is allocated.
  const int64_t start = GetFilePosition(buffer);
  ReadCache cache(nullptr, start, std::numeric_limits<uint64_t>::max(), buffer);
  ReadCache::RecordFrame frame;
  if (cache.NextGroupRecord(*this, frame) != ReadCache::Step::Record) {
    throw std::runtime_error("End of file detected.");
  }
  const std::vector<uint8_t>& record = cache.TakeRecord(frame);
  const uint64_t bytes = cache.Consumed();
  SetFilePosition(buffer, start + static_cast<int64_t>(bytes));
  // A record past the count is still consumed and its size returned, but no observer sees it and
  // the counter stays put.
  if (Sample() < NofSamples()) {
    const bool more = data_group.NotifySampleObservers(Sample(), RecordId(), record);
    IncrementSample();
    // A stop from an observer still counts the sample that observer saw.
    if (!more) {
      return 0;
    }
  }
  return bytes;
}

void Cg4Block::SkipRecord(std::streambuf& buffer) {
  const int64_t start = GetFilePosition(buffer);
  ReadCache cache(nullptr, start, std::numeric_limits<uint64_t>::max(), buffer);
  ReadCache::RecordFrame frame;
  if (cache.NextGroupRecord(*this, frame) != ReadCache::Step::Record) {
    throw std::runtime_error("End of file detected.");
  }
  cache.SkipRecord(frame);
  SetFilePosition(buffer, start + static_cast<int64_t>(cache.Consumed()));
}

void Cg4Block::WriteRecordId(std::streambuf& buffer, uint8_t record_id_size) const {
  // The id is cut to its size: id 300 written in one byte comes out as 44.
  switch (RecordIdBytes(record_id_size)) {
    case 0:
      break;
    case 1:
      WriteNumber(buffer, static_cast<uint8_t>(record_id_));
      break;
    case 2:
      WriteNumber(buffer, static_cast<uint16_t>(record_id_));
      break;
    case 4:
      WriteNumber(buffer, static_cast<uint32_t>(record_id_));
      break;
    default:
      WriteNumber(buffer, record_id_);
      break;
  }
}

void Cg4Block::AppendRecordId(std::vector<uint8_t>& block, uint8_t record_id_size) const {
  const uint64_t nof_bytes = RecordIdBytes(record_id_size);
  for (uint64_t index = 0; index < nof_bytes; ++index) {
    // Little endian: id 0x0102 with size 2 appends 0x02, then 0x01.
    block.push_back(static_cast<uint8_t>(record_id_ >> (8 * index)));
  }
}

void Cg4Block::WriteSample(std::streambuf& buffer, uint8_t record_id_size,
                           const std::vector<uint8_t>& record) {
  WriteSample(buffer, record_id_size, record.data(), record.size());
}

void Cg4Block::WriteSample(std::streambuf& buffer, uint8_t record_id_size, const uint8_t* record,
                           uint64_t size) {
  // The sample is counted only after WriteAll returns, and the record count follows the counter,
  // so a thrown write leaves both as they were.
  WriteRecordId(buffer, record_id_size);
  WriteAll(buffer, record, size, "a sample data");
  IncrementSample();
  NofSamples(Sample());
}

void Cg4Block::WriteSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                           const std::vector<uint8_t>& record) {
  WriteSample(block, record_id_size, record.data(), record.size());
}

void Cg4Block::WriteSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                           const uint8_t* record, uint64_t size) {
  AppendRecordId(block, record_id_size);
  block.insert(block.end(), record, record + size);
  IncrementSample();
  NofSamples(Sample());
}

uint64_t Cg4Block::WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size,
                                   const std::vector<uint8_t>& bytes) {
  return WriteVlsdSample(buffer, record_id_size, bytes.data(), bytes.size());
}

uint64_t Cg4Block::WriteVlsdSample(std::streambuf& buffer, uint8_t record_id_size,
                                   const uint8_t* bytes, uint64_t size) {
  // The length field has 32 bits, so a larger value is refused before anything is written.
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("The variable-length value is too large");
  }
  const uint64_t offset = vlsd_offset_;
  WriteRecordId(buffer, record_id_size);
  const auto length = static_cast<uint32_t>(size);
  WriteNumber(buffer, length);
  WriteAll(buffer, bytes, size, "a VLSD sample");
  IncrementSample();
  NofSamples(Sample());
  // Offset and size grow by the 4 length bytes plus the value, not the record id: a 10-byte value
  // written at offset 0 puts the next one at 14.
  vlsd_offset_ += 4 + size;
  VlsdSize(VlsdSize() + 4 + size);
  return offset;
}

uint64_t Cg4Block::WriteVlsdSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                                   const std::vector<uint8_t>& bytes) {
  return WriteVlsdSample(block, record_id_size, bytes.data(), bytes.size());
}

uint64_t Cg4Block::WriteVlsdSample(std::vector<uint8_t>& block, uint8_t record_id_size,
                                   const uint8_t* bytes, uint64_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) {
    throw std::runtime_error("The variable-length value is too large");
  }
  const uint64_t offset = vlsd_offset_;
  AppendRecordId(block, record_id_size);
  const auto length = static_cast<uint32_t>(size);
  // The 32-bit length goes in little endian ahead of the value.
  for (int index = 0; index < 4; ++index) {
    block.push_back(static_cast<uint8_t>(length >> (8 * index)));
  }
  block.insert(block.end(), bytes, bytes + size);
  IncrementSample();
  NofSamples(Sample());
  vlsd_offset_ += 4 + size;
  VlsdSize(VlsdSize() + 4 + size);
  return offset;
}

Cn4Block* Cg4Block::FindVlsdChannel() const {
  return FindVlsdChannel(0);
}

Cn4Block* Cg4Block::FindVlsdChannel(uint64_t vlsd_record_id) const {
  // Called for every queued record with variable-length bytes: the plain
  // channels are looked at without building the channel list.
  const auto matches = [vlsd_record_id](const IChannel& channel) {
    // Record id 0 is what the overload without an argument passes.
    return channel.Type() == static_cast<uint8_t>(ChannelType::Vlsd) &&
           channel.VlsdRecordId() == vlsd_record_id;
  };
  std::vector<IChannel*> tree;
  for (const auto& channel : cn_list_) {
    if (!channel) {
      continue;
    }
    if (channel->Compositions().empty()) {
      if (matches(*channel)) {
        return channel.get();
      }
      continue;
    }
    // A composed channel is searched through its flattened tree, parent first, and the tree is
    // cleared before each reuse.
    tree.clear();
    AppendChannelTree(channel.get(), tree);
    for (IChannel* member : tree) {
      auto* block = dynamic_cast<Cn4Block*>(member);
      if (block != nullptr && matches(*block)) {
        return block;
      }
    }
  }
  return nullptr;
}

void Cg4Block::UpdateVlsdSize(uint64_t nof_bytes) {
  if (IsVlsd()) {
    VlsdSize(VlsdSize() + nof_bytes);
    // The stored counter digest follows the growth, so CheckChanges does not refuse it.
    stored_counts_ = CountsDigest();
  }
}

// The fields of the block as it lies in the file, behind its links: record
// id, cycle count, flags, path separator, 4 reserved bytes, then the data and
// invalidation byte counts that a VLSD group reads as one 64-bit size.
int64_t Cg4Block::FieldsPosition() const {
  // The header takes 24 bytes and each link 8, so six links put the fields 72 bytes into the block
  // and seven put them at 80.
  return file_position_ + 24 + 8 * static_cast<int64_t>(link_count_);
}

void Cg4Block::RepairSampleCount(uint64_t nof_samples, RepairJournal& journal) {
  nof_samples_ = nof_samples;
  stored_counts_ = CountsDigest();  // counted from the records in the file
  // Only a block read from the file is journaled. The entry gives the new count at the cycle-count
  // field, 8 bytes into the fields, along with the count the file held.
  if (file_position_ > 0 && read_counts_) {
    journal.Note(IsVlsd() ? RepairJournal::Order::VlsdCounts : RepairJournal::Order::Counts,
                 static_cast<uint64_t>(FieldsPosition() + 8), nof_samples,
                 read_counts_->nof_samples);
  }
}

void Cg4Block::RepairVlsdSize(uint64_t size, RepairJournal& journal) {
  if (!IsVlsd()) {
    return;
  }
  VlsdSize(size);
  stored_counts_ = CountsDigest();
  if (file_position_ > 0 && read_counts_) {
    // The 64-bit size starts 24 bytes in, where the data-byte count lies, and the journal gets the
    // size the file held.
    journal.Note(RepairJournal::Order::VlsdCounts, static_cast<uint64_t>(FieldsPosition() + 24),
                 size, read_counts_->vlsd_size);
  }
}

}  // namespace mdf::detail
