#include "mdfoutput.h"

#include <exception>
#include <new>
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

cMdfWriter_t::cMdfWriter_t() : freeFileInfo(fileInfoFree) {}

cMdfWriter_t::~cMdfWriter_t() {
  reset();
}

void cMdfWriter_t::reset() {
  stream.reset();
  lostRecords = false;
  freeFileInfo(fileInfo);
  fileInfo = nullptr;
  toolMetadataFree(toolMetadata);
  toolMetadata = nullptr;
  for (auto* records :
       {&canFrames, &canFdFrames, &canRemoteFrames, &canErrorFrames, &linChecksumErrors, &linFrames,
        &linReceiveErrors, &linSyncErrors, &linTransmissionErrors}) {
    records->clear();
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

void cMdfWriter_t::addRecord(const cBusMsgHelper_t& record) {
  std::vector<cBusMsgHelper_t>* target = nullptr;
  switch (record.kind) {
    case BUS_MSG_CAN_DATA_FRAME: {
      const int64_t size = strSize(&record.dataBytes);
      if (size <= 8) {
        target = &canFrames;
      } else if (size <= 64) {
        target = &canFdFrames;
      }
      break;
    }
    case BUS_MSG_CAN_REMOTE_FRAME:
      target = &canRemoteFrames;
      break;
    case BUS_MSG_CAN_ERROR_FRAME:
      target = &canErrorFrames;
      break;
    case BUS_MSG_LIN_FRAME:
      target = &linFrames;
      break;
    case BUS_MSG_LIN_CHECKSUM_ERROR:
      target = &linChecksumErrors;
      break;
    case BUS_MSG_LIN_RECEIVE_ERROR:
      target = &linReceiveErrors;
      break;
    case BUS_MSG_LIN_TRANSMISSION_ERROR:
      target = &linTransmissionErrors;
      break;
    case BUS_MSG_LIN_SYNC_ERROR:
      target = &linSyncErrors;
      break;
    default:
      break;
  }
  if (target != nullptr) {
    target->push_back(record);
  }
}

namespace {

// Whole microseconds of a time in seconds, the fraction dropped; 0 for times before 1970 (or
// not a number), the largest value for times beyond what 64 bits of nanoseconds hold.
// Longer than any span of 64-bit nanoseconds that a sample queue can hold.
constexpr double kKeepAllSeconds = 1.8e10;

uint64_t wholeMicroseconds(double seconds) {
  constexpr double kLimit = 18446744073709551.0;  // UINT64_MAX / 1000 microseconds
  const double us = seconds * 1e6;
  if (!(us > 0.0)) {
    return 0;
  }
  return us >= kLimit ? static_cast<uint64_t>(kLimit) : static_cast<uint64_t>(us);
}

// The start time is whole microseconds already; rounding recovers them exactly where a cut
// would lose one to the binary fraction of the seconds.
uint64_t nearestMicrosecond(double seconds) {
  return wholeMicroseconds(seconds + 0.5e-6);
}

}  // namespace

std::vector<cBusMsgHelper_t>& cMdfWriter_t::records(cOutputGroupIndex_t index) {
  std::vector<cBusMsgHelper_t>* arrays[OUT_GROUP_COUNT] = {
      &canFrames, &canFdFrames,      &canErrorFrames, &canRemoteFrames,      &linChecksumErrors,
      &linFrames, &linReceiveErrors, &linSyncErrors,  &linTransmissionErrors};
  return *arrays[index];
}

bool cMdfWriter_t::writeGroup(mdf::MdfWriter& writer, uint64_t* recordId, cOutputGroupIndex_t index,
                              const mdf::ITimestamp& start) {
  std::vector<cBusMsgHelper_t>& array = records(index);
  const cOutputGroup_t& layout = outputGroupLayout(index);
  mdf::IChannelGroup* group =
      mdfWriterCreateGroup(writer, recordId, layout.name, layout.busType, *toolMetadata);
  mdf::IChannel* composition = group != nullptr ? mdfWriterCreateComposition(*group) : nullptr;
  if (composition == nullptr) {
    return false;
  }
  std::vector<mdf::IChannel*> fields(layout.fieldCount);
  for (size_t i = 0; i < layout.fieldCount; ++i) {
    const cOutputField_t& field = layout.fields[i];
    fields[i] = mdfWriterCreateSubChannel(*composition, field.name, field.bytes, field.dataType,
                                          field.variableLength);
    if (fields[i] == nullptr) {
      return false;
    }
  }

  if (!writer.InitMeasurement()) {
    return false;
  }
  // The writer drops queued samples older than its pre-trigger time before the start (and,
  // with a start time of 0, which it reads as "not started", all but the newest ones). Every
  // record belongs in the file, also one stamped before the header's start.
  const double startSeconds = static_cast<double>(start.UtcTimeNs()) * 1e-9;
  writer.PreTrigTime(startSeconds > 2.0 ? startSeconds - 1.0 : kKeepAllSeconds);
  writer.StartMeasurement(start);
  std::vector<uint8_t> bytes;  // one scratch buffer for every record's data bytes
  for (cBusMsgHelper_t& record : array) {
    for (size_t i = 0; i < layout.fieldCount; ++i) {
      layout.fields[i].set(*fields[i], record, bytes);
    }
    writer.SaveSample(*group, wholeMicroseconds(record.timestamp) * 1000);
    strFree(&record.dataBytes);
  }
  array.clear();
  writer.StopMeasurement(UINT64_MAX);
  const bool finalized = writer.FinalizeMeasurement();
  return finalized && !writer.IsSaveFailed();
}

bool cMdfWriter_t::finish() {
  // Without the input's metadata there is nothing to put in the file history and the sources;
  // without a stream or a file record the output has nowhere to go.
  if (!stream || fileInfo == nullptr || toolMetadata == nullptr) {
    return false;
  }
  std::unique_ptr<mdf::MdfWriter> writer =
      mdf::MdfFactory::CreateMdfWriter(mdf::MdfWriterType::Mdf4);
  if (!writer || !writer->Init(stream)) {
    return false;
  }
  mdf::MdfFile* file = writer->File();
  mdf::IHeader* header = writer->Header();
  if (file == nullptr || header == nullptr) {
    return false;
  }
  file->ProgramId("KQ");
  file->MinorVersion(11);

  mdf::IFileHistory* history = header->CreateFileHistory();
  mdf::IMetaData* historyComment = history != nullptr ? history->CreateMetaData() : nullptr;
  if (historyComment == nullptr) {
    return false;
  }
  history->Time(toolMetadata->historyTime);
  historyComment->XmlText(toolMetadata->historyXml);
  mdf::IMetaData* headerComment = header->CreateMetaData();
  if (headerComment == nullptr) {
    return false;
  }
  headerComment->XmlText(toolMetadata->headerXml);

  const mdf::UtcTimestamp start(nearestMicrosecond(fileInfo->startTime) * 1000);
  header->StartTime(start);

  uint64_t recordId = 1;
  for (uint32_t index = 0; index < OUT_GROUP_COUNT; ++index) {
    const auto groupIndex = static_cast<cOutputGroupIndex_t>(index);
    if (!records(groupIndex).empty() && !writeGroup(*writer, &recordId, groupIndex, start)) {
      return false;
    }
  }
  writer.reset();
  // The library does not see a failed write of the last buffered bytes.
  return stream->pubsync() == 0 && !lostRecords;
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

void mdfWriterAddRecord(cMdfWriter_t* writer, const cBusMsgHelper_t* record) {
  if (writer == nullptr || record == nullptr) {
    return;
  }
  try {
    writer->addRecord(*record);
  } catch (const std::exception&) {
    // The output of the others still comes out, but the file is not called converted.
    writer->lostRecords = true;
  }
}

bool mdfWriterFinish(cMdfWriter_t* writer) {
  if (writer == nullptr) {
    return false;
  }
  try {
    return writer->finish();
  } catch (const std::exception&) {
    return false;
  }
}

void mdfWriterReset(cMdfWriter_t* writer) {
  if (writer != nullptr) {
    writer->reset();
  }
}
