#include "reason.h"

#include <cinttypes>

#include "logger.h"

bool failureSet(cFailure_t* failure, cReason_t reason, uint64_t first, uint64_t second) {
  if (failure != nullptr) *failure = {reason, first, second};
  return false;
}

bool failureReport(cFailure_t* to, const cFailure_t& failure) {
  if (to != nullptr && to->reason == cReason_None) *to = failure;
  return false;
}

namespace {

// The message of a reason; its numbers are the failure's first and second, in this order.
const char* reasonMessage(cReason_t reason) {
  switch (reason) {
    case cReason_None:
      return nullptr;
    case cReason_OutOfMemory:
      return "Out of memory";
    case cReason_ReadFailed:
      return "Reading the input failed or ended early";
    case cReason_ContainerHeader:
      return "Container header has flags or a version its kind does not allow";
    case cReason_ContainerKind:
      return "Unknown container kind %02" PRIX64 ": neither compressed (22) nor encrypted (11)";
    case cReason_ContainerNesting:
      return "Containers are nested deeper than %" PRIu64 " levels";
    case cReason_ContainerTooShort:
      return "Container is too short for its fixed parts";
    case cReason_UnwrapBudget:
      return "Unwrapped data exceeds the limit of %" PRIu64 " bytes";
    case cReason_LzssParameters:
      return "LZSS parameters not supported: window size %" PRIu64 ", lookahead bits %" PRIu64;
    case cReason_LzssStream:
      return "LZSS stream could not be decoded";
    case cReason_CrcFooterMissing:
      return "Expected to read out CRC from footer, but found none";
    case cReason_CrcMismatch:
      return "Could not validate checksum, expected %08" PRIX64 " but found %08" PRIX64;
    case cReason_IterationLimit:
      return "Key derivation asks for %" PRIu64 " iterations, more than the limit of %" PRIu64;
    case cReason_KeyDerivation:
      return "Key derivation failed";
    case cReason_CipherSetup:
      return "AES-256-GCM decryption could not be set up";
    case cReason_AuthenticationFailed:
      return "Authentication tag does not match: wrong password or damaged file";
    case cReason_ScratchOpen:
      return "Could not create a temporary file for the unwrapped data in the output folder";
    case cReason_ScratchWrite:
      return "Could not write the unwrapped data to a temporary file after %" PRIu64
             " bytes: is the output's disk full?";
    case cReason_NotMdf:
      return "Unable to read file: no MDF identification block";
    case cReason_StructureUnreadable:
      return "Unable to read file: its block structure is damaged";
    case cReason_NotLoggerProgram:
      return "Unsupported file: the program identifier is not KQ";
    case cReason_UnsupportedVersion:
      return "Unsupported file: MDF version %" PRIu64 ".%02" PRIu64;
    case cReason_FileHistoryCount:
      return "Unsupported file: %" PRIu64 " file-history entries where one is expected";
    case cReason_NotLoggerTool:
      return "Unsupported file: its file history does not name the logger as its tool";
    case cReason_RecordTooLong:
      return "A record of %" PRIu64 " data bytes is too long to wait for its output group";
    case cReason_RecordScratchOpen:
      return "Could not create a temporary file for the records of the output in the output folder";
    case cReason_RecordScratchWrite:
      return "Could not write the records of the output to a temporary file after %" PRIu64
             " bytes: is the output's disk full?";
    case cReason_RecordScratchRead:
      return "Could not read the records of the output back from their temporary file";
    case cReason_SignalDataScratchOpen:
      return "Could not create a temporary file for the CAN FD signal data in the output folder";
    case cReason_SignalDataScratchWrite:
      return "Could not write the CAN FD signal data to a temporary file after %" PRIu64
             " bytes: is the output's disk full?";
    case cReason_SignalDataScratchRead:
      return "Could not read the CAN FD signal data back from its temporary file";
    case cReason_OutputMetadata:
      return "The input's metadata could not be read: the output has no file history to take";
    case cReason_OutputStructure:
      return "Could not set up the blocks of the output file";
    case cReason_OutputWrite:
      return "Could not write the output file: is the output's disk full?";
    case cReason_WaitOpen:
      return "Could not create a temporary file in the output folder for records that wait to "
             "be merged";
    case cReason_WaitWrite:
      return "Could not write records that wait to be merged to a temporary file after %" PRIu64
             " bytes: is the output's disk full?";
    case cReason_WaitRead:
      return "Could not read back records that waited in a temporary file";
  }
  return nullptr;
}

}  // namespace

void failureLog(const cFailure_t* failure) {
  if (failure == nullptr || !logEnabled(LOG_ERROR)) return;
  const char* message = reasonMessage(failure->reason);
  if (message != nullptr) logWrite(LOG_ERROR, nullptr, message, failure->first, failure->second);
}
