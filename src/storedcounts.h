#pragma once

#include <cstdint>
#include <streambuf>
#include <string>

namespace mdf::detail {

class Dg4Block;
class Dt4Block;

/// The bytes that the records a data group's channel groups count take in its record data, by
/// what the groups store: record id and record of every fixed-length record; record id of every
/// value of a VLSD group, and the group's stored size for the values with their lengths.
/// 2^64 - 1 when they would take more.
[[nodiscard]] uint64_t StoredCountBytes(const Dg4Block& data_group);

/// Where the length of a data group's last DT block must end for its records to end where the
/// records its channel groups count end: the block, and the place in the file for
/// Dt4Block::UpdateDataSize. No block when nothing is to change.
struct StoredCountsEnd {
  Dt4Block* block = nullptr;
  uint64_t end = 0;
};

/// Where the last DT block of a data group holds more bytes than the records its groups count
/// take, finds where they end, so that readers that count the records themselves count what the
/// groups store, whatever lies behind them. With a VLSD group whose stored size does not meet
/// the data exactly, the end is found by framing the records (read from buffer): the size is
/// not the same measure with every writer. Records that cannot all be framed are left as they
/// are, as are a block that holds no more and data stored by column. Returns why no length can
/// end the records there (a compressed last block, or blocks in front of it that hold more than
/// the counts take), naming the blocks; empty otherwise.
std::string FindStoredCountsEnd(const Dg4Block& data_group, std::streambuf& buffer,
                                StoredCountsEnd& found);

}  // namespace mdf::detail
