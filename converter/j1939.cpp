/*
 * Reassembles J1939 transport-protocol messages one frame at a time. j1939ProcessFrame routes each
 * record by its group to TP.CM or TP.DT handling, which share the session's state, announced size,
 * group and last sequence number. An RTS or BAM on an Idle session opens Receiving. Each in-order
 * TP.DT frame then appends up to seven bytes until the announced size is met, when the record
 * takes the payload and an identifier of the announced group.
 */
#include "j1939.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Classic CAN frames of the transport protocol always carry eight bytes.
constexpr uint32_t kFrameBytes = 8;

int j1939Fail(cJ1939Session_t* s) {
  s->state = TP_STATE_FAILED;
  return TP_FRAME_ERROR;
}

int j1939Complete(cJ1939Session_t* s, cBusMsgHelper_t* record) {
  s->state = TP_STATE_DONE;
  tpSessionSwapPayload(&s->payload, record);
  // The record now stands for the reassembled group: priority and source address stay, and for
  // destination-specific groups the destination byte of the data frame as well.
  uint32_t id = record->id;
  // PDU format above 239 has no destination, so only priority and source bits are kept; otherwise
  // the data frame's destination byte is kept too.
  if (((s->pgn >> 8) & 0xFFu) > 239) {
    record->id = ((s->pgn << 8) & 0x3FFFF00u) | (id & 0x1C0000FFu);
  } else {
    record->id = ((s->pgn << 8) & 0x3FF0000u) | (id & 0x1C00FFFFu);
  }
  return TP_MESSAGE_COMPLETE;
}

int j1939ConnectionManagement(cJ1939Session_t* s, const uint8_t* d, uint32_t n) {
  // A TP.CM arriving mid-message is absorbed, and gathering goes on.
  if (s->state == TP_STATE_RECEIVING) return TP_FRAME_TAKEN;
  if (s->state != TP_STATE_IDLE) return TP_FRAME_ERROR;
  if (d[0] != J1939_CM_RTS && d[0] != J1939_CM_BAM) return TP_FRAME_ERROR;
  if (n != kFrameBytes) return j1939Fail(s);
  s->totalSize = d[1] | (uint32_t{d[2]} << 8);
  s->pgn = d[5] | (uint32_t{d[6]} << 8) | (uint32_t{d[7]} << 16);
  s->lastSequence = 0;
  s->state = TP_STATE_RECEIVING;
  return TP_FRAME_TAKEN;
}

int j1939DataTransfer(cJ1939Session_t* s, cBusMsgHelper_t* record, const uint8_t* d, uint32_t n) {
  if (s->state != TP_STATE_RECEIVING) return j1939Fail(s);
  // Failed first, so every early return, out-of-memory included, leaves the session failed; only a
  // frame that leaves bytes still to come restores Receiving.
  s->state = TP_STATE_FAILED;
  // lastSequence starts at 0, so the first TP.DT must be numbered 1.
  if (n != kFrameBytes || d[0] != s->lastSequence + 1) return TP_FRAME_ERROR;
  s->lastSequence = d[0];
  uint32_t have = static_cast<uint32_t>(strSize(&s->payload));
  // For an announced size of 20, the frames take 7, 7 and 6 bytes.
  uint32_t take = std::min(s->totalSize - have, kFrameBytes - 1);
  if (!strAppend(&s->payload, reinterpret_cast<const char*>(d + 1), take)) return TP_OUT_OF_MEMORY;
  if (have + take < s->totalSize) {
    s->state = TP_STATE_RECEIVING;
    return TP_FRAME_TAKEN;
  }
  return j1939Complete(s, record);
}

int j1939ProcessFrame(cTpSession_t* session, cBusMsgHelper_t* record) {
  auto* s = reinterpret_cast<cJ1939Session_t*>(session);
  uint32_t group = j1939GroupOf(record->id);
  if (group != J1939_PGN_TP_CM && group != J1939_PGN_TP_DT) return TP_FRAME_ERROR;
  int64_t size = strSize(&record->dataBytes);
  if (size == 0) return j1939Fail(s);
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(size, 0xFF));
  const auto* d = reinterpret_cast<const uint8_t*>(strData(&record->dataBytes));
  if (group == J1939_PGN_TP_CM) return j1939ConnectionManagement(s, d, n);
  return j1939DataTransfer(s, record, d, n);
}

void j1939Destroy(cTpSession_t* session) {
  auto* s = reinterpret_cast<cJ1939Session_t*>(session);
  strFree(&s->payload);
  std::free(s);
}

const cTpSessionOps_t kJ1939Ops = {j1939ProcessFrame, j1939Destroy};

}  // namespace

uint32_t j1939GroupOf(uint32_t id) {
  uint32_t pduFormat = (id >> 16) & 0xFFu;
  // For id 0x18EC12F9 the PDU format is 0xEC, below 240, giving group 0xEC00 with destination 0x12
  // dropped.
  return pduFormat < 240 ? (id >> 8) & 0x3FF00u : (id >> 8) & 0x3FFFFu;
}

cJ1939Session_t* j1939SessionCreate() {
  auto* s = static_cast<cJ1939Session_t*>(std::calloc(1, sizeof(cJ1939Session_t)));
  if (!s) return nullptr;
  tpSessionInit(&s->base);
  s->base.ops = &kJ1939Ops;
  return s;
}
