#include "mdfoutput.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>
#include <utility>

#include "iowrapper.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/ifilehistory.h"
#include "mdf/iheader.h"
#include "mdf/imetadata.h"
#include "mdf/itimestamp.h"
#include "mdf/mdffactory.h"
#include "mdf/mdffile.h"
#include "mdf/mdfwriter.h"
#include "signaldata.h"

cFileInfo_t* fileInfoCopy(const cFileInfo_t* info) {
  if (info == nullptr) {
    return nullptr;
  }
  auto* copy = new (std::nothrow) cFileInfo_t;
  if (copy == nullptr) {
    return nullptr;
  }
  strInit(&copy->inputPath);
  strInit(&copy->outputPath);
  strInit(&copy->serial);
  copy->startTime = info->startTime;
  copy->session = info->session;
  copy->split = info->split;
  copy->failure = info->failure;
  if (strInitCopy(&copy->inputPath, &info->inputPath) == nullptr ||
      strInitCopy(&copy->outputPath, &info->outputPath) == nullptr ||
      strInitCopy(&copy->serial, &info->serial) == nullptr) {
    fileInfoFree(copy);
    return nullptr;
  }
  return copy;
}

void fileInfoFree(cFileInfo_t* info) {
  if (info == nullptr) {
    return;
  }
  strFree(&info->inputPath);
  strFree(&info->outputPath);
  strFree(&info->serial);
  delete info;
}

namespace {

// The kind-specific flags of a record: the union behind its kind.
constexpr size_t kFlagsOffset = offsetof(cBusMsgHelper_t, can);
constexpr size_t kFlagsSize = 8;
static_assert(kFlagsOffset + kFlagsSize <= sizeof(cBusMsgHelper_t));
// Time, id, kind, bus channel, flags and the data length, in front of the data bytes.
constexpr size_t kPackedHead = 8 + 4 + 4 + 1 + kFlagsSize + 4;

// Whole microseconds of a time in seconds, the fraction dropped; 0 for times before 1970 (or
// not a number), the last microsecond whose nanoseconds 64 bits hold for times beyond it. (That
// microsecond is no double: the nearest one is above it, and its nanoseconds would wrap.)
uint64_t wholeMicroseconds(double seconds) {
  constexpr uint64_t kLast = UINT64_MAX / 1000;
  const double us = seconds * 1e6;
  if (!(us > 0.0)) {
    return 0;
  }
  return us < static_cast<double>(kLast) ? static_cast<uint64_t>(us) : kLast;
}

// The library stamps a sample's master with its time minus the start in signed 64-bit
// nanoseconds: whole microseconds within that reach of the start.
constexpr uint64_t kLongestSpanNs = uint64_t{INT64_MAX} / 1000 * 1000;

// The start time is whole microseconds already; rounding recovers them exactly where a cut
// would lose one to the binary fraction of the seconds.
uint64_t nearestMicrosecond(double seconds) {
  return wholeMicroseconds(seconds + 0.5e-6);
}

// The output group of a record; OUT_GROUP_COUNT for a record no group takes.
cOutputGroupIndex_t groupOf(const cBusMsgHelper_t& record) {
  switch (record.kind) {
    case BUS_MSG_CAN_DATA_FRAME: {
      const int64_t size = strSize(&record.dataBytes);
      return size <= 8 ? OUT_CAN_DATA : size <= 64 ? OUT_CAN_FD_DATA : OUT_GROUP_COUNT;
    }
    case BUS_MSG_CAN_REMOTE_FRAME:
      return OUT_CAN_REMOTE;
    case BUS_MSG_CAN_ERROR_FRAME:
      return OUT_CAN_ERROR;
    case BUS_MSG_LIN_FRAME:
      return OUT_LIN_FRAME;
    case BUS_MSG_LIN_CHECKSUM_ERROR:
      return OUT_LIN_CHECKSUM_ERROR;
    case BUS_MSG_LIN_RECEIVE_ERROR:
      return OUT_LIN_RECEIVE_ERROR;
    case BUS_MSG_LIN_TRANSMISSION_ERROR:
      return OUT_LIN_TRANSMISSION_ERROR;
    case BUS_MSG_LIN_SYNC_ERROR:
      return OUT_LIN_SYNC_ERROR;
    default:
      return OUT_GROUP_COUNT;
  }
}

// Stores the failure when the caller asked for it; false.
bool failWith(cFailure_t* to, const cFailure_t& failure) {
  if (to != nullptr) {
    *to = failure;
  }
  return false;
}

// The nanoseconds a record is saved at: its whole microseconds, held within what the group's
// "Timestamp" (microseconds since the start) holds. A time before the start is held at the start,
// where the unsigned master puts it anyway; one further on than the master reaches, at the last
// microseconds it reaches. Held rather than dropped: every record is in the output, and the
// times of a group stay in order.
uint64_t outputTime(const cGroupWrite_t& write, double seconds) {
  const uint64_t ns = wholeMicroseconds(seconds) * 1000;
  if (ns < write.startNs) {
    return write.startNs;
  }
  return ns - write.startNs > kLongestSpanNs ? write.startNs + kLongestSpanNs : ns;
}

// What the encoder's stores write of a record.
mdf::MdfWriter::RecordFill fillOf(const cRecordEncoder_t& encoder) {
  return encoder.wholeRecord ? mdf::MdfWriter::RecordFill::AllButTheMaster
                             : mdf::MdfWriter::RecordFill::Changes;
}

}  // namespace

