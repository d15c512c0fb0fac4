#include "reason.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "logger.h"

bool failureSet(cFailure_t* failure, cReason_t reason, uint64_t first, uint64_t second) {
  if (failure != nullptr) *failure = {reason, first, second, 0, {}};
  return false;
}

void failureSetDetail(cFailure_t* failure, const char* text) {
  if (failure == nullptr || text == nullptr) return;
  std::snprintf(failure->detail, sizeof failure->detail, "%s", text);
}

bool failureReport(cFailure_t* to, const cFailure_t& failure) {
  if (to != nullptr && to->reason == cReason_None) *to = failure;
  return false;
}

bool failureSetSystem(cFailure_t* failure, cReason_t reason, int error, uint64_t first) {
  if (failure != nullptr) *failure = {reason, first, 0, error != 0 ? error : EIO, {}};
  return false;
}

namespace {

// Which file a reason's message names.
enum cFailureSubject_t : uint8_t { kInput, kOutput, kFolder };

struct cReasonText_t {
  cFailureSubject_t subject;
  // Its %s is the file, its numbers the failure's first and second, in this order.
  const char* format;
  // Said after the format when the failure has no errno value; null: nothing.
  const char* detail;
};

cReasonText_t reasonText(cReason_t reason) {
  switch (reason) {
    case cReason_None:
      break;
    case cReason_OutOfMemory:
      return {kInput, "%s: Out of memory while converting", nullptr};
    case cReason_ReadFailed:
      return {kInput, "%s: Could not read input file", "it failed or ended early"};
    case cReason_ContainerHeader:
      return {kInput, "%s: Container header has flags or a version its kind does not allow",
              nullptr};
    case cReason_ContainerKind:
      return {kInput,
              "%s: Unknown container kind %02" PRIX64
              ": neither compressed (22) nor encrypted (11)",
              nullptr};
    case cReason_ContainerNesting:
      return {kInput, "%s: Containers are nested deeper than %" PRIu64 " levels", nullptr};
    case cReason_ContainerTooShort:
      return {kInput, "%s: Container is too short for its fixed parts", nullptr};
    case cReason_UnwrapBudget:
      return {kInput, "%s: Unwrapped data exceeds the limit of %" PRIu64 " bytes", nullptr};
    case cReason_LzssParameters:
      return {kInput,
              "%s: LZSS parameters not supported: window size %" PRIu64 ", lookahead bits %" PRIu64,
              nullptr};
    case cReason_LzssStream:
      return {kInput, "%s: LZSS stream could not be decoded", nullptr};
    case cReason_CrcFooterMissing:
      return {kInput, "%s: Expected to read out CRC from footer, but found none", nullptr};
    case cReason_CrcMismatch:
      return {kInput,
              "%s: Could not validate checksum, expected %08" PRIX64 " but found %08" PRIX64,
              nullptr};
    case cReason_IterationLimit:
      return {kInput,
              "%s: Key derivation asks for %" PRIu64 " iterations, more than the limit of %" PRIu64,
              nullptr};
    case cReason_KeyDerivation:
      return {kInput, "%s: Key derivation failed", nullptr};
    case cReason_CipherSetup:
      return {kInput, "%s: AES-256-GCM decryption could not be set up", nullptr};
    case cReason_AuthenticationFailed:
      return {kInput, "%s: Authentication tag does not match: wrong password or damaged file",
              nullptr};
    case cReason_ScratchOpen:
      return {kFolder, "Could not create a temporary file for the unwrapped data in %s", nullptr};
    case cReason_ScratchWrite:
      return {kFolder,
              "Could not write the unwrapped data to a temporary file in %s after %" PRIu64
              " bytes",
              nullptr};
    case cReason_NotMdf:
      return {kInput, "%s: Unable to read file: no MDF identification block", nullptr};
    case cReason_StructureUnreadable:
      return {kInput, "%s: Unable to read file: its block structure is damaged", nullptr};
    case cReason_RepairFailed:
      return {kInput,
              "%s: Unable to read file: it was left unfinished and its repair failed (flags "
              "0x%02" PRIX64 ")",
              nullptr};
    case cReason_NotLoggerProgram:
      return {kInput, "%s: Unsupported file: the program identifier is not KQ", nullptr};
    case cReason_UnsupportedVersion:
      return {kInput, "%s: Unsupported file: MDF version %" PRIu64 ".%02" PRIu64, nullptr};
    case cReason_FileHistoryCount:
      return {kInput,
              "%s: Unsupported file: %" PRIu64 " file-history entries where one is expected",
              nullptr};
    case cReason_NotLoggerTool:
      return {kInput, "%s: Unsupported file: its file history does not name the logger as its tool",
              nullptr};
    case cReason_HeaderIdentity:
      return {kInput, "%s: Could not parse file header at 0x%" PRIX64, nullptr};
    case cReason_RecordTooLong:
      return {kInput,
              "%s: A record of %" PRIu64 " data bytes is too long to wait for its output group",
              nullptr};
    case cReason_RecordScratchOpen:
      return {kFolder, "Could not create a temporary file for the records of the output in %s",
              nullptr};
    case cReason_RecordScratchWrite:
      return {kFolder,
              "Could not write the records of the output to a temporary file in %s after %" PRIu64
              " bytes",
              nullptr};
    case cReason_RecordScratchRead:
      return {kFolder,
              "Could not read the records of the output back from their temporary file in %s",
              nullptr};
    case cReason_SignalDataScratchOpen:
      return {kFolder, "Could not create a temporary file for the CAN FD signal data in %s",
              nullptr};
    case cReason_SignalDataScratchWrite:
      return {kFolder,
              "Could not write the CAN FD signal data to a temporary file in %s after %" PRIu64
              " bytes",
              nullptr};
    case cReason_OutputMetadata:
      return {kInput,
              "%s: The input's metadata could not be read: the output has no file history to take",
              nullptr};
    case cReason_OutputStructure:
      return {kOutput, "Could not set up the blocks of output file %s", nullptr};
    case cReason_OutputWrite:
      return {kOutput, "Could not write output file %s", nullptr};
    case cReason_WaitOpen:
      return {kFolder, "Could not create a temporary file in %s for records that wait to be merged",
              nullptr};
    case cReason_WaitWrite:
      return {kFolder,
              "Could not write records that wait to be merged to a temporary file in %s after "
              "%" PRIu64 " bytes",
              nullptr};
    case cReason_WaitRead:
      return {kFolder, "Could not read back records that waited in a temporary file in %s",
              nullptr};
    case cReason_RecordsMissing:
      return {kInput,
              "%s: A channel group counts %" PRIu64 " records, but its data holds only %" PRIu64,
              "the file is damaged or was cut off"};
    case cReason_DataUnreadable:
      return {kInput, "%s: The data of a data group could not be read", nullptr};
    case cReason_ValuesMissing:
      return {kInput,
              "%s: The %" PRIu64
              " records of a channel group refer to as many variable-length values, but their "
              "group holds only %" PRIu64,
              "the file is damaged or was cut off"};
    case cReason_InputOpen:
      return {kInput, "%s: Could not open input file", nullptr};
    case cReason_OutputFolder:
      return {kFolder, "Could not create output folder %s", nullptr};
  }
  return {kInput, nullptr, nullptr};
}

// Stands in for a file that the caller did not name.
const char* unnamed(cFailureSubject_t subject) {
  switch (subject) {
    case kOutput:
      return "the output file";
    case kFolder:
      return "the output folder";
    case kInput:
      break;
  }
  return "the input file";
}

}  // namespace

