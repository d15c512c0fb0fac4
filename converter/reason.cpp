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

// Which file a reason's message names. A message about the output or its folder comes after the
// input it failed for; one about the input names it in front ("%s: ").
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
    case cReason_WriterThread:
      return {kInput, "%s: Could not start the writer's thread", nullptr};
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
    case cReason_OutputStands:
      return {kOutput,
              "Output file %s is there already and is not replaced: with -d it may be all that "
              "is left of an input that an earlier run deleted, or this input's own output from "
              "a run stopped before deleting it; this input is kept: compare the two and remove "
              "one, or run without -d to replace the output",
              nullptr};
    case cReason_NoIdBlock:
      return {kInput,
              "%s: Unable to read file: it holds %" PRIu64 " bytes, fewer than the %" PRIu64
              " of an MDF identification block",
              nullptr};
    case cReason_NoHdBlock:
      return {kInput,
              "%s: Unable to read file: it holds %" PRIu64 " bytes, fewer than the %" PRIu64
              " of its identification block and the header block that must follow it",
              nullptr};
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

cShownPath_t failurePathShown(cStringView_t path, int64_t room) {
  // Too little room for a start, "..." and an end shows the path's end alone: its file's name.
  constexpr int64_t kLeast = 12;
  if (room < kLeast) room = kLeast;
  if (room > kFailurePathRoom) room = kFailurePathRoom;
  cShownPath_t shown;
  char* at = shown.text;
  const auto put = [&at](const char* from, int64_t n) {
    if (n > 0) std::memcpy(at, from, size_t(n));
    at += n > 0 ? n : 0;
  };
  if (path.size <= room) {
    put(path.data, path.size);
  } else {
    const int64_t head = (room - 3) / 3;
    const int64_t tail = room - 3 - head;
    put(path.data, head);
    put("...", 3);
    put(path.data + path.size - tail, tail);
  }
  *at = '\0';
  return shown;
}

void failureLogPath(uint32_t level, const char* text, cStringView_t path, const char* why) {
  if (!logEnabled(level)) return;
  const cShownPath_t shown = failurePathShown(path);
  if (why != nullptr) {
    logWrite(level, nullptr, "%s %s: %s", text, shown.text, why);
  } else {
    logWrite(level, nullptr, "%s %s", text, shown.text);
  }
}

namespace {

// What of a log line's capacity the message may take: the logger puts its context in front
// ("MM-DD HH:MM:SS.mmm pid tid L ", each id up to 7 digits).
constexpr int64_t kMessageRoom = LOG_LINE_CAPACITY - 40;

// The room the paths of a line may take, given the line's other characters, shared by the
// input's path (in front of a line about a folder; 0 when none) and the file's: a path that
// needs less than half leaves the rest to the other.
void sharePathRoom(int64_t others, int64_t inputSize, int64_t fileSize, int64_t* inputRoom,
                   int64_t* fileRoom) {
  const int64_t room = kMessageRoom - others;
  if (inputSize == 0) {
    *inputRoom = 0;
    *fileRoom = room < kFailurePathRoom ? room : kFailurePathRoom;
    return;
  }
  const int64_t half = room / 2;
  *inputRoom = inputSize < half ? inputSize : half;
  *fileRoom = room - *inputRoom;
  if (fileSize < *fileRoom) *inputRoom = room - fileSize;
  if (*inputRoom > kFailurePathRoom) *inputRoom = kFailurePathRoom;
  if (*fileRoom > kFailurePathRoom) *fileRoom = kFailurePathRoom;
}

}  // namespace

namespace {

// One error line: the input and ": " (when input is not empty), then format, whose %s is the file
// (when named; it comes before the numbers first and second), then ": " and why (when not null).
// Long paths are shortened, not the words around them: they share what the rest of the line
// leaves. Made on the stack, as the paths are.
void logFileLine(cStringView_t input, const char* format, bool named, cStringView_t file,
                 uint64_t first, uint64_t second, const char* why) {
  char line[LOG_LINE_CAPACITY + 1];
  // The line without its paths tells how much room they have.
  const int bare = named ? std::snprintf(line, sizeof line, format, "", first, second)
                         : std::snprintf(line, sizeof line, format, first, second);
  const int64_t others = (bare > 0 ? bare : 0) + (input.size > 0 ? 2 : 0) +
                         (why != nullptr ? 2 + static_cast<int64_t>(std::strlen(why)) : 0);
  int64_t inputRoom = 0;
  int64_t fileRoom = 0;
  sharePathRoom(others, input.size, named ? file.size : 0, &inputRoom, &fileRoom);
  const cShownPath_t shownInput =
      failurePathShown(input.size > 0 ? input : cStringView_t{"", 0}, inputRoom);
  const char* separator = input.size > 0 ? ": " : "";
  if (named) {
    std::snprintf(line, sizeof line, format, failurePathShown(file, fileRoom).text, first, second);
  }
  if (why != nullptr) {
    logWrite(LOG_ERROR, nullptr, "%s%s%s: %s", shownInput.text, separator, line, why);
  } else {
    logWrite(LOG_ERROR, nullptr, "%s%s%s", shownInput.text, separator, line);
  }
}

}  // namespace

void failureLogFile(cStringView_t input, const char* format, cStringView_t file, const char* why) {
  if (format == nullptr || !logEnabled(LOG_ERROR)) return;
  logFileLine(input, format, true, file, 0, 0, why);
}

void failureLog(const cFailure_t* failure, const cFailureFiles_t* files) {
  if (failure == nullptr || !logEnabled(LOG_ERROR)) return;
  const cReasonText_t text = reasonText(failure->reason);
  if (text.format == nullptr) return;
  cStringView_t file = {nullptr, 0};
  // A message about the output or a folder, which many inputs share, names the input it failed
  // for in front; one about the input's contents names it as its file.
  cStringView_t input = {nullptr, 0};
  if (files != nullptr) {
    file = text.subject == kOutput   ? files->output
           : text.subject == kFolder ? files->folder
                                     : files->input;
    if (text.subject != kInput) input = files->input;
  }
  // The system's words first, then the library's, then what the reason itself adds.
  const char* why = failure->error != 0       ? std::strerror(failure->error)
                    : failure->detail[0] != 0 ? failure->detail
                                              : text.detail;
  // A message about the input's contents names it in front; without its name it stands alone.
  const bool prefix = std::strncmp(text.format, "%s: ", 4) == 0;
  if (prefix && file.size == 0) {
    logFileLine(input, text.format + 4, false, file, failure->first, failure->second, why);
    return;
  }
  if (file.size == 0) file = strViewOf(unnamed(text.subject));
  logFileLine(input, text.format, true, file, failure->first, failure->second, why);
}
