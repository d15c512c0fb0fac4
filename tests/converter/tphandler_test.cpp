/*
 * Tests the transport-protocol handler by putting it in front of a CaptureHandler and feeding it
 * bus records through tpHandleRecord. Records whose bus, channel and key are configured with
 * tpConfigure are reassembled per session; a finished ISO-TP message goes to the sink as one
 * record, and other records pass through untouched. Protocol errors are counted in tpHandlerStats
 * and logged; they are not returned. Each test configures keys first and then feeds frames in
 * order, because sessions carry state from one frame to the next. The last tests reroute the
 * logger to check the lines it writes for errors and overflow.
 */
#include "tphandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytehelpers.h"
#include "capturehandler.h"
#include "isotp.h"
#include "logger.h"

namespace {

using tavrion_test::Bytes;
using tavrion_test::cat;
using tavrion_test::run;
using tavrion_test::str;

// The sink is declared before tp so that it is already built when tp's initializer calls
// sink.handler(); members are initialized in declaration order. The destructor frees tp before the
// sink itself is destroyed.
struct Chain {
  CaptureHandler sink;
  cTpHandler_t* tp = tpHandlerCreate(sink.handler());
  ~Chain() { tpHandlerFree(tp); }

  // Returns what the handler returns. Per ResultComesFromTheNextHandler, that is the sink's result
  // for a record that is passed through or completes a message, and true for a frame the handler
  // takes or rejects.
  bool feed(cBusMsgHelper_t frame) { return tpHandleRecord(&tp->base, &frame); }
  bool feed(uint8_t channel, uint32_t id, uint8_t ide, const Bytes& bytes, double time = 0.0) {
    return feed(makeCanFrame(channel, id, ide, bytes, time));
  }
  uint64_t errors() { return tpHandlerStats(tp)->errors; }
};

// canIdKey(0x7E8, 0) is 0x7E8 itself, because standard ids keep their low 11 bits. Configuring
// with kId or with canIdKey(kId, 0) therefore gives the same key.
constexpr uint8_t kChannel = 1;
constexpr uint32_t kId = 0x7E8;

struct IsoTpCase {
  const char* name;
  std::vector<Bytes> frames;
  // Each case gets a fresh Chain, so errors counts only this case's failures.
  std::vector<Bytes> messages;  // what reaches the next handler, in order
  uint64_t errors;
};

// Seven-byte consecutive frame with sequence number seq carrying bytes from first on.
Bytes cf(uint8_t seq, uint8_t first, size_t n = 7) {
  // The high nibble 2 marks a consecutive frame and the low nibble is the sequence number, so
  // cf(1, 7, 4) is 0x21 followed by the bytes of run(7, 4).
  return cat({uint8_t(0x20 | seq)}, run(first, n));
}

std::vector<IsoTpCase> isoTpCases() {
  // The first byte's high nibble selects the frame type: 0 single, 1 first, 2 consecutive, 3 flow
  // control. {0x10, 0x0A} announces 10 bytes and carries 6; cf(1, 7, 4) adds the other 4. A zero
  // length escapes to a longer field: {0x10, 0, 0, 0, 0, 9} announces 9 bytes, carries 2, and
  // cf(1, 3) brings the remaining 7.
  std::vector<IsoTpCase> cases = {
      {"single frame", {{0x03, 'a', 'b', 'c'}}, {{'a', 'b', 'c'}}, 0},
      {"single frame with padding",
       {{0x02, 'a', 'b', 0xAA, 0xAA, 0xAA, 0xAA, 0xAA}},
       {{'a', 'b'}},
       0},
      {"single frame, escaped length", {cat({0x00, 0x0A}, run(1, 10))}, {run(1, 10)}, 0},
      {"two single frames are two messages", {{0x01, 'x'}, {0x01, 'y'}}, {{'x'}, {'y'}}, 0},
      {"first and consecutive frame", {cat({0x10, 0x0A}, run(1, 6)), cf(1, 7, 4)}, {run(1, 10)}, 0},
      {"escaped first frame", {cat({0x10, 0x00, 0, 0, 0, 9}, run(1, 2)), cf(1, 3)}, {run(1, 9)}, 0},
      {"flow control while receiving is ignored",
       {cat({0x10, 0x08}, run(1, 6)), {0x30, 0x00, 0x00}, {0x31, 0x00, 0x00}, cf(1, 7, 2)},
       {run(1, 8)},
       0},
      {"last consecutive frame longer than needed",
       {cat({0x10, 0x08}, run(1, 6)), cf(1, 7)},
       {run(1, 8)},
       0},
      // Announces 3 bytes but carries 6: only the announced bytes are the message.
      {"first frame longer than announced",
       {cat({0x10, 0x03}, run(1, 6)), cf(1, 50)},
       {run(1, 3)},
       0},
      {"sequence gap", {cat({0x10, 0x20}, run(1, 6)), cf(1, 7), cf(3, 14)}, {}, 1},
      // The early frame fails its session; the late one finds no first frame.
      {"out-of-order consecutive frames",
       {cat({0x10, 0x14}, run(1, 6)), cf(2, 14), cf(1, 7)},
       {},
       2},
      {"consecutive frame without first frame", {cf(1, 1)}, {}, 1},
      {"second first frame while receiving",
       {cat({0x10, 0x14}, run(1, 6)), cat({0x10, 0x14}, run(1, 6))},
       {},
       1},
      {"single frame while receiving", {cat({0x10, 0x14}, run(1, 6)), {0x01, 'x'}}, {}, 1},
      {"flow control overflow status", {cat({0x10, 0x14}, run(1, 6)), {0x32, 0x00, 0x00}}, {}, 1},
      {"flow control too short", {cat({0x10, 0x14}, run(1, 6)), {0x30, 0x00}}, {}, 1},
      {"flow control without first frame", {{0x30, 0x00, 0x00}}, {}, 1},
      {"unknown frame type", {{0x40, 1, 2, 3}}, {}, 1},
      {"empty frame", {{}}, {}, 1},
      {"first frame without length byte", {{0x10}}, {}, 1},
      {"escaped first frame without full length", {{0x10, 0x00, 0x00, 0x00, 0x20}}, {}, 1},
      {"single frame longer than the frame", {{0x05, 'a', 'b'}}, {}, 1},
      {"escaped single frame without length", {{0x00}}, {}, 1},
      {"escaped single frame longer than the frame", {{0x00, 0x05, 'a'}}, {}, 1},
      {"error ends the session; the next message starts fresh",
       {{0x05, 'a'}, {0x02, 'o', 'k'}},
       {{'o', 'k'}},
       1},
  };
  // 6 + 16 * 7 bytes: the sequence numbers run 1 to 15 and wrap to 0.
  IsoTpCase wrap{"sequence number wraps", {cat({0x10, 118}, run(0, 6))}, {run(0, 118)}, 0};
  // i runs from 1 to 16, so i & 0x0F goes 1 to 15 and then 0. Frame i starts at byte 6 + 7 * (i -
  // 1), so frame 16 carries bytes 111 to 117, and the message is 6 + 16 * 7 = 118 bytes.
  for (int i = 1; i <= 16; ++i) {
    wrap.frames.push_back(
        cf(static_cast<uint8_t>(i & 0x0F), static_cast<uint8_t>(6 + 7 * (i - 1))));
  }
  cases.push_back(wrap);
  return cases;
}

TEST(IsoTp, FrameSequences) {
  for (const IsoTpCase& c : isoTpCases()) {
    SCOPED_TRACE(c.name);
    Chain chain;
    ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, canIdKey(kId, 0), TP_PROTOCOL_ISOTP));
    double time = 10.0;
    // Frames are timed at 10.5, 11.0, 11.5 and so on. Every feed is expected to return true,
    // whether the frame is taken, finishes a message or fails.
    for (const Bytes& f : c.frames) EXPECT_TRUE(chain.feed(kChannel, kId, 0, f, time += 0.5));
    ASSERT_EQ(chain.sink.records.size(), c.messages.size());
    for (size_t i = 0; i < c.messages.size(); ++i) {
      EXPECT_EQ(recordBytes(chain.sink.records[i]), str(c.messages[i]));
      EXPECT_EQ(chain.sink.records[i].id, kId);
    }
    EXPECT_EQ(chain.errors(), c.errors);
    EXPECT_EQ(tpHandlerStats(chain.tp)->completed, c.messages.size());
    // A case that ends in the middle of a message would leave a session open, so this check shows
    // that each frame list ends every session it starts.
    EXPECT_EQ(tpHandlerStats(chain.tp)->openSessions, 0u) << "every case ends its sessions";
  }
}

