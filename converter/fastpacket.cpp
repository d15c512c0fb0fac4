/*
 * Reassembles one fast-packet message per session from successive bus frames and hands it back in
 * the frame's record. Creation builds the session behind a generic cTpSession_t whose ops table
 * routes each frame to fastPacketProcessFrame and destruction to fastPacketDestroy. A first frame
 * (counter 0) starts the message. Continuation frames must follow with the same sequence
 * identifier and a counter one above the last, and the session ends Done or Failed.
 */
#include "fastpacket.h"

#include <algorithm>
#include <cstdlib>

namespace {

int fastPacketFail(cFastPacketSession_t* s) {
  s->state = TP_STATE_FAILED;
  return TP_FRAME_ERROR;
}

// Completes the message when every byte has arrived; otherwise waits for the next frame.
int fastPacketProgress(cFastPacketSession_t* s, cBusMsgHelper_t* record) {
  if (static_cast<uint64_t>(strSize(&s->payload)) < s->totalLength) {
    s->state = TP_STATE_RECEIVING;
    return TP_FRAME_TAKEN;
  }
  s->state = TP_STATE_DONE;
  tpSessionSwapPayload(&s->payload, record);
  return TP_MESSAGE_COMPLETE;
}

int fastPacketProcessFrame(cTpSession_t* session, cBusMsgHelper_t* record) {
  auto* s = reinterpret_cast<cFastPacketSession_t*>(session);
  int64_t n = strSize(&record->dataBytes);
  if (n == 0) return fastPacketFail(s);
  const auto* d = reinterpret_cast<const uint8_t*>(strData(&record->dataBytes));
  uint32_t sequenceId = d[0] >> 5;
  uint32_t frame = d[0] & 0x1Fu;
  if (s->state == TP_STATE_IDLE) {
    if (frame != 0) return fastPacketFail(s);
    // Failed is set before the checks so that a short frame or a failed copy leaves the session
    // Failed; fastPacketProgress replaces it with Receiving or Done.
    s->state = TP_STATE_FAILED;
    if (n < 2) return TP_FRAME_ERROR;
    s->sequenceId = sequenceId;
    s->frameCounter = 0;
    s->totalLength = d[1];
    // Example: a total length of 20 on 8-byte frames takes 6 bytes here, then 7 per continuation
    // frame (13, then 20), so the payload never grows past totalLength.
    int64_t take = std::min<int64_t>(s->totalLength, n - 2);
    if (!strAssign(&s->payload, reinterpret_cast<const char*>(d + 2), take)) {
      return TP_OUT_OF_MEMORY;
    }
    return fastPacketProgress(s, record);
  }
  if (s->state != TP_STATE_RECEIVING || frame == 0) return fastPacketFail(s);
  s->state = TP_STATE_FAILED;
  if (sequenceId != s->sequenceId || frame != s->frameCounter + 1) return TP_FRAME_ERROR;
  s->frameCounter = frame;
  int64_t take = std::min<int64_t>(s->totalLength - strSize(&s->payload), n - 1);
  if (!strAppend(&s->payload, reinterpret_cast<const char*>(d + 1), take)) return TP_OUT_OF_MEMORY;
  return fastPacketProgress(s, record);
}

void fastPacketDestroy(cTpSession_t* session) {
  auto* s = reinterpret_cast<cFastPacketSession_t*>(session);
  strFree(&s->payload);
  std::free(s);
}

const cTpSessionOps_t kFastPacketOps = {fastPacketProcessFrame, fastPacketDestroy};

}  // namespace

cFastPacketSession_t* fastPacketSessionCreate() {
  auto* s = static_cast<cFastPacketSession_t*>(std::calloc(1, sizeof(cFastPacketSession_t)));
  if (!s) return nullptr;
  tpSessionInit(&s->base);
  s->base.ops = &kFastPacketOps;
  return s;
}
