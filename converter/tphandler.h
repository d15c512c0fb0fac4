// The transport-protocol handler: the first handler of the record chain. For configured CAN and
// LIN identifiers it feeds every frame into a reassembly session per message and passes on one
// record carrying the whole message once a session completes; everything else passes through.
#pragma once

#include <cstdint>

#include "recordhandler.h"
#include "sortedmap.h"
#include "tpsession.h"
#include "vector.h"

enum cTpBus_t : uint32_t {
  TP_BUS_CAN = 1,        // CAN data frames
  TP_BUS_CAN_J1939 = 2,  // CAN data frames; the channel uses J1939 parameter-group keys
  TP_BUS_LIN = 3,        // LIN frames
};

enum cTpProtocol_t : uint32_t {
  TP_PROTOCOL_J1939 = 1,
  TP_PROTOCOL_NMEA2000_FAST_PACKET = 3,
  TP_PROTOCOL_ISOTP = 4,
  TP_PROTOCOL_ISOTP_ALT = 5,  // also ISO-TP, the same session kind
};

// Identifies one configuration or session: record kind, bus channel, then key, each ordered as
// an unsigned number.
struct cTpKey_t {
  uint32_t kind;
  uint8_t channel;
  uint32_t key;
};

template <>
struct cElemOps<cTpKey_t> {
  static void release(cTpKey_t*) {}
  static bool copy(cTpKey_t* dst, const cTpKey_t* src) {
    *dst = *src;
    return true;
  }
  static int compare(const cTpKey_t& a, const cTpKey_t& b) {
    if (a.kind != b.kind) return a.kind < b.kind ? -1 : 1;
    if (a.channel != b.channel) return a.channel < b.channel ? -1 : 1;
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    return 0;
  }
  static bool equal(const cTpKey_t& a, const cTpKey_t& b) { return compare(a, b) == 0; }
};

struct cTpStats_t {
  uint64_t completed;     // messages reassembled and passed on
  uint64_t errors;        // frames that ended a session with an error
  uint32_t openSessions;  // sessions open as of the last tpHandlerStats call
};

struct cTpHandler_t {
  cRecordHandler_t base;
  cRecordHandler_t* next;                          // not owned
  cU8Vec_t j1939Channels;                          // bus channels on which J1939 keys are used
  cSortedMap_t<cTpKey_t, uint32_t> configs;        // to cTpProtocol_t
  cSortedMap_t<cTpKey_t, cTpSession_t*> sessions;  // owned sessions
  cTpStats_t stats;
  // The file being converted's, from newFile to endFile: where memory that runs out while a
  // message is gathered fails the file.
  cFailure_t* failure;
};

// Identifier keys: a 29-bit identifier carries bit 31, an 11-bit one does not.
uint32_t canIdKey(uint32_t id, uint8_t ide);
// The parameter group of an extended identifier as a key (without priority, source and, for
// destination-specific groups, destination); canIdKey for standard identifiers.
uint32_t j1939PgnKey(uint32_t id, uint8_t ide);
uint32_t linIdKey(uint32_t id);

// Null when memory is exhausted.
cTpHandler_t* tpHandlerCreate(cRecordHandler_t* next);
// Reassembles the messages of one key (in the form of the key functions) with a protocol. An
// existing configuration of the same kind, channel and key is kept.
bool tpConfigure(cTpHandler_t* handler, cTpBus_t bus, uint8_t channel, uint32_t key,
                 cTpProtocol_t protocol);
// Releases the handler and every open session; null is ignored.
void tpHandlerFree(cTpHandler_t* handler);
// Null for a null handler.
const cTpStats_t* tpHandlerStats(cTpHandler_t* handler);

bool tpHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record);
bool tpNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
bool tpEndFile(cRecordHandler_t* handler, const cFileInfo_t* info);
