// The converter's output MDF file: takes the bus records of one input by kind and writes them as
// one MDF 4.11 file in the bus-logging layout through the MDF library's writer. The C functions
// below catch every standard exception and answer false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "busmsg.h"
#include "filesystem.h"
#include "mdfinput.h"
#include "outputlayout.h"
#include "reason.h"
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

// Where the records of the groups after the first wait for their group's turn: a scratch file
// in a folder of a file system (the output's own folder), opened when a group's records first
// outgrow their buffer.
struct cScratchPlace_t {
  cFileSystem_t* fs = nullptr;  // not owned; null: records cannot wait on disk
  std::string folder;           // relative to fs; empty for its root
};

// The records of one output group in arrival order, packed one behind the other (time, id, bus
// channel, the kind's flags and the data bytes). They gather in a buffer of fixed size; a full
// buffer is written to the group's scratch file in one piece, and the records come back through
// the same buffer a chunk at a time: memory stays fixed whatever the number of records, and a
// record takes about as many bytes on disk as it has.
class cRecordStore_t {
 public:
  // Bytes of the buffer; records beyond it wait on disk.
  static constexpr size_t kBufferSize = size_t{256} << 10;

  cRecordStore_t() = default;
  ~cRecordStore_t();
  cRecordStore_t(const cRecordStore_t&) = delete;
  cRecordStore_t& operator=(const cRecordStore_t&) = delete;

  // Appends a packed copy; false when it cannot be kept: no memory for the buffer, or a full
  // buffer that cannot go to the scratch file (none at place, or a failed write). A store that
  // failed keeps failing, with its first failure, until it is cleared.
  bool push(const cBusMsgHelper_t& record, const cScratchPlace_t& place);
  // Why push or forEach failed; cReason_None while neither did.
  [[nodiscard]] const cFailure_t& failure() const { return failure_; }
  [[nodiscard]] size_t size() const { return count_; }
  [[nodiscard]] bool empty() const { return count_ == 0; }
  // Bytes of the records written to the scratch file so far.
  [[nodiscard]] uint64_t spilled() const { return spilled_; }
  // Data bytes of the records.
  [[nodiscard]] uint64_t bytes() const { return dataBytes_; }
  // The last record, unpacked.
  [[nodiscard]] cBusMsgHelper_t back() const;
  // Hands every record in order to visit, unpacked into one record that is reused; false, with
  // the reason in failure(), when the records cannot be read back (the scratch file's last bytes
  // cannot be written, or it fails or ends early on reading). The buffer serves
  // the read-back: afterwards the records may be visited again, but no record may be added
  // before clear. Throws std::bad_alloc when a record's bytes cannot be unpacked.
  template <typename Visit>
  bool forEach(Visit&& visit) {
    cBusMsgHelper_t record;
    if (failure_.reason != cReason_None) {
      return false;  // some records are missing
    }
    if (spilled_ == 0) {
      for (size_t at = 0; at < used_;) {
        at += unpack(buffer_.get() + at, used_ - at, record);
        visit(record);
      }
      return true;
    }
    if (!beginReadBack()) {
      return false;
    }
    for (;;) {
      const size_t held = readBack();
      if (held == 0) {
        return readEnd_ || failureSet(&failure_, cReason_RecordScratchRead);
      }
      size_t at = 0;
      while (size_t taken = unpack(buffer_.get() + at, held - at, record)) {
        at += taken;
        visit(record);
      }
      keep(at, held);
    }
  }
  // Drops every record, the scratch file with them; the buffer stays for the next records.
  void clear();

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t used_ = 0;         // bytes of records in the buffer
  size_t last_ = 0;         // offset of the last record in the buffer
  size_t count_ = 0;        // records, in the buffer and on disk
  uint64_t dataBytes_ = 0;  // their data bytes
  cStream_t* scratch_ = nullptr;
  uint64_t spilled_ = 0;  // bytes on disk
  uint64_t unread_ = 0;   // bytes on disk not yet read back
  size_t kept_ = 0;       // bytes of a record cut off by a chunk, at the buffer's front
  bool readEnd_ = false;  // every byte read back, no record cut off
  cFailure_t failure_{};

  // Writes the buffer's records to the scratch file; false, with the reason, when it cannot.
  bool spill(const cScratchPlace_t& place);
  // Writes the buffered tail behind the rest and goes back to the file's start; false, with the
  // reason, when it cannot.
  bool beginReadBack();
  // Fills the buffer behind the bytes kept at its front; the bytes it holds, 0 at the end or
  // after a failed read (readEnd_ tells which).
  size_t readBack();
  // Keeps the bytes from `at` to `held` (a record cut off by the chunk's end) at the front.
  void keep(size_t at, size_t held);