cRecordStore_t::~cRecordStore_t() {
  clear();
}

bool cRecordStore_t::push(const cBusMsgHelper_t& record, const cScratchPlace_t& place) {
  if (failure_.reason != cReason_None) {
    return false;
  }
  const auto length = static_cast<uint64_t>(strSize(&record.dataBytes));
  // A record longer than the buffer is none the writer takes (their data bytes are few).
  if (length > kBufferSize - kPackedHead) {
    return failureSet(&failure_, cReason_RecordTooLong, length);
  }
  const size_t size = kPackedHead + length;
  if (!buffer_) {
    buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    if (!buffer_) {
      return failureSet(&failure_, cReason_OutOfMemory);
    }
  }
  if (kBufferSize - used_ < size && !spill(place)) {
    return false;
  }
  uint8_t* p = buffer_.get() + used_;
  std::memcpy(p, &record.timestamp, 8);
  std::memcpy(p + 8, &record.id, 4);
  std::memcpy(p + 12, &record.kind, 4);
  p[16] = record.busChannel;
  std::memcpy(p + 17, reinterpret_cast<const uint8_t*>(&record) + kFlagsOffset, kFlagsSize);
  const auto length32 = static_cast<uint32_t>(length);
  std::memcpy(p + 17 + kFlagsSize, &length32, 4);
  if (length > 0) {
    std::memcpy(p + kPackedHead, strData(&record.dataBytes), length);
  }
  last_ = used_;
  used_ += size;
  ++count_;
  dataBytes_ += length;
  return true;
}

bool cRecordStore_t::spill(const cScratchPlace_t& place) {
  if (scratch_ == nullptr) {
    scratch_ = place.fs != nullptr ? fsOpenScratch(place.fs, place.folder.data(),
                                                   static_cast<int64_t>(place.folder.size()))
                                   : nullptr;
    if (scratch_ == nullptr) {
      return failureSetSystem(&failure_, cReason_RecordScratchOpen, errno);
    }
  }
  if (used_ > 0) {
    const int64_t put = streamWrite(scratch_, buffer_.get(), used_);
    if (put != static_cast<int64_t>(used_)) {
      const int error = errno;
      return failureSetSystem(
          &failure_, cReason_RecordScratchWrite, error,
          fileStreamWritten(scratch_, spilled_ + static_cast<uint64_t>(put > 0 ? put : 0)));
    }
  }
  spilled_ += used_;
  used_ = 0;
  return true;
}

