#include "driver.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/types.h>

#include "container.h"
#include "fsindex.h"
#include "logbridge.h"
#include "logger.h"
#include "passwords.h"
#include "path.h"
#include "reason.h"
#include "stream.h"

namespace {

// The default read-ahead buffer's largest size.
constexpr int64_t kReadAheadCap = int64_t{1} << 20;

int logLength(int64_t length) {
  return length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
}

// Appends '/' and name to base, leaving out the '/' when base is empty or ends with one.
bool joinPath(cString_t* out, const char* base, int64_t baseLength, cStringView_t name) {
  strInit(out);
  if (strReserve(out, baseLength + 1 + name.size) == nullptr) {
    return false;
  }
  strAppend(out, base, baseLength);
  if (baseLength > 0 && base[baseLength - 1] != '/') {
    strAppend(out, "/", 1);
  }
  strAppend(out, name.data, name.size);
  return true;
}

// Remembers the full path of an input file of this run; outputs must never take it.
void rememberInput(cConverter_t* c, cStringView_t relative) {
  cString_t full;
  strInit(&full);
  fsFullPath(c->inputRoot, relative.data, relative.size, &full);
  if (strSize(&full) > 0) {
    sortedMapPutCStr(&c->runPaths, strData(&full), "i");
  }
  strFree(&full);
}

// Every input file below the inputs, found before the first output is written, so that an
// output never truncates an input that the run has yet to read.
void planInputs(cConverter_t* c, const cStringVec_t* inputs) {
  for (int64_t i = 0; i < inputs->size; ++i) {
    const cString_t* input = &inputs->data[i];
    cFileStat_t st{};
    if (!fsStat(c->inputRoot, strData(input), strSize(input), &st)) {
      continue;
    }
    if (st.type == cFileType_File) {
      if (converterIsInputName(strData(input), strSize(input))) {
        rememberInput(c, strView(input));
      }
      continue;
    }
    if (st.type != cFileType_Folder) {
      continue;
    }
    cFolderIndex_t tree = {};
    fsWalk(c->inputRoot, strData(input), strSize(input), &tree);
    folderIndexForEach(&tree, [&](cStringView_t path, const cFileStat_t& entry) {
      if (entry.type == cFileType_File && converterIsInputName(path.data, path.size)) {
        rememberInput(c, path);
      }
    });
    fsFolderIndexFree(&tree);
  }
}

// One input file on its way through the driver. The job owns the input stream (as far as it
// has been unwrapped) and the MDF reader, and jobLeave, its one exit, releases both and decides
// the file's result on every path.
struct cFileJob_t {
  cConverter_t* converter;
  cStringView_t input;
  cStringView_t outputFolder;  // relative to the output root; where unwrapped layers wait
  cFileInfo_t info;
  cStream_t* stream;
  cMdfReader_t* reader;       // also shown to the sink as converter->reader
  cFailure_t handlerFailure;  // why a handler failed the file, until the driver said it
  uint32_t bits;              // exit bits; 0 while the file converts
  bool handled;               // newFile was called: the chain may hold an output of this file
  bool ended;                 // endFile was called
};

// Marks the job failed with bits after logging the reason (when there is one) and then the
// driver's own line (when given). False, for "return jobFail(...)".
bool jobFail(cFileJob_t* job, uint32_t bits, const cFailure_t* failure, const char* line) {
  job->bits |= bits;
  failureLog(failure);
  if (line != nullptr && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "%s", line);
  }
  return false;
}

// Unwrapped layers wait in scratch files without a name in the output's folder: on the disk the
// output goes to, never in memory, and gone with their close whatever becomes of the input.
cStream_t* jobOpenScratch(void* owner) {
  const auto* job = static_cast<const cFileJob_t*>(owner);
  return fsOpenScratch(job->converter->outputRoot, job->outputFolder.data, job->outputFolder.size);
}

// A full disk or an output folder that takes no file is no fault of the input: it gets the bit
// of other failures, as a full disk under the output does, rather than the bit that blames the
// container's password or its compressed bytes.
uint32_t unwrapFailureBits(const cFailure_t& failure, uint32_t kindBits) {
  const bool disk = failure.reason == cReason_ScratchOpen || failure.reason == cReason_ScratchWrite;
  return disk ? CONVERT_OTHER : kindBits;
}

