// Frames per second through the converter's output writer: one million records to a finished
// MDF 4.11 file in memory.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "mdfoutput.h"
#include "stream.h"

namespace {

constexpr int64_t kFrames = 1000000;

cToolMetadata_t* benchMetadata() {
  auto* m = new cToolMetadata_t;
  m->headerXml = "<HDcomment><TX>bench</TX></HDcomment>";
  m->canSourceXml = "<SIcomment><TX>can</TX></SIcomment>";
  m->linSourceXml = "<SIcomment><TX>lin</TX></SIcomment>";
  m->historyXml = "<FHcomment><TX>bench</TX><tool_id>KQ</tool_id><tool_vendor/></FHcomment>";
  return m;
}

// Classic frames with a CAN FD frame every 16th, as a mixed bus gives them.
std::vector<cBusMsgHelper_t> benchFrames() {
  std::vector<cBusMsgHelper_t> frames(kFrames);
  for (int64_t i = 0; i < kFrames; ++i) {
    cBusMsgHelper_t& r = frames[static_cast<size_t>(i)];
    r.kind = BUS_MSG_CAN_DATA_FRAME;
    r.timestamp = 1700000000.0 + static_cast<double>(i) * 1e-4;
    r.id = 0x100 + static_cast<uint32_t>(i % 64);
    r.busChannel = 1;
    const bool fd = i % 16 == 0;
    r.can.dlc = fd ? 13 : 8;
    const std::string data(fd ? 32 : 8, static_cast<char>(i));
    strAssign(&r.dataBytes, data.data(), static_cast<int64_t>(data.size()));
  }
  return frames;
}

void BM_OutputWriterFrames(benchmark::State& state) {
  const std::vector<cBusMsgHelper_t> frames = benchFrames();
  cFileInfo_t info{};
  info.startTime = 1700000000.0;
  for (auto _ : state) {
    state.PauseTiming();
    cMdfWriter_t* writer = mdfWriterCreate();
    cStream_t* stream = memoryStreamNew();
    mdfWriterOpen(writer, stream, &info, benchMetadata());
    state.ResumeTiming();
    for (const cBusMsgHelper_t& r : frames) {
      mdfWriterAddRecord(writer, &r);
    }
    if (!mdfWriterFinish(writer)) {
      state.SkipWithError("finish failed");
    }
    state.PauseTiming();
    mdfWriterDestroy(writer);
    streamClose(stream);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_OutputWriterFrames)->Unit(benchmark::kMillisecond);

}  // namespace
