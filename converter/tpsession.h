// A transport-protocol reassembly session: one message of one key, fed frame by frame. The
// session's first member points to its operation table, so every session kind is used through
// a cTpSession_t pointer.
#pragma once

#include <cstdint>

#include "busmsg.h"

struct cTpSession_t;

// Results of processFrame.
enum : int {
  TP_FRAME_TAKEN = 0,       // taken, the message is not complete
  TP_MESSAGE_COMPLETE = 1,  // the message now stands in the record's data bytes
  TP_FRAME_ERROR = 2,       // the frame ends the session with an error
  TP_OUT_OF_MEMORY = 3,     // memory ran out: the message cannot be gathered, the file fails
};

// Session states shared by every session kind.
enum : uint32_t {
  TP_STATE_IDLE = 0,
  TP_STATE_RECEIVING = 1,
  TP_STATE_DONE = 2,
  TP_STATE_FAILED = 3,
};

struct cTpSessionOps_t {
  int (*processFrame)(cTpSession_t* session, cBusMsgHelper_t* record);
  void (*destroy)(cTpSession_t* session);
};

struct cTpSession_t {
  const cTpSessionOps_t* ops;
};

// Installs the base table (every frame an error, destroy does nothing); false for null.
bool tpSessionInit(cTpSession_t* session);
// TP_FRAME_ERROR for a null session, record or slot.
int tpSessionProcess(cTpSession_t* session, cBusMsgHelper_t* record);
// Releases the session; null is ignored.
void tpSessionDestroy(cTpSession_t* session);

// Hands the gathered message to the record: the record receives the payload, the session keeps
// the record's old bytes and releases them with itself.
void tpSessionSwapPayload(cString_t* payload, cBusMsgHelper_t* record);