// Replaces the job's stream by what its containers hold. Each layer's input is released as
// soon as the next layer stands, so that no more than two layers are held at once.
bool jobUnwrapContainers(cFileJob_t* job) {
  const cConverterOptions_t* options = job->converter->options;
  const cContainerScratch_t scratch = {jobOpenScratch, job};
  for (;;) {
    cContainerHeader_t header{};
    if (!containerProbe(job->stream, &header)) {
      return true;  // no container (or none readable): the MDF reader decides
    }
    cFailure_t failure{};
    cStream_t* inner = nullptr;
    if (header.kind == cContainerKind_Compressed) {
      if (logEnabled(LOG_INFO)) {
        logWrite(LOG_INFO, nullptr, "Found compressed file");
      }
      inner = containerDecompress(job->stream, &header, &scratch, &failure);
      if (inner == nullptr) {
        return jobFail(job, unwrapFailureBits(failure, CONVERT_DECOMPRESS), &failure,
                       "Could not decompress file");
      }
    } else if (header.kind == cContainerKind_Encrypted) {
      if (logEnabled(LOG_INFO)) {
        logWrite(LOG_INFO, nullptr, "Found encrypted file");
      }
      const cString_t* password = passwordsFind(&options->passwords, header.deviceSerial);
      if (password == nullptr) {
        if (logEnabled(LOG_ERROR)) {
          logWrite(LOG_ERROR, nullptr, "No password found for device %08X",
                   static_cast<unsigned>(header.deviceSerial));
        }
        return jobFail(job, CONVERT_PASSWORD, nullptr, nullptr);
      }
      inner = containerDecrypt(job->stream, &header, strData(password),
                               static_cast<uint64_t>(strSize(password)), &scratch, &failure);
      if (inner == nullptr) {
        return jobFail(job, unwrapFailureBits(failure, CONVERT_PASSWORD), &failure,
                       "Could not decrypt file");
      }
    } else {
      const cFailure_t unknown = {cReason_ContainerKind, header.kind, 0};
      return jobFail(job, CONVERT_OTHER, &unknown, nullptr);
    }
    streamClose(job->stream);
    job->stream = inner;
  }
}

// Opens the input file, puts the read-ahead buffer in front of it and unwraps its containers.
bool jobOpenInput(cFileJob_t* job, uint64_t fileSize) {
  cConverter_t* c = job->converter;
  job->stream = fsOpen(c->inputRoot, job->input.data, job->input.size, cFsOpen_Read);
  if (job->stream == nullptr) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Could not open input file %.*s", logLength(job->input.size),
               job->input.data);
    }
    return jobFail(job, CONVERT_OTHER, nullptr, nullptr);
  }
  int64_t bufferSize = c->options->bufferSize;
  if (bufferSize < 0) {
    // The whole file, up to a fixed cap: the reader takes the data 64 KiB at a time, and a
    // larger buffer only costs memory that grows with the input (bench/readcache_bench.cpp).
    const int64_t size = streamSize(job->stream);
    bufferSize = size >= 0 ? size : static_cast<int64_t>(fileSize);
    if (bufferSize > kReadAheadCap) {
      bufferSize = kReadAheadCap;
    }
  }
  if (bufferSize > 0) {
    cStream_t* buffered = bufferedStreamNew(job->stream, cBufferedStream_OwnsInner,
                                            static_cast<uint64_t>(bufferSize));
    if (buffered == nullptr) {
      if (logEnabled(LOG_ERROR)) {
        logWrite(LOG_ERROR, nullptr, "Could not allocate buffer of size %zd",
                 static_cast<ssize_t>(bufferSize));
      }
      return jobFail(job, CONVERT_OTHER, nullptr, nullptr);
    }
    job->stream = buffered;
  }
  return jobUnwrapContainers(job);
}

// Opens the MDF file, reads its identity and tells whether it continues the previous input.
bool jobReadHeader(cFileJob_t* job, uint8_t* flags) {
  cConverter_t* c = job->converter;
  cFailure_t failure{};
  job->reader = mdfReaderOpen(job->stream, &failure);
  c->reader = job->reader;
  if (job->reader == nullptr) {
    return jobFail(job, CONVERT_OTHER, &failure, "Could not open MDF");
  }
  mdfReaderGetFileInfo(job->reader, &job->info);
  if (strSize(&job->info.serial) == 0 || job->info.session == 0 || job->info.split == 0) {
    return jobFail(job, CONVERT_OTHER, nullptr, "Could not parse file header");
  }
  bool repeated = false;
  *flags = converterContinuity(strView(&c->previousSerial), c->previousSession, c->previousSplit,
                               strView(&job->info.serial), job->info.session, job->info.split,
                               &repeated);
  if (repeated && logEnabled(LOG_WARNING)) {
    logWrite(LOG_WARNING, nullptr, "Repeated input file (%s, %08u, %08u)",
             strData(&job->info.serial), static_cast<unsigned>(job->info.session),
             static_cast<unsigned>(job->info.split));
  }
  strAssign(&c->previousSerial, strData(&job->info.serial), strSize(&job->info.serial));
  c->previousSession = job->info.session;
  c->previousSplit = job->info.split;
  return true;
}

