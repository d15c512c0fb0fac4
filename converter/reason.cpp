#include "reason.h"

#include <cinttypes>

#include "logger.h"

bool failureSet(cFailure_t* failure, cReason_t reason, uint64_t first, uint64_t second) {
  if (failure != nullptr) *failure = {reason, first, second};
  return false;
}

void failureLog(const cFailure_t* failure) {
  if (failure == nullptr || failure->reason == cReason_None || !logEnabled(LOG_ERROR)) return;
  const uint64_t a = failure->first;
  const uint64_t b = failure->second;
  switch (failure->reason) {
    case cReason_None:
      break;
    case cReason_OutOfMemory:
      logWrite(LOG_ERROR, nullptr, "Out of memory");
      break;
    case cReason_ReadFailed:
      logWrite(LOG_ERROR, nullptr, "Reading the input failed or ended early");
      break;
    case cReason_ContainerHeader:
      logWrite(LOG_ERROR, nullptr,
               "Container header has flags or a version its kind does not allow");
      break;
    case cReason_ContainerNesting:
      logWrite(LOG_ERROR, nullptr, "Containers are nested deeper than %" PRIu64 " levels", a);
      break;
    case cReason_ContainerTooShort:
      logWrite(LOG_ERROR, nullptr, "Container is too short for its fixed parts");
      break;
    case cReason_UnwrapBudget:
      logWrite(LOG_ERROR, nullptr, "Unwrapped data exceeds the limit of %" PRIu64 " bytes", a);
      break;
    case cReason_LzssParameters:
      logWrite(LOG_ERROR, nullptr,
               "LZSS parameters not supported: window size %" PRIu64 ", lookahead bits %" PRIu64, a,
               b);
      break;
    case cReason_LzssStream:
      logWrite(LOG_ERROR, nullptr, "LZSS stream could not be decoded");
      break;
    case cReason_CrcFooterMissing:
      logWrite(LOG_ERROR, nullptr, "Expected to read out CRC from footer, but found none");
      break;
    case cReason_CrcMismatch:
      logWrite(LOG_ERROR, nullptr, "Could not validate checksum, expected %08X but found %08X",
               static_cast<unsigned>(a), static_cast<unsigned>(b));
      break;
    case cReason_IterationLimit:
      logWrite(LOG_ERROR, nullptr,
               "Key derivation asks for %" PRIu64 " iterations, more than the limit of %" PRIu64, a,
               b);
      break;
    case cReason_KeyDerivation:
      logWrite(LOG_ERROR, nullptr, "Key derivation failed");
      break;
    case cReason_CipherSetup:
      logWrite(LOG_ERROR, nullptr, "AES-256-GCM decryption could not be set up");
      break;
    case cReason_AuthenticationFailed:
      logWrite(LOG_ERROR, nullptr,
               "Authentication tag does not match: wrong password or damaged file");
      break;
    case cReason_NotMdf:
      logWrite(LOG_ERROR, nullptr, "Unable to read file: no MDF identification block");
      break;
    case cReason_StructureUnreadable:
      logWrite(LOG_ERROR, nullptr, "Unable to read file: its block structure is damaged");
      break;
    case cReason_NotLoggerProgram:
      logWrite(LOG_ERROR, nullptr, "Unsupported file: the program identifier is not KQ");
      break;
    case cReason_UnsupportedVersion:
      logWrite(LOG_ERROR, nullptr, "Unsupported file: MDF version %" PRIu64 ".%02" PRIu64, a, b);
      break;
    case cReason_FileHistoryCount:
      logWrite(LOG_ERROR, nullptr,
               "Unsupported file: %" PRIu64 " file-history entries where one is expected", a);
      break;
    case cReason_NotLoggerTool:
      logWrite(LOG_ERROR, nullptr,
               "Unsupported file: its file history does not name the logger as its tool");
      break;
  }
}
