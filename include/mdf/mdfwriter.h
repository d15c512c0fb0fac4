#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ios>
#include <map>
#include <memory>
#include <mutex>
#include <streambuf>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mdf/masterstamp.h"
#include "mdf/mdflogstream.h"
#include "mdf/samplequeue.h"
#include "mdf/samplerecord.h"

namespace mdf {

class CanMessage;
class IChannel;
class IChannelConversion;
class IChannelGroup;
class IDataGroup;
class IHeader;
class ITimestamp;
class MdfFile;
namespace detail {
class LockedFileBuffer;
}

/// Where a writer stands in its measurement.
enum class WriteState : uint8_t {
  Create = 0,     ///< A new file; nothing written yet.
  Init = 1,       ///< Configuration written; the worker only trims the queue.
  StartMeas = 2,  ///< Measuring; the worker writes queued samples.
  StopMeas = 3,   ///< Stopped; the worker flushes the queue.
  Finalize = 4,   ///< The file is complete, or an existing file was read.
};

/// The bus a writer logs. Not the bus type of a source block.
enum class MdfBusType : uint32_t {
  Can = 0,
  Lin = 1,
  FlexRay = 2,
  Most = 3,
  Ethernet = 4,
};

/// Where the bus-logging layout keeps a frame's payload bytes.
enum class MdfStorageType : uint32_t {
  SignalData = 0,  ///< The channel's own signal data; the record holds an offset.
  Vlsd = 1,        ///< A separate VLSD channel group; the record holds an offset.
  Mlsd = 2,        ///< Inside the record, in a field of the maximum data length.
};

/// Base of the writers. It owns the file object and shares the stream buffer
/// the file is written through. Samples are queued by the caller and moved
/// into the file by a worker thread, which wakes when it is stopped or every
/// 10 seconds. An uncompressed writer's worker also wakes when the queue
/// holds a quarter of a megabyte of samples, so that it writes while the
/// caller goes on queuing; and a caller that queues faster than the file takes
/// them waits at eight megabytes for the worker to take the queue. (Its
/// samples join the queue some dozens of kilobytes at a time, so that queuing
/// takes the lock rarely.) (A compressed writer
/// keeps its passes to the wake-ups: each pass adds one data list.)
///
/// A measurement: Init, build the configuration on the last data group,
/// InitMeasurement, StartMeasurement, SaveSample per record, StopMeasurement,
/// FinalizeMeasurement. Only the last data group receives records.
///
/// A write that fails while the worker saves sets an error that sticks until
/// the next InitMeasurement: the writer writes no further samples of that
/// measurement (the file stays readable up to the failure) and
/// FinalizeMeasurement returns false. So does memory that runs out, wherever
/// it does: the worker, its failure path and the destructor never end the
/// program, and SaveSample and StartMeasurement throw std::bad_alloc only
/// after they have failed the measurement. The reason is logged and kept
/// (SaveFailure).
class MdfWriter {
 public:
  virtual ~MdfWriter();

  MdfWriter(const MdfWriter&) = delete;
  MdfWriter& operator=(const MdfWriter&) = delete;
  MdfWriter(MdfWriter&&) = delete;
  MdfWriter& operator=(MdfWriter&&) = delete;

