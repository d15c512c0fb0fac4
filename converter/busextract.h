// Turns the bus-logging channel groups of an input MDF file into one time-ordered sequence of
// bus records, produced while the file is read.
#pragma once

#include <cstddef>
#include <cstdint>

#include "busmsg.h"
#include "container.h"
#include "mdfinput.h"

namespace mdf {
class MdfReader;
}  // namespace mdf

// The bus records of the recognised channel groups of the reader's file, in time order: every
// data group that holds records is read in steps, side by side, and the groups' records are
// merged as they come (each group in its own order; for equal times the earlier group first).
// Behind them come empty records for the samples of the groups that were not recognised.
//
// The groups of one data group may come in any order, a group's records all behind another's:
// records that must wait for another group of their data group wait in a bounded buffer and
// beyond it in a scratch file that scratch opens (null: in memory), as do the variable-length
// values that wait for their records.
//
// Before anything is read, the data of every group must be able to hold the records its
// channel groups count, and each variable-length group must count a value for every record
// that refers to it. Throws std::runtime_error when they cannot or when a data group's read
// cannot start, std::bad_alloc when memory runs out. A read that fails later (damaged data,
// fewer records or variable-length values than counted, records that cannot wait) ends the
// records, and the source's failed() tells it, with the reason where there is one.
//
// Every channel group that holds records and is not recognised goes to *skipped (when not
// null), in file order, with the records it holds and why; so does every recognised group whose
// records cannot be read, and every data group whose data hold records but that has no channel
// group to frame them, with the bytes they take: those two marked as failed reads.
cBusMsgSource_t* busExtractOpen(mdf::MdfReader& reader, const cContainerScratch_t* scratch,
                                cSkippedGroups_t* skipped = nullptr);

// The run whose next record comes first among runs whose next records have the given times:
// the first run, unless a later run's time is smaller than that of the run chosen so far. So
// equal times keep the earlier run first and each run keeps its own order, as a stable merge
// of the runs one after another would have them, even where a run goes back in time.
size_t busEarliestRun(const double* times, size_t count);
