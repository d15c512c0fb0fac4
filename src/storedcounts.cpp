#include "storedcounts.h"

#include <algorithm>
#include <exception>
#include <map>
#include <optional>
#include <vector>

#include "blockkinds.h"
#include "dg4block.h"
#include "dt4block.h"
#include "dz4block.h"
#include "readcache.h"
#include "saturating.h"

namespace mdf::detail {

namespace {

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

/// Where the records that the groups count end in the data group's record data, found by
/// framing them up to the record that meets the last group's count. Nothing where the data end,
/// cannot be read or hold a record of no group before every count is met.
std::optional<uint64_t> CountedRecordsEnd(const Dg4Block& data_group, std::streambuf& buffer) {
  std::map<const Cg4Block*, uint64_t> left;
  for (const auto& group : data_group.Cg4()) {
    if (group && group->NofSamples() > 0) {
      left.emplace(group.get(), group->NofSamples());
    }
  }
  try {
    ReadCache cache(&data_group, buffer);
    ReadCache::RecordFrame frame;
    while (!left.empty()) {
      if (cache.NextRecord(frame) != ReadCache::Step::Record) {
        return std::nullopt;
      }
      cache.SkipRecord(frame);
      if (const auto entry = left.find(frame.group); entry != left.end() && --entry->second == 0) {
        left.erase(entry);
      }
    }
    if (cache.Failed()) {
      return std::nullopt;
    }
    return cache.Consumed();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool HasVlsdGroup(const Dg4Block& data_group) {
  const auto& groups = data_group.Cg4();
  return std::any_of(groups.begin(), groups.end(),
                     [](const auto& group) { return group && group->IsVlsd(); });
}

}  // namespace

uint64_t StoredCountBytes(const Dg4Block& data_group) {
  const uint64_t id_size = data_group.RecordIdSize();
  uint64_t bytes = 0;
  for (const auto& group : data_group.Cg4()) {
    if (!group) {
      continue;
    }
    const uint64_t ids = SaturatingMul(group->NofSamples(), id_size);
    const uint64_t records =
        group->IsVlsd() ? group->VlsdSize()
                        : SaturatingMul(group->NofSamples(), group->RecordBytes());
    bytes = SaturatingAdd(bytes, SaturatingAdd(ids, records));
  }
  return bytes;
}

std::string FindStoredCountsEnd(const Dg4Block& data_group, std::streambuf& buffer,
                                StoredCountsEnd& found) {
  found = {};
  std::vector<DataBlock*> blocks;
  if (!RecordBlocks(data_group, blocks) || blocks.empty()) {
    return {};
  }
  DataBlock& last = *blocks.back();
  uint64_t in_front = 0;
  for (size_t index = 0; index + 1 < blocks.size(); ++index) {
    in_front = SaturatingAdd(in_front, blocks[index]->DataSize());
  }
  const uint64_t held = last.DataSize();
  const uint64_t total = SaturatingAdd(in_front, held);
  uint64_t counted = StoredCountBytes(data_group);
  if (!HasVlsdGroup(data_group)) {
    if (counted >= total) {
      return {};  // (more than they hold is the structure check's to refuse)
    }
  } else if (counted != total) {
    // A VLSD group's stored size is not the same measure with every writer
    // (the values alone, or with their lengths): cut by it, counted records
    // could be lost. Unless it meets the data exactly, where the records end
    // is found by framing them, once.
    const std::optional<uint64_t> end = CountedRecordsEnd(data_group, buffer);
    if (!end || *end >= total) {
      return {};
    }
    counted = *end;
  } else {
    return {};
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
           ", holds " + std::to_string(total - counted) +
           " bytes behind the records its channel groups count, and a compressed block cannot "
           "be shortened to end them there";
  }
  // Only a block read from the file has a length there to end them at.
  if (dt->ReadLength() != 0 && dt->DataPosition() > dt->FilePosition()) {
    found.block = dt;
    found.end = static_cast<uint64_t>(dt->DataPosition()) + (counted - in_front);
  }
  return {};
}

}  // namespace mdf::detail