  virtual IChannelConversion* CreateChannelConversion(IChannel* channel) = 0;
  /// Prepares the last data group, writes the configuration and starts the
  /// worker. Returns the result of the configuration write. On an existing
  /// file the changes made to its blocks are written with it, or all refused
  /// (false, nothing written) when a block in the file cannot take one; a
  /// last data group that stood in the file before takes no samples.
  virtual bool InitMeasurement();
  /// Queues a copy of the group's current record, stamped with time_ns
  /// (nanoseconds since 1970). Queued in every state.
  virtual void SaveSample(const IChannelGroup& group, uint64_t time_ns);
  /// What the fill of a record given to SaveSample writes.
  enum class RecordFill : uint8_t {
    Changes,         ///< Some bytes: the record starts as a copy of the group's.
    AllButTheMaster  ///< Every byte but the master time's: no copy is made.
  };
  /// Queues one sample of the group as SaveSample does, for a caller that
  /// builds each record anew: the record is written straight into the queue.
  /// fill(uint8_t* record) sets the bytes it writes of the record (the
  /// group's record size), and the master time is written last; the record
  /// starts as a copy of the group's, unless the fill writes every other
  /// byte and the master time is written (for a group without one it is
  /// copied all the same). The group's own record is not changed.
  template <typename Fill>
  void SaveSample(const IChannelGroup& group, uint64_t time_ns, Fill&& fill,
                  RecordFill writes = RecordFill::Changes) {
    uint8_t* record = BeginSample(group, time_ns, writes);
    fill(record);
    EndSample(time_ns, record);
  }
  virtual void StartMeasurement(uint64_t start_ns);
  virtual void StartMeasurement(const ITimestamp& start);
  /// A stop time of 0 means no stop time.
  virtual void StopMeasurement(uint64_t stop_ns);
  virtual void StopMeasurement(const ITimestamp& stop);
  /// Stops the worker (which flushes the queue), rewrites the blocks with
  /// their final counters, appends signal data and closes the file. An
  /// attachment left out of a new file (its file could not be read) makes it
  /// return false; InitMeasurement went on without it, so that the samples
  /// are kept.
  virtual bool FinalizeMeasurement();

  /// Lets the signal data of a variable-length channel of the last data group
  /// come from the caller: `size` bytes of `data` from its start (entries of
  /// a u32 little-endian length and the value's bytes), read when the
  /// measurement is finalised, in place of the values set on the channel. The
  /// caller stores each record's offset itself and keeps data until
  /// FinalizeMeasurement returns; InitMeasurement forgets it. So signal data
  /// may wait on disk rather than in memory. False where the writer keeps no
  /// signal data (MDF 3), or for a channel that is not a Vlsd channel with
  /// signal data of its own.
  virtual bool SignalDataSource(const IChannel& channel, std::streambuf* data, uint64_t size);

  /// Queues one CAN message as a record of a group of the bus-logging layout,
  /// chosen by the group's name ("CAN_DataFrame", "CAN_RemoteFrame",
  /// "CAN_ErrorFrame", "CAN_OverloadFrame"; a group of any other name is
  /// queued as it is). Queued the way SaveSample queues: in every state, its
  /// bytes counted. A payload longer than a record holds (storage Mlsd) is cut.
  void SaveCanMessage(const IChannelGroup& group, uint64_t time_ns, const CanMessage& message);
  /// Adds the bus-logging layout of the bus type to the file: the last data
  /// group while it holds no samples, else a new one. Set the storage type
  /// and the maximum data length first. Only CAN is supported.
  bool CreateBusLogConfiguration();
  /// A master time channel (seconds, 8-byte float) of that name, unless the
  /// group has a master channel.
  static void CreateTimeChannel(IChannelGroup& group, std::string_view name);
  /// A one-bit member channel of parent of that name, made or found again.
  static void CreateBitChannel(IChannel& parent, const std::string& name, uint32_t byte_offset,
                               uint16_t bit_offset);

  /// A new file object for a named file, or the existing file read for
  /// appending a measurement to it. The writer holds a file it writes locked
  /// against other writers, from the moment it reads it here (or creates it
  /// in InitMeasurement) until FinalizeMeasurement ends, it is initialised
  /// again or destroyed; a file another writer holds is waited for a while,
  /// then refused ("locked by another writer"). Readers are not locked out.
  /// A file that stands there and could not be read, for whatever reason, is
  /// not written: the measurements fail until Init is called again.
  bool Init(const std::string& filename);
  /// A new file object written through the caller's buffer.
  bool Init(std::shared_ptr<std::streambuf> buffer);