bool cRecordStore_t::beginReadBack() {
  // The tail joins the rest, and the seek to the end writes what the file stream still holds:
  // only then has every record reached the disk.
  if (!spill(cScratchPlace_t{})) {
    return false;
  }
  if (streamSeek(scratch_, 0, 2) != static_cast<int64_t>(spilled_)) {
    const int error = errno;
    return failureSetSystem(&failure_, cReason_RecordScratchWrite, error,
                            fileStreamWritten(scratch_, spilled_));
  }
  unread_ = spilled_;
  kept_ = 0;
  readEnd_ = false;
  return streamSeek(scratch_, 0, 0) == 0 || failureSet(&failure_, cReason_RecordScratchRead);
}

size_t cRecordStore_t::readBack() {
  if (unread_ == 0) {
    readEnd_ = kept_ == 0;  // bytes left over are a record cut off
    return 0;
  }
  const uint64_t room = kBufferSize - kept_;
  const uint64_t wanted = unread_ < room ? unread_ : room;
  const int64_t got = streamRead(scratch_, buffer_.get() + kept_, wanted);
  if (got <= 0) {
    return 0;
  }
  unread_ -= static_cast<uint64_t>(got);
  return kept_ + static_cast<size_t>(got);
}

void cRecordStore_t::keep(size_t at, size_t held) {
  kept_ = held - at;
  if (kept_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + at, kept_);
  }
}

size_t cRecordStore_t::unpack(const uint8_t* p, size_t available, cBusMsgHelper_t& record) {
  uint32_t length = 0;
  if (available < kPackedHead) {
    return 0;
  }
  std::memcpy(&length, p + 17 + kFlagsSize, 4);
  if (available - kPackedHead < length) {
    return 0;
  }
  std::memcpy(&record.timestamp, p, 8);
  std::memcpy(&record.id, p + 8, 4);
  std::memcpy(&record.kind, p + 12, 4);
  record.busChannel = p[16];
  std::memcpy(reinterpret_cast<uint8_t*>(&record) + kFlagsOffset, p + 17, kFlagsSize);
  if (strAssign(&record.dataBytes, reinterpret_cast<const char*>(p + kPackedHead), length) ==
      nullptr) {
    throw std::bad_alloc();
  }
  return kPackedHead + length;
}

cBusMsgHelper_t cRecordStore_t::back() const {
  cBusMsgHelper_t record;
  if (count_ > 0 && used_ > last_) {
    unpack(buffer_.get() + last_, used_ - last_, record);
  }
  return record;
}

void cRecordStore_t::clear() {
  if (scratch_ != nullptr) {
    streamClose(scratch_);  // nameless: closing removes it
    scratch_ = nullptr;
  }
  used_ = 0;
  last_ = 0;
  count_ = 0;
  dataBytes_ = 0;
  spilled_ = 0;
  unread_ = 0;
  kept_ = 0;
  readEnd_ = false;
  failure_ = {};
}

cMdfWriter_t::cMdfWriter_t() : freeFileInfo(fileInfoFree) {}

cMdfWriter_t::~cMdfWriter_t() {
  reset();
}

void cMdfWriter_t::reset() {
  // The group being written goes first: its worker must be stopped while the stream is there.
  live.reset();
  liveGroup = cGroupWrite_t{};
  liveRefused = false;
  liveFailure = {};
  stream.reset();
  failure = {};
  freeFileInfo(fileInfo);
  fileInfo = nullptr;
  toolMetadataFree(toolMetadata);
  toolMetadata = nullptr;
  for (uint32_t index = 0; index < OUT_GROUP_COUNT; ++index) {
    records(static_cast<cOutputGroupIndex_t>(index)).clear();
  }
}