// Fails the job for a handler's false result: the reason the handler told first (once), then
// the driver's line. False.
bool jobHandlerFailed(cFileJob_t* job, const char* line) {
  jobFail(job, CONVERT_OTHER, &job->handlerFailure, line);
  job->handlerFailure = {};
  return false;
}

// newFile, every record, endFile. The first record that a handler refuses ends the records: its
// output failed, and the rest of the input would be read for nothing. endFile follows a failed
// newFile or record too, so that every handler can end the file; it is skipped only when the
// records cannot be read at all.
bool jobPumpRecords(cFileJob_t* job, uint8_t flags) {
  cConverter_t* c = job->converter;
  job->handled = true;
  job->info.failure = &job->handlerFailure;
  bool ok = recordHandlerNewFile(c->firstHandler, &job->info, flags);
  if (!ok) {
    jobHandlerFailed(job, "Error on new file");
  } else {
    // Records that wait to be merged go where unwrapped layers wait.
    const cContainerScratch_t scratch = {jobOpenScratch, job};
    cBusMsgIterator_t* records = mdfReaderGetIterator(job->reader, &scratch);
    if (records == nullptr) {
      return jobFail(job, CONVERT_OTHER, nullptr, nullptr);
    }
    for (cBusMsgHelper_t* record = busMsgIteratorNext(records); record != nullptr;
         record = busMsgIteratorNext(records)) {
      if (!recordHandlerRecord(c->firstHandler, record)) {
        ok = jobHandlerFailed(job, "Error during handle record callback");
        break;
      }
    }
    // The records come as the file is read: data that turn out damaged (or records that cannot
    // wait on a full disk) end them early, and the file fails as one whose records could not be
    // read at all.
    cFailure_t failure{};
    const bool readFailed = busMsgIteratorFailed(records, &failure);
    busMsgIteratorFree(records);
    if (readFailed) {
      return jobFail(job, CONVERT_OTHER, &failure, nullptr);
    }
  }
  job->ended = true;
  if (!recordHandlerEndFile(c->firstHandler, &job->info)) {
    // After a failure already said, endFile's is the same one, unless a handler tells a new
    // reason.
    if (ok || job->handlerFailure.reason != cReason_None) {
      return jobHandlerFailed(job, "Error during end file callback");
    }
    job->bits |= CONVERT_OTHER;
    return false;
  }
  return ok;
}

// The one exit of a file: releases the reader and the streams, keeps or drops the output,
// deletes the input when asked to and everything succeeded, and reports a failure.
uint32_t jobLeave(cFileJob_t* job) {
  cConverter_t* c = job->converter;
  mdfReaderClose(job->reader);
  job->reader = nullptr;
  c->reader = nullptr;
  if (job->stream != nullptr && streamClose(job->stream) != 0 && job->ended) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Could not close input file after conversion: %.*s",
               logLength(job->input.size), job->input.data);
    }
    job->bits |= CONVERT_OTHER;
  }
  job->stream = nullptr;

  // The output takes its final name only now that the whole input went through, and the input
  // goes only once its output stands.
  if (job->handled && c->outputOps != nullptr) {
    if (job->bits == 0 && !c->outputOps->keep(c->outputOwner)) {
      job->bits |= CONVERT_OTHER;
    }
    if (job->bits != 0) {
      c->outputOps->drop(c->outputOwner);
    }
  }
  if (job->bits == 0 && c->options->deleteConverted &&
      !fsRemove(c->inputRoot, job->input.data, job->input.size) && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Could not remove input file after conversion: %.*s",
             logLength(job->input.size), job->input.data);
  }
  strFree(&job->info.inputPath);
  strFree(&job->info.outputPath);
  strFree(&job->info.serial);
  if (job->bits != 0 && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Error during conversion of %.*s", logLength(job->input.size),
             job->input.data);
  }
  return job->bits;
}