  [[nodiscard]] MdfFile* File() const { return mdf_file_.get(); }
  [[nodiscard]] IHeader* Header() const;
  IDataGroup* CreateDataGroup();
  static IChannelGroup* CreateChannelGroup(IDataGroup* parent);
  static IChannel* CreateChannel(IChannelGroup* parent);

  /// Seconds of samples before the start that are kept; negative gives 0.
  void PreTrigTime(double seconds);
  [[nodiscard]] double PreTrigTime() const;
  [[nodiscard]] WriteState State() const { return write_state_.load(); }
  [[nodiscard]] uint64_t StartTime() const { return start_time_.load(); }
  [[nodiscard]] uint64_t StopTime() const { return stop_time_.load(); }
  /// Record and variable-length bytes of the samples queued so far. Asked by
  /// the thread that saves them, as NofQueuedSamples.
  [[nodiscard]] uint64_t QueuedBytes() const { return queued_bytes_.load() + staged_.Bytes(); }
  /// Samples saved and not yet written. Asked by the thread that saves them: it
  /// counts what that thread gathered before handing it to the queue.
  [[nodiscard]] size_t NofQueuedSamples() const;
  /// True when a save pass of this measurement failed to write, or samples of
  /// a group outside the last data group were refused.
  [[nodiscard]] bool IsSaveFailed() const { return save_failed_.load() || samples_refused_.load(); }
  /// Why the measurement failed: the words logged for its first failure,
  /// kept until the next InitMeasurement; empty while none is kept.
  [[nodiscard]] std::string_view SaveFailure() const;
  /// The system's error number of that failure, where it has one: ENOMEM
  /// when memory ran out, the thread library's when the worker could not be
  /// started; 0 otherwise (a failed write's is its stream's).
  [[nodiscard]] int SaveFailureError() const;
  /// True when the last InitMeasurement could not start the thread that
  /// writes the samples (no memory for it or its stack, too many threads):
  /// that failure is the one SaveFailure tells, with the thread library's
  /// error number.
  [[nodiscard]] bool IsWorkerStartFailed() const { return worker_start_failed_; }
  /// Bytes of memory that the samples saved and not yet written take: the
  /// blocks of the samples gathered by the caller and of those queued for
  /// the worker, with the blocks kept for reuse. Asked by the thread that
  /// saves them, as NofQueuedSamples. However long the measurement and
  /// however slowly its samples come, it stays within a few megabytes beyond
  /// the queue's limit.
  [[nodiscard]] uint64_t QueueMemory() const;

  void Compression(bool compression) { compression_ = compression; }
  [[nodiscard]] bool Compression() const { return compression_; }
  void BusType(MdfBusType type) { bus_type_ = static_cast<uint32_t>(type); }
  [[nodiscard]] MdfBusType BusType() const { return static_cast<MdfBusType>(bus_type_); }
  /// "CAN", "LIN", "FlexRay", "MOST", "Ethernet"; empty for any other value.
  [[nodiscard]] std::string_view BusTypeAsString() const;
  void StorageType(MdfStorageType type) { storage_type_ = static_cast<uint32_t>(type); }
  [[nodiscard]] MdfStorageType StorageType() const {
    return static_cast<MdfStorageType>(storage_type_);
  }
  void MaxDataLength(uint32_t length) { max_data_length_ = length; }
  [[nodiscard]] uint32_t MaxDataLength() const { return max_data_length_; }

  /// Opens the named file (nothing for a caller's buffer); a file the
  /// writer holds for writing stays open, its lock held.
  void Open(std::ios_base::openmode mode);
  [[nodiscard]] bool IsOpen() const;
  /// Closes the named file, which lets its lock go, or synchronises a
  /// caller's buffer; false (logged with the reason) when the bytes it still
  /// had did not reach the file or the close failed.
  bool Close();
  /// The stem of the file name; empty without one.
  [[nodiscard]] std::string ShortName() const;
  [[nodiscard]] const std::string& FileName() const { return filename_; }