TEST(IsoTp, CompletedMessageKeepsTheLastFrame) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 2, canIdKey(0x18DAF110, 1), TP_PROTOCOL_ISOTP));
  // The first frame announces 9 bytes and carries 6. The last frame carries the other 3 and
  // differs in time and flags, so the test can show which frame the output takes them from.
  cBusMsgHelper_t first = makeCanFrame(2, 0x18DAF110, 1, cat({0x10, 0x09}, run(1, 6)), 1.25);
  EXPECT_TRUE(tpHandleRecord(&chain.tp->base, &first));
  EXPECT_EQ(tpHandlerStats(chain.tp)->openSessions, 1u);
  cBusMsgHelper_t last = makeCanFrame(2, 0x18DAF110, 1, cf(1, 7, 3), 2.5);
  last.can.dir = 1;
  last.can.edl = 1;
  last.can.brs = 1;
  last.can.dlc = 4;
  EXPECT_TRUE(tpHandleRecord(&chain.tp->base, &last));
  ASSERT_EQ(chain.sink.records.size(), 1u);
  const cBusMsgHelper_t& m = chain.sink.records[0];
  EXPECT_EQ(recordBytes(m), str(run(1, 9)));
  EXPECT_EQ(m.timestamp, 2.5);
  EXPECT_EQ(m.busChannel, 2);
  // This is 0x18DAF110 with bit 31 set, the same form canIdKey gives for an extended id.
  EXPECT_EQ(m.id, 0x98DAF110u);
  EXPECT_EQ(m.kind, BUS_MSG_CAN_DATA_FRAME);
  EXPECT_EQ(m.can.ide, 1);
  EXPECT_EQ(m.can.dir, 1);
  EXPECT_EQ(m.can.edl, 1);
  EXPECT_EQ(m.can.brs, 1);
  EXPECT_EQ(m.can.dlc, 4);
}

