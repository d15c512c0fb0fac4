#include "mdf/mdfwriter.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "blockextent.h"
#include "cg3block.h"
#include "dg3block.h"
#include "holdbackbuffer.h"
#include "lockedfilebuffer.h"
#include "mdf/blockproperty.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/itimestamp.h"
#include "mdf/mdffile.h"
#include "mdf/mdflogstream.h"
#include "mdfblock.h"
#include "memoryfilebuffer.h"
#include "unlocked.h"

namespace mdf {

namespace {

constexpr auto kWorkerWakeInterval = std::chrono::seconds(10);
// Queued bytes at which an uncompressed writer's worker is woken to write, and at which the
// caller waits for it: the queue holds a few milliseconds of samples, not the measurement.
constexpr uint64_t kDrainBytes = uint64_t{256} << 10;
// The same for the memory the queue's blocks take, which samples of a few bytes each make far
// larger than their bytes.
constexpr uint64_t kDrainMemory = uint64_t{1} << 20;
// Samples gathered by the caller before they join the queue: so many bytes, or so much sample
// time (ns), so that a slow bus's samples still reach the worker's regular passes.
constexpr uint64_t kStageBytes = uint64_t{64} << 10;
constexpr uint64_t kStageTime = 1'000'000'000;

/// Writes a log line where nothing may leave (a destructor, a failure path): a line that memory
/// does not suffice for is lost.
template <typename Line>
void TellQuietly(Line&& line) noexcept {
  try {
    line();
  } catch (...) {
  }
}

/// Sample time relative to the start, in seconds; earlier samples are negative.
double RelativeSeconds(uint64_t time_ns, uint64_t start_ns) {
  return static_cast<double>(static_cast<int64_t>(time_ns - start_ns)) / 1e9;
}

}  // namespace

MdfWriter::MdfWriter() : failure_location_(MDF_LOCATION) {
  failure_location_.function = "LogSaveFailure";
  failure_line_.reserve(1024);
  failure_origin_.reserve(failure_location_.file.size() + 1 + failure_location_.function.size());
}

MdfWriter::~MdfWriter() {
  StopWorkThread();
}

template <typename Step>
decltype(auto) MdfWriter::FailOnMemory(Step&& step) {
  try {
    return step();
  } catch (const std::bad_alloc&) {
    MemoryRanOut();
    throw;
  }
}

IHeader* MdfWriter::Header() const {
  return mdf_file_ ? mdf_file_->Header() : nullptr;
}

IDataGroup* MdfWriter::CreateDataGroup() {
  return mdf_file_ ? mdf_file_->CreateDataGroup() : nullptr;
}

IChannelGroup* MdfWriter::CreateChannelGroup(IDataGroup* parent) {
  return parent != nullptr ? parent->CreateChannelGroup() : nullptr;
}

IChannel* MdfWriter::CreateChannel(IChannelGroup* parent) {
  return parent != nullptr ? parent->CreateChannel() : nullptr;
}

void MdfWriter::PreTrigTime(double seconds) {
  const double ns = seconds * 1e9;
  if (!(ns > 0.0)) {  // also NaN
    pre_trig_time_ = 0;
  } else if (ns >= static_cast<double>(std::numeric_limits<uint64_t>::max())) {
    pre_trig_time_ = std::numeric_limits<uint64_t>::max();
  } else {
    pre_trig_time_ = static_cast<uint64_t>(ns);
  }
}

double MdfWriter::PreTrigTime() const {
  return static_cast<double>(pre_trig_time_.load()) / 1e9;
}

size_t MdfWriter::NofQueuedSamples() const {
  std::lock_guard lock(locker_);
  return sample_queue_.Size() + staged_.Size();
}

uint64_t MdfWriter::QueueMemory() const {
  std::lock_guard lock(locker_);
  return sample_queue_.Memory() + sample_queue_.SpareMemory() + staged_.Memory() +
         staged_.SpareMemory();
}

std::string_view MdfWriter::BusTypeAsString() const {
  switch (bus_type_) {
    case static_cast<uint32_t>(MdfBusType::Can):
      return "CAN";
    case static_cast<uint32_t>(MdfBusType::Lin):
      return "LIN";
    case static_cast<uint32_t>(MdfBusType::FlexRay):
      return "FlexRay";
    case static_cast<uint32_t>(MdfBusType::Most):
      return "MOST";
    case static_cast<uint32_t>(MdfBusType::Ethernet):
      return "Ethernet";
    default:
      return {};
  }
}

bool MdfWriter::Init(const std::string& filename) {
  StopWorkThread();
  Close();  // a file held before is let go
  CreateMdfFile();
  filename_ = filename;
  if (mdf_file_) {
    mdf_file_->FileName(filename);
  }
  auto file = std::make_shared<detail::LockedFileBuffer>();
  own_file_ = file.get();
  file_buffer_ = std::move(file);
  init_failed_ = false;
  known_size_ = -1;
  unread_file_.clear();
  standing_fault_.clear();
  new_file_image_.clear();
  image_data_group_ = nullptr;

  std::error_code error;
  if (filename.empty() || !std::filesystem::exists(filename, error)) {
    // A file that appears before the measurement creates it is another
    // writer's.
    may_truncate_ = false;
    write_state_ = WriteState::Create;
    return true;
  }
  may_truncate_ = true;

  // Read under the lock it is written under, so that no other writer
  // changes it between the read and the writes made from it.
  bool opened = own_file_->Open(filename, detail::LockedFileBuffer::OpenFor::Update);
  if (!opened && !own_file_->IsLockedOut()) {
    const int denied = own_file_->Error();
    if (denied == EACCES || denied == EPERM || denied == EROFS) {
      // Still read: writing it says why it cannot.
      opened = own_file_->Open(filename, detail::LockedFileBuffer::OpenFor::Reading);
    }
  }
  if (!opened) {
    // Held by another writer, or not to be opened now (too many open files,
    // a failing disk): it stands all the same, and is not to be made anew.
    unread_file_ = own_file_->Failure();
    may_truncate_ = false;
    write_state_ = WriteState::Create;
    MDF_ERROR() << "Failed to open the existing MDF file. Error: " << own_file_->Failure()
                << ", File: " << filename;
    return false;
  }
  try {
    CreateMdfFileFromFile(*file_buffer_);
    if (!mdf_file_) {
      throw std::runtime_error("No file object");
    }
    mdf_file_->ReadEverythingButData(*file_buffer_);
    // Looked at as read, before the caller changes counts that it checks.
    const int64_t size = FileSize();
    standing_fault_ = size < 0 ? std::string("the size of the file cannot be told")
                               : detail::StandingFileFault(*mdf_file_, *file_buffer_,
                                                           static_cast<uint64_t>(size));
    if (!own_file_->IsWritable()) {
      Close();
    }
    write_state_ = WriteState::Finalize;
    MDF_DEBUG() << "Reading existing file. File: " << filename;
    return true;
  } catch (const std::exception& err) {
    unread_file_ = std::string("The file was not read completely: ") + err.what();
    if (IsOpen()) {
      Close();
      write_state_ = WriteState::Finalize;
      MDF_ERROR() << "Failed to read the existing MDF file. Error: " << err.what()
                  << ", File: " << filename;
    } else {
      write_state_ = WriteState::Create;
      MDF_ERROR() << "Failed to open the existing MDF file. Error: " << err.what()
                  << ", File: " << filename;
    }
  }
  return false;
}

bool MdfWriter::Init(std::shared_ptr<std::streambuf> buffer) {
  StopWorkThread();
  Close();  // a file held before is let go
  CreateMdfFile();
  filename_.clear();
  own_file_ = nullptr;
  file_buffer_ = std::move(buffer);
  init_failed_ = false;
  known_size_ = -1;
  unread_file_.clear();
  standing_fault_.clear();
  new_file_image_.clear();
  image_data_group_ = nullptr;
  may_truncate_ = true;
  write_state_ = WriteState::Create;
  return true;
}

void MdfWriter::Open(std::ios_base::openmode mode) {
  if (!file_buffer_) {
    MDF_ERROR() << "Invalid use of function. Need to init the file or stream buffer first.";
    return;
  }
  if (own_file_ == nullptr) {
    detail::OpenMdfFile(*file_buffer_, filename_, mode);
    return;
  }
  if (own_file_->IsOpen()) {
    // Opened again, the file would be let go for a moment: another writer
    // could take it in between.
    if (own_file_->IsWritable() || (mode & std::ios_base::out) == 0) {
      return;
    }
    Close();
  }
  if (!detail::OpenMdfFile(*file_buffer_, filename_, mode)) {
    return;
  }
  if (own_file_->IsWritable() && (mode & std::ios_base::trunc) == 0 && known_size_ >= 0 &&
      own_file_->SizeOnDisk() != known_size_) {
    // What the writer knows of the file is no longer what it holds.
    MDF_ERROR() << "The file was changed by another writer since this one let it go: it is not "
                   "written. File: "
                << filename_;
    own_file_->Close();
  }
}

bool MdfWriter::IsOpen() const {
  if (!file_buffer_) {
    return false;
  }
  return own_file_ == nullptr || own_file_->IsOpen();
}

bool MdfWriter::Close() {
  if (!file_buffer_) {
    return true;
  }
  if (own_file_ != nullptr) {
    if (!own_file_->IsOpen()) {
      return true;
    }
    const bool closed = own_file_->Close();
    known_size_ = own_file_->SizeOnDisk();
    if (!closed) {
      TellQuietly([this] {
        MDF_ERROR() << "Close of file failed. Error: " << own_file_->Failure()
                    << ", File: " << filename_;
      });
    }
    return closed;
  }
  try {
    if (file_buffer_->pubsync() != 0) {
      TellQuietly(
          [] { MDF_ERROR() << "Close of file failed. Error: The stream did not take every byte"; });
      return false;
    }
  } catch (const std::exception& err) {
    TellQuietly([&err] { MDF_ERROR() << "Close of file failed. Error: " << err.what(); });
    return false;
  }
  return true;
}

bool MdfWriter::OpenToCreate() {
  if (own_file_->IsOpen() && own_file_->IsWritable()) {
    // Made by an earlier measurement of this writer that failed, and held
    // since: its own to make anew.
    if (!own_file_->Truncate(0)) {
      MDF_ERROR() << "Failed to open the file. Error: " << own_file_->Failure()
                  << ", File: " << filename_;
      return false;
    }
    return true;
  }
  Close();
  if (!detail::OpenMdfFile(*own_file_, filename_, detail::LockedFileBuffer::OpenFor::Creating)) {
    return false;
  }
  if (own_file_->SizeOnDisk() > 0 && !may_truncate_) {
    MDF_ERROR() << "The file was made by another writer since this one found none there: it is "
                   "not overwritten. File: "
                << filename_;
    own_file_->Close();
    return false;
  }
  if (!own_file_->Truncate(0)) {
    MDF_ERROR() << "Failed to open the file. Error: " << own_file_->Failure()
                << ", File: " << filename_;
    if (own_file_->IsCreated()) {
      std::error_code ignored;
      std::filesystem::remove(own_file_->Path(), ignored);  // still held: no one else's yet
    }
    own_file_->Close();
    return false;
  }
  return true;
}

std::string MdfWriter::ShortName() const {
  if (filename_.empty()) {
    return {};
  }
  try {
    return std::filesystem::path(filename_).stem().string();
  } catch (const std::exception&) {
    return {};
  }
}

bool MdfWriter::InitMeasurement() {
  StopWorkThread();
  bool written = false;
  if (!WriteConfiguration(written)) {
    return false;
  }
  if (own_file_ == nullptr) {
    Close();  // a caller's buffer is synchronised; a named file stays held
  }
  start_time_ = 0;
  stop_time_ = 0;
  write_state_ = WriteState::Init;
  queued_bytes_ = 0;
  // No thread to write the samples (no memory for it or its stack, too many threads): the
  // measurement cannot take any.
  try {
    work_thread_ = std::thread(&MdfWriter::WorkThread, this);
    return written;
  } catch (const std::bad_alloc&) {
    MemoryRanOut();
  } catch (const std::system_error& err) {
    char text[sizeof failure_text_];
    std::snprintf(text, sizeof text,
                  "Failed to start the thread that writes the samples. Error: %s", err.what());
    worker_start_failed_ = true;
    SaveFailed(text, err.code().value());
  }
  init_failed_ = true;
  DropSamples();
  return false;
}

bool MdfWriter::WriteConfiguration(bool& written) {
  // Until the configuration is written, FinalizeMeasurement has nothing to
  // finish. Each failure drops the samples saved for the measurement (before
  // it too, its pre-trigger), and while it stands none is taken.
  init_failed_ = true;
  ResetSaveFailure();
  begun_group_ = nullptr;
  drain_requested_ = false;
  if (!mdf_file_) {
    MDF_ERROR() << "The MDF file is not created. Invalid use of the function.";
    DropSamples();
    return false;
  }
  if (RefusesUnreadFile()) {
    DropSamples();
    return false;
  }
  // A data group that stood in the file before has its records there already:
  // records of this measurement would land where its data link does not lead.
  // Its measurement writes the configuration's changes and takes no samples.
  const IHeader* header = Header();
  const IDataGroup* last = header != nullptr ? header->LastDataGroup() : nullptr;
  own_data_group_ = IsMeasurementGroup(last);
  if (!PrepareForWriting()) {
    MDF_ERROR() << "Failed to prepare the file for writing. File: " << filename_;
    DropSamples();
    return false;
  }
  data_start_ = -1;
  kept_end_ = -1;
  written_end_ = -1;
  committed_counts_.clear();  // of the groups of the measurement before
  counts_unsure_ = false;
  // No block of the file object in the file yet: the measurement makes the
  // file, also after one that failed before it wrote them and whatever
  // state that one reached.
  created_file_ = header == nullptr || header->Index() < 1 || !new_file_image_.empty();
  // Also readable when new: the commits read the bytes they write over.
  if (own_file_ != nullptr && created_file_) {
    OpenToCreate();
  } else {
    Open(kUpdateMode);  // a caller's buffer is open as it is
  }
  if (!IsOpen()) {
    MDF_ERROR() << "Failed to open the file for writing. File: " << filename_;
    DropSamples();
    return false;
  }
  if (!created_file_ && !MayWriteStandingFile()) {
    DropSamples();
    return false;
  }
  const int64_t size_before = FileSize();
  // An attachment left out (its file could not be read) costs only itself:
  // the measurement goes on, and FinalizeMeasurement returns the failure.
  if (own_file_ != nullptr && created_file_) {
    written = WriteNewFile();
  } else {
    written = WriteConfigurationBlocks(*file_buffer_) || mdf_file_->HasLeftOutBlocks();
  }
  // A failed configuration write spoils the measurement from the start.
  save_failed_ = !written;
  if (!written) {
    DropSamples();
    CutBackFailedWrite(size_before);
    return true;
  }
  init_failed_ = false;
  try {
    if (own_data_group_) {
      MarkDataStart(*file_buffer_);
      // The configuration is in the file, flushed by its commit: the
      // measurement's data starts at its end, counted by nothing yet.
      data_start_ = FileSize();
      if (data_start_ < 0) {
        throw std::runtime_error("Failed to get the size of the file");
      }
      kept_end_ = data_start_;
      written_end_ = data_start_;
      KeepDataCounts();
    }
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to mark the start of the data. Error: " << err.what()
                << ", File: " << filename_;
    save_failed_ = true;
    kept_end_ = -1;
    written = false;  // no measurement can follow
    init_failed_ = true;
    DropSamples();
  }
  return true;
}

bool MdfWriter::WriteConfigurationBlocks(std::streambuf& buffer) {
  return mdf_file_->Write(buffer);
}

bool MdfWriter::IsMeasurementGroup(const IDataGroup* data_group) const {
  return data_group != nullptr && (data_group->Index() < 1 || data_group == image_data_group_);
}

bool MdfWriter::RefusesUnreadFile() const {
  if (unread_file_.empty()) {
    return false;
  }
  // Written from what Init could not read, it would be lost.
  MDF_ERROR() << "The standing file is not written: Init could not read it. Error: " << unread_file_
              << ", File: " << filename_;
  return true;
}

bool MdfWriter::HasMeasurement() const {
  const WriteState state = write_state_;
  return state == WriteState::Init || state == WriteState::StartMeas ||
         state == WriteState::StopMeas;
}

bool MdfWriter::WriteNewFile() {
  detail::MemoryFileBuffer image(std::exchange(new_file_image_, {}));
  image_data_group_ = nullptr;
  bool written = WriteConfigurationBlocks(image) || mdf_file_->HasLeftOutBlocks();
  if (written) {
    const std::vector<char>& bytes = image.Bytes();
    const auto size = static_cast<std::streamsize>(bytes.size());
    errno = 0;
    written = file_buffer_->pubseekpos(0, std::ios_base::out) == 0 &&
              file_buffer_->sputn(bytes.data(), size) == size && file_buffer_->pubsync() == 0;
    if (!written) {
      MDF_ERROR() << "Failed to write the file. Error: " << WriteFailure()
                  << ", File: " << filename_;
    }
  }
  if (!written && !mdf_file_->IsWriteFailed() && !image.Bytes().empty()) {
    // The blocks keep the places they took in the image: the next
    // measurement makes the file from it.
    new_file_image_ = image.TakeBytes();
    const IHeader* header = Header();
    image_data_group_ = own_data_group_ && header != nullptr ? header->LastDataGroup() : nullptr;
  }
  return written;
}

void MdfWriter::CutBackFailedWrite(int64_t size_before) {
  if (mdf_file_->IsWriteFailed() && !mdf_file_->IsFileAsItWas()) {
    MDF_ERROR() << "The file keeps a part of the failed write: its blocks link only what is in "
                   "the file. File: "
                << filename_;
    return;
  }
  // A write refused before it began wrote nothing, but a new file was made
  // for it all the same.
  if (mdf_file_->IsWriteFailed() || (created_file_ && size_before == 0)) {
    CutBack(size_before);
  }
}

void MdfWriter::QueueSample(uint64_t timestamp, uint64_t record_id, const uint8_t* record,
                            uint64_t record_size, bool vlsd_data, const uint8_t* vlsd,
                            uint64_t vlsd_size) {
  if (compression_) {
    if (init_failed_) {
      return;  // the measurement failed: its samples go with it
    }
    // A compressed pass makes one data list, so its passes keep their times and see every
    // sample queued before them.
    FailOnMemory([&] {
      std::lock_guard lock(locker_);
      sample_queue_.Push(timestamp, record_id, record, record_size, vlsd_data, vlsd, vlsd_size);
    });
    queued_bytes_ += record_size + vlsd_size;
    SampleQueued();
    return;
  }
  // Uncompressed passes write the same file whenever they run: samples gather on the caller's
  // side and join the queue a few dozen kilobytes at a time, with one lock for all of them.
  FailOnMemory(
      [&] { staged_.Push(timestamp, record_id, record, record_size, vlsd_data, vlsd, vlsd_size); });
  if (staged_.Size() == 1) {
    staged_since_ = timestamp;
  }
  SampleStaged(timestamp);
}

void MdfWriter::SampleStaged(uint64_t time_ns) {
  // Their bytes are counted in queued_bytes_ when they join the queue: an atomic add for every
  // sample would cost more than the rest of queuing it.
  if (staged_.Bytes() >= kStageBytes ||
      (time_ns > staged_since_ && time_ns - staged_since_ >= kStageTime)) {
    FlushStaged();
  }
  SampleQueued();
}

void MdfWriter::FlushStaged() {
  if (staged_.Empty()) {
    return;
  }
  if (init_failed_) {
    // The measurement failed: its samples go with it, not into the next one.
    DropSamples();
    return;
  }
  StampPending();
  queued_bytes_ += staged_.Bytes();
  std::unique_lock lock(locker_);
  // Neither allocates: a few samples are packed into the queue's last block, more move there in
  // their own blocks.
  sample_queue_.Append(staged_);
  staged_.TakeSpares(sample_queue_);
  // The worker may as well write while samples come.
  if (sample_queue_.Bytes() < kDrainBytes && sample_queue_.Memory() < kDrainMemory) {
    return;
  }
  if (!drain_requested_) {
    drain_requested_ = true;
    sample_event_.notify_one();
  }
  if (IsQueueFull()) {
    WaitForRoom(lock);
  }
}

bool MdfWriter::IsQueueFull() const {
  return sample_queue_.Bytes() >= kMaxQueueBytes || sample_queue_.Memory() >= kMaxQueueMemory;
}

void MdfWriter::QueueSample(const SampleRecord& sample) {
  QueueSample(sample.timestamp, sample.record_id, sample.record_buffer.data(),
              sample.record_buffer.size(), sample.vlsd_data, sample.vlsd_buffer.data(),
              sample.vlsd_buffer.size());
}

void MdfWriter::WaitForRoom(std::unique_lock<std::mutex>& lock) {
  // Only a worker that writes takes samples out; one that only trims, one that failed, or none
  // at all would leave the caller waiting for ever. Any pass ends the wait, also one that could
  // not write: the caller comes back at its next sample.
  const WriteState state = write_state_;
  if (!work_thread_.joinable() || save_failed_ ||
      (state != WriteState::StartMeas && state != WriteState::StopMeas)) {
    return;
  }
  const uint64_t passes = passes_;
  room_event_.wait(lock,
                   [this, passes] { return passes_ != passes || stop_thread_ || !IsQueueFull(); });
}

void MdfWriter::StampMasterTime(uint64_t record_id, SampleRecord& sample) const {
  if (const auto master = master_channels_.find(record_id);
      master != master_channels_.end() && master->second->CalculateMaster()) {
    master->second->SetTimestamp(RelativeSeconds(sample.timestamp, start_time_),
                                 sample.record_buffer);
  }
}

const detail::MasterStamp& MdfWriter::StampOf(uint64_t record_id) {
  if (!master_known_ || master_record_id_ != record_id) {
    // The master's coding is read once per group and measurement, not for every sample.
    const auto master = master_channels_.find(record_id);
    const bool stamped = master != master_channels_.end() && master->second->CalculateMaster();
    master_stamp_ = stamped ? detail::MasterStamp::Of(*master->second) : detail::MasterStamp{};
    master_record_id_ = record_id;
    master_known_ = true;
  }
  return master_stamp_;
}

void MdfWriter::SaveSample(const IChannelGroup& group, uint64_t time_ns) {
  FailOnMemory([&] {
    if (RefusesSamplesOf(group)) {
      return;
    }
    if (compression_ && StampOf(group.RecordId()).kind == detail::MasterStamp::Kind::None) {
      // Nothing to stamp: the queue's own copy of the record is the only one needed.
      const std::vector<uint8_t>& buffer = group.SampleBuffer();
      QueueSample(time_ns, group.RecordId(), buffer.data(), buffer.size(), false, nullptr, 0);
      return;
    }
    // The caller's record stays as it is; the queued copy carries the time.
    EndSample(time_ns, BeginSample(group, time_ns, RecordFill::Changes));
  });
}

uint8_t* MdfWriter::BeginSample(const IChannelGroup& group, uint64_t time_ns, RecordFill writes) {
  return FailOnMemory([&] { return BeginRecord(group, time_ns, writes); });
}

uint8_t* MdfWriter::BeginRecord(const IChannelGroup& group, uint64_t time_ns, RecordFill writes) {
  if (&group != begun_group_) {
    // Looked at first: a refusal that cannot be told for want of memory leaves the group unknown.
    const bool refused = RefusesSamplesOf(group);
    begun_group_ = &group;
    begun_record_id_ = group.RecordId();
    begun_size_ = group.SampleBuffer().size();
    begun_refused_ = refused;
  }
  if (begun_refused_) {
    // The fill writes somewhere all the same; nothing of it is queued.
    stamp_buffer_.resize(begun_size_);
    return stamp_buffer_.data();
  }
  // A caller that writes the whole record spares the copy: reading the group for every sample
  // costs more than the rest of queuing it, as the worker writes the group's counters beside it.
  const bool copy = writes == RecordFill::Changes ||
                    StampOf(begun_record_id_).kind == detail::MasterStamp::Kind::None;
  uint8_t* record = nullptr;
  if (compression_) {
    stamp_buffer_.resize(begun_size_);
    record = stamp_buffer_.data();
  } else {
    if (staged_.Empty()) {
      staged_since_ = time_ns;
    }
    record = staged_.Emplace(time_ns, begun_record_id_, begun_size_);
  }
  if (copy && begun_size_ > 0) {
    std::memcpy(record, group.SampleBuffer().data(), begun_size_);
  }
  return record;
}

void MdfWriter::EndSample(uint64_t time_ns, uint8_t* record) {
  if (begun_refused_) {
    return;
  }
  const detail::MasterStamp& stamp = StampOf(begun_record_id_);
  if (compression_) {
    stamp.Store(RelativeSeconds(time_ns, start_time_), record, begun_size_);
    QueueSample(time_ns, begun_record_id_, record, begun_size_, false, nullptr, 0);
    return;
  }
  if (stamp.kind != detail::MasterStamp::Kind::None) {
    // Without its stamp the sample stands in the queue of a measurement that failed, which
    // writes nothing more.
    FailOnMemory([&] {
      pending_stamps_.push_back({record, time_ns, begun_record_id_, begun_size_});
    });
  }
  SampleStaged(time_ns);
}

bool MdfWriter::RefusesSamplesOf(const IChannelGroup& group) {
  if (&group == accepted_group_) {
    return false;
  }
  if (std::find(accepted_groups_.begin(), accepted_groups_.end(), &group) !=
      accepted_groups_.end()) {
    accepted_group_ = &group;
    return false;
  }
  const IHeader* header = Header();
  const IDataGroup* last = header != nullptr ? header->LastDataGroup() : nullptr;
  if (last != nullptr && group.DataGroup() == last) {
    accepted_groups_.push_back(&group);
    accepted_group_ = &group;
    return false;
  }
  samples_refused_ = true;
  if (std::find(refused_groups_.begin(), refused_groups_.end(), &group) == refused_groups_.end()) {
    refused_groups_.push_back(&group);
    std::string text = "The channel group";
    if (const std::string name = group.Name(); !name.empty()) {
      text += " '" + name + "'";
    }
    text += " with record id " + std::to_string(group.RecordId());
    if (group.Index() > 0) {
      text += " at " + ToHexString(group.Index());
    }
    text += " is not in the last data group, which alone takes samples";
    KeepSaveFailure(text.c_str(), 0);
    LogSaveFailure(text);
  }
  return true;
}

void MdfWriter::StampPending() {
  // A batch of one group's samples at a time: their times first, then their raw values in one
  // loop, then the stores. The divisions of one sample no longer wait for the store of the one
  // before, and the same IEEE operations in the same order give the same bytes.
  constexpr size_t kBatch = 64;
  double values[kBatch];
  const uint64_t start = start_time_;
  const PendingStamp* pending = pending_stamps_.data();
  const PendingStamp* const end = pending + pending_stamps_.size();
  while (pending != end) {
    const uint64_t record_id = pending->record_id;
    size_t count = 0;
    while (count < kBatch && pending + count != end && pending[count].record_id == record_id) {
      values[count] = RelativeSeconds(pending[count].time_ns, start);
      ++count;
    }
    const detail::MasterStamp& stamp = StampOf(record_id);
    stamp.Values(values, count);
    for (size_t index = 0; index < count; ++index) {
      stamp.StoreValue(values[index], pending[index].record, pending[index].record_size);
    }
    pending += count;
  }
  pending_stamps_.clear();
}

void MdfWriter::StartMeasurement(uint64_t start_ns) {
  Start(start_ns, nullptr);
}

void MdfWriter::StartMeasurement(const ITimestamp& start) {
  Start(start.UtcTimeNs(), &start);
}

void MdfWriter::Start(uint64_t start_ns, const ITimestamp* start) {
  FlushStaged();
  FailOnMemory([&] {
    // Start time and re-stamped samples are in place before the worker can
    // see the new state.
    start_time_ = start_ns;
    stop_time_ = 0;
    MakeMasterMap();
    ChangeWriteState(WriteState::StartMeas);
    if (IHeader* header = Header(); header != nullptr) {
      // The file's start is its first measurement's: one without a data group
      // of its own starts nothing in the file.
      if (own_data_group_ && header->DataGroups().size() == 1) {
        if (start != nullptr) {
          header->StartTime(*start);
        } else {
          header->StartTime(start_ns);
        }
      }
      sample_event_.notify_one();
    }
  });
}

void MdfWriter::ChangeWriteState(WriteState state) {
  {
    // Under the mutex, so that a worker waiting for a change cannot miss it
    // between looking at the state and starting to wait.
    std::lock_guard lock(locker_);
    write_state_ = state;
  }
  sample_event_.notify_one();
}

void MdfWriter::StopMeasurement(uint64_t stop_ns) {
  FlushStaged();
  stop_time_ = stop_ns;
  ChangeWriteState(WriteState::StopMeas);
}

void MdfWriter::StopMeasurement(const ITimestamp& stop) {
  StopMeasurement(stop.UtcTimeNs());
}

bool MdfWriter::FinalizeMeasurement() {
  StopWorkThread();
  if (!mdf_file_) {
    MDF_ERROR() << "The MDF file is not created. Invalid use of the function.";
    return false;
  }
  if (mdf_file_->IsWriteFailed()) {
    // The blocks in memory took places the file does not have.
    MDF_ERROR() << "An earlier write of the file failed: nothing more is written. File: "
                << filename_;
    Close();
    return false;
  }
  if (init_failed_) {
    // Written now, the configuration would pass for the measurement whose
    // samples were not taken.
    MDF_ERROR() << "The measurement failed to initialise: nothing of it is written. File: "
                << filename_;
    DropSamples();
    Close();
    return false;
  }
  // Without a measurement the configuration is written here, laid out and
  // committed as InitMeasurement commits it (a file marked as being written
  // is taken over first); after one, only what changed since.
  const bool measured = HasMeasurement();
  if (!measured && (RefusesUnreadFile() || !LayOutUnmeasuredGroup())) {
    Close();
    return false;
  }
  OpenForUpdate();
  if (!IsOpen()) {
    MDF_ERROR() << "Failed to open the file for writing. File: " << filename_;
    return false;
  }
  if (counts_unsure_ && !RecoverCounts()) {
    Close();
    return false;
  }
  if (!MayWriteStandingFile()) {
    Close();
    return false;
  }
  const int64_t size_before = FileSize();
  const bool complete =
      measured ? mdf_file_->Write(*file_buffer_) : WriteConfigurationBlocks(*file_buffer_);
  bool ok = complete || mdf_file_->HasLeftOutBlocks();
  if (!ok) {
    CutBackFailedWrite(size_before);
  } else if (HasOwnDataGroup()) {
    // Appended, then linked from the channels in one commit, as the tree is.
    const int64_t size_before_data = FileSize();
    std::optional<detail::HoldBackBuffer> tree;
    try {
      tree.emplace(*file_buffer_);
      ok = WriteSignalData(*tree);
      tree->Commit();
    } catch (const std::exception& err) {
      MDF_ERROR() << "Failed to write the signal data. Error: " << err.what()
                  << ", File: " << filename_;
      ok = false;
      TakeBackSignalData();
      if (!tree || tree->IsFileAsItWas()) {
        CutBack(size_before_data);
      }
    }
  }
  if (ok) {
    try {
      FinishMark();
    } catch (const std::exception& err) {
      // Every count is written: readers that repair the file by its mark
      // count what its data holds, which is the same.
      MDF_ERROR() << "Failed to mark the file as finished: it stays marked as being written. "
                     "Error: "
                  << err.what() << ", File: " << filename_;
      ok = false;
    }
  }
  // Buffered bytes that cannot be written would otherwise be lost unnoticed
  // when the file is closed.
  if (IsOpen() && file_buffer_->pubsync() != 0) {
    MDF_ERROR() << "Failed to flush the file. File: " << filename_;
    ok = false;
  }
  // Only a file closed without error holds what was written.
  if (!Close()) {
    ok = false;
  }
  write_state_ = WriteState::Finalize;
  own_data_group_ = false;  // its signal data is written: a later finalise leaves it
  if (save_failed_) {
    MDF_ERROR() << "Samples of the measurement were not saved. File: " << filename_;
  }
  return ok && complete && !IsSaveFailed();
}

bool MdfWriter::HasOwnDataGroup() const {
  if (own_data_group_) {
    return true;
  }
  // Finalised without a measurement: a data group new to the file all the same.
  const IHeader* header = Header();
  return IsMeasurementGroup(header != nullptr ? header->LastDataGroup() : nullptr);
}

bool MdfWriter::MayWriteStandingFile() {
  if (!standing_fault_.empty()) {
    MDF_ERROR() << "The standing file is not written: " << standing_fault_
                << ", File: " << filename_;
    return false;
  }
  return TakeOverMark();
}

int64_t MdfWriter::FileSize() const {
  const auto end =
      file_buffer_->pubseekoff(0, std::ios_base::end, std::ios_base::in | std::ios_base::out);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

void MdfWriter::CutBack(int64_t size) {
  // Nothing the file held links what the failed write appended; a file of
  // the writer's own name is cut back to what it held.
  if (own_file_ == nullptr || size < 0) {
    MDF_ERROR() << "The bytes written before the failure stay at the end of the stream, linked "
                   "from nowhere.";
    return;
  }
  if (!own_file_->IsOpen()) {
    MDF_ERROR() << "Failed to cut the file back to its size before the write. Error: The file "
                   "is not open, File: "
                << filename_;
    return;
  }
  if (size == 0 && created_file_) {
    // Nothing valid was written: no file rather than an empty one. Removed
    // while still held, so that no other writer takes it in between.
    std::error_code error;
    std::filesystem::remove(own_file_->Path(), error);
    if (error) {
      MDF_ERROR() << "Failed to remove the file the failed write created. Error: "
                  << error.message() << ", File: " << filename_;
    }
    own_file_->ClearError();
    own_file_->Close();
    known_size_ = -1;
    return;
  }
  // Cut through the descriptor held: the bytes a failed write dropped are
  // not sent again, and the lock is kept.
  if (!own_file_->Truncate(size)) {
    MDF_ERROR() << "Failed to cut the file back to its size before the write. Error: "
                << own_file_->Failure() << ", File: " << filename_;
  }
}

void MdfWriter::CommitData() {
  // Held back, the counters reach the file only after the records, and a
  // failure part-way puts back those it wrote: the file counts what it holds.
  detail::HoldBackBuffer tree(*file_buffer_);
  WriteDataCounts(tree, tree.HeldEnd());
  tree.Commit();
  kept_end_ = tree.HeldEnd();
  written_end_ = kept_end_;
  KeepDataCounts();
  SeekToDataEnd();  // the commit left the file where it wrote last
}

void MdfWriter::KeepWritten() {
  // A flush now and then tells what reached the file: a failure later loses
  // the records after it only.
  errno = 0;
  if (file_buffer_->pubsync() != 0) {
    throw std::runtime_error("Failed to write the records. Error: " + WriteFailure());
  }
  kept_end_ = written_end_;
  KeepDataCounts();
}

void MdfWriter::RecoverData() {
  if (kept_end_ < 0) {
    return;  // no data of the measurement in the file
  }
  // Until they are written, the counts in memory may count records that the file's counts do
  // not reach: nothing writes them (memory may have run out on the way).
  counts_unsure_ = true;
  // The records the stream took are in the file when no write failed and it
  // still takes them all: the counters in memory count exactly those. A
  // failed write of the writer's own file dropped the bytes it did not
  // write, which are not sent again.
  const bool write_failed = own_file_ != nullptr && own_file_->Error() != 0;
  if (own_file_ != nullptr) {
    own_file_->ClearError();
  }
  if (!write_failed && written_end_ > kept_end_ && file_buffer_->pubsync() == 0 &&
      FileSize() >= written_end_) {
    kept_end_ = written_end_;
    KeepDataCounts();
  }
  RestoreDataCounts();
  written_end_ = kept_end_;
  if (!IsOpen()) {
    MDF_ERROR() << "Failed to open the file to count the records saved. File: " << filename_;
    return;
  }
  try {
    // Also where the failed commit put back what it wrote: what counts the
    // records is then known to be the kept counters.
    detail::HoldBackBuffer tree(*file_buffer_);
    WriteDataCounts(tree, kept_end_);
    tree.Commit();
  } catch (const std::exception& err) {
    MDF_ERROR() << "Failed to write the counts of the records kept. Error: " << err.what()
                << ", File: " << filename_;
    return;
  }
  counts_unsure_ = false;
  CutBack(kept_end_);
}

bool MdfWriter::RecoverCounts() {
  try {
    RecoverData();
  } catch (const std::exception&) {  // as the pass's failure path met it
  }
  if (counts_unsure_) {
    MDF_ERROR() << "Failed to write the counts of the records saved before the failure: the file "
                   "keeps those of its last commit, and nothing more is written. File: "
                << filename_;
  }
  return !counts_unsure_;
}

void MdfWriter::WriteDataCounts(std::streambuf& /*buffer*/, int64_t /*data_end*/) {}

void MdfWriter::KeepDataCounts() {
  // The groups are listed once per measurement, which does not change them: keeping and putting
  // back the counts asks for no memory, also where a failure that memory ran out puts them back.
  if (committed_counts_.empty()) {
    const IHeader* header = Header();
    const IDataGroup* data_group = header != nullptr ? header->LastDataGroup() : nullptr;
    if (data_group == nullptr) {
      return;
    }
    for (IChannelGroup* group : data_group->ChannelGroups()) {
      if (group != nullptr) {
        committed_counts_.emplace_back(group, 0);
      }
    }
  }
  for (auto& [group, count] : committed_counts_) {
    count = group->NofSamples();
  }
}

void MdfWriter::RestoreDataCounts() {
  for (const auto& [group, count] : committed_counts_) {
    group->NofSamples(count);
  }
}

bool MdfWriter::SignalDataSource(const IChannel& /*channel*/, std::streambuf* /*data*/,
                                 uint64_t /*size*/) {
  return false;
}

void MdfWriter::CreateMdfFileFromFile(std::streambuf& /*buffer*/) {}

void MdfWriter::OpenForUpdate() {
  Open(kUpdateMode);  // a file held since InitMeasurement stays as it is
}

void MdfWriter::CloseAfterUpdate() {
  // A named file stays held, its passes committed; a caller's buffer is
  // synchronised.
  if (own_file_ == nullptr) {
    Close();
  }
}

std::string MdfWriter::WriteFailure() const {
  if (own_file_ != nullptr && own_file_->Error() != 0) {
    return own_file_->Failure();
  }
  const int error = errno;
  return error != 0 ? std::strerror(error) : "Unknown error";
}

void MdfWriter::MarkDataStart(std::streambuf& /*buffer*/) {}

bool MdfWriter::WriteSignalData(std::streambuf& /*buffer*/) {
  return true;
}

void MdfWriter::IncrementNofSamples(uint64_t record_id) const {
  const IHeader* header = Header();
  IDataGroup* data_group = header != nullptr ? header->LastDataGroup() : nullptr;
  if (data_group == nullptr) {
    return;
  }
  for (IChannelGroup* group : data_group->ChannelGroups()) {
    if (group != nullptr && group->RecordId() == record_id) {
      group->IncrementSample();
      group->NofSamples(group->Sample());
    }
  }
}

void MdfWriter::StopWorkThread() {
  FlushStaged();
  {
    // Set under the mutex, so that the worker cannot miss it between testing
    // the flag and starting to wait.
    std::lock_guard lock(locker_);
    stop_thread_ = true;
  }
  room_event_.notify_all();
  if (work_thread_.joinable()) {
    sample_event_.notify_one();
    work_thread_.join();
  }
  stop_thread_ = false;
}

template <typename Operation>
void MdfWriter::RunGuarded(std::unique_lock<std::mutex>& lock, Operation&& operation) {
  // One failure policy for every pass: the passes write without the lock through a guard that
  // gives it back however they end, so here the lock is held again whatever happened. Nothing
  // leaves: the worker thread must not end the program, also when memory runs out here.
  try {
    operation();
    return;
  } catch (const std::bad_alloc&) {
    MemoryRanOut();
  } catch (const std::exception& err) {
    SaveFailed(err.what());
  } catch (...) {
    SaveFailed("Unknown error");
  }
  DiscardQueue();
  const detail::Unlocked unlocked(lock);
  try {
    RecoverData();
  } catch (const std::exception& err) {
    TellQuietly([this, &err] {
      MDF_ERROR() << "Failed to recover the records saved before the failure. Error: " << err.what()
                  << ", File: " << filename_;
    });
  } catch (...) {
  }
  try {
    CloseAfterUpdate();
  } catch (...) {  // a close that fails says so itself, where memory lets it
  }
}

void MdfWriter::WorkThread() {
  do {
    std::unique_lock lock(locker_);
    sample_event_.wait_until(lock, std::chrono::steady_clock::now() + kWorkerWakeInterval,
                             [this] { return stop_thread_.load() || drain_requested_; });
    ServeQueue(lock, true);
  } while (!stop_thread_);
  FinishQueue();
}

void MdfWriter::ServeQueue(std::unique_lock<std::mutex>& lock, bool discard_idle) {
  drain_requested_ = false;
  BeginPass();
  const WriteState state = write_state_.load();
  const bool measuring = state == WriteState::StartMeas || state == WriteState::StopMeas;
  if (measuring && RefuseSamplesWithoutGroup()) {
    // No pass: the last data group is not the measurement's to write into.
  } else if (save_failed_ && measuring) {
    DiscardQueue();  // writing behind a failed write would corrupt the data
  } else if (state == WriteState::Init) {
    RunGuarded(lock, [this] { TrimQueue(); });
  } else if (state == WriteState::StartMeas) {
    RunGuarded(lock, [this, &lock] { SaveQueue(lock); });
  } else if (state == WriteState::StopMeas) {
    RunGuarded(lock, [this, &lock] { CleanQueue(lock); });
  } else if (discard_idle) {
    DiscardQueue();
  }
  room_event_.notify_all();
}

void MdfWriter::FinishQueue() {
  std::unique_lock lock(locker_);
  BeginPass();
  if (RefuseSamplesWithoutGroup() || save_failed_) {
    DiscardQueue();
  } else {
    RunGuarded(lock, [this, &lock] { CleanQueue(lock); });
  }
  room_event_.notify_all();
}

void MdfWriter::TakeQueue(SampleQueue& batch) {
  TrimQueue();
  batch.Swap(sample_queue_);
  room_event_.notify_all();
}

bool MdfWriter::RefuseSamplesWithoutGroup() {
  if (own_data_group_) {
    return false;
  }
  if (!save_failed_ && !sample_queue_.Empty()) {
    SaveFailed(
        "The measurement has no data group of its own: the last data group stood in the file "
        "before it, or there is none. Samples need a new data group");
  }
  DiscardQueue();
  return true;
}

void MdfWriter::DiscardQueue() {
  sample_queue_.Clear();
}

void MdfWriter::DropSamples() {
  staged_.Clear();
  pending_stamps_.clear();
  std::lock_guard lock(locker_);
  sample_queue_.Clear();
  queued_bytes_ = 0;
}

void MdfWriter::SaveFailed(const char* text, int error) noexcept {
  KeepSaveFailure(text, error);
  // Told once: what fails after it is its consequence.
  if (!save_failed_.exchange(true)) {
    LogSaveFailure(text);
  }
}

void MdfWriter::MemoryRanOut() noexcept {
  SaveFailed("Out of memory", ENOMEM);
}

void MdfWriter::KeepSaveFailure(const char* text, int error) noexcept {
  int state = kNoFailure;
  if (!failure_state_.compare_exchange_strong(state, kKeeping)) {
    return;  // the first failure is the cause
  }
  std::snprintf(failure_text_, sizeof failure_text_, "%s", text);
  failure_error_ = error;
  failure_state_ = kKept;
}

std::string_view MdfWriter::SaveFailure() const {
  return failure_state_ == kKept ? std::string_view(failure_text_) : std::string_view();
}

int MdfWriter::SaveFailureError() const {
  return failure_state_ == kKept ? failure_error_ : 0;
}

void MdfWriter::LogSaveFailure(std::string_view text) noexcept {
  const auto put = [](std::string& line, std::string_view part) {
    line.append(part.substr(0, line.capacity() - line.size()));
  };
  const std::lock_guard lock(failure_log_mutex_);
  failure_line_.clear();
  put(failure_line_, "Failed to save the samples. Error: ");
  put(failure_line_, text);
  // A writer on a stream has no file name to give.
  if (!filename_.empty()) {
    put(failure_line_, ", File: ");
    put(failure_line_, filename_);
  }
  // Handed on as a log stream hands its line on.
  try {
    if (MdfLogStream::LogFunction1) {
      MdfLogStream::LogFunction1(failure_location_, MdfLogSeverity::Error, failure_line_);
    }
    if (MdfLogStream::LogFunction2) {
      failure_origin_.clear();
      put(failure_origin_, failure_location_.file);
      put(failure_origin_, ":");
      put(failure_origin_, failure_location_.function);
      MdfLogStream::LogFunction2(MdfLogSeverity::Error, failure_origin_, failure_line_);
    }
  } catch (...) {  // a log function's own failure; the reason is kept all the same
  }
}

void MdfWriter::ResetSaveFailure() {
  save_failed_ = false;
  worker_start_failed_ = false;
  samples_refused_ = false;
  failure_state_ = kNoFailure;
  failure_error_ = 0;
  failure_text_[0] = '\0';
  refused_groups_.clear();
  accepted_groups_.clear();
  accepted_group_ = nullptr;
}

void MdfWriter::SubtractQueuedBytes(uint64_t bytes) {
  uint64_t current = queued_bytes_.load();
  while (!queued_bytes_.compare_exchange_weak(current, current > bytes ? current - bytes : 0)) {
  }
}

void MdfWriter::MakeMasterMap() {
  master_channels_.clear();
  master_known_ = false;
  begun_group_ = nullptr;
  const IHeader* header = Header();
  if (header == nullptr) {
    return;
  }
  const std::vector<IDataGroup*> data_groups = header->DataGroups();
  if (data_groups.empty() || data_groups.back() == nullptr) {
    return;
  }
  for (const IChannelGroup* group : data_groups.back()->ChannelGroups()) {
    const IChannel* master = group != nullptr ? group->TimeMaster() : nullptr;
    if (master != nullptr) {
      master_channels_.emplace(group->RecordId(), master);  // the first group of an id wins
    }
  }
  if (master_channels_.empty()) {
    return;
  }
  const uint64_t start = start_time_;
  std::lock_guard lock(locker_);
  std::vector<uint8_t> record;
  sample_queue_.ForEach([&](const SampleQueue::Sample& sample) {
    const auto master = master_channels_.find(sample.record_id);
    if (master != master_channels_.end() && master->second->CalculateMaster()) {
      record.assign(sample.record, sample.record + sample.record_size);
      master->second->SetTimestamp(RelativeSeconds(sample.timestamp, start), record);
      std::copy(record.begin(), record.end(), sample.record);
    }
  });
}

void MdfWriter::TrimQueue() {
  const uint64_t pre_trig = pre_trig_time_;
  const uint64_t start = start_time_;
  while (sample_queue_.Size() >= 2) {
    const uint64_t second = sample_queue_.SecondTimestamp();
    if (start != 0) {
      // A pre-trigger reaching before 1970 keeps everything: the difference
      // would wrap.
      if (pre_trig >= start || start - pre_trig <= second) {
        break;
      }
    } else if (sample_queue_.BackTimestamp() - second <= pre_trig) {
      break;
    }
    sample_queue_.PopFront();
  }
}

void MdfWriter::SaveQueue(std::unique_lock<std::mutex>& lock) {
  // The base pass writes MDF 3 records at the end of the file, framed as the
  // last data group says.
  const IHeader* header = Header();
  auto* data_group =
      header != nullptr ? dynamic_cast<detail::Dg3Block*>(header->LastDataGroup()) : nullptr;
  // Without its configuration in the file there is nothing to append to.
  if (data_group == nullptr || data_group->Index() < 1) {
    return;
  }
  {
    const detail::Unlocked unlocked(lock);
    OpenForUpdate();
    if (!IsOpen()) {
      return;
    }
    SeekToDataEnd();
  }
  const uint64_t stop_time = SaveStopTime();
  SampleQueue batch;
  bool stopped = false;
  // The bytes of a record as framed in the data, of the last group met.
  uint64_t framed_id = std::numeric_limits<uint64_t>::max();
  uint64_t framed_bytes = 0;
  while (!stopped && !sample_queue_.Empty()) {
    TakeQueue(batch);
    const detail::Unlocked unlocked(lock);
    while (!batch.Empty()) {
      const SampleQueue::Sample sample = batch.Front();
      if (stop_time > 0 && sample.timestamp > stop_time) {
        batch.PopFront();
        stopped = true;
        break;
      }
      if (sample.record_id != framed_id) {
        // Looked up when the group changes, not for every record.
        const detail::Cg3Block* group = data_group->FindCgRecordId(sample.record_id);
        framed_id = sample.record_id;
        framed_bytes = group != nullptr ? data_group->NofRecordId() + group->RecordSize() : 0;
      }
      data_group->WriteSample(*file_buffer_, sample.record_id, sample.record, sample.record_size);
      RecordWritten(framed_bytes);
      batch.PopFront();
    }
    CommitData();
  }
  // What lies behind a sample beyond the stop time goes back, before what came meanwhile.
  sample_queue_.Prepend(batch);
  const detail::Unlocked unlocked(lock);
  CloseAfterUpdate();
}

void MdfWriter::SeekToDataEnd() {
  const int64_t end = FileSize();
  // Records written anywhere else would not be where the counters say.
  if (kept_end_ < 0 || end != kept_end_) {
    throw std::runtime_error("The file does not end where its counted data ends");
  }
  written_end_ = kept_end_;
}

void MdfWriter::CleanQueue(std::unique_lock<std::mutex>& lock) {
  SaveQueue(lock);
}

}  // namespace mdf