  /// The queue's limits, at which a caller that saves samples faster than
  /// the file takes them waits for the worker: bytes of samples, and memory
  /// of the blocks that hold them (see QueueMemory).
  static constexpr uint64_t kMaxQueueBytes = uint64_t{8} << 20;
  static constexpr uint64_t kMaxQueueMemory = uint64_t{24} << 20;

  static constexpr std::ios_base::openmode kCreateMode =
      std::ios_base::out | std::ios_base::trunc | std::ios_base::binary;
  static constexpr std::ios_base::openmode kUpdateMode =
      std::ios_base::in | std::ios_base::out | std::ios_base::binary;
  static constexpr std::ios_base::openmode kReadMode = std::ios_base::in | std::ios_base::binary;

 protected:
  MdfWriter();

  /// Replaces the file object by a new empty one of the writer's format.
  virtual void CreateMdfFile() = 0;
  /// Replaces the file object by one of the existing file open in buffer,
  /// ready to be read; the base keeps the new one.
  virtual void CreateMdfFileFromFile(std::streambuf& buffer);
  virtual bool PrepareForWriting() = 0;
  virtual void MarkDataStart(std::streambuf& buffer);
  virtual bool WriteSignalData(std::streambuf& buffer);
  /// Drops samples older than the pre-trigger window; the lock is held.
  virtual void TrimQueue();
  /// One save pass. Called with the lock held; it may release it around file
  /// output and holds it again when it returns.
  virtual void SaveQueue(std::unique_lock<std::mutex>& lock);
  virtual void CleanQueue(std::unique_lock<std::mutex>& lock);
  /// Points the last data group's data link at the end of the file, once.
  virtual void LinkDataBlock(std::streambuf& buffer) = 0;
  /// Save passes and FinalizeMeasurement open the file before they write
  /// (update mode), and save passes close it afterwards; a writer that keeps
  /// the file open from InitMeasurement on overrides both.
  virtual void OpenForUpdate();
  virtual void CloseAfterUpdate();
  /// The stop time that save passes honour; 0 for none.
  [[nodiscard]] virtual uint64_t SaveStopTime() const { return stop_time_; }
  /// The one way into the queue: counts the sample's bytes and appends a
  /// copy of it; wakes the worker early when the queue fills up.
  virtual void QueueSample(uint64_t timestamp, uint64_t record_id, const uint8_t* record,
                           uint64_t record_size, bool vlsd_data, const uint8_t* vlsd,
                           uint64_t vlsd_size);
  void QueueSample(const SampleRecord& sample);
  /// Called after every sample that joined the queue (or the caller's
  /// gathered samples), in the caller's thread.
  virtual void SampleQueued() {}

