#include "sink.h"

#include <cstdlib>

#include "logger.h"

namespace {

const cRecordHandlerOps_t kSinkOps = {sinkHandleRecord, sinkNewFile, sinkEndFile};

cRecordSink_t* asSink(cRecordHandler_t* handler) {
  return reinterpret_cast<cRecordSink_t*>(handler);
}

// Closes the current output; false when the close fails.
bool closeOutput(cRecordSink_t* sink) {
  cStream_t* output = sink->output;
  sink->output = nullptr;
  return output == nullptr || streamClose(output) == 0;
}

}  // namespace

cRecordSink_t* sinkCreate(cFileSystem_t* outputRoot) {
  auto* sink = static_cast<cRecordSink_t*>(std::calloc(1, sizeof(cRecordSink_t)));
  if (sink == nullptr) {
    return nullptr;
  }
  recordHandlerInit(&sink->base);
  sink->base.ops = &kSinkOps;
  sink->outputRoot = outputRoot;
  strInit(&sink->outputName);
  sink->writer = mdfWriterCreate();
  if (sink->writer == nullptr) {
    std::free(sink);
    return nullptr;
  }
  return sink;
}

void sinkSetConverter(cRecordSink_t* sink, cConverter_t* converter) {
  if (sink != nullptr) {
    sink->converter = converter;
  }
}

void sinkDestroy(cRecordSink_t* sink) {
  if (sink == nullptr) {
    return;
  }
  mdfWriterDestroy(sink->writer);
  closeOutput(sink);
  strFree(&sink->outputName);
  std::free(sink);
}

bool sinkNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags) {
  (void)flags;
  cRecordSink_t* sink = asSink(handler);
  if (sink == nullptr || info == nullptr) {
    return false;
  }
  // Whatever happens below, the writer must no longer refer to the previous output, so that an
  // endFile after a failed newFile writes nothing.
  mdfWriterReset(sink->writer);
  closeOutput(sink);

  cString_t* name = &sink->outputName;
  if (strAssign(name, strData(&info->outputPath), strSize(&info->outputPath)) == nullptr ||
      strAppendCStr(name, SINK_OUTPUT_SUFFIX) == nullptr) {
    strClear(name);
    return false;
  }
  if (!converterClaimOutput(sink->converter, strData(name), strSize(name))) {
    strClear(name);
    return false;
  }
  sink->output = fsOpen(sink->outputRoot, strData(name), strSize(name), cFsOpen_Write | 4);
  if (sink->output == nullptr) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Could not open output file %s", strData(name));
    }
    strClear(name);
    return false;
  }
  cMdfReader_t* reader = sink->converter != nullptr ? sink->converter->reader : nullptr;
  cToolMetadata_t* metadata = reader != nullptr ? mdfReaderGetToolMetadata(reader) : nullptr;
  if (!mdfWriterOpen(sink->writer, sink->output, info, metadata)) {
    mdfWriterReset(sink->writer);
    closeOutput(sink);
    strClear(name);
    return false;
  }
  return true;
}

bool sinkHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record) {
  cRecordSink_t* sink = asSink(handler);
  if (sink != nullptr) {
    mdfWriterAddRecord(sink->writer, record);
  }
  return true;
}

bool sinkEndFile(cRecordHandler_t* handler, const cFileInfo_t* info) {
  (void)info;
  cRecordSink_t* sink = asSink(handler);
  if (sink == nullptr || sink->output == nullptr) {
    return false;  // newFile failed: there is no output of this input
  }
  bool ok = mdfWriterFinish(sink->writer);
  // The writer must not keep a share of the stream that is closed now.
  mdfWriterReset(sink->writer);
  if (!closeOutput(sink)) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Could not close output file %s", strData(&sink->outputName));
    }
    ok = false;
  }
  if (ok) {
    cFileStat_t st{};
    if (!fsStat(sink->outputRoot, strData(&sink->outputName), strSize(&sink->outputName), &st) ||
        st.type != cFileType_File || st.size == 0) {
      if (logEnabled(LOG_ERROR)) {
        logWrite(LOG_ERROR, nullptr, "Output file %s is missing after writing",
                 strData(&sink->outputName));
      }
      ok = false;
    }
  }
  strClear(&sink->outputName);
  return ok;
}
