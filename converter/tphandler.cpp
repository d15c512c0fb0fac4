#include "tphandler.h"

#include <cstdlib>
#include <cstring>

#include "fastpacket.h"
#include "isotp.h"
#include "j1939.h"
#include "logger.h"

namespace {

const cRecordHandlerOps_t kTpOps = {tpHandleRecord, tpNewFile, tpEndFile};

cTpHandler_t* asTp(cRecordHandler_t* handler) {
  return reinterpret_cast<cTpHandler_t*>(handler);
}

cTpKey_t makeKey(uint32_t kind, uint8_t channel, uint32_t key) {
  cTpKey_t k;
  std::memset(&k, 0, sizeof k);  // keys are compared field by field, but keep padding defined
  k.kind = kind;
  k.channel = channel;
  k.key = key;
  return k;
}

bool isJ1939Channel(cTpHandler_t* tp, uint8_t channel) {
  return vecFind(vecBegin(&tp->j1939Channels), vecEnd(&tp->j1939Channels), channel).ref != nullptr;
}

const uint32_t kTpCmKey = j1939PgnKey(0xEC0000, 1);
const uint32_t kTpDtKey = j1939PgnKey(0xEB0000, 1);

void destroySessions(cTpHandler_t* tp) {
  for (auto it = sortedMapBegin(&tp->sessions); it.ref; sortedMapNext(&it)) {
    tpSessionDestroy(it.ref->value);
  }
  sortedMapFree(&tp->sessions);
}

// Null when memory ran out, or (*unsupported set, said here) for a protocol the handler does not
// gather.
cTpSession_t* createSession(uint32_t protocol, bool* unsupported) {
  switch (protocol) {
    case TP_PROTOCOL_J1939:
      return reinterpret_cast<cTpSession_t*>(j1939SessionCreate());
    case TP_PROTOCOL_NMEA2000_FAST_PACKET:
      return reinterpret_cast<cTpSession_t*>(fastPacketSessionCreate());
    case TP_PROTOCOL_ISOTP:
    case TP_PROTOCOL_ISOTP_ALT:
      return reinterpret_cast<cTpSession_t*>(isoTpSessionCreate(0));
    default:
      if (logEnabled(LOG_ERROR)) logWrite(LOG_ERROR, nullptr, "Unsupported transport protocol");
      *unsupported = true;
      return nullptr;
  }
}

// The session of a frame, opened with its first frame; null when none can be made (see
// createSession).
cTpSession_t* findOrOpenSession(cTpHandler_t* tp, const cTpKey_t& key, uint32_t protocol,
                                bool* unsupported) {
  cSortedMapIter_t<cTpKey_t, cTpSession_t*> it;
  sortedMapFind(&tp->sessions, key, &it);
  if (it.ref) return it.ref->value;
  cTpSession_t* session = createSession(protocol, unsupported);
  if (session && !sortedMapInsert(&tp->sessions, key, session).ref) {
    tpSessionDestroy(session);
    session = nullptr;
  }
  if (*unsupported && logEnabled(LOG_ERROR)) {
    logWrite(LOG_ERROR, nullptr, "Failed to initialize TP session");
  }
  return session;
}

// A message that cannot be gathered would be missing from an output that looks whole: the file
// fails instead.
bool outOfMemory(cTpHandler_t* tp) {
  return failureReport(tp->failure, {cReason_OutOfMemory, 0, 0, 0, {}});
}

void countError(cTpHandler_t* tp, const cBusMsgHelper_t* record) {
  if (logEnabled(LOG_INFO)) {
    logWrite(LOG_INFO, nullptr, "TP error (time: %f, id: 0x%X)", record->timestamp, record->id);
  }
  ++tp->stats.errors;
}

bool tpProcessRecord(cTpHandler_t* tp, cBusMsgHelper_t* record) {
  const bool lin = record->kind == BUS_MSG_LIN_FRAME;
  const uint8_t ide = lin ? 0 : record->can.ide;  // LIN records carry the LIN view
  uint32_t lookup;
  if (lin) {
    lookup = linIdKey(record->id);
  } else if ((ide & 1) && isJ1939Channel(tp, record->busChannel)) {
    // Data transfer frames find the configuration of their connection management.
    lookup = j1939PgnKey(record->id, 1);
    if (lookup == kTpDtKey) lookup = kTpCmKey;
  } else {
    lookup = canIdKey(record->id, ide);
  }
  cSortedMapIter_t<cTpKey_t, uint32_t> config;
  sortedMapFind(&tp->configs, makeKey(record->kind, record->busChannel, lookup), &config);
  if (!config.ref) return recordHandlerRecord(tp->next, record);
  const uint32_t protocol = config.ref->value;

  uint32_t sessionKey = lin ? linIdKey(record->id) : canIdKey(record->id, ide);
  if (!lin && protocol == TP_PROTOCOL_J1939) {
    uint32_t group = j1939PgnKey(record->id, 1);
    if (group == kTpCmKey) {
      // Only a request to send or a broadcast announce opens a message; clear-to-send,
      // acknowledgements and aborts are not data.
      if (strSize(&record->dataBytes) == 0) {
        countError(tp, record);
        return true;
      }
      uint8_t control = static_cast<uint8_t>(strData(&record->dataBytes)[0]);
      if (control != J1939_CM_RTS && control != J1939_CM_BAM) return true;
    } else if (group == kTpDtKey) {
      sessionKey = (sessionKey & ~0x00FF0000u) | 0x00EC0000u;
    }
  }

  const cTpKey_t key = makeKey(record->kind, record->busChannel, sessionKey);
  bool unsupported = false;
  cTpSession_t* session = findOrOpenSession(tp, key, protocol, &unsupported);
  if (!session) return unsupported || outOfMemory(tp);

  int r = tpSessionProcess(session, record);
  if (r == TP_FRAME_TAKEN) return true;
  // The session ends before the message goes on: frames cut out of it by the multiplex handler
  // come back here and may carry this very key, and must then find a fresh session.
  sortedMapErase(&tp->sessions, key);
  tpSessionDestroy(session);
  if (r == TP_OUT_OF_MEMORY) return outOfMemory(tp);
  if (r != TP_MESSAGE_COMPLETE) {
    countError(tp, record);
    return true;
  }
  ++tp->stats.completed;
  return recordHandlerRecord(tp->next, record);
}

}  // namespace