  void IncrementNofSamples(uint64_t record_id) const;
  /// Sets the write state under the lock and wakes the worker.
  void ChangeWriteState(WriteState state);
  /// Stops and joins the worker, if one runs.
  void StopWorkThread();
  void WorkThread();
  /// What the worker does when it wakes, by the write state; in states
  /// without a measurement the queue is discarded when discard_idle is set.
  /// A failed measurement discards what is queued.
  void ServeQueue(std::unique_lock<std::mutex>& lock, bool discard_idle);
  /// The worker's last act: the queue flushed, or discarded after a failure.
  void FinishQueue();
  /// True when the measurement has no data group to write samples into: no
  /// pass may write, and samples that wait fail the measurement and are
  /// discarded. The lock is held.
  bool RefuseSamplesWithoutGroup();
  /// The configuration steps of InitMeasurement: the last data group
  /// prepared, the file opened, the configuration written and the data start
  /// marked; the file is left open. False (logged) when nothing could be
  /// written; otherwise written tells whether the configuration is written
  /// and its data start marked, and the measurement's failure flag follows
  /// it. A failed write leaves a standing file as it was (a new one is
  /// removed).
  bool WriteConfiguration(bool& written);
  /// Whether the last data group is the measurement's own: the one its
  /// samples and signal data go to, not one that stood in the file before.
  [[nodiscard]] bool HasOwnDataGroup() const;
  /// Whether a measurement writes its samples into the data group: one not
  /// in the file yet, or the one that a new file whose blocks wait in memory
  /// was made for.
  [[nodiscard]] bool IsMeasurementGroup(const IDataGroup* data_group) const;
  /// A file that stood there and that Init could not read is not written:
  /// true (logged) for one.
  [[nodiscard]] bool RefusesUnreadFile() const;
  /// Whether a measurement was initialised since Init or the last
  /// FinalizeMeasurement: its configuration is in the file.
  [[nodiscard]] bool HasMeasurement() const;
  /// Before FinalizeMeasurement writes a configuration that no measurement
  /// wrote: the records of a data group new to the file are laid out as a
  /// measurement's are (PrepareForWriting), so that no reader finds a group
  /// linked whose record has no bytes beside its channels. False (logged)
  /// when they cannot be; the base has none to lay out.
  virtual bool LayOutUnmeasuredGroup() { return true; }
  /// Writes the blocks of a new file into memory, then into the file in one
  /// piece. When the file does not take them (and the measurement removes
  /// it), the blocks keep their places in the image, which the next
  /// measurement writes into the file it makes. False (logged) on failure.
  bool WriteNewFile();
  /// Before anything is written into a file that stands: every block of it
  /// lay within it when Init read it (blocks appended to one cut short inside
  /// its data would land in what a block of it claims), and a mark that it is
  /// being written may be taken over (TakeOverMark). Writes nothing; false
  /// (logged) otherwise.
  bool MayWriteStandingFile();
  /// The size of the open file; -1 when it cannot be told.
  [[nodiscard]] int64_t FileSize() const;
  /// After a write failed: cuts a file of the writer's own name back to size,
  /// the bytes it held before the write; a file the measurement created and
  /// cut back to nothing is removed.
  void CutBack(int64_t size);
  /// After a write of the block tree failed: cuts the file back to
  /// size_before when the write left every byte the file held as it was.
  void CutBackFailedWrite(int64_t size_before);
  /// Moves the open file to its end, where the records of a save pass go;
  /// throws when that is not where the data the file counts ends.
  void SeekToDataEnd();
  /// Makes the records written since the last commit part of the file: they
  /// are flushed, then the blocks that count them are written over through a
  /// held-back commit (a failure puts back what it wrote and throws). The
  /// file is open; the data ends at its end.
  void CommitData();
  /// Counts a record of bytes that the stream took; every so many bytes the
  /// stream is flushed and what it took is known to be in the file. Called
  /// for every record, so the count stays inline.
  void RecordWritten(uint64_t bytes) {
    written_end_ += static_cast<int64_t>(bytes);
    if (written_end_ - kept_end_ >= kKeepBytes) {
      KeepWritten();
    }
  }
  /// Flushes the stream: what it took is in the file.
  void KeepWritten();
  /// Opens the file a measurement creates: locked first, then emptied,
  /// unless another writer made it after Init found no file there.
  bool OpenToCreate();
  /// Why the last write of the stream failed.
  [[nodiscard]] std::string WriteFailure() const;
  /// After a failed save pass: the counters go back to the records known to
  /// be in the file, in memory and in the file, and the file is cut back to
  /// them. When the file cannot take even that, it keeps its tail, which
  /// nothing counts.
  void RecoverData();
  /// Before FinalizeMeasurement writes the counts, after a failure path that
  /// could not: RecoverData once more. False (logged) when it cannot either;
  /// the file then keeps the counts of its last commit.
  bool RecoverCounts();
  /// Writes the blocks that count the measurement's data through buffer, as
  /// they stand in memory, for data ending at data_end: the data's length or
  /// link and the channel groups' counters. The base writes nothing.
  virtual void WriteDataCounts(std::streambuf& buffer, int64_t data_end);
  /// Writes the blocks of the configuration through buffer (Write of the
  /// file object); false on failure, said in the log.
  virtual bool WriteConfigurationBlocks(std::streambuf& buffer);
  /// Before a configuration or the final blocks are written into a file
  /// marked as being written (by a kill, a failed commit, another writer):
  /// whether this writer may take the mark over. It writes nothing: what
  /// reading the file repaired goes in with the mark that becomes this
  /// writer's, in the commit of the configuration (WriteConfigurationBlocks),
  /// or else with the finished mark (FinishMark), so that a start refused or
  /// failed leaves the file as it was. False (logged) when the file asks for
  /// a repair that was not made. The base has nothing to take over.
  virtual bool TakeOverMark() { return true; }
  /// The last write of FinalizeMeasurement, after every count is in the
  /// file: the mark that the file is being written goes. Throws when the file
  /// does not take it; the base has no mark.
  virtual void FinishMark() {}
  /// After a failed commit of the signal data: the blocks in memory go back
  /// to what the file holds. The base writes no signal data.
  virtual void TakeBackSignalData() {}
  /// Keeps the counters in memory as those the file holds; puts them back.
  virtual void KeepDataCounts();
  virtual void RestoreDataCounts();
  /// Fills the master time of a sample of the group with that record id.
  void StampMasterTime(uint64_t record_id, SampleRecord& sample) const;
  /// Rebuilds the master map and re-stamps the queued samples.
  void MakeMasterMap();
  /// Marks the measurement as failed (sticky), keeps the first reason with
  /// its error number (0 for none) and logs why. Allocates nothing it needs:
  /// a log line that memory does not suffice for is lost, never thrown.
  void SaveFailed(const char* text, int error = 0) noexcept;
  /// SaveFailed for memory that ran out.
  void MemoryRanOut() noexcept;
  /// Queued bytes less the sizes of a sample taken out of the queue; never
  /// below 0.
  void SubtractQueuedBytes(uint64_t bytes);
  void AddQueuedBytes(uint64_t bytes) { queued_bytes_ += bytes; }
  /// Removes every queued sample unwritten; the lock is held.
  void DiscardQueue();
  /// Drops every sample saved and not written, gathered or queued, as a
  /// failed measurement ends. The caller's thread, without the lock.
  void DropSamples();
  /// Moves the samples gathered on the caller's side into the queue (the
  /// caller's thread only); every operation that hands the queue to the worker
  /// or reads it does so first.
  void FlushStaged();
  /// Marks the start of a save pass: the lock is held.
  void BeginPass() { ++passes_; }
  /// The queue filled up and asked the worker to write early; the lock is
  /// held.
  [[nodiscard]] bool DrainRequested() const { return drain_requested_; }
  /// Trims the queue and moves it whole into batch, which a pass then writes
  /// without the lock; a caller waiting for room goes on. The lock is held.
  void TakeQueue(SampleQueue& batch);