TEST(IsoTp, InterleavedIdsAndChannelsReassembleIndependently) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 1, canIdKey(0x7E8, 0), TP_PROTOCOL_ISOTP));
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 1, canIdKey(0x7E9, 0), TP_PROTOCOL_ISOTP));
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 2, canIdKey(0x7E8, 0), TP_PROTOCOL_ISOTP));
  // Each first frame announces 10 bytes and carries 6. The three sessions stay apart by channel
  // and id, so the interleaved frames do not mix.
  EXPECT_TRUE(chain.feed(1, 0x7E8, 0, cat({0x10, 0x0A}, run(0x10, 6))));
  EXPECT_TRUE(chain.feed(1, 0x7E9, 0, cat({0x10, 0x0A}, run(0x20, 6))));
  EXPECT_TRUE(chain.feed(2, 0x7E8, 0, cat({0x10, 0x0A}, run(0x30, 6))));
  EXPECT_EQ(tpHandlerStats(chain.tp)->openSessions, 3u);
  // The last frames arrive in the reverse order, and messages come out in the order they finish:
  // channel 2 first.
  EXPECT_TRUE(chain.feed(2, 0x7E8, 0, cf(1, 0x36, 4)));
  EXPECT_TRUE(chain.feed(1, 0x7E9, 0, cf(1, 0x26, 4)));
  EXPECT_TRUE(chain.feed(1, 0x7E8, 0, cf(1, 0x16, 4)));
  ASSERT_EQ(chain.sink.records.size(), 3u);
  EXPECT_EQ(recordBytes(chain.sink.records[0]), str(run(0x30, 10)));
  EXPECT_EQ(chain.sink.records[0].busChannel, 2);
  EXPECT_EQ(recordBytes(chain.sink.records[1]), str(run(0x20, 10)));
  EXPECT_EQ(chain.sink.records[1].id, 0x7E9u);
  EXPECT_EQ(recordBytes(chain.sink.records[2]), str(run(0x10, 10)));
  EXPECT_EQ(chain.errors(), 0u);
  EXPECT_EQ(tpHandlerStats(chain.tp)->openSessions, 0u);
}

