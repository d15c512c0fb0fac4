#include "sink.h"

#include <cstdlib>

#include "logger.h"
#include "path.h"

namespace {

const cRecordHandlerOps_t kSinkOps = {sinkHandleRecord, sinkNewFile, sinkEndFile};

cRecordSink_t* asSink(cRecordHandler_t* handler) {
  return reinterpret_cast<cRecordSink_t*>(handler);
}

bool keepOutput(void* owner) {
  return sinkKeepOutput(static_cast<cRecordSink_t*>(owner));
}
void dropOutput(void* owner) {
  sinkDropOutput(static_cast<cRecordSink_t*>(owner));
}
const cOutputCommitOps_t kSinkCommitOps = {keepOutput, dropOutput};

// Closes the current output; false when the close fails.
bool closeOutput(cRecordSink_t* sink) {
  cStream_t* output = sink->output;
  sink->output = nullptr;
  return output == nullptr || streamClose(output) == 0;
}

// Forgets the current output's names once it was kept or removed.
void forgetOutput(cRecordSink_t* sink) {
  strClear(&sink->outputName);
  strClear(&sink->temporaryName);
  sink->complete = false;
}

void logOutputError(const char* format, const cString_t* name) {
  if (logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, format, strData(name));
  }
}

// The temporary file of the output named in sink->outputName. A final name held by anything
// but a regular file is refused: the output never replaces a link, a folder or a device.
bool createTemporary(cRecordSink_t* sink) {
  const cString_t* name = &sink->outputName;
  cFileStat_t st{};
  if (!fsStat(sink->outputRoot, strData(name), strSize(name), &st) ||
      (st.type != cFileType_Absent && st.type != cFileType_File)) {
    return false;
  }
  cString_t prefix;
  if (strInitCopy(&prefix, name) == nullptr) {
    return false;
  }
  if (strAppendCStr(&prefix, SINK_TEMPORARY_SUFFIX) != nullptr) {
    sink->output =
        fsOpenTemporary(sink->outputRoot, strData(&prefix), strSize(&prefix), &sink->temporaryName);
  }
  strFree(&prefix);
  return sink->output != nullptr;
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
  strInit(&sink->temporaryName);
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
    converterSetOutputCommit(converter, &kSinkCommitOps, sink);
  }
}

void sinkDestroy(cRecordSink_t* sink) {
  if (sink == nullptr) {
    return;
  }
  sinkDropOutput(sink);
  mdfWriterDestroy(sink->writer);
  strFree(&sink->outputName);
  strFree(&sink->temporaryName);
  std::free(sink);
}

bool sinkNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags) {
  (void)flags;
  cRecordSink_t* sink = asSink(handler);
  if (sink == nullptr || info == nullptr) {
    return false;
  }
  // Whatever happens below, the writer must no longer refer to the previous output, so that an
  // endFile after a failed newFile writes nothing, and an output that nobody decided on goes.
  sinkDropOutput(sink);

  cString_t* name = &sink->outputName;
  if (strAssign(name, strData(&info->outputPath), strSize(&info->outputPath)) == nullptr ||
      strAppendCStr(name, SINK_OUTPUT_SUFFIX) == nullptr) {
    forgetOutput(sink);
    return false;
  }
  if (!converterClaimOutput(sink->converter, strData(name), strSize(name))) {
    forgetOutput(sink);
    return false;
  }
  if (!createTemporary(sink)) {
    logOutputError("Could not open output file %s", name);
    forgetOutput(sink);
    return false;
  }
  cMdfReader_t* reader = sink->converter != nullptr ? sink->converter->reader : nullptr;
  cToolMetadata_t* metadata = reader != nullptr ? mdfReaderGetToolMetadata(reader) : nullptr;
  // The records of the groups after the first wait beside the output, on the same disk.
  const cStringView_t folder = pathParent(strData(name), strSize(name));
  if (!mdfWriterOpen(sink->writer, sink->output, info, metadata) ||
      !mdfWriterSetScratchFolder(sink->writer, sink->outputRoot, folder.data, folder.size)) {
    sinkDropOutput(sink);
    return false;
  }
  return true;
}

bool sinkHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record) {
  cRecordSink_t* sink = asSink(handler);
  // A failed output takes no more records: the rest of the input would be read for nothing.
  return sink != nullptr && mdfWriterAddRecord(sink->writer, record);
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
    logOutputError("Could not close output file %s", &sink->outputName);
    ok = false;
  }
  if (ok) {
    cFileStat_t st{};
    const cString_t* temporary = &sink->temporaryName;
    if (!fsStat(sink->outputRoot, strData(temporary), strSize(temporary), &st) ||
        st.type != cFileType_File || st.size == 0) {
      logOutputError("Output file %s is missing after writing", &sink->outputName);
      ok = false;
    }
  }
  if (!ok) {
    sinkDropOutput(sink);
    return false;
  }
  sink->complete = true;
  // Without a driver nobody else decides: the output is kept now.
  return sink->converter != nullptr || sinkKeepOutput(sink);
}

bool sinkKeepOutput(cRecordSink_t* sink) {
  if (sink == nullptr || !sink->complete) {
    sinkDropOutput(sink);
    return false;
  }
  const cString_t* from = &sink->temporaryName;
  const cString_t* to = &sink->outputName;
  if (!fsRename(sink->outputRoot, strData(from), strSize(from), strData(to), strSize(to))) {
    logOutputError("Could not move output file into place: %s", to);
    sinkDropOutput(sink);
    return false;
  }
  forgetOutput(sink);
  return true;
}

void sinkDropOutput(cRecordSink_t* sink) {
  if (sink == nullptr) {
    return;
  }
  if (sink->output != nullptr) {
    mdfWriterReset(sink->writer);
    closeOutput(sink);
  }
  const cString_t* temporary = &sink->temporaryName;
  if (strSize(temporary) > 0 &&
      !fsRemove(sink->outputRoot, strData(temporary), strSize(temporary))) {
    logOutputError("Could not remove unfinished output file %s", temporary);
  }
  forgetOutput(sink);
}