  // The CAN bus-logging layout.
  void CreateCanConfig(IDataGroup& group);
  void CreateCanDataFrameChannel(IChannelGroup& group);
  void CreateCanRemoteFrameChannel(IChannelGroup& group);
  void CreateCanErrorFrameChannel(IChannelGroup& group);
  void CreateCanOverloadFrameChannel(IChannelGroup& group);

  std::shared_ptr<std::streambuf> file_buffer_;
  /// file_buffer_ when the writer made it for a named file; null for a
  /// caller's buffer.
  detail::LockedFileBuffer* own_file_ = nullptr;
  /// The last InitMeasurement failed: FinalizeMeasurement writes nothing of
  /// it and fails.
  bool init_failed_ = false;
  bool worker_start_failed_ = false;  ///< See IsWorkerStartFailed.
  /// A file found non-empty when a measurement creates it may be emptied:
  /// not when Init found none (another writer made it since) or found it
  /// held by another writer.
  bool may_truncate_ = true;
  /// Why Init could not read the file that stood there; empty when it did,
  /// or none stood. Such a file is not written.
  std::string unread_file_;
  /// Why the standing file, as Init read it, cannot take blocks at its end;
  /// empty when it can.
  std::string standing_fault_;
  /// The file's size when the writer last let it go (-1: not known); a file
  /// of another size when opened again was changed by another writer.
  int64_t known_size_ = -1;
  std::atomic<WriteState> write_state_ = WriteState::Create;
  std::unique_ptr<MdfFile> mdf_file_;
  std::string filename_;
  std::atomic<uint64_t> pre_trig_time_ = 0;
  std::atomic<uint64_t> start_time_ = 0;
  std::atomic<uint64_t> stop_time_ = 0;
  std::thread work_thread_;
  std::atomic<bool> stop_thread_ = false;
  mutable std::mutex locker_;
  std::condition_variable sample_event_;
  std::atomic<uint64_t> queued_bytes_ = 0;
  SampleQueue sample_queue_;
  std::atomic<bool> save_failed_ = false;
  /// The last data group was new when the measurement was initialised: the
  /// samples go there. Set before the worker starts.
  bool own_data_group_ = false;
  /// Where the measurement's records start; where those end that the file
  /// is known to hold (at the last commit or flush), the counters in memory
  /// kept with them (KeepDataCounts); and where those end that the stream
  /// took. -1 while the file holds no data of the measurement.
  /// The worker moves them for every record: on a cache line of their own,
  /// as the caller reads the settings around them for every sample.
  alignas(64) int64_t data_start_ = -1;
  int64_t kept_end_ = -1;
  int64_t written_end_ = -1;
  /// Record bytes after which a save pass flushes the file, so that a
  /// failure later in the pass keeps the records before it.
  static constexpr int64_t kKeepBytes = int64_t{256} << 10;
  /// The measurement created the file: cut back to nothing, it is removed.
  alignas(64) bool created_file_ = false;
  /// The blocks of a new file that the file did not take, and the data group
  /// the measurement that wrote them was for (see WriteNewFile).
  std::vector<char> new_file_image_;
  const IDataGroup* image_data_group_ = nullptr;