bool cMdfWriter_t::open(std::shared_ptr<cIO_wrapper> output, const cFileInfo_t* info,
                        cToolMetadata_t* metadata) {
  if (!output) {
    toolMetadataFree(metadata);
    return false;
  }
  cFileInfo_t* copy = fileInfoCopy(info);
  reset();
  stream = std::move(output);
  fileInfo = copy;
  toolMetadata = metadata;
  // Without its file record the output has no start time: finish refuses it.
  return info == nullptr || copy != nullptr;
}

cRecordStore_t& cMdfWriter_t::records(cOutputGroupIndex_t index) {
  cRecordStore_t* stores[OUT_GROUP_COUNT] = {
      &canFrames, &canFdFrames,      &canErrorFrames, &canRemoteFrames,      &linChecksumErrors,
      &linFrames, &linReceiveErrors, &linSyncErrors,  &linTransmissionErrors};
  return *stores[index];
}

std::unique_ptr<mdf::MdfWriter> cMdfWriter_t::createWriter(cFailure_t* failure) const {
  // Without the input's metadata there is nothing to put in the file history and the sources;
  // without a stream or a file record the output has nowhere to go.
  if (toolMetadata == nullptr) {
    failureSet(failure, cReason_OutputMetadata);
    return nullptr;
  }
  // Whatever fails from here on is the making of the file's blocks.
  failureSet(failure, cReason_OutputStructure);
  if (!stream || fileInfo == nullptr) {
    return nullptr;
  }
  std::unique_ptr<mdf::MdfWriter> writer =
      mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  if (!writer || !writer->Init(stream)) {
    return nullptr;
  }
  mdf::MdfFile* file = writer->File();
  mdf::IHeader* header = writer->Header();
  if (file == nullptr || header == nullptr) {
    return nullptr;
  }
  file->ProgramId("KQ");
  file->MinorVersion(11);

  mdf::IFileHistory* history = header->CreateFileHistory();
  mdf::IMetaData* historyComment = history != nullptr ? history->CreateMetaData() : nullptr;
  if (historyComment == nullptr) {
    return nullptr;
  }
  history->Time(toolMetadata->historyTime);
  historyComment->XmlText(toolMetadata->historyXml);
  mdf::IMetaData* headerComment = header->CreateMetaData();
  if (headerComment == nullptr) {
    return nullptr;
  }
  headerComment->XmlText(toolMetadata->headerXml);
  header->StartTime(mdf::UtcTimestamp(nearestMicrosecond(fileInfo->startTime) * 1000));
  failureSet(failure, cReason_None);
  return writer;
}

bool cMdfWriter_t::beginGroup(mdf::MdfWriter& writer, uint64_t* recordId, cOutputGroupIndex_t index,
                              cGroupWrite_t& write, cFailure_t* failure, uint64_t signalDataSize) {
  const cOutputGroup_t& layout = outputGroupLayout(index);
  write = cGroupWrite_t{};
  write.group = mdfWriterCreateGroup(writer, recordId, layout.name, layout.busType, *toolMetadata);
  mdf::IChannel* composition =
      write.group != nullptr ? mdfWriterCreateComposition(*write.group) : nullptr;
  if (composition == nullptr) {
    return failureSet(failure, cReason_OutputStructure);
  }
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const cOutputField_t& field = layout.fields[i];
    // Offsets into signal data that 32 bits cannot reach take 64.
    const uint32_t bytes =
        field.variableLength && signalDataSize > longOffsetsFrom ? 8 : field.bytes;
    mdf::IChannel* channel = mdfWriterCreateSubChannel(*composition, field.name, bytes,
                                                       field.dataType, field.variableLength);
    if (channel == nullptr) {
      return failureSet(failure, cReason_OutputStructure);
    }
    write.channels.push_back(channel);
  }

  // The blocks of every group so far go to the file here.
  if (!writer.InitMeasurement()) {
    return failWith(failure, writeFailure(&writer));
  }
  // The record's layout is final now.
  write.encoder = mdfWriterPlanFields(layout, write.channels, *write.group);
  // The writer trims its queue to the pre-trigger time before the start, and this writer's
  // records are all the output's, whatever their time: a pre-trigger longer than any time since
  // 1970 trims nothing. (outputTime keeps every time at the start or after it as well.)
  const mdf::IHeader* header = writer.Header();
  const uint64_t startNs = header != nullptr ? header->StartTime() : 0;
  write.startNs = startNs;
  writer.PreTrigTime(std::numeric_limits<double>::infinity());
  writer.StartMeasurement(mdf::UtcTimestamp(startNs));
  return true;
}