TEST(IsoTp, StandardAndExtendedKeysAreDistinct) {
  Chain chain;
  // 0x7FF as an 11-bit id, and 0x7FF given with eight digits: the 29-bit identifier 0x7FF.
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 1, 0x7FF, TP_PROTOCOL_ISOTP));
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, 1, 0x80000123u, TP_PROTOCOL_ISOTP));
  EXPECT_TRUE(chain.feed(1, 0x7FF, 0, {0x01, 'a'}));
  EXPECT_TRUE(chain.feed(1, 0x7FF, 1, {0x01, 'b'}));  // extended 0x7FF: not configured
  EXPECT_TRUE(chain.feed(1, 0x123, 0, {0x01, 'c'}));  // standard 0x123: not configured
  EXPECT_TRUE(chain.feed(1, 0x123, 1, {0x01, 'd'}));
  ASSERT_EQ(chain.sink.records.size(), 4u);
  EXPECT_EQ(recordBytes(chain.sink.records[0]), "a");
  // A record that is passed through keeps its protocol byte, so the 0x01 is still in the data.
  EXPECT_EQ(recordBytes(chain.sink.records[1]), str({0x01, 'b'}));
  EXPECT_EQ(recordBytes(chain.sink.records[2]), str({0x01, 'c'}));
  EXPECT_EQ(recordBytes(chain.sink.records[3]), "d");
  EXPECT_EQ(tpHandlerStats(chain.tp)->completed, 2u);
}

TEST(IsoTp, LinFramesOfAConfiguredId) {
  Chain chain;
  // linIdKey keeps the low 6 bits of the id: 0x3C stays 0x3C.
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_LIN, 3, linIdKey(0x3C), TP_PROTOCOL_ISOTP));
  EXPECT_TRUE(
      chain.feed(makeCanFrame(3, 0x3C, 0, cat({0x10, 0x08}, run(1, 6)), 0, BUS_MSG_LIN_FRAME)));
  EXPECT_TRUE(chain.feed(makeCanFrame(3, 0x3C, 0, cf(1, 7, 2), 0, BUS_MSG_LIN_FRAME)));
  // A CAN frame of the same number is not a LIN frame.
  EXPECT_TRUE(chain.feed(3, 0x3C, 0, {0x01, 'x'}));
  ASSERT_EQ(chain.sink.records.size(), 2u);
  EXPECT_EQ(recordBytes(chain.sink.records[0]), str(run(1, 8)));
  EXPECT_EQ(chain.sink.records[0].kind, BUS_MSG_LIN_FRAME);
  EXPECT_EQ(recordBytes(chain.sink.records[1]), str({0x01, 'x'}));
}

TEST(IsoTp, OverlongMessageOverflows) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  // Escaped first frame announcing 10000 bytes.
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x10, 0x00, 0x00, 0x00, 0x27, 0x10, 0, 0}));
  uint8_t seq = 0;
  size_t have = 2;
  // Each consecutive frame adds 7 bytes until the handler counts an error. The checks below
  // require the error to come in the frame that crosses ISOTP_MAX_PAYLOAD, not earlier and not
  // later.
  while (chain.errors() == 0 && have < 10000) {
    EXPECT_TRUE(chain.feed(kChannel, kId, 0, cf(++seq & 0x0F, 0)));
    have += 7;
  }
  EXPECT_EQ(chain.errors(), 1u);
  EXPECT_GT(have, ISOTP_MAX_PAYLOAD);
  EXPECT_LE(have, ISOTP_MAX_PAYLOAD + 7);
  EXPECT_TRUE(chain.sink.records.empty());
}

