// The converter's output MDF file: collects the bus records of one input per kind and writes
// them as one MDF 4.11 file in the bus-logging layout through the MDF library's writer. The C
// functions below catch every standard exception and answer false.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "busmsg.h"
#include "mdfinput.h"
#include "outputlayout.h"
#include "recordhandler.h"
#include "stream.h"

class cIO_wrapper;
namespace mdf {
class ITimestamp;
}  // namespace mdf

// Copies a file record with its own strings; null when memory runs out.
cFileInfo_t* fileInfoCopy(const cFileInfo_t* info);
// Releases a copy made by fileInfoCopy; null is ignored.
void fileInfoFree(cFileInfo_t* info);

struct cMdfWriter_t {
  void (*freeFileInfo)(cFileInfo_t* info);  // always fileInfoFree
  cFileInfo_t* fileInfo = nullptr;          // own copy of the current input's record
  cToolMetadata_t* toolMetadata = nullptr;  // owned; null when the input had none
  std::shared_ptr<cIO_wrapper> stream;      // over the current output stream (not owned)
  // One array per output group, in the order the records arrive.
  std::vector<cBusMsgHelper_t> canFrames;    // CAN data frames with up to 8 data bytes
  std::vector<cBusMsgHelper_t> canFdFrames;  // CAN data frames with 9 to 64 data bytes
  std::vector<cBusMsgHelper_t> canRemoteFrames;
  std::vector<cBusMsgHelper_t> canErrorFrames;
  std::vector<cBusMsgHelper_t> linChecksumErrors;
  std::vector<cBusMsgHelper_t> linFrames;
  std::vector<cBusMsgHelper_t> linReceiveErrors;
  std::vector<cBusMsgHelper_t> linSyncErrors;
  std::vector<cBusMsgHelper_t> linTransmissionErrors;
  bool lostRecords = false;  // a record could not be stored since the last open

  cMdfWriter_t();
  ~cMdfWriter_t();
  cMdfWriter_t(const cMdfWriter_t&) = delete;
  cMdfWriter_t& operator=(const cMdfWriter_t&) = delete;

  // Starts a new output: takes the stream share, a copy of the file record and the metadata
  // (owned from now on, also when the result is false); drops the records of the last output.
  // False for a null stream, or when the file record cannot be copied.
  bool open(std::shared_ptr<cIO_wrapper> output, const cFileInfo_t* info,
            cToolMetadata_t* metadata);
  // Appends a copy of the record to the array of its kind; other kinds are dropped. Throws
  // std::bad_alloc when the copy cannot be made.
  void addRecord(const cBusMsgHelper_t& record);
  // Writes the output file; false when any step fails (records not yet written stay).
  bool finish();
  // Forgets the current output (stream share, file record, metadata, records): the next finish
  // fails until the next open.
  void reset();

  // The array of an output group.
  std::vector<cBusMsgHelper_t>& records(cOutputGroupIndex_t index);

 private:
  // Writes one group's structure and records as one measurement; false on any failure.
  bool writeGroup(mdf::MdfWriter& writer, uint64_t* recordId, cOutputGroupIndex_t index,
                  const mdf::ITimestamp& start);
};

// A new, empty writer; null when memory runs out.
cMdfWriter_t* mdfWriterCreate();
// Destroys the writer with everything it holds; null is ignored.
void mdfWriterDestroy(cMdfWriter_t* writer);
// Starts the output of one input on the stream (which the caller keeps owning and keeps open
// until finish); the writer owns metadata from now on, whatever the result.
bool mdfWriterOpen(cMdfWriter_t* writer, cStream_t* output, const cFileInfo_t* info,
                   cToolMetadata_t* metadata);
// Stores a copy of the record; nothing when either is null.
void mdfWriterAddRecord(cMdfWriter_t* writer, const cBusMsgHelper_t* record);
// Writes the output file of the current input; false on any failure or for a null writer.
bool mdfWriterFinish(cMdfWriter_t* writer);
// Drops the current output so that a later finish writes nothing to a stream that is gone;
// null is ignored.
void mdfWriterReset(cMdfWriter_t* writer);
