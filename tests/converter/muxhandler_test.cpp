/*
 * Tests the multiplex handler, which takes CAN data frames of a configured carrier channel and id,
 * walks the embedded frames packed in their payload, and hands each one on to a linked
 * transport-protocol handler under a mapped output channel, while every other record goes on
 * unchanged to the next handler. MuxOnly places the mux between two capture handlers so a test can
 * see both paths at once. The chain tests put a real transport-protocol handler in front instead,
 * link it back with muxLinkTp, and let reassembled carriers flow through the mux. A mux is
 * configured before any record is fed, and each test frees what it creates.
 */
#include "muxhandler.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bytehelpers.h"
#include "capturehandler.h"
#include "tphandler.h"

namespace {

using tavrion_test::Bytes;
using tavrion_test::cat;
using tavrion_test::run;
using tavrion_test::str;

// A frame is a carrier only on this channel with this 11-bit id together: OtherRecordsPassThrough
// shows that a change of channel, of id or of id width sends the frame on unchanged.
constexpr uint8_t kCarrierChannel = 2;
constexpr uint32_t kCarrierId = 0x010;
// Sub-channel 1 maps to the carrier's own channel, so its frames are skipped.
constexpr uint8_t kOutputs[MUX_SUB_CHANNELS] = {3, kCarrierChannel, 5, 6};

// What one embedded frame becomes.
struct Expected {
  // Chooses which checks apply: errorType for error frames, the CAN flags for data and remote
  // frames.
  uint32_t kind;
  uint8_t channel;
  uint32_t id;
  // Flags as the record's can fields hold them; esi is left out because every case expects it to
  // be 0.
  uint8_t ide, edl, brs, rtr, dir, dlc;
  Bytes bytes;
  // Compared only when kind is an error frame.
  uint32_t errorType;
};

// Builds a classic data frame with edl, brs and rtr at 0 and dir defaulting to 0, so the CAN FD
// and remote cases spell their records out in full.
Expected data(uint8_t channel, uint32_t id, uint8_t ide, uint8_t dlc, Bytes bytes,
              uint8_t dir = 0) {
  return {BUS_MSG_CAN_DATA_FRAME, channel, id, ide, 0, 0, 0, dir, dlc, std::move(bytes), 0};
}

// An error frame carries no id, flags or bytes, only its output channel and its type.
Expected error(uint8_t channel, uint32_t type) {
  return {BUS_MSG_CAN_ERROR_FRAME, channel, 0, 0, 0, 0, 0, 0, 0, {}, type};
}

// Mux handler alone: embedded frames go to one capture, passed-through records to another.
struct MuxOnly {
  // Receives every record that is not a carrier, as well as the file start and end calls; it must
  // stay empty of records whenever a carrier is fed.
  CaptureHandler next;
  // Stands in for the transport-protocol handler and collects the embedded frames in the order the
  // walk delivers them.
  CaptureHandler tp;
  // Members are built in declaration order, so both captures exist before their handlers are
  // passed here.
  cMuxHandler_t* mux = muxHandlerCreate(next.handler(), tp.handler());
  MuxOnly() { EXPECT_TRUE(muxConfigure(mux, TP_BUS_CAN, kCarrierChannel, kCarrierId, kOutputs)); }
  ~MuxOnly() { muxHandlerFree(mux); }
  // The record is taken by value, so the handler works on a copy and the caller's record is left
  // as it was.
  bool feed(cBusMsgHelper_t r) { return muxHandleRecord(&mux->base, &r); }
};

// One carrier payload and the frames it must yield, in order; an empty list means nothing reaches
// the transport-protocol capture.
struct MuxCase {
  const char* name;
  Bytes carrier;
  std::vector<Expected> frames;
};

TEST(MuxHandler, EmbeddedFrames) {
  // A 64-byte payload, the size that the CAN FD length code 15 stands for in the case below.
  const Bytes fd64 = run(0, 64);
  // Truncated carriers show that the walk stops at the first frame that does not fit, while
  // keeping every frame it delivered before that point.
  const std::vector<MuxCase> cases = {
      {"11-bit data frame on sub-channel 2",
       {0x40, 0x81, 0x23, 0x55},
       {data(5, 0x123, 0, 1, {0x55})}},
      {"29-bit transmitted frame on sub-channel 0",
       cat({0x14, 0x58, 0xDA, 0x00, 0xF1}, run(1, 8)),
       {data(3, 0x18DA00F1, 1, 8, run(1, 8), 1)}},
      {"unused bits of an 11-bit header are ignored",
       {0x60, 0x1B, 0x45},
       {data(6, 0x345, 0, 0, {})}},
      {"frames back to back",
       cat(cat({0x40, 0x81, 0x23, 0x55}, {0x67, 0x03}),
           cat({0x14, 0x58, 0xDA, 0x00, 0xF1}, run(1, 8))),
       {data(5, 0x123, 0, 1, {0x55}), error(6, 3), data(3, 0x18DA00F1, 1, 8, run(1, 8), 1)}},
      {"sub-channels 4 to 7 are skipped",
       {0x80, 0x81, 0x23, 0x55, 0xE7, 0x01, 0x40, 0x81, 0x24, 0x66},
       {data(5, 0x124, 0, 1, {0x66})}},
      {"frames mapped to the carrier's channel are skipped",
       {0x20, 0x81, 0x23, 0x55, 0x40, 0x81, 0x24, 0x66},
       {data(5, 0x124, 0, 1, {0x66})}},
      {"error types above 5 become 0",
       {0x07, 0x06, 0x47, 0x05, 0x67, 0x00},
       {error(3, 0), error(5, 5), error(6, 0)}},
      {"a lone final error byte has type 0",
       {0x40, 0x81, 0x23, 0x55, 0x47},
       {data(5, 0x123, 0, 1, {0x55}), error(5, 0)}},
      {"CAN FD frame with 64 bytes",
       cat({0x0F, 0xA1, 0x23}, fd64),
       {{BUS_MSG_CAN_DATA_FRAME, 3, 0x123, 0, 1, 1, 0, 0, 15, fd64, 0}}},
      {"CAN FD length code 9 carries 12 bytes",
       cat({0x0C, 0x81, 0x23}, run(0, 12)),
       {{BUS_MSG_CAN_DATA_FRAME, 3, 0x123, 0, 1, 0, 0, 0, 9, run(0, 12), 0}}},
      {"remote frame has no data bytes",
       {0x04, 0x21, 0x23, 0x40, 0x81, 0x24, 0x66},
       {{BUS_MSG_CAN_REMOTE_FRAME, 3, 0x123, 0, 0, 0, 1, 0, 8, {}, 0},
        data(5, 0x124, 0, 1, {0x66})}},
      {"CAN FD frame cut short stops the walk",
       cat(cat({0x40, 0x81, 0x23, 0x55}, {0x0F, 0xA1, 0x23}), run(0, 40)),
       {data(5, 0x123, 0, 1, {0x55})}},
      {"29-bit header cut short",
       {0x40, 0x81, 0x23, 0x55, 0x14, 0x58, 0xDA},
       {data(5, 0x123, 0, 1, {0x55})}},
      {"11-bit header cut short", {0x40, 0x81}, {}},
      {"data bytes cut short", {0x40, 0x81, 0x23}, {}},
      {"empty carrier", {}, {}},
  };
  // Each case gets a fresh handler, so nothing from one carrier's walk is carried over into the
  // next one.
  for (const MuxCase& c : cases) {
    SCOPED_TRACE(c.name);
    MuxOnly m;
    // Every embedded frame takes the carrier's timestamp, 42.5 here, which the loop below checks
    // on each frame.
    EXPECT_TRUE(m.feed(makeCanFrame(kCarrierChannel, kCarrierId, 0, c.carrier, 42.5)));
    EXPECT_TRUE(m.next.records.empty()) << "the carrier is consumed";
    // ASSERT ends the case at this point, so the index loop below never reads past the captured
    // records.
    ASSERT_EQ(m.tp.records.size(), c.frames.size());
    for (size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE(i);
      const cBusMsgHelper_t& r = m.tp.records[i];
      const Expected& e = c.frames[i];
      EXPECT_EQ(r.timestamp, 42.5);
      EXPECT_EQ(r.kind, e.kind);
      EXPECT_EQ(r.busChannel, e.channel);
      EXPECT_EQ(r.id, e.id);
      EXPECT_EQ(recordBytes(r), str(e.bytes));
      // Error frames are checked by their type alone; their CAN flags are not compared.
      if (e.kind == BUS_MSG_CAN_ERROR_FRAME) {
        EXPECT_EQ(r.errorType, e.errorType);
      } else {
        EXPECT_EQ(r.can.ide, e.ide);
        EXPECT_EQ(r.can.edl, e.edl);
        EXPECT_EQ(r.can.brs, e.brs);
        EXPECT_EQ(r.can.rtr, e.rtr);
        EXPECT_EQ(r.can.dir, e.dir);
        EXPECT_EQ(r.can.dlc, e.dlc);
        // No case expects the error-state flag to be set, so it is fixed at 0 for every data and
        // remote frame.
        EXPECT_EQ(r.can.esi, 0);
      }
    }
  }
}

// Each input differs from a carrier in one respect only, and must therefore reach the next handler
// with its id, kind and bytes unchanged.
TEST(MuxHandler, OtherRecordsPassThrough) {
  MuxOnly m;
  std::vector<cBusMsgHelper_t> inputs;
  const Bytes frame = {0x40, 0x81, 0x23, 0x55};
  inputs.push_back(makeCanFrame(kCarrierChannel, 0x011, 0, frame));       // other id
  inputs.push_back(makeCanFrame(1, kCarrierId, 0, frame));                // other channel
  inputs.push_back(makeCanFrame(kCarrierChannel, kCarrierId, 1, frame));  // 29-bit 0x010
  inputs.push_back(
      makeCanFrame(kCarrierChannel, kCarrierId, 0, frame, 0, BUS_MSG_CAN_REMOTE_FRAME));
  inputs.push_back(makeCanFrame(kCarrierChannel, kCarrierId, 0, frame, 0, BUS_MSG_LIN_FRAME));
  for (cBusMsgHelper_t& r : inputs) EXPECT_TRUE(muxHandleRecord(&m.mux->base, &r));
  EXPECT_TRUE(m.tp.records.empty());
  // ASSERT keeps the loop below from reading past the records that were captured.
  ASSERT_EQ(m.next.records.size(), inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(m.next.records[i].id, inputs[i].id);
    EXPECT_EQ(m.next.records[i].kind, inputs[i].kind);
    EXPECT_EQ(recordBytes(m.next.records[i]), str(frame));
  }
  // Once the next handler refuses a record, the mux returns that refusal, so the feed below yields
  // false.
  m.next.recordResult = false;
  EXPECT_FALSE(m.feed(makeCanFrame(1, 0x123, 0, {1})));
}

// A refused frame has failed the file (memory ran out gathering its message, say): a later frame
// that goes through must not hide it, and the frames behind it are not walked.
TEST(MuxHandler, ARefusedFrameEndsTheWalkAndFailsTheCarrier) {
  MuxOnly m;
  // The capture still stores each record it refuses, which is why the size can be checked below.
  m.tp.recordResult = false;
  EXPECT_FALSE(m.feed(makeCanFrame(kCarrierChannel, kCarrierId, 0,
                                   {0x40, 0x81, 0x23, 0x55, 0x40, 0x81, 0x24, 0x66})));
  // Only the first of the two embedded frames was offered, because the refusal ended the walk.
  EXPECT_EQ(m.tp.records.size(), 1u);
  // Nothing delivered: true.
  EXPECT_TRUE(m.feed(makeCanFrame(kCarrierChannel, kCarrierId, 0, {0x80, 0x81, 0x23, 0x55})));
  // An empty carrier delivers nothing and so also returns true: the earlier failure is not kept by
  // the handler.
  EXPECT_TRUE(m.feed(makeCanFrame(kCarrierChannel, kCarrierId, 0, {})));
}

// Created without a transport-protocol handler, the mux still consumes carriers but drops their
// embedded frames; linking one later routes those frames to it.
TEST(MuxHandler, WithoutLinkedTpFramesAreSkipped) {
  CaptureHandler next;
  CaptureHandler tp;
  cMuxHandler_t* mux = muxHandlerCreate(next.handler(), nullptr);
  ASSERT_NE(mux, nullptr);
  ASSERT_TRUE(muxConfigure(mux, TP_BUS_CAN, kCarrierChannel, kCarrierId, kOutputs));
  cBusMsgHelper_t carrier = makeCanFrame(kCarrierChannel, kCarrierId, 0, {0x40, 0x81, 0x23, 0x55});
  EXPECT_TRUE(muxHandleRecord(&mux->base, &carrier));
  EXPECT_TRUE(next.records.empty());
  // A null link is refused, and the handler stays without a link.
  EXPECT_FALSE(muxLinkTp(mux, nullptr));
  EXPECT_TRUE(muxLinkTp(mux, tp.handler()));
  // The same carrier, fed a second time, now yields its one embedded frame.
  EXPECT_TRUE(muxHandleRecord(&mux->base, &carrier));
  EXPECT_EQ(tp.records.size(), 1u);
  muxHandlerFree(mux);
}

TEST(MuxHandler, ConfigurationAndFileCalls) {
  MuxOnly m;
  const uint8_t other[MUX_SUB_CHANNELS] = {7, 7, 7, 7};
  // A second configuration of the same channel and id is accepted, yet the first mapping stays, as
  // the feed below shows.
  EXPECT_TRUE(muxConfigure(m.mux, TP_BUS_CAN, kCarrierChannel, kCarrierId, other));
  // Only the plain CAN bus kind can be configured; LIN and J1939 are refused, and so is a null
  // handler.
  EXPECT_FALSE(muxConfigure(m.mux, TP_BUS_LIN, 1, kCarrierId, other));
  EXPECT_FALSE(muxConfigure(m.mux, TP_BUS_CAN_J1939, 1, kCarrierId, other));
  EXPECT_FALSE(muxConfigure(nullptr, TP_BUS_CAN, 1, kCarrierId, other));
  // None of the later calls added a carrier entry.
  EXPECT_EQ(m.mux->carriers.count, 1u);
  EXPECT_TRUE(m.feed(makeCanFrame(kCarrierChannel, kCarrierId, 0, {0x00, 0x81, 0x23, 0x55})));
  ASSERT_EQ(m.tp.records.size(), 1u);
  EXPECT_EQ(m.tp.records[0].busChannel, 3) << "the first mapping stays";

  cFileInfo_t info{};
  // File start and end calls go only to the next handler, with their flags passed through; the
  // transport-protocol capture receives neither.
  EXPECT_TRUE(muxNewFile(&m.mux->base, &info, FILE_CONTINUES_PREVIOUS));
  EXPECT_FALSE(muxNewFile(&m.mux->base, nullptr, 0));
  EXPECT_TRUE(muxEndFile(&m.mux->base, &info));
  EXPECT_EQ(m.next.newFileFlags, std::vector<uint8_t>{FILE_CONTINUES_PREVIOUS});
  EXPECT_EQ(m.next.endFiles, 1);
  EXPECT_TRUE(m.tp.newFileFlags.empty());
  EXPECT_FALSE(muxHandleRecord(&m.mux->base, nullptr));
  EXPECT_FALSE(muxHandleRecord(nullptr, nullptr));
  // Freeing a null handler is accepted.
  muxHandlerFree(nullptr);
}

// The program's chain: transport protocol, multiplex, sink. A carrier reassembled from ISO-TP
// frames holds embedded frames; one of them is itself a single frame of a configured id.
TEST(MuxHandler, FullChainReassemblesCarriersAndEmbeddedMessages) {
  CaptureHandler sink;
  // Created without a link, because the transport-protocol handler needs this mux as its own next
  // handler; muxLinkTp then closes the loop.
  cMuxHandler_t* mux = muxHandlerCreate(sink.handler(), nullptr);
  cTpHandler_t* tp = tpHandlerCreate(&mux->base);
  ASSERT_NE(mux, nullptr);
  ASSERT_NE(tp, nullptr);
  ASSERT_TRUE(muxLinkTp(mux, &tp->base));
  // The carrier id is a transport-protocol session, so its frames are reassembled first, and it is
  // also a mux carrier, so the message that results is cut into frames.
  ASSERT_TRUE(tpConfigure(tp, TP_BUS_CAN, kCarrierChannel, kCarrierId, TP_PROTOCOL_ISOTP));
  ASSERT_TRUE(muxConfigure(mux, TP_BUS_CAN, kCarrierChannel, kCarrierId, kOutputs));
  // Embedded frames for 0x7E8 on output channel 5 re-enter the transport-protocol handler and are
  // reassembled in their turn.
  ASSERT_TRUE(tpConfigure(tp, TP_BUS_CAN, 5, 0x7E8, TP_PROTOCOL_ISOTP));

  // Embedded: an 11-bit frame 0x7E8 on sub-channel 2 (channel 5) holding the ISO-TP single
  // frame 03 'a' 'b' 'c', and a 29-bit frame on sub-channel 0 (channel 3).
  const Bytes payload = cat({0x44, 0x07, 0xE8, 0x03, 'a', 'b', 'c', 0, 0, 0, 0},
                            cat({0x14, 0x58, 0xDA, 0x00, 0xF1}, run(1, 8)));
  // 24 bytes take a first frame holding 6 of them, then consecutive frames of 7, 7 and 4.
  ASSERT_EQ(payload.size(), 24u);
  // The first frame carries the message length after 0x10; its time of 7.0 does not reach the
  // sink, which gets the completing frame's time.
  cBusMsgHelper_t first = makeCanFrame(kCarrierChannel, kCarrierId, 0,
                                       cat({0x10, static_cast<uint8_t>(payload.size())},
                                           Bytes(payload.begin(), payload.begin() + 6)),
                                       7.0);
  EXPECT_TRUE(tpHandleRecord(&tp->base, &first));
  // Sequence numbers 1, 2 and 3 read from positions 6, 13 and 20, and the last frame is cut to the
  // 4 bytes that remain.
  for (size_t pos = 6, seq = 1; pos < payload.size(); pos += 7, ++seq) {
    size_t n = std::min<size_t>(7, payload.size() - pos);
    cBusMsgHelper_t cf = makeCanFrame(kCarrierChannel, kCarrierId, 0,
                                      cat({static_cast<uint8_t>(0x20 | seq)},
                                          Bytes(payload.begin() + pos, payload.begin() + pos + n)),
                                      8.0);
    EXPECT_TRUE(tpHandleRecord(&tp->base, &cf));
  }
  // The reassembled 0x7E8 message and the 29-bit frame reach the sink in that order, in their
  // mapped output channels.
  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.records[0].busChannel, 5);
  EXPECT_EQ(sink.records[0].id, 0x7E8u);
  EXPECT_EQ(recordBytes(sink.records[0]), "abc");
  EXPECT_EQ(sink.records[0].timestamp, 8.0);
  EXPECT_EQ(sink.records[1].busChannel, 3);
  EXPECT_EQ(sink.records[1].id, 0x18DA00F1u);
  EXPECT_EQ(recordBytes(sink.records[1]), str(run(1, 8)));
  // Two messages were completed: the carrier itself and the single frame embedded in it.
  EXPECT_EQ(tpHandlerStats(tp)->completed, 2u);

