#pragma once

#include <cstdint>
#include <string>

namespace mdf::detail {

class Dg4Block;
class RepairJournal;

/// The bytes that the records a data group's channel groups count take in its record data, by
/// what the groups store: record id and record of every fixed-length record; record id of every
/// value of a VLSD group, and the group's stored size for the values with their lengths.
/// 2^64 - 1 when they would take more.
[[nodiscard]] uint64_t StoredCountBytes(const Dg4Block& data_group);

/// Where the last DT block of a data group's records holds more bytes than the records its
/// groups count take, the block's length becomes what they take, in memory and noted in the
/// journal (in the order of lengths): readers that count the records themselves then count
/// what the groups store, whatever lies behind them. A block that holds no more is left as it
/// is, as are data stored by column. Returns why the length cannot end the records there (a
/// compressed last block, or blocks in front of it that hold more than the counts take),
/// naming the blocks; empty otherwise.
std::string EndRecordsAtStoredCounts(Dg4Block& data_group, RepairJournal& journal);

}  // namespace mdf::detail