uint32_t convertFile(cConverter_t* c, const char* input, int64_t inputLength, const char* output,
                     int64_t outputLength, uint64_t fileSize) {
  if (!converterIsInputName(input, inputLength)) {
    return 0;
  }
  const cStringView_t outputExtension = pathExtension(output, outputLength);
  int64_t stemLength = outputLength - outputExtension.size - 1;
  if (stemLength < 0) {
    stemLength = 0;
  }
  const cStringView_t outputFolder = pathParent(output, stemLength);
  if (c->createFolders == 1) {
    fsMakeFolders(c->outputRoot, outputFolder.data, outputFolder.size);
  }
  rememberInput(c, {input, inputLength});

  cFileJob_t job{};
  job.converter = c;
  job.input = {input, inputLength};
  job.outputFolder = outputFolder;
  strInit(&job.info.inputPath);
  strInit(&job.info.outputPath);
  strInit(&job.info.serial);
  uint8_t flags = 0;
  if (strAssign(&job.info.inputPath, input, inputLength) == nullptr ||
      strAssign(&job.info.outputPath, output, stemLength) == nullptr) {
    jobFail(&job, CONVERT_OTHER, nullptr, nullptr);
  } else if (jobOpenInput(&job, fileSize) && jobReadHeader(&job, &flags)) {
    jobPumpRecords(&job, flags);
  }
  return jobLeave(&job);
}

}  // namespace

cConverter_t* converterCreate(cFileSystem_t* inputRoot, cFileSystem_t* outputRoot,
                              uint8_t createFolders, const cConverterOptions_t* options,
                              cRecordHandler_t* firstHandler) {
  mdfLogBridgeInstall();
  if (inputRoot == nullptr || outputRoot == nullptr || options == nullptr ||
      firstHandler == nullptr) {
    return nullptr;
  }
  auto* c = static_cast<cConverter_t*>(std::calloc(1, sizeof(cConverter_t)));
  if (c == nullptr) {
    return nullptr;
  }
  c->inputRoot = inputRoot;
  c->outputRoot = outputRoot;
  // An input is deleted only once its output would survive a power cut.
  if (options->deleteConverted) {
    fsSetDurable(outputRoot, true);
  }
  c->createFolders = createFolders;
  c->options = options;
  c->firstHandler = firstHandler;
  strInit(&c->previousSerial);
  return c;
}

void converterFree(cConverter_t* converter) {
  if (converter == nullptr) {
    return;
  }
  strFree(&converter->previousSerial);
  sortedMapFree(&converter->runPaths);
  std::free(converter);
}

void converterSetOutputCommit(cConverter_t* converter, const cOutputCommitOps_t* ops, void* owner) {
  if (converter == nullptr) {
    return;
  }
  converter->outputOps = ops;
  converter->outputOwner = owner;
}

bool converterIsInputName(const char* path, int64_t length) {
  const cStringView_t base = pathBaseName(path, length);
  if (base.size <= 0 || std::memchr(base.data, '.', static_cast<size_t>(base.size)) == nullptr) {
    return false;
  }
  const cStringView_t extension = pathExtension(path, length);
  if (extension.size != 3) {
    return false;
  }
  cString_t lower = strMapCase(extension.data, extension.size, 1);
  const cStringView_t v = strView(&lower);
  const bool taken = strEquals(v, strViewOf("mf4")) || strEquals(v, strViewOf("mfc")) ||
                     strEquals(v, strViewOf("mfe")) || strEquals(v, strViewOf("mfm"));
  strFree(&lower);
  return taken;
}

uint8_t converterContinuity(cStringView_t previousSerial, uint32_t previousSession,
                            uint32_t previousSplit, cStringView_t serial, uint32_t session,
                            uint32_t split, bool* repeated) {
  if (repeated != nullptr) {
    *repeated = false;
  }
  if (previousSerial.size == 0 || !strEquals(previousSerial, serial)) {
    return 0;
  }
  if (session == previousSession) {
    if (split == previousSplit) {
      if (repeated != nullptr) {
        *repeated = true;
      }
      return FILE_CONTINUES_PREVIOUS;
    }
    return split == previousSplit + 1 ? FILE_CONTINUES_PREVIOUS : 0;
  }
  if (session == previousSession + 1) {
    // A new session continues the old one only when the split counter rolled over its low
    // byte, which the logger does when it starts a session for size reasons.
    return split == previousSplit + 1 && (previousSplit & 0xFFu) == 0 ? FILE_CONTINUES_PREVIOUS : 0;
  }
  return 0;
}