  tpHandlerFree(tp);
  muxHandlerFree(mux);
}

}  // namespace

namespace {

// Two carriers that map their sub-channel 0 onto each other's channel: a frame cut out of the
// inner carrier re-enters the transport-protocol handler with the key of the outer message,
// while that message is still being delivered.
TEST(MuxHandler, CarriersFeedingEachOtherDoNotReuseAFinishedSession) {
  CaptureHandler sink;
  cMuxHandler_t* mux = muxHandlerCreate(sink.handler(), nullptr);
  cTpHandler_t* tp = tpHandlerCreate(&mux->base);
  ASSERT_NE(mux, nullptr);
  ASSERT_NE(tp, nullptr);
  ASSERT_TRUE(muxLinkTp(mux, &tp->base));
  // Sub-channel 0 of channel 1 leads to channel 2 and that of channel 2 leads back to channel 1,
  // so the frames each carrier yields are carriers again.
  const uint8_t toTwo[MUX_SUB_CHANNELS] = {2, 9, 9, 9};
  const uint8_t toOne[MUX_SUB_CHANNELS] = {1, 9, 9, 9};
  for (uint8_t channel : {1, 2}) {
    ASSERT_TRUE(tpConfigure(tp, TP_BUS_CAN, channel, kCarrierId, TP_PROTOCOL_ISOTP));
    ASSERT_TRUE(muxConfigure(mux, TP_BUS_CAN, channel, kCarrierId, channel == 1 ? toTwo : toOne));
  }
  // Innermost: a single frame 'x' for 0x010 on channel 1, in a frame for 0x010 on channel 2,
  // in a single frame for 0x010 on channel 1.
  const Bytes inner = {0x01, 0x00, 0x10, 0x01, 'x'};
  const Bytes middle = cat({0x03, 0x00, 0x10, 0x05}, inner);
  // 0x09 marks a single frame of nine bytes, the 4 header bytes of middle plus the 5 of inner.
  cBusMsgHelper_t outer = makeCanFrame(1, kCarrierId, 0, cat({0x09}, middle));
  EXPECT_TRUE(tpHandleRecord(&tp->base, &outer));
  // One message completes at each of the three levels, with no errors and no session left open;
  // every message is a carrier in its turn, so nothing reaches the sink.
  EXPECT_EQ(tpHandlerStats(tp)->completed, 3u);
  EXPECT_EQ(tpHandlerStats(tp)->errors, 0u);
  EXPECT_EQ(tpHandlerStats(tp)->openSessions, 0u);
  EXPECT_TRUE(sink.records.empty());
  tpHandlerFree(tp);
  muxHandlerFree(mux);
}

}  // namespace
