// J1939 transport-protocol and NMEA 2000 fast-packet reassembly through the transport-protocol
// handler.
#include "j1939.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytehelpers.h"
#include "capturehandler.h"
#include "fastpacket.h"
#include "tphandler.h"

namespace {

using tavrion_test::Bytes;
using tavrion_test::cat;
using tavrion_test::run;
using tavrion_test::str;

// One CAN frame fed to the handler, or one message expected at the sink; the same shape serves
// both directions.
struct Frame {
  uint32_t id;  // 29-bit identifier
  Bytes bytes;
};

// Frames are fed in order on one channel, messages must reach the sink in that order, and errors
// is the handler's error count once every frame has been fed.
struct Case {
  const char* name;
  std::vector<Frame> frames;
  std::vector<Frame> messages;  // reaching the next handler: identifier (bit 31 included), bytes
  uint64_t errors;
};

// Members initialise in declaration order, so sink exists before tp is created with sink's handler
// as its next handler.
struct Chain {
  CaptureHandler sink;
  cTpHandler_t* tp = tpHandlerCreate(sink.handler());
  ~Chain() { tpHandlerFree(tp); }

  // Every frame must be accepted, even a faulty one: faults show only in the error count. No case
  // may leave a session open, so a fault must also close the session it broke, as in the frames 1
  // then 3 case.
  void run(const Case& c, uint8_t channel) {
    for (const Frame& f : c.frames) {
      cBusMsgHelper_t r = makeCanFrame(channel, f.id, 1, f.bytes);
      EXPECT_TRUE(tpHandleRecord(&tp->base, &r));
    }
    ASSERT_EQ(sink.records.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(sink.records[i].id, c.messages[i].id) << std::hex << sink.records[i].id;
      EXPECT_EQ(recordBytes(sink.records[i]), str(c.messages[i].bytes));
    }
    EXPECT_EQ(tpHandlerStats(tp)->errors, c.errors);
    EXPECT_EQ(tpHandlerStats(tp)->openSessions, 0u);
  }
};

// Priority 7, broadcast (destination 0xFF), source 0x00.
constexpr uint32_t kCm = 0x1CECFF00;
constexpr uint32_t kDt = 0x1CEBFF00;
// Control byte 32 announces a broadcast; 20 and 0 are the size, low byte first; 3 is the frame
// count (20 bytes fit 7+7+6); then the group in three bytes, low byte first.
const Bytes kBam20 = {32, 20, 0, 3, 0xFF, 0xCA, 0xFE, 0x00};  // group 0xFECA (PDU2)

// A data frame: sequence number, then n bytes counting up from first, padded to 8 with 0xFF; dt(3,
// 14, 6) gives {3, 14..19, 0xFF}.
Bytes dt(uint8_t seq, uint8_t first, size_t n = 7) {
  Bytes b = cat({seq}, run(first, n));
  b.resize(8, 0xFF);
  return b;
}

// A reassembled message keeps the announcing frame's priority and source and puts the announced
// group in place of the control group: 0x1CECFF00 announcing 0xFECA gives 0x1CFECA00.
TEST(J1939, FrameSequences) {
  const std::vector<Case> cases = {
      {"broadcast announce of 20 bytes",
       {{kCm, kBam20}, {kDt, dt(1, 0)}, {kDt, dt(2, 7)}, {kDt, dt(3, 14, 6)}},
       {{0x1CFECA00, run(0, 20)}},
       0},
      // Request to send, destination 0x25 from source 0x10, group 0xEF00 (PDU1): the destination
      // byte of the data frames stays in the identifier.
      {"request to send of a destination-specific group",
       {{0x18EC2510, {16, 9, 0, 2, 0xFF, 0x00, 0xEF, 0x00}},
        {0x18EB2510, dt(1, 0x40)},
        {0x18EB2510, dt(2, 0x47, 2)}},
       {{0x18EF2510, run(0x40, 9)}},
       0},
      {"a further announce while receiving is ignored",
       {{kCm, kBam20}, {kDt, dt(1, 0)}, {kCm, kBam20}, {kDt, dt(2, 7)}, {kDt, dt(3, 14, 6)}},
       {{0x1CFECA00, run(0, 20)}},
       0},
      {"data frames 1 then 3", {{kCm, kBam20}, {kDt, dt(1, 0)}, {kDt, dt(3, 14)}}, {}, 1},
      {"data frame without announce", {{kDt, dt(1, 0)}}, {}, 1},
      // Clear to send, acknowledgements and aborts carry no data and open nothing.
      {"other control bytes are dropped quietly",
       {{kCm, {17, 2, 1, 0xFF, 0xFF, 0xCA, 0xFE, 0}}, {kCm, {255, 0, 0, 0, 0, 0xCA, 0xFE, 0}}},
       {},
       0},
      {"empty announce frame", {{kCm, {}}}, {}, 1},
      {"empty data frame", {{kCm, kBam20}, {kDt, {}}}, {}, 1},
      {"short announce frame", {{kCm, {32, 20, 0, 3, 0xFF, 0xCA, 0xFE}}}, {}, 1},
      {"short data frame", {{kCm, kBam20}, {kDt, {1, 2, 3}}}, {}, 1},
      {"two sources reassemble independently",
       {{0x1CECFF01, {32, 8, 0, 2, 0xFF, 0x00, 0xF0, 0x00}},
        {kCm, kBam20},
        {0x1CEBFF01, dt(1, 0x50)},
        {kDt, dt(1, 0)},
        {0x1CEBFF01, dt(2, 0x57, 1)},
        {kDt, dt(2, 7)},
        {kDt, dt(3, 14, 6)}},
       {{0x1CF00001, run(0x50, 8)}, {0x1CFECA00, run(0, 20)}},
       0},
      {"other groups pass through unchanged",
       {{0x18FEF100, {1, 2, 3}}},
       {{0x98FEF100, {1, 2, 3}}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    // The 4 here is the same channel passed to run, so the frames reach the configured session.
    ASSERT_TRUE(
        tpConfigure(chain.tp, TP_BUS_CAN_J1939, 4, j1939PgnKey(0xEC0000, 1), TP_PROTOCOL_J1939));
    chain.run(c, 4);
  }
}

// The group is bits 8 to 25 of the identifier; bit 31 is ignored, as for 0x98EB2510, and the data
// page bit stays, so 0x19EC0000 gives 0x1EC00. Below 0xF0 the destination byte is not part of the
// group.
TEST(J1939, GroupsOfIdentifiers) {
  EXPECT_EQ(j1939GroupOf(kCm), J1939_PGN_TP_CM);
  EXPECT_EQ(j1939GroupOf(0x98EB2510), J1939_PGN_TP_DT);
  EXPECT_EQ(j1939GroupOf(0x18FEF1AA), 0xFEF1u);
  EXPECT_EQ(j1939GroupOf(0x19EC0000), 0x1EC00u);
}

// A session takes only transport control and data frames; any other group, or no record at all, is
// a frame error.
TEST(J1939, SessionRefusesOtherGroups) {
  cJ1939Session_t* s = j1939SessionCreate();
  ASSERT_NE(s, nullptr);
  cBusMsgHelper_t r = makeCanFrame(0, 0x18FEF100, 1, run(0, 8));
  EXPECT_EQ(tpSessionProcess(&s->base, &r), TP_FRAME_ERROR);
  EXPECT_EQ(tpSessionProcess(&s->base, nullptr), TP_FRAME_ERROR);
  tpSessionDestroy(&s->base);
}

constexpr uint32_t kFastPacketId = 0x09F80102;

// A fast-packet frame's first byte holds a sequence counter in its top 3 bits and a frame index in
// its low 5. Frame 0 adds the length byte and 6 data bytes, later frames 7 each, so 20 bytes take
// 6+7+7. 0x61 is frame 1 of sequence 3, not of sequence 2.
TEST(FastPacket, FrameSequences) {
  const std::vector<Case> cases = {
      {"20 bytes in three frames",
       {{kFastPacketId, cat({0x40, 20}, run(0, 6))},
        {kFastPacketId, cat({0x41}, run(6, 7))},
        {kFastPacketId, cat({0x42}, run(13, 7))}},
       {{0x89F80102, run(0, 20)}},
       0},
      {"last frame longer than needed",
       {{kFastPacketId, cat({0x20, 8}, run(0, 6))}, {kFastPacketId, cat({0x21}, run(6, 7))}},
       {{0x89F80102, run(0, 8)}},
       0},
      {"message that fits the first frame",
       {{kFastPacketId, {0x00, 5, 1, 2, 3, 4, 5, 0xFF}}},
       {{0x89F80102, {1, 2, 3, 4, 5}}},
       0},
      {"empty message", {{kFastPacketId, {0x00, 0}}}, {{0x89F80102, {}}}, 0},
      {"frame of another sequence in between",
       {{kFastPacketId, cat({0x40, 20}, run(0, 6))}, {kFastPacketId, cat({0x61}, run(6, 7))}},
       {},
       1},
      {"skipped frame",
       {{kFastPacketId, cat({0x40, 20}, run(0, 6))}, {kFastPacketId, cat({0x42}, run(6, 7))}},
       {},
       1},
      {"new first frame while receiving",
       {{kFastPacketId, cat({0x40, 20}, run(0, 6))}, {kFastPacketId, cat({0x40, 20}, run(0, 6))}},
       {},
       1},
      {"continuation without first frame", {{kFastPacketId, cat({0x41}, run(6, 7))}}, {}, 1},
      {"first frame without length", {{kFastPacketId, {0x40}}}, {}, 1},
      {"empty frame", {{kFastPacketId, {}}}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    // Only this identifier on channel 0 is reassembled as fast packets.
    ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 0, canIdKey(kFastPacketId, 1),
                            TP_PROTOCOL_NMEA2000_FAST_PACKET));
    chain.run(c, 0);
  }
}

}  // namespace