void cMdfWriter_t::saveRecord(mdf::MdfWriter& writer, cGroupWrite_t& write,
                              const cBusMsgHelper_t& record) {
  const uint64_t timeNs = outputTime(write, record.timestamp);
  if (const cRecordEncoder_t& encoder = write.encoder; encoder.storeAll != nullptr) {
    // Every field is stored straight into the queued record: written once, never read back.
    writer.SaveSample(
        *write.group, timeNs,
        [&encoder, &record](uint8_t* bytes) {
          encoder.storeAll(bytes, encoder.offsets.data(), record);
        },
        fillOf(encoder));
    return;
  }
  mdfWriterSetFields(write.encoder, *write.group, record, scratch);
  writer.SaveSample(*write.group, timeNs);
}

bool cMdfWriter_t::saveWithSignalData(mdf::MdfWriter& writer, cGroupWrite_t& write,
                                      cRecordStore_t& store, cFailure_t* failure) {
  // The signal data waits in a scratch file beside the output (in memory for a writer without a
  // scratch place) until the group ends, where the library copies it into the output.
  cStream_t* opened = scratchPlace.fs != nullptr
                          ? fsOpenScratch(scratchPlace.fs, scratchPlace.folder.data(),
                                          static_cast<int64_t>(scratchPlace.folder.size()))
                          : memoryStreamNew();
  const std::unique_ptr<cStream_t, int (*)(cStream_t*)> data(opened, streamClose);
  if (!data) {
    return failureSetSystem(failure, cReason_SignalDataScratchOpen, errno);
  }
  const cRecordEncoder_t& encoder = write.encoder;
  cSignalDataWriter_t entries(data.get());
  const bool read = store.forEach([&](const cBusMsgHelper_t& record) {
    const uint64_t offset =
        entries.put(reinterpret_cast<const uint8_t*>(strData(&record.dataBytes)),
                    static_cast<uint32_t>(strSize(&record.dataBytes)));
    writer.SaveSample(
        *write.group, outputTime(write, record.timestamp),
        [&](uint8_t* bytes) { mdfWriterStoreWithOffset(encoder, bytes, record, offset); },
        fillOf(encoder));
  });
  if (!read) {
    return failWith(failure, store.failure());
  }
  if (!entries.finish(failure)) {
    return false;
  }
  cIO_wrapper signalData(data.get());
  if (!writer.SignalDataSource(*encoder.signalChannel, &signalData, entries.size())) {
    return failureSet(failure, cReason_OutputStructure);
  }
  return endGroup(writer, failure);
}

bool cMdfWriter_t::endGroup(mdf::MdfWriter& writer, cFailure_t* failure) const {
  writer.StopMeasurement(UINT64_MAX);
  const bool finalized = writer.FinalizeMeasurement();
  return (finalized && !writer.IsSaveFailed()) || failWith(failure, writeFailure(&writer));
}