TEST(IsoTp, LargestMessageFits) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  // This announces 0x2000 = 8192 bytes. The record is expected to be exactly ISOTP_MAX_PAYLOAD
  // bytes long.
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x10, 0x00, 0x00, 0x00, 0x20, 0x00, 0, 0}));
  uint8_t seq = 0;
  // 2 + 1170 * 7 = 8192, so the loop feeds 1170 consecutive frames. Sequence numbers wrap through
  // 0 along the way.
  for (size_t have = 2; have < ISOTP_MAX_PAYLOAD; have += 7) {
    EXPECT_TRUE(chain.feed(kChannel, kId, 0, cf(++seq & 0x0F, 0)));
  }
  EXPECT_EQ(chain.errors(), 0u);
  ASSERT_EQ(chain.sink.records.size(), 1u);
  EXPECT_EQ(strSize(&chain.sink.records[0].dataBytes), int64_t{ISOTP_MAX_PAYLOAD});
}

TEST(TpHandler, UnconfiguredRecordsPassThroughUnchanged) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  std::vector<cBusMsgHelper_t> inputs;
  // Each of these inputs differs from the configured key or frame kind in one way, and each must
  // come out byte for byte.
  inputs.push_back(makeCanFrame(kChannel, 0x123, 0, {0x10, 0x0A, 1, 2}));  // other id
  inputs.push_back(makeCanFrame(2, kId, 0, {0x10, 0x0A, 1, 2}));           // other channel
  inputs.push_back(makeCanFrame(kChannel, kId, 0, {0x10, 0x0A}, 0, BUS_MSG_CAN_REMOTE_FRAME));
  inputs.push_back(makeCanFrame(kChannel, kId, 0, {}, 0, BUS_MSG_CAN_ERROR_FRAME));
  inputs.push_back(makeCanFrame(kChannel, kId, 0, {0x03, 1, 2, 3}, 0, BUS_MSG_LIN_FRAME));
  inputs.push_back(makeCanFrame(kChannel, kId, 0, {0x03, 1, 2, 3}, 0, BUS_MSG_NONE));
  for (cBusMsgHelper_t& r : inputs) EXPECT_TRUE(tpHandleRecord(&chain.tp->base, &r));
  ASSERT_EQ(chain.sink.records.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(recordBytes(chain.sink.records[i]), recordBytes(inputs[i]));
    EXPECT_EQ(chain.sink.records[i].kind, inputs[i].kind);
    EXPECT_EQ(chain.sink.records[i].busChannel, inputs[i].busChannel);
  }
  EXPECT_EQ(chain.errors(), 0u);
}

TEST(TpHandler, ResultComesFromTheNextHandler) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  // With the sink refusing records, a false result can only come from the sink. That shows which
  // records the handler forwards.
  chain.sink.recordResult = false;
  EXPECT_FALSE(chain.feed(kChannel, 0x100, 0, {1}));                        // passed through
  EXPECT_FALSE(chain.feed(kChannel, kId, 0, {0x01, 'a'}));                  // completed message
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, cat({0x10, 0x14}, run(0, 6))));  // taken
  // 0x25 is a consecutive frame numbered 5 where 1 is expected. It fails the session without
  // forwarding anything, so the handler reports true.
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x25}));                        // protocol error
  EXPECT_EQ(tpHandlerStats(chain.tp)->completed, 1u);
  EXPECT_EQ(chain.errors(), 1u);

  // A handler with no next handler has nowhere to forward records or file events, and every call
  // on it is expected to return false.
  cTpHandler_t* alone = tpHandlerCreate(nullptr);
  ASSERT_NE(alone, nullptr);
  cBusMsgHelper_t r = makeCanFrame(1, 1, 0, {1});
  EXPECT_FALSE(tpHandleRecord(&alone->base, &r));
  EXPECT_FALSE(tpNewFile(&alone->base, nullptr, 0));
  EXPECT_FALSE(tpEndFile(&alone->base, nullptr));
  tpHandlerFree(alone);
}

