// The CAN multiplex handler: a configured carrier (bus channel and CAN id) carries other CAN
// traffic packed into its (reassembled) data bytes. Every embedded data, remote and error frame
// becomes a record of its own on the output channel of its sub-channel and re-enters the
// transport-protocol handler; the carrier itself is consumed. Other records pass to the next
// handler.
//
// Embedded frames, back to back (bit 7 is the most significant bit of a byte):
//   data/remote: byte 0 = sub-channel (7..5), IDE (4), EDL (3), DLC bits 3..1 (2..0);
//                byte 1 = DLC bit 0 (7), direction (6), BRS when EDL else RTR (5), then the
//                identifier: IDE 1 bits 28..24 in 4..0 and three more bytes, IDE 0 bits 10..8
//                in 2..0 and one more byte; then the data bytes of the DLC (none for remote).
//   error:       byte 0 = sub-channel (7..5) and 7 (4..0); byte 1 = the error type.
#pragma once

#include <cstdint>

#include "recordhandler.h"
#include "sortedmap.h"
#include "tphandler.h"

// Embedded sub-channels 0 to 3 and the output channels they map to.
inline constexpr int MUX_SUB_CHANNELS = 4;

struct cMuxKey_t {
  uint8_t channel;
  uint32_t key;  // canIdKey of the carrier's identifier
};

template <>
struct cElemOps<cMuxKey_t> {
  static void release(cMuxKey_t*) {}
  static bool copy(cMuxKey_t* dst, const cMuxKey_t* src) {
    *dst = *src;
    return true;
  }
  static int compare(const cMuxKey_t& a, const cMuxKey_t& b) {
    if (a.channel != b.channel) return a.channel < b.channel ? -1 : 1;
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    return 0;
  }
  static bool equal(const cMuxKey_t& a, const cMuxKey_t& b) { return compare(a, b) == 0; }
};

struct cMuxOutputs_t {
  uint8_t channel[MUX_SUB_CHANNELS];
};

struct cMuxHandler_t {
  cRecordHandler_t base;
  cRecordHandler_t* next;  // not owned
  cRecordHandler_t* tp;    // receives the embedded frames; not owned
  cSortedMap_t<cMuxKey_t, cMuxOutputs_t> carriers;
  // The file being converted's, from newFile to endFile: where memory that runs out while an
  // embedded frame is cut out fails the file.
  cFailure_t* failure;
};

// Null when memory is exhausted. tp may be null and linked later.
cMuxHandler_t* muxHandlerCreate(cRecordHandler_t* next, cRecordHandler_t* tp);
bool muxLinkTp(cMuxHandler_t* handler, cRecordHandler_t* tp);
// Configures a carrier on a CAN bus; an existing carrier keeps its first mapping.
bool muxConfigure(cMuxHandler_t* handler, cTpBus_t bus, uint8_t channel, uint32_t key,
                  const uint8_t outputs[MUX_SUB_CHANNELS]);
// Null is ignored.
void muxHandlerFree(cMuxHandler_t* handler);

bool muxHandleRecord(cRecordHandler_t* handler, cBusMsgHelper_t* record);
bool muxNewFile(cRecordHandler_t* handler, const cFileInfo_t* info, uint8_t flags);
bool muxEndFile(cRecordHandler_t* handler, const cFileInfo_t* info);