void failurePathText(cStringView_t path, cString_t* out) {
  constexpr int64_t kHead = 100;
  constexpr int64_t kTail = 200;
  strClear(out);
  if (path.size <= kHead + kTail + 3) {
    strAssign(out, path.data, path.size);
    return;
  }
  strAssign(out, path.data, kHead);
  strAppend(out, "...", 3);
  strAppend(out, path.data + path.size - kTail, kTail);
}

void failureLog(const cFailure_t* failure, const cFailureFiles_t* files) {
  if (failure == nullptr || !logEnabled(LOG_ERROR)) return;
  const cReasonText_t text = reasonText(failure->reason);
  if (text.format == nullptr) return;
  cStringView_t file = {nullptr, 0};
  if (files != nullptr) {
    file = text.subject == kOutput   ? files->output
           : text.subject == kFolder ? files->folder
                                     : files->input;
  }
  cString_t name;
  cString_t line;
  strInit(&name);
  strInit(&line);
  // A message about the input's contents names it in front; without its name it stands alone.
  const bool prefix = std::strncmp(text.format, "%s: ", 4) == 0;
  if (file.size > 0) {
    failurePathText(file, &name);
  } else if (!prefix) {
    strAppendCStr(&name, unnamed(text.subject));
  }
  if (prefix && file.size == 0) {
    strSetFormat(&line, text.format + 4, failure->first, failure->second);
  } else {
    strSetFormat(&line, text.format, strData(&name), failure->first, failure->second);
  }
  // The system's words first, then the library's, then what the reason itself adds.
  const char* why = failure->error != 0       ? std::strerror(failure->error)
                    : failure->detail[0] != 0 ? failure->detail
                                              : text.detail;
  // A folder is shared by the outputs of many inputs: the line names the input it failed for.
  cString_t input;
  strInit(&input);
  if (text.subject == kFolder && files != nullptr && files->input.size > 0) {
    failurePathText(files->input, &input);
    strAppend(&input, ": ", 2);
  }
  if (why != nullptr) {
    logWrite(LOG_ERROR, nullptr, "%s%s: %s", strData(&input), strData(&line), why);
  } else {
    logWrite(LOG_ERROR, nullptr, "%s%s", strData(&input), strData(&line));
  }
  strFree(&input);
  strFree(&name);
  strFree(&line);
}