TEST(TpHandler, NewFileEndsSessionsUnlessTheFileContinues) {
  cFileInfo_t info{};
  // The same test runs twice: once with a plain new file and once with a new file that continues
  // the previous one.
  for (uint8_t flags : {uint8_t{0}, FILE_CONTINUES_PREVIOUS}) {
    SCOPED_TRACE(int{flags});
    Chain chain;
    ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
    EXPECT_TRUE(tpNewFile(&chain.tp->base, &info, 0));
    EXPECT_TRUE(chain.feed(kChannel, kId, 0, cat({0x10, 0x0A}, run(1, 6))));
    EXPECT_TRUE(tpEndFile(&chain.tp->base, &info));
    EXPECT_TRUE(tpNewFile(&chain.tp->base, &info, flags));
    // This frame finishes the message only if the session survived tpNewFile. Otherwise no first
    // frame is open and it counts as one error. The sink still receives both file starts and the
    // file end.
    EXPECT_TRUE(chain.feed(kChannel, kId, 0, cf(1, 7, 4)));
    EXPECT_EQ(chain.sink.newFileFlags, (std::vector<uint8_t>{0, flags}));
    EXPECT_EQ(chain.sink.endFiles, 1);
    if (flags & FILE_CONTINUES_PREVIOUS) {
      ASSERT_EQ(chain.sink.records.size(), 1u);
      EXPECT_EQ(recordBytes(chain.sink.records[0]), str(run(1, 10)));
    } else {
      EXPECT_TRUE(chain.sink.records.empty());
      EXPECT_EQ(chain.errors(), 1u);
    }
  }
}

TEST(TpHandler, ConfigurationKeepsTheFirstEntry) {
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  // The second entry for the same key returns true but is not added. The first protocol, ISO-TP,
  // stays in force, which is why {0x02, 'o', 'k'} decodes to "ok".
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_NMEA2000_FAST_PACKET));
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x02, 'o', 'k'}));
  ASSERT_EQ(chain.sink.records.size(), 1u);
  EXPECT_EQ(recordBytes(chain.sink.records[0]), "ok");
  EXPECT_EQ(chain.tp->configs.count, 1u);
}

TEST(TpHandler, UnsupportedProtocolDropsTheFrame) {
  Chain chain;
  // For a protocol number the handler does not support, the frame is neither forwarded nor given a
  // session. The log test shows the two lines written for this case.
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, static_cast<cTpProtocol_t>(2)));
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x01, 'a'}));
  EXPECT_TRUE(chain.sink.records.empty());
  EXPECT_EQ(tpHandlerStats(chain.tp)->openSessions, 0u);
}

TEST(TpHandler, NullArguments) {
  EXPECT_FALSE(tpConfigure(nullptr, TP_BUS_CAN, 1, 1, TP_PROTOCOL_ISOTP));
  EXPECT_EQ(tpHandlerStats(nullptr), nullptr);
  EXPECT_FALSE(tpHandleRecord(nullptr, nullptr));
  EXPECT_FALSE(tpNewFile(nullptr, nullptr, 0));
  tpHandlerFree(nullptr);
  Chain chain;
  EXPECT_FALSE(tpHandleRecord(&chain.tp->base, nullptr));
  EXPECT_EQ(isoTpSessionCreate(1), nullptr);
}