bool cMdfWriter_t::startLive() {
  // The file's first group: nothing can come before it, so its records go into the file as they
  // come. Where it cannot start, its records wait in their store like the others, and finish
  // fails with the reason: what the attempt wrote stays in the stream, and a failure that does
  // not come again (memory that ran out) must not leave it behind a file written after it.
  std::unique_ptr<mdf::MdfWriter> writer = createWriter(&liveFailure);
  uint64_t recordId = 1;
  if (!writer || !beginGroup(*writer, &recordId, OUT_CAN_DATA, liveGroup, &liveFailure)) {
    liveGroup = cGroupWrite_t{};
    liveRefused = true;
    return false;
  }
  live = std::move(writer);
  return true;
}

cFailure_t cMdfWriter_t::writeFailure(const mdf::MdfWriter* writer) const {
  const int saveError = writer != nullptr ? writer->SaveFailureError() : 0;
  if (saveError == ENOMEM) {
    return {cReason_OutOfMemory, 0, 0, 0, {}};
  }
  // No thread to write the output (too many threads, no room for its stack): no fault of the
  // output file, whose line would blame it.
  if (writer != nullptr && writer->IsWorkerStartFailed()) {
    cFailure_t failure = {cReason_WriterThread, 0, 0, saveError, {}};
    const std::string_view text = writer->SaveFailure();
    std::snprintf(failure.detail, sizeof failure.detail, "%.*s", static_cast<int>(text.size()),
                  text.data());
    return failure;
  }
  // A failed write in the system's words, which the stream kept; else those of the library's
  // failure, where it kept one.
  const int streamError = stream ? stream->lastError() : 0;
  cFailure_t failure = {cReason_OutputWrite, 0, 0, streamError != 0 ? streamError : saveError, {}};
  if (writer != nullptr) {
    const std::string_view text = writer->SaveFailure();
    std::snprintf(failure.detail, sizeof failure.detail, "%.*s", static_cast<int>(text.size()),
                  text.data());
  }
  return failure;
}

bool cMdfWriter_t::fail(const cFailure_t& reason) {
  if (failure.reason == cReason_None) {
    failure = reason;
    failureReport(fileInfo != nullptr ? fileInfo->failure : nullptr, reason);
  }
  return false;
}

bool cMdfWriter_t::addRecord(const cBusMsgHelper_t& record) {
  if (failure.reason != cReason_None) {
    return false;
  }
  const cOutputGroupIndex_t index = groupOf(record);
  if (index == OUT_GROUP_COUNT) {
    return true;
  }
  if (index == OUT_CAN_DATA && canFrames.empty() && (live || (!liveRefused && startLive()))) {
    // The worker writes the group as its records come: once a write failed, nothing later of
    // this output can be saved.
    if (live->IsSaveFailed()) {
      return fail(writeFailure(live.get()));
    }
    saveRecord(*live, liveGroup, record);
    return true;
  }
  cRecordStore_t& store = records(index);
  return store.push(record, scratchPlace) || fail(store.failure());
}

bool cMdfWriter_t::finish() {
  // An output without every record is not written at all; its failure was told when it came.
  if (failure.reason != cReason_None) {
    return false;
  }
  if (liveRefused) {
    return fail(liveFailure);
  }
  cFailure_t why{};
  std::unique_ptr<mdf::MdfWriter> writer;
  uint64_t recordId = 1;
  if (live) {
    writer = std::move(live);
    recordId = 2;
    const bool written = endGroup(*writer, &why);
    liveGroup = cGroupWrite_t{};
    if (!written) {
      return fail(why);
    }
  } else {
    writer = createWriter(&why);
    if (!writer) {
      return fail(why);
    }
  }
  for (uint32_t index = 0; index < OUT_GROUP_COUNT; ++index) {
    const auto groupIndex = static_cast<cOutputGroupIndex_t>(index);
    cRecordStore_t& store = records(groupIndex);
    if (store.empty()) {
      continue;
    }
    cGroupWrite_t write;
    // Every record's data bytes have an entry of their own in the signal data, if the group has
    // one: a length of 4 bytes and the bytes.
    const uint64_t signalDataSize = store.bytes() + 4 * uint64_t{store.size()};
    if (!beginGroup(*writer, &recordId, groupIndex, write, &why, signalDataSize)) {
      return fail(why);
    }
    bool written = false;
    if (write.encoder.signalChannel != nullptr) {
      written = saveWithSignalData(*writer, write, store, &why);
    } else {
      written =
          store.forEach([&](const cBusMsgHelper_t& record) { saveRecord(*writer, write, record); });
      why = store.failure();
      written = written && endGroup(*writer, &why);
    }
    store.clear();
    // A group that failed is not finalized: the output goes anyway, and finalizing would only
    // write more into what failed. The library writer stops its worker as it goes.
    if (!written) {
      return fail(why);
    }
  }
  // A logger that was on while its buses were quiet wrote a file without frames. Its output is
  // a file all the same: identification, header, file history and comment, and no data group.
  if (recordId == 1 && !writeWithoutGroups(*writer, &why)) {
    return fail(why);
  }
  writer.reset();
  // The library does not see a failed write of the last buffered bytes.
  return stream->pubsync() == 0 || fail(writeFailure());
}

