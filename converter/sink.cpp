#include "sink.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "logger.h"
#include "path.h"
#include "reason.h"
#include "stoppoint.h"

namespace {

const cRecordHandlerOps_t kSinkOps = {sinkHandleRecord, sinkNewFile, sinkEndFile};

cRecordSink_t* asSink(cRecordHandler_t* handler) {
  return reinterpret_cast<cRecordSink_t*>(handler);
}

bool keepOutput(void* owner, cOutputKeep_t how, cFailure_t* failure) {
  return sinkKeepOutput(static_cast<cRecordSink_t*>(owner), how, failure);
}
void dropOutput(void* owner) {
  sinkDropOutput(static_cast<cRecordSink_t*>(owner));
}
const cOutputCommitOps_t kSinkCommitOps = {keepOutput, dropOutput};

// The errno value that a failed call left, for calls that fail without setting one.
int lastError() {
  return errno != 0 ? errno : EIO;
}

// Closes the current output; 0, or the errno value of a failed close.
int closeOutput(cRecordSink_t* sink) {
  cStream_t* output = sink->output;
  sink->output = nullptr;
  if (output == nullptr) {
    return 0;
  }
  errno = 0;
  return streamClose(output) == 0 ? 0 : lastError();
}

// Forgets the current output's name once it was kept or removed.
void forgetOutput(cRecordSink_t* sink) {
  strClear(&sink->outputName);
  strClear(&sink->inputName);
  sink->complete = false;
}

// One error line about the current output: its input's path, then the format, whose %s is the
// output's full path (the paths shortened when too long for a line, see failureLogFile), then the
// reason, the text of an errno value or a reason of its own.
void logOutputError(const char* format, const cRecordSink_t* sink, const char* reason) {
  if (logEnabled(LOG_ERROR)) {
    cString_t full;
    strInit(&full);
    fsFullPath(sink->outputRoot, strData(&sink->outputName), strSize(&sink->outputName), &full);
    failureLogFile(strView(&sink->inputName), format, strView(&full), reason);
    strFree(&full);
  }
}

// With "delete-converted" an output never replaces a file that stood before the run: two cards
// whose folders have the same names, converted into one folder, would otherwise leave only the
// second card's frames, the first card's input gone with the first run. An earlier output of
// this run is no such file: the driver never gives a name twice.
bool keepsStandingOutputs(const cRecordSink_t* sink) {
  const cConverter_t* converter = sink->converter;
  return converter != nullptr && converter->options != nullptr &&
         converter->options->deleteConverted != 0;
}

// The new file of the output named in sink->outputName. A final name held by anything but a
// regular file is refused: the output never replaces a link, a folder or a device; nor a file,
// where standing outputs are kept (the reason then in *failure). The output's name is checked
// again when it is taken (sinkKeepOutput): another run may take it meanwhile.
bool createOutput(cRecordSink_t* sink, cFailure_t* failure) {
  const cString_t* name = &sink->outputName;
  cFileStat_t st{};
  errno = 0;
  if (!fsStat(sink->outputRoot, strData(name), strSize(name), &st)) {
    logOutputError("Could not open output file %s", sink, std::strerror(lastError()));
    return false;
  }
  if (st.type != cFileType_Absent && st.type != cFileType_File) {
    cString_t why;
    strInit(&why);
    strSetFormat(&why, "the name is taken by %s, not a file", fsKindText(st));
    logOutputError("Could not open output file %s", sink, strData(&why));
    strFree(&why);
    return false;
  }
  if (st.type == cFileType_File && keepsStandingOutputs(sink)) {
    return failureReport(failure, {cReason_OutputStands, 0, 0, 0, {}});
  }
  const int error =
      fsOpenNew(sink->outputRoot, strData(name), strSize(name), &sink->newFile, &sink->output);
  if (error != 0) {
    logOutputError("Could not open output file %s", sink, std::strerror(error));
    return false;
  }
  return true;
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
  strInit(&sink->inputName);
  fsNewFileInit(&sink->newFile);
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
  strFree(&sink->inputName);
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

  const cFailure_t outOfMemory = {cReason_OutOfMemory, 0, 0, 0, {}};
  cString_t* name = &sink->outputName;
  if (strAssign(name, strData(&info->outputPath), strSize(&info->outputPath)) == nullptr ||
      strAppendCStr(name, SINK_OUTPUT_SUFFIX) == nullptr ||
      strAssign(&sink->inputName, strData(&info->inputPath), strSize(&info->inputPath)) ==
          nullptr) {
    forgetOutput(sink);
    return failureReport(info->failure, outOfMemory);
  }
  if (!converterClaimOutput(sink->converter, strView(&sink->inputName), strData(name),
                            strSize(name), info->failure)) {
    forgetOutput(sink);
    return false;
  }
  if (!createOutput(sink, info->failure)) {
    forgetOutput(sink);
    return false;
  }
  cMdfReader_t* reader = sink->converter != nullptr ? sink->converter->reader : nullptr;
  cToolMetadata_t* metadata = reader != nullptr ? mdfReaderGetToolMetadata(reader) : nullptr;
  // The records of the groups after the first wait beside the output, on the same disk. Both
  // fail only when memory runs out (the output is there).
  const cStringView_t folder = pathParent(strData(name), strSize(name));
  if (!mdfWriterOpen(sink->writer, sink->output, info, metadata) ||
      !mdfWriterSetScratchFolder(sink->writer, sink->outputRoot, folder.data, folder.size)) {
    sinkDropOutput(sink);
    return failureReport(info->failure, outOfMemory);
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
  if (ok) {
    errno = 0;
    const int64_t size = streamSize(sink->output);
    if (size < 0) {
      logOutputError("Could not write output file %s", sink, std::strerror(lastError()));
      ok = false;
    } else if (size == 0) {
      logOutputError("Output file %s is empty after writing", sink, "nothing reached it");
      ok = false;
    }
  }
  if (ok) {
    stopPointPass("written");  // the output whole, without its name yet
  }
  const int closeError = closeOutput(sink);
  if (closeError != 0) {
    logOutputError("Could not close output file %s", sink, std::strerror(closeError));
    ok = false;
  }
  if (!ok) {
    sinkDropOutput(sink);
    return false;
  }
  sink->complete = true;
  // Without a driver nobody else decides: the output is kept now.
  return sink->converter != nullptr || sinkKeepOutput(sink, cOutputKeep_Replace, nullptr);
}

bool sinkKeepOutput(cRecordSink_t* sink, cOutputKeep_t how, cFailure_t* failure) {
  if (sink == nullptr || !sink->complete) {
    sinkDropOutput(sink);
    return false;
  }
  // On a durable file system the output is on the disk before it takes its name, and its name
  // after: only then may its input go.
  cFileSystem_t* root = sink->outputRoot;
  const bool durable = fsIsDurable(root);
  const cString_t* to = &sink->outputName;
  int error = durable ? fsSyncNew(root, &sink->newFile) : 0;
  if (error != 0) {
    logOutputError("Could not write output file %s to disk", sink, std::strerror(error));
    sinkDropOutput(sink);
    return false;
  }
  const bool exclusive = how == cOutputKeep_IfFree || keepsStandingOutputs(sink);
  error = exclusive ? fsLinkNewExclusive(root, &sink->newFile, strData(to), strSize(to))
                    : fsLinkNew(root, &sink->newFile, strData(to), strSize(to));
  if (error == EEXIST && exclusive) {
    // A file has the name: one that stood before the run, or, with "delete-converted" (which
    // refused those as the output was opened), one that another run gave it since.
    sinkDropOutput(sink);
    return failureReport(failure, {cReason_OutputStands, 0, 0, 0, {}});
  }
  if (error != 0) {
    logOutputError("Could not move output file into place: %s", sink, std::strerror(error));
    sinkDropOutput(sink);
    return false;
  }
  if (durable) {
    // Its name, and the names of the folders that lead to it, which may not be on the disk yet
    // when their own sync failed or an earlier run left them.
    const cStringView_t folder = pathParent(strData(to), strSize(to));
    error = fsSyncFolderPath(root, folder.data, folder.size);
    if (error != 0) {
      // The output is whole under its name, but a power cut may still take the name: its input
      // must stay.
      logOutputError("Could not write the folder entry of output file %s to disk", sink,
                     std::strerror(error));
      forgetOutput(sink);
      return false;
    }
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
  const int error = fsDropNew(sink->outputRoot, &sink->newFile);
  if (error != 0) {
    logOutputError("Could not remove unfinished output file %s", sink, std::strerror(error));
  }
  forgetOutput(sink);
}
