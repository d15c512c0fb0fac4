/*
 * Provides a fallback table in which every frame is an error and destroy does nothing, and routes
 * processing and destruction through a session's table after null checks.
 */
#include "tpsession.h"

#include <cstring>

static int tpSessionBaseProcess(cTpSession_t*, cBusMsgHelper_t*) {
  return TP_FRAME_ERROR;
}
static void tpSessionBaseDestroy(cTpSession_t*) {}

static const cTpSessionOps_t kBaseOps = {tpSessionBaseProcess, tpSessionBaseDestroy};

bool tpSessionInit(cTpSession_t* session) {
  if (!session) return false;
  session->ops = &kBaseOps;
  return true;
}

int tpSessionProcess(cTpSession_t* session, cBusMsgHelper_t* record) {
  if (!session || !record || !session->ops || !session->ops->processFrame) return TP_FRAME_ERROR;
  return session->ops->processFrame(session, record);
}

void tpSessionDestroy(cTpSession_t* session) {
  if (session && session->ops && session->ops->destroy) session->ops->destroy(session);
}

// The two string structures trade places byte by byte, so no payload bytes are copied or freed
// here.
void tpSessionSwapPayload(cString_t* payload, cBusMsgHelper_t* record) {
  cString_t held;
  std::memcpy(&held, &record->dataBytes, sizeof held);
  std::memcpy(&record->dataBytes, payload, sizeof held);
  std::memcpy(payload, &held, sizeof held);
}
