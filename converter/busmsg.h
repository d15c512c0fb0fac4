// One bus event as it travels from the input reader through the record-handler chain to the
// output writer, and the forward cursor over the reader's time-ordered records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cstring.h"

// Record kinds, one per bus-logging channel group. 0 is an empty record that every consumer
// ignores.
enum cBusMsgKind_t : uint32_t {
  BUS_MSG_NONE = 0,
  BUS_MSG_CAN_DATA_FRAME = 1,
  BUS_MSG_CAN_REMOTE_FRAME = 2,
  BUS_MSG_CAN_ERROR_FRAME = 3,
  BUS_MSG_LIN_FRAME = 4,
  BUS_MSG_LIN_CHECKSUM_ERROR = 5,
  BUS_MSG_LIN_RECEIVE_ERROR = 6,
  BUS_MSG_LIN_TRANSMISSION_ERROR = 7,
  BUS_MSG_LIN_SYNC_ERROR = 8,
};

// CAN error type as the logger records it (1 to 5); 0 is no error type. Producers turn logged
// values above 5 into 0.
enum cCanErrorMsgType_t : uint32_t {
  CAN_ERROR_NONE = 0,
  CAN_ERROR_MAX = 5,
};

// Bit 31 of a CAN id marks an extended (29-bit) identifier.
inline constexpr uint32_t BUS_MSG_EXTENDED_ID = 0x80000000u;

struct cBusMsgCanFields_t {
  uint8_t ide;  // 1 = extended identifier
  uint8_t dir;  // direction as logged, 0 or 1
  uint8_t edl;  // 1 = CAN FD frame
  uint8_t esi;  // error state indicator
  uint8_t brs;  // bit-rate switch
  uint8_t rtr;  // 1 = remote frame
  uint8_t dlc;  // data length code as logged, 0 to 15
};

struct cBusMsgLinFields_t {
  uint8_t dir;
  uint8_t receivedDataByteCount;
  uint8_t checksum;
  uint8_t checksumModel;
};

// A record owns the heap buffer of its data bytes; copies get their own buffer. A record that
// has been moved from holds the empty string and releases nothing.
struct cBusMsgHelper_t {
  double timestamp;     // seconds since 1970-01-01 00:00:00 UTC
  uint8_t busChannel;   // bus channel as logged
  uint32_t id;          // CAN: identifier, bit 31 = extended; LIN: frame identifier
  cString_t dataBytes;  // payload; may contain zero bytes
  uint32_t kind;        // cBusMsgKind_t
  union {
    cBusMsgCanFields_t can;        // kinds 1 and 2
    cBusMsgLinFields_t lin;        // kinds 4 and 5
    cCanErrorMsgType_t errorType;  // kind 3
  };

  cBusMsgHelper_t() noexcept;
  // Throws std::bad_alloc when the data bytes cannot be copied.
  cBusMsgHelper_t(const cBusMsgHelper_t& other);
  cBusMsgHelper_t(cBusMsgHelper_t&& other) noexcept;
  cBusMsgHelper_t& operator=(const cBusMsgHelper_t& other);
  cBusMsgHelper_t& operator=(cBusMsgHelper_t&& other) noexcept;
  ~cBusMsgHelper_t();
};

static_assert(sizeof(cBusMsgHelper_t) == 56, "a bus record is seven words");
static_assert(offsetof(cBusMsgHelper_t, dataBytes) == 16);
static_assert(offsetof(cBusMsgHelper_t, kind) == 40);

// Resets a record to the default (all zero) record, releasing its data bytes.
void busMsgReset(cBusMsgHelper_t* record);

// CAN FD data length of the low four bits of a data length code.
uint8_t busDlcToLength(uint8_t dlc);

// Forward cursor over a record array that it owns.
struct cBusMsgIterator_t {
  std::vector<cBusMsgHelper_t> records;
  cBusMsgHelper_t* cursor;
};

// Takes the records over; null when the iterator cannot be allocated (records is then left as
// it was).
cBusMsgIterator_t* busMsgIteratorCreate(std::vector<cBusMsgHelper_t>&& records);
// The next record, borrowed until busMsgIteratorFree; null at the end or for a null iterator.
cBusMsgHelper_t* busMsgIteratorNext(cBusMsgIterator_t* it);
// Destroys every record, handed out or not, and the iterator; null is ignored.
void busMsgIteratorFree(cBusMsgIterator_t* it);
