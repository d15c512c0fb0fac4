#include "mdfoutput.h"

#include <exception>
#include <new>
#include <utility>

#include "iowrapper.h"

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

bool cMdfWriter_t::finish() {
  return false;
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
