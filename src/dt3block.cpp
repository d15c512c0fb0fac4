/*
 * Places an MDF 3 data section, which has no header of its own. Reading takes the current stream
 * position as the data start. Writing takes the position from SetLastFilePosition, only on the
 * first write. The size comes from the parent data group remembered in Init, so Init must run
 * first.
 */
#include "dt3block.h"

#include "dg3block.h"

namespace mdf::detail {

Dt3Block::Dt3Block() {
  block_id_ = "DT";
  version_ = 330;
}

void Dt3Block::Init(const MdfBlock& parent) {
  // The cast gives null for any other parent, and DataSize then reports 0.
  data_group_3_ = dynamic_cast<const Dg3Block*>(&parent);
  MdfBlock::Init(parent);
}

uint64_t Dt3Block::Read(std::streambuf& buffer) {
  block_id_ = "DT";
  file_position_ = GetFilePosition(buffer);
  // With no header, the block and its data start at the same place.
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::Write(std::streambuf& buffer) {
  if (file_position_ > 0) {
    // A section already placed is not moved; the stored size is returned unchanged.
    return block_size_;
  }
  block_id_ = "DT";
  file_position_ = SetLastFilePosition(buffer);
  data_position_ = file_position_;
  return 0;
}

uint64_t Dt3Block::DataSize() const {
  return data_group_3_ != nullptr ? data_group_3_->RecordBytes() : 0;
}

void Dt3Block::GetBlockProperty(BlockPropertyList& dest) const {
  MdfBlock::GetBlockProperty(dest);
  AppendDataSizeProperty(dest);
}

}  // namespace mdf::detail
