/*
 * Reassembles ISO-TP messages from bus frames, one message per session, choosing the handler by
 * the frame type in the high nibble of the first byte. isoTpProcessFrame dispatches each frame. A
 * single frame completes at once. A first frame records the announced length and starts Receiving.
 * Consecutive frames append until that length is reached, and flow-control frames are only
 * checked. A frame out of place returns an error and leaves the state as it was; other errors set
 * Failed. A completed payload goes to the record through tpSessionSwapPayload.
 */
#include "isotp.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "logger.h"

namespace {

enum : uint8_t {
  kSingleFrame = 0,
  kFirstFrame = 1,
  kConsecutiveFrame = 2,
  kFlowControl = 3,
};

int isoTpFail(cIsoTpSession_t* s) {
  s->state = TP_STATE_FAILED;
  return TP_FRAME_ERROR;
}

int isoTpComplete(cIsoTpSession_t* s, cBusMsgHelper_t* record) {
  s->state = TP_STATE_DONE;
  tpSessionSwapPayload(&s->payload, record);
  return TP_MESSAGE_COMPLETE;
}

int isoTpSingleFrame(cIsoTpSession_t* s, cBusMsgHelper_t* record, const uint8_t* d, uint32_t n) {
  // Only an Idle session takes a single frame, and the error leaves the state untouched. Example:
  // bytes 03 AA BB CC give a 3-byte payload, while 00 0A reads the length 10 from byte 1.
  if (s->state != TP_STATE_IDLE) return TP_FRAME_ERROR;
  uint32_t length = d[0] & 0x0F;
  uint32_t start = 1;
  if (length == 0) {
    // Escape for frames longer than 8 bytes: the length follows in byte 1.
    if (n < 2) return isoTpFail(s);
    length = d[1];
    start = 2;
  }
  if (length > n - start) return isoTpFail(s);
  if (!strAssign(&s->payload, reinterpret_cast<const char*>(d + start), length)) {
    return TP_OUT_OF_MEMORY;
  }
  return isoTpComplete(s, record);
}

int isoTpFirstFrame(cIsoTpSession_t* s, const uint8_t* d, uint32_t n) {
  if (s->state != TP_STATE_IDLE || n < 2) return TP_FRAME_ERROR;
  uint32_t start;
  if (d[0] == 0x10 && d[1] == 0) {
    // Escape for messages above 4095 bytes: a big-endian 32-bit length in bytes
    // 2 to 5.
    if (n < 6) return isoTpFail(s);
    s->expectedLength =
        (uint32_t{d[2]} << 24) | (uint32_t{d[3]} << 16) | (uint32_t{d[4]} << 8) | d[5];
    start = 6;
  } else {
    // Example: 10 14 announces 20 bytes, and an 8-byte first frame keeps 6 of them.
    s->expectedLength = ((d[0] & 0x0Fu) << 8) | d[1];
    start = 2;
  }
  // A first frame may carry more bytes than the message it announces: keep only
  // the message.
  uint32_t take = std::min(n - start, s->expectedLength);
  if (!strAssign(&s->payload, reinterpret_cast<const char*>(d + start), take)) {
    return TP_OUT_OF_MEMORY;
  }
  s->state = TP_STATE_RECEIVING;
  s->sequence = 0;
  return TP_FRAME_TAKEN;
}

int isoTpConsecutiveFrame(cIsoTpSession_t* s, cBusMsgHelper_t* record, const uint8_t* d,
                          uint32_t n) {
  if (s->state != TP_STATE_RECEIVING) return TP_FRAME_ERROR;
  // Failed is set before the checks so that a wrong sequence number, a failed append or an
  // overflow leaves the session Failed; only a taken frame restores Receiving. The expected number
  // is the last one plus one, modulo 16: the first consecutive frame starts with byte 21, and
  // after 2F comes 20.
  s->state = TP_STATE_FAILED;
  if ((d[0] & 0x0Fu) != ((s->sequence + 1) & 0x0Fu)) return TP_FRAME_ERROR;
  s->sequence += 1;
  uint64_t have = static_cast<uint64_t>(strSize(&s->payload));
  // Clamped at zero so that the subtraction cannot wrap if the payload already holds the announced
  // length.
  uint64_t missing = s->expectedLength > have ? s->expectedLength - have : 0;
  uint64_t take = std::min<uint64_t>(n - 1, missing);
  if (!strAppend(&s->payload, reinterpret_cast<const char*>(d + 1), static_cast<int64_t>(take))) {
    return TP_OUT_OF_MEMORY;
  }
  have += take;
  if (have > ISOTP_MAX_PAYLOAD) {
    if (logEnabled(LOG_WARNING)) {
      logWrite(LOG_WARNING, nullptr, "ISO-TP payload overflow (%u)", ISOTP_MAX_PAYLOAD);
    }
    return TP_FRAME_ERROR;
  }
  if (have == s->expectedLength) return isoTpComplete(s, record);
  s->state = TP_STATE_RECEIVING;
  return TP_FRAME_TAKEN;
}

int isoTpFlowControl(cIsoTpSession_t* s, const uint8_t* d, uint32_t n) {
  if (s->state != TP_STATE_RECEIVING) return TP_FRAME_ERROR;
  // Continue to send (0) and wait (1) need nothing from the receiving side.
  uint8_t status = d[0] & 0x0F;
  if (n >= 3 && status <= 1) return TP_FRAME_TAKEN;
  return isoTpFail(s);
}

int isoTpProcessFrame(cTpSession_t* session, cBusMsgHelper_t* record) {
  auto* s = reinterpret_cast<cIsoTpSession_t*>(session);
  // Frames carry at most 64 bytes; the length field of a frame is one byte.
  uint32_t n = static_cast<uint32_t>(strSize(&record->dataBytes)) & 0xFFu;
  if (n == 0) return isoTpFail(s);
  const auto* d = reinterpret_cast<const uint8_t*>(strData(&record->dataBytes));
  switch (d[0] >> 4) {
    case kSingleFrame:
      return isoTpSingleFrame(s, record, d, n);
    case kFirstFrame:
      return isoTpFirstFrame(s, d, n);
    case kConsecutiveFrame:
      return isoTpConsecutiveFrame(s, record, d, n);
    case kFlowControl:
      return isoTpFlowControl(s, d, n);
    default:
      return TP_FRAME_ERROR;
  }
}

void isoTpDestroy(cTpSession_t* session) {
  auto* s = reinterpret_cast<cIsoTpSession_t*>(session);
  strFree(&s->payload);
  std::free(s);
}

const cTpSessionOps_t kIsoTpOps = {isoTpProcessFrame, isoTpDestroy};

}  // namespace

cIsoTpSession_t* isoTpSessionCreate(uint32_t variant) {
  // Only variant 0 is accepted; any other variant gives null, as does a failed allocation.
  if (variant != 0) return nullptr;
  auto* s = static_cast<cIsoTpSession_t*>(std::calloc(1, sizeof(cIsoTpSession_t)));
  if (!s) return nullptr;
  tpSessionInit(&s->base);
  s->base.ops = &kIsoTpOps;
  return s;
}
