// The converter's output MDF file: takes the bus records of one input by kind and writes them as
// one MDF 4.11 file in the bus-logging layout through the MDF library's writer. The C functions
// below catch every standard exception and answer false.
#pragma once

#include <cstddef>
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
class IChannel;
class IChannelGroup;
class ITimestamp;
class MdfWriter;
}  // namespace mdf

// Copies a file record with its own strings; null when memory runs out.
cFileInfo_t* fileInfoCopy(const cFileInfo_t* info);
// Releases a copy made by fileInfoCopy; null is ignored.
void fileInfoFree(cFileInfo_t* info);

// The records of one output group in arrival order, packed one behind the other (time, id, bus
// channel, the kind's flags and the data bytes) in blocks of memory: a record waiting for its
// group's turn takes about as many bytes as it has, and no allocation of its own.
class cRecordStore_t {
 public:
  // Appends a copy; throws std::bad_alloc when memory runs out (the store is then unchanged).
  void push(const cBusMsgHelper_t& record);
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  // The last record, unpacked.
  [[nodiscard]] cBusMsgHelper_t back() const;
  // Hands every record in order to visit, unpacked into one record that is reused; throws
  // std::bad_alloc when a record's bytes cannot be unpacked.
  template <typename Visit>
  void forEach(Visit&& visit) const {
    cBusMsgHelper_t record;
    for (const std::vector<uint8_t>& block : blocks_) {
      for (size_t at = 0; at < block.size();) {
        at = unpack(block, at, record);
        visit(record);
      }
    }
  }
  void clear();

 private:
  std::vector<std::vector<uint8_t>> blocks_;
  size_t count_ = 0;
  size_t last_ = 0;  // offset of the last record in the last block

  // Unpacks the record at `at` into record; the offset behind it.
  static size_t unpack(const std::vector<uint8_t>& block, size_t at, cBusMsgHelper_t& record);
};

// One output group being written: its channel group, its fields' channels and encoders.
struct cGroupWrite_t {
  mdf::IChannelGroup* group = nullptr;
  std::vector<mdf::IChannel*> channels;
  std::vector<cFieldEncoder_t> encoders;
};

struct cMdfWriter_t {
  void (*freeFileInfo)(cFileInfo_t* info);  // always fileInfoFree
  cFileInfo_t* fileInfo = nullptr;          // own copy of the current input's record
  cToolMetadata_t* toolMetadata = nullptr;  // owned; null when the input had none
  std::shared_ptr<cIO_wrapper> stream;      // over the current output stream (not owned)
  // One store per output group, for the records that wait for their group's turn.
  cRecordStore_t canFrames;    // CAN data frames with up to 8 data bytes
  cRecordStore_t canFdFrames;  // CAN data frames with 9 to 64 data bytes
  cRecordStore_t canRemoteFrames;
  cRecordStore_t canErrorFrames;
  cRecordStore_t linChecksumErrors;
  cRecordStore_t linFrames;
  cRecordStore_t linReceiveErrors;
  cRecordStore_t linSyncErrors;
  cRecordStore_t linTransmissionErrors;
  bool lostRecords = false;  // a record could not be stored since the last open
  // The first group of the file, CAN data frames with up to 8 bytes, is written while its records
  // come: the library writer that writes it, the group, and whether it could not be started.
  std::unique_ptr<mdf::MdfWriter> live;
  cGroupWrite_t liveGroup;
  bool liveRefused = false;
  std::vector<uint8_t> scratch;  // data bytes of the record being written

  cMdfWriter_t();
  ~cMdfWriter_t();
  cMdfWriter_t(const cMdfWriter_t&) = delete;
  cMdfWriter_t& operator=(const cMdfWriter_t&) = delete;

  // Starts a new output: takes the stream share, a copy of the file record and the metadata
  // (owned from now on, also when the result is false); drops the records of the last output.
  // False for a null stream, or when the file record cannot be copied.
  bool open(std::shared_ptr<cIO_wrapper> output, const cFileInfo_t* info,
            cToolMetadata_t* metadata);
  // Takes the record for the group of its kind: writes it at once in the file's first group, or
  // stores a copy for a later group; other kinds are dropped. Throws std::bad_alloc when a copy
  // cannot be made.
  void addRecord(const cBusMsgHelper_t& record);
  // Writes the output file; false when any step fails (records not yet written stay).
  bool finish();
  // Forgets the current output (stream share, file record, metadata, records, the group being
  // written): the next finish fails until the next open.
  void reset();

  // The store of an output group.
  cRecordStore_t& records(cOutputGroupIndex_t index);

 private:
  // A library writer with the file's header, history and start time, nothing written yet; null
  // when a step fails.
  std::unique_ptr<mdf::MdfWriter> createWriter() const;
  // The group's structure, InitMeasurement and StartMeasurement; false on any failure.
  bool beginGroup(mdf::MdfWriter& writer, uint64_t* recordId, cOutputGroupIndex_t index,
                  cGroupWrite_t& write);
  // Sets the group's record from the record and queues it.
  void saveRecord(mdf::MdfWriter& writer, cGroupWrite_t& write, const cBusMsgHelper_t& record);
  // StopMeasurement and FinalizeMeasurement; false when the group was not written completely.
  static bool endGroup(mdf::MdfWriter& writer);
  // Starts the live group at the file's first record of it; false when it cannot be started.
  bool startLive();
};

// A new, empty writer; null when memory runs out.
cMdfWriter_t* mdfWriterCreate();
// Destroys the writer with everything it holds; null is ignored.
void mdfWriterDestroy(cMdfWriter_t* writer);
// Starts the output of one input on the stream (which the caller keeps owning and keeps open
// until finish or reset); the writer owns metadata from now on, whatever the result.
bool mdfWriterOpen(cMdfWriter_t* writer, cStream_t* output, const cFileInfo_t* info,
                   cToolMetadata_t* metadata);
// Takes the record; nothing when either is null.
void mdfWriterAddRecord(cMdfWriter_t* writer, const cBusMsgHelper_t* record);
// Writes the output file of the current input; false on any failure or for a null writer.
bool mdfWriterFinish(cMdfWriter_t* writer);
// Drops the current output, a group being written with it, so that nothing more is written to
// a stream that is gone; null is ignored.
void mdfWriterReset(cMdfWriter_t* writer);
