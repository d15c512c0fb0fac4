// The record-handler chain: every handler is a plain object whose first member points to its
// operation table. A handler consumes a record, transforms it, or passes it to the handler it
// was created with; handlers never own their successors.
#pragma once

#include <cstdint>

#include "busmsg.h"
#include "cstring.h"
#include "reason.h"

// One input file, passed with newFile and endFile. The driver owns it; a handler that keeps the
// information makes its own copy.
struct cFileInfo_t {
  cString_t inputPath;   // relative to the input root
  cString_t outputPath;  // relative to the output root, without the input's extension
  cString_t serial;      // device serial from the input's header
  double startTime;      // seconds since 1970
  uint32_t session;      // the logger's session number
  uint32_t split;        // number of the file within the session
  // Where a handler that fails the file tells why (failureReport: the first reason stays), so
  // that the driver says it once; null when nobody asks. A copy of the record may keep it only
  // while the file is converted.
  cFailure_t* failure;
};

// newFile flags: the file continues the previous input file.
inline constexpr uint8_t FILE_CONTINUES_PREVIOUS = 0x01;

struct cRecordHandler_t;

struct cRecordHandlerOps_t {
  // Consumes or forwards one record; the handler may replace the record's data bytes.
  bool (*handleRecord)(cRecordHandler_t* handler, cBusMsgHelper_t* record);
  bool (*newFile)(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
  bool (*endFile)(cRecordHandler_t* handler, const cFileInfo_t* info);
};

// The common head of every handler; a handler type has it as its first member, so a pointer to
// the handler is a pointer to its head.
struct cRecordHandler_t {
  const cRecordHandlerOps_t* ops;
};

// Installs the base table, whose three operations all answer false; false for null.
bool recordHandlerInit(cRecordHandler_t* handler);

bool recordHandlerDefaultRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record);
bool recordHandlerDefaultNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
bool recordHandlerDefaultEndFile(cRecordHandler_t* handler, const cFileInfo_t* info);

// Dispatchers through a handler's table; false for a null handler or table.
inline bool recordHandlerRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record) {
  return handler && handler->ops && handler->ops->handleRecord(handler, record);
}
inline bool recordHandlerNewFile(cRecordHandler_t* handler, const cFileInfo_t* info,
                                 uint8_t flags) {
  return handler && handler->ops && handler->ops->newFile(handler, info, flags);
}
inline bool recordHandlerEndFile(cRecordHandler_t* handler, const cFileInfo_t* info) {
  return handler && handler->ops && handler->ops->endFile(handler, info);
}