TEST(TpKeys, KeyFunctions) {
  EXPECT_EQ(canIdKey(0x7FF, 0), 0x7FFu);
  // Standard ids are masked to 11 bits: 0xFFFFF923 becomes 0x123.
  EXPECT_EQ(canIdKey(0xFFFFF800u | 0x123, 0), 0x123u);
  EXPECT_EQ(canIdKey(0x7FF, 1), 0x800007FFu);
  // Extended ids are masked to 29 bits and get bit 31: 0x1FFFFFFF | 0x80000000 = 0x9FFFFFFF.
  EXPECT_EQ(canIdKey(0xFFFFFFFFu, 1), 0x9FFFFFFFu);
  EXPECT_EQ(canIdKey(0x7FF, 2), 0x7FFu);  // only bit 0 of ide counts
  // PDU1 (format below 240): priority, destination and source dropped.
  EXPECT_EQ(j1939PgnKey(0x18EBFF00u, 1), 0x80EB0000u);
  EXPECT_EQ(j1939PgnKey(0x1CECFF3Du, 1), 0x80EC0000u);
  EXPECT_EQ(j1939PgnKey(0x19EC2211u, 1), 0x81EC0000u);  // data page kept
  // PDU2: the group extension stays.
  EXPECT_EQ(j1939PgnKey(0x18FEF100u, 1), 0x80FEF100u);
  // With a format byte of 240 or more, bits 8 to 15 belong to the PGN and only the source byte is
  // dropped: 0x18FEF1AA gives 0x80FEF100.
  EXPECT_EQ(j1939PgnKey(0x18FEF1AAu, 1), 0x80FEF100u);
  EXPECT_EQ(j1939PgnKey(0x7E8, 0), 0x7E8u);
  // 0x7C & 0x3F = 0x3C.
  EXPECT_EQ(linIdKey(0x7C), 0x3Cu);
}

}  // namespace

namespace {

// This is a global because captureLine is a plain function registered with a null context, so it
// has no other place to store lines.
std::vector<std::string> gLogLines;

void captureLine(const cLogLine_t* line, void*) {
  // Takes the text from messageBegin up to p, which leaves out any context written in front of the
  // message.
  gLogLines.emplace_back(line->messageBegin, line->p);
}

// Routes the logger's messages (without context) into gLogLines for the test's lifetime.
struct LogCapture {
  LogCapture() {
    gLogLines.clear();
    // Only message output goes to the capture, and the verbose threshold lets every level through.
    logSetSink(LOG_MASK_MESSAGE, nullptr, captureLine);
    logSetThreshold(LOG_VERBOSE);
  }
  ~LogCapture() {
    // Restores a threshold and the stderr sink for all mask bits, so later tests do not keep
    // writing into gLogLines.
    logSetThreshold(255);
    logSetSink(0xFFFF, nullptr, logSinkStderr);
  }
};

TEST(TpHandlerLog, ErrorsAndOverflowAreLogged) {
  LogCapture capture;
  Chain chain;
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, kId, TP_PROTOCOL_ISOTP));
  // A consecutive frame with no first frame is one error. The line shows the time with six
  // decimals and the id in hex.
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, cf(1, 0), 1.5));
  ASSERT_EQ(gLogLines.size(), 1u);
  EXPECT_EQ(gLogLines[0], "TP error (time: 1.500000, id: 0x7E8)");

  gLogLines.clear();
  // This announces 0x3000 = 12288 bytes, more than the handler accepts. The loop feeds frames
  // until the error count moves past the 1 from above.
  EXPECT_TRUE(chain.feed(kChannel, kId, 0, {0x10, 0x00, 0x00, 0x00, 0x30, 0x00, 0, 0}, 2.0));
  for (uint8_t seq = 1; chain.errors() == 1; ++seq) {
    EXPECT_TRUE(chain.feed(kChannel, kId, 0, cf(seq & 0x0F, 0), 3.0));
  }
  ASSERT_EQ(gLogLines.size(), 2u);
  EXPECT_EQ(gLogLines[0], "ISO-TP payload overflow (8192)");
  EXPECT_EQ(gLogLines[1], "TP error (time: 3.000000, id: 0x7E8)");

  gLogLines.clear();
  // Protocol 9 is not supported, so the first frame on 0x100 produces the two lines checked below.
  ASSERT_TRUE(tpConfigure(chain.tp, TP_BUS_CAN, kChannel, 0x100, static_cast<cTpProtocol_t>(9)));
  EXPECT_TRUE(chain.feed(kChannel, 0x100, 0, {0x01, 'a'}));
  EXPECT_EQ(gLogLines, (std::vector<std::string>{"Unsupported transport protocol",
                                                 "Failed to initialize TP session"}));
}

}  // namespace