bool converterClaimOutput(cConverter_t* converter, const char* name, int64_t length) {
  if (converter == nullptr) {
    return true;
  }
  cString_t full;
  strInit(&full);
  fsFullPath(converter->outputRoot, name, length, &full);
  bool ok = strSize(&full) > 0;
  if (ok) {
    cSortedMapIter_t<cString_t, cString_t> it;
    sortedMapFind(&converter->runPaths, full, &it);
    if (it.ref != nullptr) {
      ok = false;
      if (logEnabled(LOG_ERROR)) {
        const bool isInput = strData(&it.ref->value)[0] == 'i';
        logWrite(LOG_ERROR, nullptr, "Output file %s would overwrite %s of this run, refused",
                 strData(&full), isInput ? "an input file" : "an earlier output");
      }
    } else {
      ok = sortedMapInsertCStr(&converter->runPaths, strData(&full), "o").ref != nullptr;
    }
  }
  strFree(&full);
  return ok;
}

uint32_t convertPath(cConverter_t* converter, const char* input, int64_t inputLength,
                     const char* output, int64_t outputLength) {
  cFileStat_t st{};
  if (!fsStat(converter->inputRoot, input, inputLength, &st)) {
    if (logEnabled(LOG_FATAL)) {
      logWrite(LOG_FATAL, nullptr, "Error during stat of %.*s, exiting", logLength(inputLength),
               input);
    }
    return CONVERT_OTHER;
  }
  if (st.type == cFileType_Absent) {
    if (logEnabled(LOG_WARNING)) {
      logWrite(LOG_WARNING, nullptr, "Could not find input file/folder %.*s",
               logLength(inputLength), input);
    }
    return CONVERT_NOT_FOUND;
  }
  if (st.type == cFileType_File) {
    return convertFile(converter, input, inputLength, output, outputLength, st.size);
  }
  if (st.type != cFileType_Folder) {
    return CONVERT_NOT_CONVERTIBLE;
  }
  uint32_t result = 0;
  cFolderIndex_t listing = {};
  fsList(converter->inputRoot, input, inputLength, &listing);
  folderIndexForEach(&listing, [&](cStringView_t name, const cFileStat_t&) {
    cString_t childInput;
    cString_t childOutput;
    if (joinPath(&childInput, input, inputLength, name) &&
        joinPath(&childOutput, output, outputLength, name)) {
      result |= convertPath(converter, strData(&childInput), strSize(&childInput),
                            strData(&childOutput), strSize(&childOutput));
    } else {
      result |= CONVERT_OTHER;
    }
    strFree(&childInput);
    strFree(&childOutput);
  });
  fsFolderIndexFree(&listing);
  return result;
}

uint32_t convertInputs(cConverter_t* converter, const cStringVec_t* inputs) {
  if (converter == nullptr || inputs == nullptr) {
    return 0;
  }
  planInputs(converter, inputs);
  uint32_t result = 0;
  for (int64_t i = 0; i < inputs->size; ++i) {
    const cString_t* input = &inputs->data[i];
    cString_t output;
    if (strInitCopy(&output, input) == nullptr) {
      result |= CONVERT_OTHER;
      continue;
    }
    if (!converter->options->noAppendRoot) {
      cFileStat_t st{};
      if (!fsStat(converter->inputRoot, strData(input), strSize(input), &st)) {
        if (logEnabled(LOG_FATAL)) {
          logWrite(LOG_FATAL, nullptr, "Could not query %.*s for information",
                   logLength(strSize(input)), strData(input));
        }
        strFree(&output);
        return CONVERT_NOT_CONVERTIBLE;
      }
      if (st.type == cFileType_Folder) {
        const char* slash = static_cast<const char*>(
            std::memchr(strData(&output), '/', static_cast<size_t>(strSize(&output))));
        const int64_t at = slash != nullptr ? slash - strData(&output) : strSize(&output);
        if (strMoveTail(&output, at, at + 4) == nullptr) {
          strFree(&output);
          result |= CONVERT_OTHER;
          continue;
        }
        std::memcpy(strData(&output) + at, "_out", 4);
      }
    }
    result |=
        convertPath(converter, strData(input), strSize(input), strData(&output), strSize(&output));
    strFree(&output);
  }
  return result;
}