  bool compression_ = false;
  uint32_t bus_type_ = 5;
  uint32_t storage_type_ = 0;
  uint32_t max_data_length_ = 8;
  std::map<uint64_t, const IChannel*> master_channels_;
  /// The record counts of the last data group's channel groups at the last
  /// commit, with the groups.
  std::vector<std::pair<IChannelGroup*, uint64_t>> committed_counts_;
  /// The failure path of a save pass could not write the counts of the
  /// records it kept: the counts in memory may count records that those in
  /// the file do not reach, and must not be written as they are.
  bool counts_unsure_ = false;
  bool payload_cut_logged_ = false;
  bool record_fitted_logged_ = false;

 private:
  /// Runs one queue operation of the worker; an exception marks the
  /// measurement as failed instead of leaving the thread.
  template <typename Operation>
  void RunGuarded(std::unique_lock<std::mutex>& lock, Operation&& operation);
  /// Waits, with the lock held, while the queue is too long for the worker
  /// to keep up; the lock is held again when it returns.
  void WaitForRoom(std::unique_lock<std::mutex>& lock);
  /// Whether the queue's samples or the memory they take reached the limit
  /// at which the caller waits for the worker; the lock is held.
  [[nodiscard]] bool IsQueueFull() const;
  /// The master stamp of the group with that record id, looked up when the
  /// record id differs from the last one's.
  const detail::MasterStamp& StampOf(uint64_t record_id);
  /// The two halves of SaveSample with a fill: the place of the new sample's
  /// record, a copy of the group's record (among the gathered samples of an
  /// uncompressed writer, else in stamp_buffer_), and its queuing once
  /// filled.
  uint8_t* BeginSample(const IChannelGroup& group, uint64_t time_ns, RecordFill writes);
  uint8_t* BeginRecord(const IChannelGroup& group, uint64_t time_ns, RecordFill writes);
  void EndSample(uint64_t time_ns, uint8_t* record);
  /// Runs a step of queuing a sample: memory that runs out fails the
  /// measurement before the std::bad_alloc goes on to the caller.
  template <typename Step>
  decltype(auto) FailOnMemory(Step&& step);
  /// After a sample gathered on the caller's side: hands the gathered
  /// samples to the queue when there are enough of them.
  void SampleStaged(uint64_t time_ns);
  /// Writes the master times of pending_stamps_ into their records.
  void StampPending();
  /// Only the last data group takes records: a sample of another group
  /// would be written as the record of whichever group there has its record
  /// id. Such a sample is refused and fails the measurement; its group is
  /// named once per measurement.
  bool RefusesSamplesOf(const IChannelGroup& group);
  /// StartMeasurement, with the caller's time stamp where it gave one.
  void Start(uint64_t start_ns, const ITimestamp* start);
  /// Forgets the failures of the measurement before, as a new one begins.
  void ResetSaveFailure();
  /// Logs "Failed to save the samples" with the reason, without asking for
  /// memory, which may be what ran out: the line is made in room kept for it
  /// since the writer was made (cut where that ends). Either thread.
  void LogSaveFailure(std::string_view text) noexcept;
  /// Keeps text and error as the measurement's reason unless one is kept.
  void KeepSaveFailure(const char* text, int error) noexcept;

