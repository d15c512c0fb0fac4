// One bus event as it travels from the input reader through the record-handler chain to the
// output writer, and the forward cursor over the reader's time-ordered records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cstring.h"
#include "reason.h"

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
inline uint8_t busDlcToLength(uint8_t dlc) {
  constexpr uint8_t kLengths[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 12, 16, 20, 24, 32, 48, 64};
  return kLengths[dlc & 0x0F];
}

// A producer of records in order, behind an iterator that hands them out a window at a time.
struct cBusMsgSource_t;

struct cBusMsgSourceOps_t {
  // Puts the next records into window[0, capacity), overwriting what is there (the records are
  // reused, their data buffers with them); the number put, 0 at the end of the records or
  // after a failure.
  size_t (*fill)(cBusMsgSource_t* source, cBusMsgHelper_t* window, size_t capacity);
  // True once the records could not be produced completely; the reason, where one is known,
  // goes to *failure (cReason_None otherwise).
  bool (*failed)(const cBusMsgSource_t* source, cFailure_t* failure);
  // Releases the source.
  void (*destroy)(cBusMsgSource_t* source);
};

// The common head of every source; a source type has it as its first member.
struct cBusMsgSource_t {
  const cBusMsgSourceOps_t* ops;
};

// Forward cursor over records: an array that it owns whole, or a window that its source
// refills when it has been handed out.
struct cBusMsgIterator_t {
  std::vector<cBusMsgHelper_t> records;
  cBusMsgHelper_t* cursor;
  cBusMsgHelper_t* end = nullptr;     // behind the last record of the array or window
  cBusMsgSource_t* source = nullptr;  // owned; null for an array
  bool failed = false;                // the source could not produce every record
  cFailure_t failure{};               // why, where the source knows it
};

// Takes the records over; null when the iterator cannot be allocated (records is then left as
// it was).
cBusMsgIterator_t* busMsgIteratorCreate(std::vector<cBusMsgHelper_t>&& records);
// An iterator over the records of the source, which it owns from now on (also when the result
// is null), handed out through a window of `window` records. Null when memory runs out.
cBusMsgIterator_t* busMsgIteratorStream(cBusMsgSource_t* source, size_t window);
// The next record, null at the end or for a null iterator. A record of an array stays valid
// until busMsgIteratorFree; a record of a source until the next call.
cBusMsgHelper_t* busMsgIteratorNext(cBusMsgIterator_t* it);
// True when the iterator ended because its source failed: the records handed out were not all
// of them. The reason, where the source knows one, goes to *failure when given.
bool busMsgIteratorFailed(const cBusMsgIterator_t* it, cFailure_t* failure = nullptr);
// Destroys every record, handed out or not, the source and the iterator; null is ignored.
void busMsgIteratorFree(cBusMsgIterator_t* it);
