/*
 * Gives a record handler a shared table of default operations for a record, a new file and a
 * file's end, each of which returns false whatever it is given.
 */
#include "recordhandler.h"

static const cRecordHandlerOps_t kBaseOps = {
    recordHandlerDefaultRecord,
    recordHandlerDefaultNewFile,
    recordHandlerDefaultEndFile,
};

bool recordHandlerInit(cRecordHandler_t* handler) {
  // A null handler fails, and no table is set.
  if (!handler) return false;
  handler->ops = &kBaseOps;
  return true;
}

bool recordHandlerDefaultRecord(cRecordHandler_t*, cBusMsgHelper_t*) {
  return false;
}

bool recordHandlerDefaultNewFile(cRecordHandler_t*, const cFileInfo_t*, uint8_t) {
  return false;
}

bool recordHandlerDefaultEndFile(cRecordHandler_t*, const cFileInfo_t*) {
  return false;
}