  bool drain_requested_ = false;  ///< The queue filled up: the worker writes early.
  uint64_t passes_ = 0;           ///< Save passes the worker began.
  std::condition_variable room_event_;
  std::vector<uint8_t> stamp_buffer_;  ///< The record being queued, its master time set.
  SampleQueue staged_;  ///< Samples of an uncompressed writer not yet in the queue (caller's).
  uint64_t staged_since_ = 0;  ///< Time of the first sample in staged_.
  /// A sample among staged_ whose master time is still to be written.
  struct PendingStamp {
    uint8_t* record;
    uint64_t time_ns;
    uint64_t record_id;
    uint64_t record_size;
  };
  /// The staged samples of SaveSample with a fill, stamped all at once when they join the queue:
  /// the time's two divisions then overlap from sample to sample instead of holding up each one.
  std::vector<PendingStamp> pending_stamps_;
  /// How the master of the group with master_record_id_ stamps a sample (a
  /// cache of the map, valid while master_known_).
  detail::MasterStamp master_stamp_;
  uint64_t master_record_id_ = 0;
  bool master_known_ = false;
  /// The group of the last sample begun, its record id and record size, so
  /// that a group whose record the fill writes whole is not read for every
  /// sample (its counters, which the worker writes, share its memory).
  /// Forgotten when a measurement is configured or started.
  const IChannelGroup* begun_group_ = nullptr;
  uint64_t begun_record_id_ = 0;
  uint64_t begun_size_ = 0;
  bool begun_refused_ = false;  ///< begun_group_ is not the measurement's: its samples are dropped.
  /// The groups found in the last data group, the latest apart, so that the
  /// data group is not looked up for every sample. Forgotten when a
  /// measurement is configured.
  const IChannelGroup* accepted_group_ = nullptr;
  std::vector<const IChannelGroup*> accepted_groups_;
  std::vector<const IChannelGroup*> refused_groups_;  ///< Named in the log already.
  std::atomic<bool> samples_refused_ = false;
  /// The measurement's first failure, kept without allocating by whichever
  /// thread fails first: its words and error number, readable once the state
  /// is kKept.
  enum : int { kNoFailure = 0, kKeeping = 1, kKept = 2 };
  std::atomic<int> failure_state_ = kNoFailure;
  int failure_error_ = 0;
  char failure_text_[320] = {};
  /// Where LogSaveFailure makes its line, and the room for it.
  std::mutex failure_log_mutex_;
  MdfLocation failure_location_;
  std::string failure_line_;
  std::string failure_origin_;
};

}  // namespace mdf