uint32_t canIdKey(uint32_t id, uint8_t ide) {
  return (ide & 1) ? (id & 0x1FFFFFFFu) | 0x80000000u : id & 0x7FFu;
}

uint32_t j1939PgnKey(uint32_t id, uint8_t ide) {
  if (!(ide & 1)) return canIdKey(id, ide);
  uint32_t pduFormat = (id >> 16) & 0xFFu;
  return canIdKey(pduFormat < 240 ? id & 0x3FF0000u : id & 0x3FFFF00u, 1);
}

uint32_t linIdKey(uint32_t id) {
  return id & 63u;
}

cTpHandler_t* tpHandlerCreate(cRecordHandler_t* next) {
  auto* tp = static_cast<cTpHandler_t*>(std::calloc(1, sizeof(cTpHandler_t)));
  if (!tp) return nullptr;
  recordHandlerInit(&tp->base);
  tp->base.ops = &kTpOps;
  tp->next = next;
  return tp;
}

bool tpConfigure(cTpHandler_t* tp, cTpBus_t bus, uint8_t channel, uint32_t key,
                 cTpProtocol_t protocol) {
  if (!tp) return false;
  if (bus == TP_BUS_CAN_J1939 && !isJ1939Channel(tp, channel)) {
    vecPush(&tp->j1939Channels, channel);  // without it the channel uses identifier keys
  }
  const uint32_t kind = bus == TP_BUS_LIN ? BUS_MSG_LIN_FRAME : BUS_MSG_CAN_DATA_FRAME;
  if (!sortedMapInsert(&tp->configs, makeKey(kind, channel, key), uint32_t{protocol}).ref) {
    if (logEnabled(LOG_ERROR)) {
      logWrite(LOG_ERROR, nullptr, "Failed to configure TP message (channel: %u, key: %X)",
               unsigned{channel}, key);
    }
    return false;
  }
  return true;
}

void tpHandlerFree(cTpHandler_t* tp) {
  if (!tp) return;
  vecFree(&tp->j1939Channels);
  sortedMapFree(&tp->configs);
  destroySessions(tp);
  std::free(tp);
}

const cTpStats_t* tpHandlerStats(cTpHandler_t* tp) {
  if (!tp) return nullptr;
  tp->stats.openSessions = tp->sessions.count;
  return &tp->stats;
}

bool tpHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record) {
  if (!handler || !record) return false;
  cTpHandler_t* tp = asTp(handler);
  // Without configured protocols (the usual conversion) every record passes without a lookup.
  if (tp->configs.count > 0 &&
      (record->kind == BUS_MSG_CAN_DATA_FRAME || record->kind == BUS_MSG_LIN_FRAME)) {
    return tpProcessRecord(tp, record);
  }
  return recordHandlerRecord(tp->next, record);
}

bool tpNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags) {
  if (!handler) return false;
  cTpHandler_t* tp = asTp(handler);
  // Messages never span unrelated files.
  if (!(flags & FILE_CONTINUES_PREVIOUS)) destroySessions(tp);
  tp->failure = info ? info->failure : nullptr;
  return recordHandlerNewFile(tp->next, info, flags);
}

bool tpEndFile(cRecordHandler_t* handler, const cFileInfo_t* info) {
  if (!handler) return false;
  cTpHandler_t* tp = asTp(handler);
  const bool ok = recordHandlerEndFile(tp->next, info);
  tp->failure = nullptr;
  return ok;
}