bool cMdfWriter_t::writeWithoutGroups(mdf::MdfWriter& writer, cFailure_t* failure) const {
  if (!writer.InitMeasurement()) {
    return failWith(failure, writeFailure());
  }
  const mdf::IHeader* header = writer.Header();
  writer.StartMeasurement(mdf::UtcTimestamp(header != nullptr ? header->StartTime() : 0));
  return endGroup(writer, failure);
}

cMdfWriter_t* mdfWriterCreate() {
  return new (std::nothrow) cMdfWriter_t;
}

void mdfWriterDestroy(cMdfWriter_t* writer) {
  delete writer;
}

bool mdfWriterOpen(cMdfWriter_t* writer, cStream_t* output, const cFileInfo_t* info,
                   cToolMetadata_t* metadata) {
  if (writer == nullptr) {
    toolMetadataFree(metadata);
    return false;
  }
  std::shared_ptr<cIO_wrapper> wrapper;
  try {
    if (output != nullptr) {
      wrapper = std::make_shared<cIO_wrapper>(output);
    }
  } catch (const std::exception&) {
    writer->reset();
    toolMetadataFree(metadata);
    return false;
  }
  return writer->open(std::move(wrapper), info, metadata);
}

bool mdfWriterSetScratchFolder(cMdfWriter_t* writer, cFileSystem_t* fs, const char* folder,
                               int64_t len) {
  if (writer == nullptr || len < 0 || (len > 0 && folder == nullptr)) {
    return false;
  }
  try {
    writer->scratchPlace.fs = fs;
    writer->scratchPlace.folder.assign(folder != nullptr ? folder : "", static_cast<size_t>(len));
    return true;
  } catch (const std::exception&) {
    writer->scratchPlace = cScratchPlace_t{};
    return false;
  }
}

bool mdfWriterAddRecord(cMdfWriter_t* writer, const cBusMsgHelper_t* record) {
  if (writer == nullptr) {
    return false;
  }
  if (record == nullptr) {
    return true;
  }
  try {
    return writer->addRecord(*record);
  } catch (const std::bad_alloc&) {
    return writer->fail({cReason_OutOfMemory, 0, 0, 0, {}});
  } catch (const std::exception&) {
    return writer->fail(writer->writeFailure(writer->live.get()));
  }
}

bool mdfWriterFinish(cMdfWriter_t* writer) {
  if (writer == nullptr) {
    return false;
  }
  try {
    return writer->finish();
  } catch (const std::bad_alloc&) {
    return writer->fail({cReason_OutOfMemory, 0, 0, 0, {}});
  } catch (const std::exception&) {
    return writer->fail(writer->writeFailure());
  }
}

void mdfWriterReset(cMdfWriter_t* writer) {
  if (writer != nullptr) {
    writer->reset();
  }
}
