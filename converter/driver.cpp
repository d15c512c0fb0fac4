#include "driver.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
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
#include "stoppoint.h"
#include "stream.h"

namespace {

// Allocations of operator new that failed since the program began, on any thread (the writer's
// worker among them).
std::atomic<uint64_t> failedAllocations{0};

// The new-handler: counts the allocation that failed, then fails it as operator new fails
// without a handler. An input that fails while the count moves has run out of memory, whatever
// the step that failed took the failure for (a block that could not be read, an output not
// written).
void countFailedAllocation() {
  failedAllocations.fetch_add(1, std::memory_order_relaxed);
  throw std::bad_alloc();
}

// What a path whose conversion ran out of memory before it began says.
constexpr const char* kOutOfMemoryText = "Out of memory while converting";

// The default read-ahead buffer's largest size: the span of the buffer's choices, beyond which a
// buffer only keeps more.
constexpr int64_t kReadAheadCap = int64_t(kBufferedStreamSpan);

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

// One line at the level about an input: its path, shown whole or, when too long for a line, its
// start and end (failurePathShown), then ": " and the text, then ": " and the reason when there
// is one. Every line about an input starts with its path, so that the lines of a run over
// hundreds of inputs sort and filter by it. Nothing is asked for: the lines of an input that ran
// out of memory come out.
void logPath(uint32_t level, const char* text, cStringView_t path, const char* reason) {
  if (!logEnabled(level)) {
    return;
  }
  const cShownPath_t shown = failurePathShown(path);
  if (reason != nullptr) {
    logWrite(level, nullptr, "%s: %s: %s", shown.text, text, reason);
  } else {
    logWrite(level, nullptr, "%s: %s", shown.text, text);
  }
}

// The output path of an input named on the command line: a folder's output tree is the folder's
// name with "_out" after its first component (logs becomes logs_out, logs/2024 logs_out/2024),
// unless noAppendRoot keeps the input's path. False when memory runs out.
bool namedOutput(const cConverter_t* c, const cString_t* input, const cFileStat_t& st,
                 cString_t* output) {
  if (strInitCopy(output, input) == nullptr) {
    return false;
  }
  if (c->options->noAppendRoot || st.type != cFileType_Folder) {
    return true;
  }
  const char* slash = static_cast<const char*>(
      std::memchr(strData(output), '/', static_cast<size_t>(strSize(output))));
  const int64_t at = slash != nullptr ? slash - strData(output) : strSize(output);
  if (strMoveTail(output, at, at + 4) == nullptr) {
    strFree(output);
    return false;
  }
  std::memcpy(strData(output) + at, "_out", 4);
  return true;
}

// Adds the folder at tree (relative to the output root) to the run's output trees when it exists.
// True when it is one of them now. A link named as the tree is the folder it leads to, which
// the outputs go to and whose identity it carries.
bool rememberOutputTree(cConverter_t* c, cStringView_t tree) {
  cFileStat_t st{};
  if (tree.size == 0 || !fsStat(c->outputRoot, tree.data, tree.size, &st) ||
      (st.type != cFileType_Folder && st.other != cFileOther_FolderLink)) {
    return false;
  }
  for (int64_t i = 0; i + 1 < c->outputTrees.size; i += 2) {
    if (c->outputTrees.data[i] == st.device && c->outputTrees.data[i + 1] == st.inode) {
      return true;
    }
  }
  return vecPush(&c->outputTrees, st.device) != nullptr &&
         vecPush(&c->outputTrees, st.inode) != nullptr;
}

bool isOutputTree(const cConverter_t* c, const cFileStat_t& st) {
  for (int64_t i = 0; i + 1 < c->outputTrees.size; i += 2) {
    if (c->outputTrees.data[i] == st.device && c->outputTrees.data[i + 1] == st.inode) {
      return true;
    }
  }
  return false;
}

// The tree of a folder input's output path (without a trailing '/').
cStringView_t treeOf(const cString_t* output) {
  int64_t size = strSize(output);
  while (size > 0 && strData(output)[size - 1] == '/') {
    --size;
  }
  return {strData(output), size};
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

// One input file on its way through the driver. The job owns the input stream (as far as it
// has been unwrapped) and the MDF reader, and jobLeave, its one exit, releases both and decides
// the file's result on every path.
struct cFileJob_t {
  cConverter_t* converter;
  cStringView_t input;
  cStringView_t outputFolder;  // relative to the output root; where unwrapped layers wait
  cFileInfo_t info;
  cStream_t* stream;
  cMdfReader_t* reader;        // also shown to the sink as converter->reader
  cFailure_t handlerFailure;   // why a handler failed the file, until the driver said it
  uint32_t bits;               // exit bits; 0 while the file converts
  uint64_t recordsSkipped;     // records of channel groups that are not converted
  uint64_t bytesSkipped;       // bytes of records of data groups without a channel group
  bool groupsUnread;           // some of those are records that could not be read
  bool handled;                // newFile was called: the chain may hold an output of this file
  bool ended;                  // endFile was called
  uint64_t failedAllocations;  // the count when the file began
  bool memoryTold;             // its memory that ran out was said
};

// Whether an allocation of operator new failed since the job began.
bool jobAllocationFailed(const cFileJob_t* job) {
  return failedAllocations.load(std::memory_order_relaxed) != job->failedAllocations;
}

// Whether the job failed for want of memory: an allocation failed since it began, or the step
// that failed says so itself.
bool jobRanOutOfMemory(const cFileJob_t* job, const cFailure_t* failure) {
  return jobAllocationFailed(job) ||
         (failure != nullptr &&
          (failure->reason == cReason_OutOfMemory || failure->error == ENOMEM));
}

// The job's output file in full into output (initialised here); empty before its name is known.
void jobFullOutput(const cFileJob_t* job, cString_t* output) {
  strInit(output);
  if (strSize(&job->info.outputPath) > 0) {
    fsFullPath(job->converter->outputRoot, strData(&job->info.outputPath),
               strSize(&job->info.outputPath), output);
    strAppendCStr(output, CONVERTER_OUTPUT_SUFFIX);
  }
}

// Logs the reason of a failure with the job's files: the input as named, the output and its
// folder in full.
void jobLogFailure(const cFileJob_t* job, const cFailure_t* failure) {
  if (failure == nullptr || failure->reason == cReason_None || !logEnabled(LOG_ERROR)) {
    return;
  }
  const cConverter_t* c = job->converter;
  cString_t output;
  cString_t folder;
  jobFullOutput(job, &output);
  strInit(&folder);
  fsFullPath(c->outputRoot, job->outputFolder.data, job->outputFolder.size, &folder);
  const cFailureFiles_t files = {job->input, strView(&output), strView(&folder)};
  failureLog(failure, &files);
  strFree(&output);
  strFree(&folder);
}

// One line at the level about the job's input: its path as named below the inputs' folder,
// then the text. Among hundreds of inputs a line that names none tells nothing.
void jobSay(const cFileJob_t* job, uint32_t level, const char* text) {
  logPath(level, text, job->input, nullptr);
}

// Marks the job failed with bits after logging the reason (when there is one) and then the
// driver's own line about the input (when given). Memory that ran out is the cause of whatever
// failed since, said once in place of what the failing step took it for. False, for
// "return jobFail(...)".
bool jobFail(cFileJob_t* job, uint32_t bits, const cFailure_t* failure, const char* line) {
  job->bits |= bits;
  if (!jobAllocationFailed(job)) {
    jobLogFailure(job, failure);
  } else if (!job->memoryTold) {
    job->memoryTold = true;
    const cFailure_t outOfMemory = {cReason_OutOfMemory, 0, 0, 0, {}};
    jobLogFailure(job, &outOfMemory);
  }
  if (line != nullptr) {
    jobSay(job, LOG_ERROR, line);
  }
  return false;
}

// Puts the read-ahead window in front of the job's stream, which the window then owns: -b bytes,
// or by default as many as the stream holds up to the cap (knownSize where the stream cannot tell
// its size), or none with -b 0. The input file and each layer unwrapped from it are read through
// a window of their own, one at a time: the MDF reader and the next unwrap read a layer in pieces
// as small as a block's header, and each piece read straight from the layer would take a
// buffer's worth of it.
bool jobReadAhead(cFileJob_t* job, int64_t knownSize) {
  int64_t bufferSize = job->converter->options->bufferSize;
  if (bufferSize < 0) {
    const int64_t size = streamSize(job->stream);
    bufferSize = converterReadAheadSize(bufferSize, size >= 0 ? size : knownSize);
  }
  if (bufferSize == 0) {
    return true;
  }
  cStream_t* buffered =
      bufferedStreamNew(job->stream, cBufferedStream_OwnsInner, static_cast<uint64_t>(bufferSize));
  if (buffered == nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "Could not allocate buffer of size %zd",
                  static_cast<ssize_t>(bufferSize));
    return jobFail(job, CONVERT_OTHER, nullptr, line);
  }
  job->stream = buffered;
  return true;
}

// Unwrapped layers wait in scratch files without a name in the output's folder: on the disk the
// output goes to, never in memory, and gone with their close whatever becomes of the input.
cStream_t* jobOpenScratch(void* owner) {
  const auto* job = static_cast<const cFileJob_t*>(owner);
  return fsOpenScratch(job->converter->outputRoot, job->outputFolder.data, job->outputFolder.size);
}

// A full disk, an output folder that takes no file or memory that runs out is no fault of the
// input: it gets the bit of other failures, as a full disk under the output does, rather than
// the bit that blames the container's password or its compressed bytes, and no line that would.
bool unwrapFailedOutside(const cFileJob_t* job, const cFailure_t& failure) {
  return failure.reason == cReason_ScratchOpen || failure.reason == cReason_ScratchWrite ||
         jobRanOutOfMemory(job, &failure);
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
      jobSay(job, LOG_INFO, "Found compressed file");
      inner = containerDecompress(job->stream, &header, &scratch, &failure);
      if (inner == nullptr) {
        const bool outside = unwrapFailedOutside(job, failure);
        return jobFail(job, outside ? CONVERT_OTHER : CONVERT_DECOMPRESS, &failure,
                       outside ? nullptr : "Could not decompress file");
      }
    } else if (header.kind == cContainerKind_Encrypted) {
      jobSay(job, LOG_INFO, "Found encrypted file");
      const cString_t* password = passwordsFind(&options->passwords, header.deviceSerial);
      if (password == nullptr) {
        char line[64];
        std::snprintf(line, sizeof line, "No password found for device %08X",
                      static_cast<unsigned>(header.deviceSerial));
        return jobFail(job, CONVERT_PASSWORD, nullptr, line);
      }
      inner = containerDecrypt(job->stream, &header, strData(password),
                               static_cast<uint64_t>(strSize(password)), &scratch, &failure);
      if (inner == nullptr) {
        const bool outside = unwrapFailedOutside(job, failure);
        return jobFail(job, outside ? CONVERT_OTHER : CONVERT_PASSWORD, &failure,
                       outside ? nullptr : "Could not decrypt file");
      }
    } else {
      const cFailure_t unknown = {cReason_ContainerKind, header.kind, 0, 0, {}};
      return jobFail(job, CONVERT_OTHER, &unknown, nullptr);
    }
    streamClose(job->stream);
    job->stream = inner;
    if (options->bufferSize != 0) {
      containerSetPositional(job->stream);
    }
    if (!jobReadAhead(job, 0)) {
      return false;
    }
  }
}

