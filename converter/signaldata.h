// The signal data of a variable-length output field (the data bytes of CAN FD frames), made as
// the MDF library makes a variable-length channel's own: every distinct value stored once, as an
// entry of a u32 little-endian length and its bytes, in the order the values first come, and
// every record holding the offset of its value's entry. The library keeps the values and their
// index in memory for the whole measurement; here the signal data waits on disk, and the index
// takes a fixed budget of memory. Values that do not fit in it are split by a hash of their bytes
// into partitions that do, each indexed on its own, and the offsets are joined back to the
// records in a few sequential passes over scratch files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "busmsg.h"
#include "mdfoutput.h"
#include "reason.h"
#include "stream.h"

// The memory the index of distinct values may take.
inline constexpr size_t SIGNAL_DATA_INDEX_BUDGET = size_t{24} << 20;

// Hands every record of the store to visit in order, with the offset of its data bytes' entry
// in the signal data, which is written to data (a stream open for writing at its start); its
// size goes to *size. Partitions wait in a scratch file at place. False, with the first reason
// in *failure (when given), when a scratch file or data cannot be written or the records cannot
// be read back; visit may throw (std::bad_alloc).
bool signalDataForEach(cRecordStore_t& store, const cScratchPlace_t& place, size_t budget,
                       cStream_t* data, uint64_t* size,
                       const std::function<void(const cBusMsgHelper_t&, uint64_t)>& visit,
                       cFailure_t* failure = nullptr);