  // Unpacks the record at bytes into record; the bytes it took, 0 when fewer than `available`
  // bytes hold the whole record.
  static size_t unpack(const uint8_t* bytes, size_t available, cBusMsgHelper_t& record);
};

// One output group being written: its channel group, its fields' channels and encoders.
struct cGroupWrite_t {
  mdf::IChannelGroup* group = nullptr;
  std::vector<mdf::IChannel*> channels;
  cRecordEncoder_t encoder;
  uint64_t startNs = 0;  // the measurement's start, which the master counts from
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
  // The output's first failure since the last open: every record after it is refused, and
  // finish fails at once. It is told once, through the file record's failure slot.
  cFailure_t failure{};
  cScratchPlace_t scratchPlace;  // where records wait; kept from one open to the next
  // The first group of the file, CAN data frames with up to 8 bytes, is written while its records
  // come: the library writer that writes it, the group, and whether it could not be started.
  std::unique_ptr<mdf::MdfWriter> live;
  cGroupWrite_t liveGroup;
  bool liveRefused = false;
  cFailure_t liveFailure{};      // why it could not be started
  std::vector<uint8_t> scratch;  // data bytes of the record being written
  // Signal data larger than this has its offsets stored in 8 bytes rather than the layout's 4
  // (a test makes it smaller than 4 GiB).
  uint64_t longOffsetsFrom = UINT32_MAX;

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
  // stores a copy for a later group; other kinds are dropped. False when the output failed, now
  // or before: the rest of the input is then of no use. Throws std::bad_alloc when a copy cannot
  // be made.
  bool addRecord(const cBusMsgHelper_t& record);
  // Writes the output file; false when any step fails (records not yet written stay).
  bool finish();
  // Keeps the first failure and tells it through the file record; false.
  bool fail(const cFailure_t& reason);
  // A failed write of the output, with the system's reason where the stream kept one; with the
  // library writer that failed, its own reason where it kept one: memory that ran out, or its
  // words.
  [[nodiscard]] cFailure_t writeFailure(const mdf::MdfWriter* writer = nullptr) const;
  // Forgets the current output (stream share, file record, metadata, records, the group being
  // written): the next finish fails until the next open.
  void reset();

  // The store of an output group.
  cRecordStore_t& records(cOutputGroupIndex_t index);

 private:
  // A library writer with the file's header, history and start time, nothing written yet; null,
  // with the reason, when a step fails.
  std::unique_ptr<mdf::MdfWriter> createWriter(cFailure_t* failure) const;
  // The group's structure, InitMeasurement and StartMeasurement; false, with the reason, on any
  // failure. signalDataSize: the bytes of the signal data its variable-length field will have.
  bool beginGroup(mdf::MdfWriter& writer, uint64_t* recordId, cOutputGroupIndex_t index,
                  cGroupWrite_t& write, cFailure_t* failure, uint64_t signalDataSize = 0);
  // Sets the group's record from the record and queues it.
  void saveRecord(mdf::MdfWriter& writer, cGroupWrite_t& write, const cBusMsgHelper_t& record);
  // Saves the group's records with the signal data of their variable-length bytes made here, one
  // entry per record, waiting on disk, and ends the group; false, with the reason, when any of
  // it fails.
  bool saveWithSignalData(mdf::MdfWriter& writer, cGroupWrite_t& write, cRecordStore_t& store,
                          cFailure_t* failure);
  // StopMeasurement and FinalizeMeasurement; false, with the reason, when the group was not
  // written completely.
  bool endGroup(mdf::MdfWriter& writer, cFailure_t* failure) const;
  // Writes the file's blocks without any data group, in one measurement cycle that saves
  // nothing; false, with the reason, when the file was not written.
  bool writeWithoutGroups(mdf::MdfWriter& writer, cFailure_t* failure) const;
  // Starts the live group at the file's first record of it; false, with the reason in
  // liveFailure, when it cannot be started.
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
// Lets the records of the groups after the first wait in scratch files in the folder (length
// len, relative to fs; empty: its root) rather than in memory; without it, a group whose records
// outgrow their buffer fails the output. False for a null writer or when memory runs out.
bool mdfWriterSetScratchFolder(cMdfWriter_t* writer, cFileSystem_t* fs, const char* folder,
                               int64_t len);
// Takes the record; false when the output failed (now or before: its reason went to the failure
// slot of the file record that open was given) or for a null writer. A null record is ignored.
bool mdfWriterAddRecord(cMdfWriter_t* writer, const cBusMsgHelper_t* record);
// Writes the output file of the current input; false on any failure (its reason told like
// addRecord's) or for a null writer.
bool mdfWriterFinish(cMdfWriter_t* writer);
// Drops the current output, a group being written with it, so that nothing more is written to
// a stream that is gone; null is ignored.
void mdfWriterReset(cMdfWriter_t* writer);
