/*
 * Reads and writes the DT block that carries a data group's records. Read records the header and
 * keeps the length found in the file. Write puts out a 24-byte header with no links and then any
 * data held; a block already in the file is only sought to. UpdateDataSize later stretches the
 * in-memory length over records appended behind the header. It notes the change in the journal so
 * that the length in the file can be corrected.
 */
#include "dt4block.h"

#include "mdf/idatagroup.h"
#include "mdf/mdflogstream.h"

namespace mdf::detail {

Dt4Block::Dt4Block() {
  block_id_ = "##DT";
}

Dt4Block::~Dt4Block() = default;

void Dt4Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  AppendDataSizeProperty(dest);
}

void Dt4Block::Init(const MdfBlock& parent) {
  // Null when the parent is not a data group, for instance a list.
  data_group_ = dynamic_cast<const IDataGroup*>(&parent);
  MdfBlock::Init(parent);
}

uint64_t Dt4Block::Read(std::streambuf& buffer) {
  const uint64_t bytes = ReadHeaderAndDataPosition(buffer, kKinds);
  // Kept separately because UpdateDataSize overwrites block_length_ and the journal needs the old
  // value.
  read_length_ = block_length_;
  return bytes;
}

uint64_t Dt4Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    SeekToData(buffer);
    return block_length_;
  }
  block_id_ = "##DT";
  link_list_.clear();
  block_length_ = 24 + data_.size();
  uint64_t bytes = MdfBlock::Write(buffer);
  // Taken after the header, so the records appended later start here.
  data_position_ = GetFilePosition(buffer);
  bytes += WriteByte(buffer, data_);
  return bytes;
}

uint64_t Dt4Block::DataSize() const {
  return PlainDataSize();
}

void Dt4Block::UpdateDataSize(uint64_t end, RepairJournal& journal) {
  const auto data = static_cast<uint64_t>(data_position_);
  // With the block at 1000, data at 1024 and end 1524, size is 500 and the new length is 24 + 500
  // = 524. When end is at or before the data start, size is 0 and only the header is counted.
  const uint64_t size = data_position_ > 0 && end > data ? end - data : 0;
  if (data_position_ > 0) {
    block_length_ = data - static_cast<uint64_t>(file_position_) + size;
    // Only a block that was read from the file has a length there to correct; the note points 8
    // bytes into the block, with the new and the read length.
    if (file_position_ > 0 && read_length_ != 0) {
      journal.Note(RepairJournal::Order::DataLength, static_cast<uint64_t>(file_position_) + 8,
                   block_length_, read_length_);
    }
  }
  MDF_TRACE() << "Updated the last DT block data size. Size: " << size;
}

}  // namespace mdf::detail
