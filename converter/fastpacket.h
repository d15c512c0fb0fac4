// NMEA 2000 fast-packet reassembly: a first frame with the message length, then continuation
// frames numbered within one 3-bit sequence identifier.
#pragma once

#include <cstdint>

#include "cstring.h"
#include "tpsession.h"

struct cFastPacketSession_t {
  cTpSession_t base;
  uint32_t state;         // TP_STATE_*
  uint32_t sequenceId;    // bits 7..5 of every frame's first byte
  uint32_t frameCounter;  // bits 4..0 of the first byte of the last frame taken
  uint32_t totalLength;   // message length from the first frame's second byte
  cString_t payload;
};

// A new Idle session; null when memory is exhausted.
cFastPacketSession_t* fastPacketSessionCreate();
