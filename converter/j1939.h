// SAE J1939-21 transport-protocol reassembly: a connection-management frame (TP.CM, request to
// send or broadcast announce) opens the message, numbered data frames (TP.DT) carry it.
#pragma once

#include <cstdint>

#include "cstring.h"
#include "tpsession.h"

// Parameter groups of the transport protocol's frames.
inline constexpr uint32_t J1939_PGN_TP_CM = 0xEC00;
inline constexpr uint32_t J1939_PGN_TP_DT = 0xEB00;
// TP.CM control bytes that open a message.
inline constexpr uint8_t J1939_CM_RTS = 16;
inline constexpr uint8_t J1939_CM_BAM = 32;

struct cJ1939Session_t {
  cTpSession_t base;
  uint32_t state;         // TP_STATE_*
  uint32_t pgn;           // parameter group announced by TP.CM (24 bits)
  uint32_t lastSequence;  // sequence number of the last TP.DT frame taken
  uint32_t totalSize;     // message size announced by TP.CM
  cString_t payload;
};

// The parameter group of a CAN identifier: destination-specific groups (PDU format below 240)
// without their destination byte.
uint32_t j1939GroupOf(uint32_t id);

// A new Idle session; null when memory is exhausted.
cJ1939Session_t* j1939SessionCreate();
