#include "storedcounts.h"

#include <limits>
#include <vector>

#include "blockkinds.h"
#include "dg4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "repairjournal.h"

namespace mdf::detail {

namespace {

constexpr uint64_t kMaxBytes = std::numeric_limits<uint64_t>::max();

uint64_t SaturatedSum(uint64_t left, uint64_t right) {
  return right > kMaxBytes - left ? kMaxBytes : left + right;
}

uint64_t SaturatedProduct(uint64_t left, uint64_t right) {
  return right != 0 && left > kMaxBytes / right ? kMaxBytes : left * right;
}

/// The data blocks that hold the data group's records, in order; false for data stored by
/// column, or in compressed blocks of anything but records, which readers do not count.
bool RecordBlocks(const Dg4Block& data_group, std::vector<DataBlock*>& blocks) {
  data_group.DataBlockList(blocks);
  for (const DataBlock* block : blocks) {
    if (block->Kind() == MakeBlockKind('D', 'T')) {
      continue;
    }
    const auto* dz = dynamic_cast<const Dz4Block*>(block);
    if (dz == nullptr || dz->OrigBlockType() != "DT") {
      return false;
    }
  }
  return true;
}

}  // namespace

uint64_t StoredCountBytes(const Dg4Block& data_group) {
  const uint64_t id_size = data_group.RecordIdSize();
  uint64_t bytes = 0;
  for (const auto& group : data_group.Cg4()) {
    if (!group) {
      continue;
    }
    const uint64_t ids = SaturatedProduct(group->NofSamples(), id_size);
    const uint64_t records =
        group->IsVlsd()
            ? group->VlsdSize()
            : SaturatedProduct(group->NofSamples(), uint64_t{group->NofDataBytes()} +
                                                        group->NofInvalidBytes());
    bytes = SaturatedSum(bytes, SaturatedSum(ids, records));
  }
  return bytes;
}

std::string EndRecordsAtStoredCounts(Dg4Block& data_group, RepairJournal& journal) {
  std::vector<DataBlock*> blocks;
  if (!RecordBlocks(data_group, blocks) || blocks.empty()) {
    return {};
  }
  DataBlock& last = *blocks.back();
  uint64_t in_front = 0;
  for (size_t index = 0; index + 1 < blocks.size(); ++index) {
    in_front = SaturatedSum(in_front, blocks[index]->DataSize());
  }
  const uint64_t counted = StoredCountBytes(data_group);
  const uint64_t held = last.DataSize();
  if (counted >= SaturatedSum(in_front, held)) {
    return {};  // (more than they hold is the structure check's to refuse)
  }
  const std::string group = BlockAt(data_group.Kind(), data_group.FilePosition());
  if (counted < in_front) {
    return "the channel groups of " + group + " count records of " + std::to_string(counted) +
           " bytes, fewer than the " + std::to_string(in_front) +
           " bytes of the data blocks in front of its last one, " +
           BlockAt(last.Kind(), last.FilePosition()) +
           ": no length of that block ends the records where they are counted";
  }
  auto* dt = dynamic_cast<Dt4Block*>(&last);
  if (dt == nullptr) {
    return BlockAt(last.Kind(), last.FilePosition()) + ", the last data block of " + group +
           ", holds " + std::to_string(in_front + held - counted) +
           " bytes behind the records its channel groups count, and a compressed block cannot "
           "be shortened to end them there";
  }
  // Only a block read from the file has a length there to end them at.
  if (dt->ReadLength() != 0 && dt->DataPosition() > dt->FilePosition()) {
    dt->UpdateDataSize(static_cast<uint64_t>(dt->DataPosition()) + (counted - in_front), journal);
  }
  return {};
}

}  // namespace mdf::detail
