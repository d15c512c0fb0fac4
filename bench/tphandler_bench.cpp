// The record chain's front on its hot path: every CAN record meets the transport-protocol
// handler's configuration lookup, and configured ids run through a reassembly session.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "busmsg.h"
#include "muxhandler.h"
#include "recordhandler.h"
#include "tphandler.h"

namespace {

// The end of the chain: counts what arrives.
struct CountingHandler {
  cRecordHandler_t base;
  uint64_t records;
  uint64_t bytes;
};

bool countRecord(cRecordHandler_t* h, cBusMsgHelper_t* r) {
  auto* self = reinterpret_cast<CountingHandler*>(h);
  ++self->records;
  self->bytes += static_cast<uint64_t>(strSize(&r->dataBytes));
  return true;
}
bool countNewFile(cRecordHandler_t*, const cFileInfo_t*, uint8_t) {
  return true;
}
bool countEndFile(cRecordHandler_t*, const cFileInfo_t*) {
  return true;
}
const cRecordHandlerOps_t kCountingOps = {countRecord, countNewFile, countEndFile};

cBusMsgHelper_t frame(uint8_t channel, uint32_t id, const std::vector<uint8_t>& bytes) {
  cBusMsgHelper_t r;
  r.busChannel = channel;
  r.id = id;
  r.kind = BUS_MSG_CAN_DATA_FRAME;
  r.can.dlc = static_cast<uint8_t>(bytes.size());
  strAssign(&r.dataBytes, reinterpret_cast<const char*>(bytes.data()),
            static_cast<int64_t>(bytes.size()));
  return r;
}

// Records of ids that are not configured, with 16 configured ids in the map.
void BM_PassThrough(benchmark::State& state) {
  CountingHandler sink{{&kCountingOps}, 0, 0};
  cTpHandler_t* tp = tpHandlerCreate(&sink.base);
  for (uint32_t id = 0x700; id < 0x710; ++id) tpConfigure(tp, TP_BUS_CAN, 1, id, TP_PROTOCOL_ISOTP);
  std::vector<cBusMsgHelper_t> records;
  for (uint32_t i = 0; i < 1024; ++i)
    records.push_back(frame(1, 0x100 + (i & 0xFF), {1, 2, 3, 4, 5, 6, 7, 8}));
  for (auto _ : state) {
    for (cBusMsgHelper_t& r : records) tpHandleRecord(&tp->base, &r);
  }
  benchmark::DoNotOptimize(sink.records);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  tpHandlerFree(tp);
}
BENCHMARK(BM_PassThrough);

// A 62-byte ISO-TP message (first frame and eight consecutive frames) reassembled per
// iteration; the frames are rebuilt each time since a completed message replaces their bytes.
void BM_IsoTpMessage(benchmark::State& state) {
  CountingHandler sink{{&kCountingOps}, 0, 0};
  cTpHandler_t* tp = tpHandlerCreate(&sink.base);
  tpConfigure(tp, TP_BUS_CAN, 1, 0x7E8, TP_PROTOCOL_ISOTP);
  std::vector<std::vector<uint8_t>> frames = {{0x10, 62, 0, 1, 2, 3, 4, 5}};
  for (uint8_t seq = 1; seq <= 8; ++seq)
    frames.push_back({uint8_t(0x20 | seq), 1, 2, 3, 4, 5, 6, 7});
  std::vector<cBusMsgHelper_t> records;
  for (const auto& f : frames) records.push_back(frame(1, 0x7E8, f));
  for (auto _ : state) {
    for (cBusMsgHelper_t& r : records) tpHandleRecord(&tp->base, &r);
    state.PauseTiming();
    cBusMsgHelper_t last = frame(1, 0x7E8, frames.back());
    records.back() = std::move(last);
    state.ResumeTiming();
  }
  benchmark::DoNotOptimize(sink.bytes);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * records.size()));
  tpHandlerFree(tp);
}
BENCHMARK(BM_IsoTpMessage);

// A carrier of 16 embedded 8-byte frames cut apart and passed back into the handler chain.
void BM_MuxCarrier(benchmark::State& state) {
  CountingHandler sink{{&kCountingOps}, 0, 0};
  cMuxHandler_t* mux = muxHandlerCreate(&sink.base, nullptr);
  cTpHandler_t* tp = tpHandlerCreate(&mux->base);
  muxLinkTp(mux, &tp->base);
  const uint8_t outputs[MUX_SUB_CHANNELS] = {3, 4, 5, 6};
  muxConfigure(mux, TP_BUS_CAN, 2, 0x010, outputs);
  std::vector<uint8_t> payload;
  for (int i = 0; i < 16; ++i) {
    const uint8_t sub = static_cast<uint8_t>(i & 3);
    payload.insert(payload.end(), {uint8_t(sub << 5 | 0x04), 0x01, 0x23, 1, 2, 3, 4, 5, 6, 7, 8});
  }
  cBusMsgHelper_t carrier = frame(2, 0x010, payload);
  for (auto _ : state) muxHandleRecord(&mux->base, &carrier);
  benchmark::DoNotOptimize(sink.records);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 16));
  tpHandlerFree(tp);
  muxHandlerFree(mux);
}
BENCHMARK(BM_MuxCarrier);

}  // namespace
