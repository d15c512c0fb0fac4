// ISO 15765-2 (ISO-TP) reassembly: single frames, first frames with their consecutive frames,
// and flow-control frames, up to ISOTP_MAX_PAYLOAD bytes per message.
#pragma once

#include <cstdint>

#include "cstring.h"
#include "tpsession.h"

// Largest message a session gathers; more is reported as an overflow.
inline constexpr uint32_t ISOTP_MAX_PAYLOAD = 8192;

struct cIsoTpSession_t {
  cTpSession_t base;
  uint32_t state;           // TP_STATE_*
  uint32_t sequence;        // sequence number of the last consecutive frame taken
  uint32_t expectedLength;  // length announced by the single or first frame
  cString_t payload;        // the bytes gathered so far
};

// A new Idle session; null unless variant is 0, or when memory is exhausted.
cIsoTpSession_t* isoTpSessionCreate(uint32_t variant);