// Opens the input file, puts the read-ahead buffer in front of it and unwraps its containers.
bool jobOpenInput(cFileJob_t* job, uint64_t fileSize) {
  cConverter_t* c = job->converter;
  errno = 0;
  job->stream = fsOpen(c->inputRoot, job->input.data, job->input.size, cFsOpen_Read);
  if (job->stream == nullptr) {
    cFailure_t failure{};
    failureSetSystem(&failure, cReason_InputOpen, errno);
    return jobFail(job, CONVERT_OTHER, &failure, nullptr);
  }
  if (c->options->bufferSize != 0) {
    // The read-ahead stream reads the pieces it is asked for as they are; stdio would read
    // 4 KiB for each.
    fileStreamSetPositional(job->stream);
  }
  return jobReadAhead(job, int64_t(fileSize)) && jobUnwrapContainers(job);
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
  // The reason names the place in the file and what is wrong there, after the words the
  // program has always used for it.
  if (!mdfReaderGetFileInfo(job->reader, &job->info, &failure)) {
    return jobFail(job, CONVERT_OTHER, &failure, nullptr);
  }
  if (strSize(&job->info.serial) == 0 || job->info.session == 0 || job->info.split == 0) {
    return jobFail(job, CONVERT_OTHER, nullptr, "Could not parse file header");
  }
  bool repeated = false;
  *flags = converterContinuity(strView(&c->previousSerial), c->previousSession, c->previousSplit,
                               strView(&job->info.serial), job->info.session, job->info.split,
                               &repeated);
  if (repeated && logEnabled(LOG_WARNING)) {
    cString_t line;
    strInit(&line);
    strSetFormat(&line, "Repeated input file (%s, %08u, %08u)", strData(&job->info.serial),
                 static_cast<unsigned>(job->info.session), static_cast<unsigned>(job->info.split));
    jobSay(job, LOG_WARNING, strData(&line));
    strFree(&line);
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
    cFailure_t failure{};
    cSkippedGroups_t skipped;
    cBusMsgIterator_t* records = mdfReaderGetIterator(job->reader, &scratch, &failure, &skipped);
    if (records == nullptr) {
      return jobFail(job, CONVERT_OTHER, &failure, nullptr);
    }
    // A group the converter does not know is passed over, as it is built to, but never in
    // silence: its records are not in the output.
    for (const cSkippedGroup_t& group : skipped) {
      jobSay(job, LOG_ERROR, group.text.c_str());
      job->groupsUnread = job->groupsUnread || group.readFailed;
      job->recordsSkipped += group.records;
      if (job->recordsSkipped < group.records) {
        job->recordsSkipped = UINT64_MAX;
      }
      job->bytesSkipped += group.bytes;
      if (job->bytesSkipped < group.bytes) {
        job->bytesSkipped = UINT64_MAX;
      }
    }
    for (cBusMsgHelper_t* record = busMsgIteratorNext(records); record != nullptr;
         record = busMsgIteratorNext(records)) {
      if (!recordHandlerRecord(c->firstHandler, record)) {
        ok = jobHandlerFailed(job, "Error during handle record callback");
        break;
      }
      stopPointPass("converting");
    }
    // The records come as the file is read: data that turn out damaged (or records that cannot
    // wait on a full disk) end them early, and the file fails as one whose records could not be
    // read at all.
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

// What the job's output lacks, as "the 16 records of the channel groups that were not
// converted" (and, or only, "the 448 bytes of records of the data groups without a channel
// group"), into text.
void jobLacks(const cFileJob_t* job, char* text, size_t size) {
  char records[96] = "";
  char bytes[96] = "";
  if (job->recordsSkipped > 0) {
    std::snprintf(records, sizeof records,
                  "the %llu records of the channel groups that were not converted",
                  static_cast<unsigned long long>(job->recordsSkipped));
  }
  if (job->bytesSkipped > 0) {
    std::snprintf(bytes, sizeof bytes,
                  "the %llu bytes of records of the data groups without a channel group",
                  static_cast<unsigned long long>(job->bytesSkipped));
  }
  std::snprintf(text, size, "%s%s%s", records,
                records[0] != '\0' && bytes[0] != '\0' ? " and " : "", bytes);
}

// The one exit of a file: releases the reader and the streams, keeps or drops the output,
// deletes the input when asked to and everything succeeded, and reports a failure.
uint32_t jobLeave(cFileJob_t* job) {
  cConverter_t* c = job->converter;
  const bool deleteConverted = c->options->deleteConverted != 0;
  mdfReaderClose(job->reader);
  job->reader = nullptr;
  c->reader = nullptr;
  if (job->stream != nullptr && streamClose(job->stream) != 0 && job->ended) {
    jobSay(job, LOG_ERROR, "Could not close input file after conversion");
    job->bits |= CONVERT_OTHER;
  }
  job->stream = nullptr;

  char lacks[224] = "";
  jobLacks(job, lacks, sizeof lacks);
  // The output takes its final name only now that the whole input went through, and the input
  // goes only once its output stands. Records that could not be read fail the input, but the
  // rest of it converted: its output takes its name where nothing has it, and never replaces an
  // earlier output, which may hold what this one lacks.
  bool earlierKept = false;
  if (job->handled && c->outputOps != nullptr) {
    cFailure_t failure{};
    const cOutputKeep_t how = job->groupsUnread ? cOutputKeep_IfFree : cOutputKeep_Replace;
    if (job->bits == 0 && !c->outputOps->keep(c->outputOwner, how, &failure)) {
      if (failure.reason == cReason_OutputStands && !deleteConverted) {
        earlierKept = true;
        job->bits |= CONVERT_OTHER;
      } else {
        jobFail(job, CONVERT_OTHER, &failure, nullptr);
      }
    }
    if (job->bits != 0) {
      c->outputOps->drop(c->outputOwner);
    }
  }
  if (earlierKept && logEnabled(LOG_ERROR)) {
    cString_t output;
    jobFullOutput(job, &output);
    char why[sizeof lacks + 64];
    std::snprintf(why, sizeof why, "this input's output would lack %s", lacks);
    failureLogFile(job->input, "Output file %s is there already and is not replaced",
                   strView(&output), why);
    strFree(&output);
  }
  // The output stands, but lacks records that the input holds: the input is their only copy,
  // and the deletion asked for is not done, which the exit code says; or they could not be
  // read, which fails the input. Its last line says what its output lacks.
  const bool lacking = job->bits == 0 && (deleteConverted || job->groupsUnread) &&
                       (job->recordsSkipped > 0 || job->bytesSkipped > 0);
  if (lacking) {
    char line[sizeof lacks + 64];
    std::snprintf(line, sizeof line, "%s: its output lacks %s",
                  deleteConverted ? "Kept, not deleted" : "Error during conversion", lacks);
    jobSay(job, LOG_ERROR, line);
    job->bits |= CONVERT_OTHER;
  }
  // An input that stays is not lost: the run still counts it as converted.
  if (job->bits == 0 && deleteConverted &&
      !fsRemove(c->inputRoot, job->input.data, job->input.size)) {
    logPath(LOG_ERROR, "Could not remove input file after conversion", job->input,
            std::strerror(errno));
  }
  strFree(&job->info.inputPath);
  strFree(&job->info.outputPath);
  strFree(&job->info.serial);
  if (job->bits != 0 && !lacking) {
    jobSay(job, LOG_ERROR, "Error during conversion");
  }
  return job->bits;
}

// Makes the folder of the job's output, which its unwrapped layers and its records wait in as
// well; false, with the reason naming the folder that could not be made, when it cannot.
bool jobMakeOutputFolder(cFileJob_t* job) {
  cConverter_t* c = job->converter;
  int64_t failedLength = 0;
  const int error = fsCreateFolders(c->outputRoot, job->outputFolder.data, job->outputFolder.size,
                                    &failedLength, &c->madeFolders);
  if (error != 0) {
    job->outputFolder.size = failedLength;  // the folder that the reason names
    cFailure_t failure{};
    failureSetSystem(&failure, cReason_OutputFolder, error);
    return jobFail(job, CONVERT_OTHER, &failure, nullptr);
  }
  // The first output of a folder input makes its output tree: from now on a walk passes it over.
  if (!c->outputTreeKnown) {
    c->outputTreeKnown = rememberOutputTree(c, strView(&c->outputTree));
  }
  return true;
}

uint32_t convertFile(cConverter_t* c, const char* input, int64_t inputLength, const char* output,
                     int64_t outputLength, uint64_t fileSize) {
  const cStringView_t outputExtension = pathExtension(output, outputLength);
  int64_t stemLength = outputLength - outputExtension.size - 1;
  if (stemLength < 0) {
    stemLength = 0;
  }
  rememberInput(c, {input, inputLength});

  cFileJob_t job{};
  job.converter = c;
  job.failedAllocations = failedAllocations.load(std::memory_order_relaxed);
  job.input = {input, inputLength};
  job.outputFolder = pathParent(output, stemLength);
  strInit(&job.info.inputPath);
  strInit(&job.info.outputPath);
  strInit(&job.info.serial);
  uint8_t flags = 0;
  if (strAssign(&job.info.inputPath, input, inputLength) == nullptr ||
      strAssign(&job.info.outputPath, output, stemLength) == nullptr) {
    jobFail(&job, CONVERT_OTHER, nullptr, nullptr);
  } else if ((c->createFolders != 1 || jobMakeOutputFolder(&job)) && jobOpenInput(&job, fileSize) &&
             jobReadHeader(&job, &flags)) {
    jobPumpRecords(&job, flags);
  }
  return jobLeave(&job);
}

// Why a path of type other is not converted, in why.
void otherReason(const cFileStat_t& st, cString_t* why) {
  strClear(why);
  switch (st.other) {
    case cFileOther_Link:
    case cFileOther_FolderLink:
      strAppendCStr(why, fsKindText(st));
      strAppendCStr(why, ", which the converter does not follow");
      break;
    case cFileOther_Fifo:
    case cFileOther_Device:
    case cFileOther_Socket:
      strAppendCStr(why, fsKindText(st));
      strAppendCStr(why, ", not a regular file");
      break;
    default:
      strAppendCStr(why, "neither a regular file nor a folder");
      break;
  }
}

// What a walk over the inputs does: find the input files before anything is written, or
// convert them.
enum cWalk_t : uint8_t { kWalkPlan, kWalkConvert };

uint32_t convertEntry(cConverter_t* c, cStringView_t input, cStringView_t output,
                      const cFileStat_t& st, bool named, cWalk_t walk);

// Every entry of a folder, in name order. What cannot be listed or queried is a failure of the
// run; links and special files are said, but only those that the walk would have taken.
uint32_t convertFolder(cConverter_t* c, cStringView_t input, cStringView_t output, cWalk_t walk) {
  uint32_t result = 0;
  cFolderIndex_t listing = {};
  const int error = fsList(c->inputRoot, input.data, input.size, &listing);
  if (error != 0 && walk == kWalkConvert) {
    logPath(LOG_ERROR, "Could not list folder", input, std::strerror(error));
    result |= CONVERT_OTHER;
  }
  folderIndexForEach(&listing, [&](cStringView_t name, const cFileStat_t& entry) {
    cString_t childInput;
    cString_t childOutput;
    if (joinPath(&childInput, input.data, input.size, name) &&
        joinPath(&childOutput, output.data, output.size, name)) {
      result |= convertEntry(c, strView(&childInput), strView(&childOutput), entry, false, walk);
    } else if (walk == kWalkConvert) {
      logPath(LOG_ERROR, kOutOfMemoryText, input, nullptr);
      result |= CONVERT_OTHER;
    }
    strFree(&childInput);
    strFree(&childOutput);
  });
  fsFolderIndexFree(&listing);
  return result;
}

// Converts an input whose status is st: named on the command line, or found in a folder. A
// planning walk only remembers the input files, in silence.
uint32_t convertEntry(cConverter_t* c, cStringView_t input, cStringView_t output,
                      const cFileStat_t& st, bool named, cWalk_t walk) {
  if (walk == kWalkPlan) {
    if (st.type == cFileType_Folder && (named || !isOutputTree(c, st))) {
      convertFolder(c, input, output, walk);
    } else if (st.type == cFileType_File && converterIsInputName(input.data, input.size) &&
               !converterIsOutputName(input.data, input.size)) {
      rememberInput(c, input);
    }
    return 0;
  }
  switch (st.type) {
    case cFileType_Absent:
      if (!named) {
        return 0;  // gone since the folder was listed
      }
      logPath(LOG_ERROR, "Could not find input file/folder", input, std::strerror(ENOENT));
      return CONVERT_NOT_FOUND;
    case cFileType_Folder:
      if (!named && isOutputTree(c, st)) {
        logPath(LOG_WARNING, "Passed over", input, "the output folder of this run");
        return 0;
      }
      return convertFolder(c, input, output, walk);
    case cFileType_File:
      if (!converterIsInputName(input.data, input.size)) {
        if (named) {
          logPath(LOG_ERROR, "Not converted", input,
                  "not a file the converter takes (extension mf4, mfc, mfe or mfm)");
          return CONVERT_OTHER;
        }
        return 0;
      }
      if (converterIsOutputName(input.data, input.size)) {
        // An output of an earlier run: converting it would make an output of an output, and a
        // run with "delete-converted" would delete it.
        logPath(named ? LOG_ERROR : LOG_WARNING, named ? "Not converted" : "Passed over", input,
                "an output of this program");
        return named ? uint32_t{CONVERT_OTHER} : 0;
      }
      return convertFile(c, input.data, input.size, output.data, output.size, st.size);
    default:
      break;
  }
  if (st.other == cFileOther_Unreadable) {
    logPath(named ? LOG_FATAL : LOG_ERROR, "Could not query for information", input,
            std::strerror(st.error));
    return named ? CONVERT_NOT_CONVERTIBLE : CONVERT_OTHER;
  }
  // Inside a folder, only what the walk would have taken is said: an entry with the logger's
  // extension, or a link to a folder.
  if (named || st.other == cFileOther_FolderLink || converterIsInputName(input.data, input.size)) {
    cString_t why;
    strInit(&why);
    otherReason(st, &why);
    logPath(LOG_ERROR, "Not converted", input, strData(&why));
    strFree(&why);
  }
  return named ? uint32_t{CONVERT_NOT_CONVERTIBLE} : 0;
}

// Every input file below the inputs, found before the first output is written, so that an
// output never truncates an input that the run has yet to read. The output trees that earlier
// runs left are known first, so that neither this walk nor the conversion takes what they hold.
void planInputs(cConverter_t* c, const cStringVec_t* inputs) {
  for (int64_t i = 0; i < inputs->size; ++i) {
    const cString_t* input = &inputs->data[i];
    cFileStat_t st{};
    cString_t output;
    if (strSize(input) > 0 && fsStat(c->inputRoot, strData(input), strSize(input), &st) &&
        st.type == cFileType_Folder && namedOutput(c, input, st, &output)) {
      rememberOutputTree(c, treeOf(&output));
      strFree(&output);
    }
  }
  for (int64_t i = 0; i < inputs->size; ++i) {
    const cString_t* input = &inputs->data[i];
    cFileStat_t st{};
    if (strSize(input) > 0 && fsStat(c->inputRoot, strData(input), strSize(input), &st)) {
      convertEntry(c, strView(input), {}, st, true, kWalkPlan);
    }
  }
}

// Every named input in turn; the OR of their results.
uint32_t convertNamed(cConverter_t* converter, const cStringVec_t* inputs) {
  uint32_t result = 0;
  for (int64_t i = 0; i < inputs->size; ++i) {
    const cString_t* input = &inputs->data[i];
    if (strSize(input) == 0) {
      // An empty name names nothing; queried below the root, it would name the root itself.
      logPath(LOG_ERROR, "Could not find input file/folder", strViewOf("\"\""),
              std::strerror(ENOENT));
      result |= CONVERT_NOT_FOUND;
      continue;
    }
    cFileStat_t st{};
    if (!fsStat(converter->inputRoot, strData(input), strSize(input), &st)) {
      // Memory that ran out is this input's failure, not the run's: the next inputs go on.
      const bool memory = st.error == ENOMEM;
      logPath(memory ? LOG_ERROR : LOG_FATAL, "Could not query for information", strView(input),
              std::strerror(st.error));
      // Without the status the output path is unknown: the run stops, unless the output path
      // is the input's own.
      if (!converter->options->noAppendRoot && !memory) {
        return CONVERT_NOT_CONVERTIBLE;
      }
      result |= CONVERT_OTHER;
      continue;
    }
    cString_t output;
    if (!namedOutput(converter, input, st, &output)) {
      logPath(LOG_ERROR, kOutOfMemoryText, strView(input), nullptr);
      result |= CONVERT_OTHER;
      continue;
    }
    const cStringView_t tree = st.type == cFileType_Folder ? treeOf(&output) : cStringView_t{};
    strAssign(&converter->outputTree, tree.data, tree.size);
    converter->outputTreeKnown = false;
    result |= convertEntry(converter, strView(input), strView(&output), st, true, kWalkConvert);
    strFree(&output);
  }
  return result;
}

// The folders this run made that hold nothing now go, the last made first: a folder made later
// may lie inside one made earlier, never the other way round. One that holds something stays.
void removeEmptyFolders(cConverter_t* c) {
  for (int64_t i = c->madeFolders.size - 1; i >= 0; --i) {
    const cString_t* folder = &c->madeFolders.data[i];
    fsRemoveEmptyFolder(c->outputRoot, strData(folder), strSize(folder));
  }
  vecFree(&c->madeFolders);
}

}  // namespace

int64_t converterReadAheadSize(int64_t option, int64_t fileSize) {
  if (option >= 0) {
    return option;
  }
  // The whole file, up to a fixed cap: the reader takes the data 64 KiB at a time, and a larger
  // window only costs memory that grows with the input (bench/readcache_bench.cpp).
  return fileSize < kReadAheadCap ? (fileSize > 0 ? fileSize : 0) : kReadAheadCap;
}

cConverter_t* converterCreate(cFileSystem_t* inputRoot, cFileSystem_t* outputRoot,
                              uint8_t createFolders, const cConverterOptions_t* options,
                              cRecordHandler_t* firstHandler) {
  mdfLogBridgeInstall();
  std::set_new_handler(countFailedAllocation);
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
  c->outputTrees = vecInit<uint64_t>();
  strInit(&c->outputTree);
  c->madeFolders = vecInit<cString_t>();
  return c;
}

void converterFree(cConverter_t* converter) {
  if (converter == nullptr) {
    return;
  }
  vecFree(&converter->madeFolders);
  strFree(&converter->previousSerial);
  sortedMapFree(&converter->runPaths);
  vecFree(&converter->outputTrees);
  strFree(&converter->outputTree);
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

bool converterIsOutputName(const char* path, int64_t length) {
  const cStringView_t base = pathBaseName(path, length);
  const auto suffix = static_cast<int64_t>(std::strlen(CONVERTER_OUTPUT_SUFFIX));
  return base.size >= suffix && std::memcmp(base.data + base.size - suffix, CONVERTER_OUTPUT_SUFFIX,
                                            static_cast<size_t>(suffix)) == 0;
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

bool converterClaimOutput(cConverter_t* converter, cStringView_t input, const char* name,
                          int64_t length, cFailure_t* failure) {
  if (converter == nullptr) {
    return true;
  }
  cString_t full;
  strInit(&full);
  fsFullPath(converter->outputRoot, name, length, &full);
  bool ok = strSize(&full) > 0;
  if (!ok) {
    failureReport(failure, {cReason_OutOfMemory, 0, 0, 0, {}});
  } else {
    cSortedMapIter_t<cString_t, cString_t> it;
    sortedMapFind(&converter->runPaths, full, &it);
    if (it.ref != nullptr) {
      ok = false;
      const bool isInput = strData(&it.ref->value)[0] == 'i';
      failureLogFile(input,
                     isInput ? "Output file %s would overwrite an input file of this run, refused"
                             : "Output file %s would overwrite an earlier output of this run, "
                               "refused",
                     strView(&full), nullptr);
    } else if (sortedMapInsertCStr(&converter->runPaths, strData(&full), "o").ref == nullptr) {
      ok = failureReport(failure, {cReason_OutOfMemory, 0, 0, 0, {}});
    }
  }
  strFree(&full);
  return ok;
}

uint32_t convertPath(cConverter_t* converter, const char* input, int64_t inputLength,
                     const char* output, int64_t outputLength) {
  if (converter == nullptr) {
    return CONVERT_OTHER;
  }
  cFileStat_t st{};
  const cStringView_t path = {input, inputLength};
  if (!fsStat(converter->inputRoot, input, inputLength, &st)) {
    logPath(LOG_FATAL, "Could not query for information", path, std::strerror(st.error));
    return CONVERT_OTHER;
  }
  return convertEntry(converter, path, {output, outputLength}, st, true, kWalkConvert);
}

uint32_t convertInputs(cConverter_t* converter, const cStringVec_t* inputs) {
  if (converter == nullptr || inputs == nullptr) {
    return 0;
  }
  planInputs(converter, inputs);
  const uint32_t result = convertNamed(converter, inputs);
  strClear(&converter->outputTree);
  removeEmptyFolders(converter);
  return result;
}
