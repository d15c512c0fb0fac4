// Turns the bus-logging channel groups of an input MDF file into one time-ordered sequence of
// bus records.
#pragma once

#include <functional>
#include <vector>

#include "busmsg.h"

namespace mdf {
class IHeader;
class IDataGroup;
}  // namespace mdf

// Reads every data group of the header through channel observers (readData fills the attached
// observers of one group and answers whether the read succeeded) and returns the records of the
// recognised groups merged by time, followed by empty records for the samples of groups that
// were not recognised. Throws std::runtime_error when a read fails and std::bad_alloc when
// memory runs out.
std::vector<cBusMsgHelper_t> busExtractRecords(
    const mdf::IHeader& header, const std::function<bool(mdf::IDataGroup&)>& readData);

// Merges the records [base, end) into the time-ordered records [0, base): a stable merge by
// ascending time in which, for equal times, the records before base come first.
void busMergeByTime(std::vector<cBusMsgHelper_t>& records, size_t base, size_t end);
