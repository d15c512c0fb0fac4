// Frames per second through the converter's input reader: a one-million-frame logger file in
// memory to merged bus records; and one group of frames in one plain or one deflated block.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../tests/support/canframes_builder.h"
#include "../tests/support/dzcanframes.h"
#include "filesystem.h"
#include "mdfinput.h"
#include "mdfoutput.h"
#include "stream.h"

namespace {

constexpr int64_t kFrames = 1000000;

// The logger file: CAN frames on two buses in separate groups (classic and CAN FD), LIN
// frames in a third, so that the groups are merged by time. Empty when it cannot be written.
std::vector<uint8_t> loggerFile() {
  auto* m = new cToolMetadata_t;
  m->headerXml =
      "<HDcomment><TX>bench</TX><common_properties><tree name=\"device\">"
      "<e name=\"serial number\">0A0B0C0D</e><e name=\"session\">1</e><e name=\"split\">1</e>"
      "</tree></common_properties></HDcomment>";
  m->canSourceXml = "<SIcomment><TX>can</TX></SIcomment>";
  m->linSourceXml = "<SIcomment><TX>lin</TX></SIcomment>";
  m->historyXml = "<FHcomment><TX>bench</TX><tool_id>KQ</tool_id><tool_vendor/></FHcomment>";
  cFileInfo_t info{};
  info.startTime = 1700000000.0;
  cMdfWriter_t* writer = mdfWriterCreate();
  cStream_t* stream = memoryStreamNew();
  mdfWriterOpen(writer, stream, &info, m);
  // The groups after the first wait in scratch files: without them the writer fails the file.
  cFileSystem_t* tmp = fsNewPosix("/tmp/", 5);
  mdfWriterSetScratchFolder(writer, tmp, "", 0);
  for (int64_t i = 0; i < kFrames; ++i) {
    cBusMsgHelper_t r;
    r.timestamp = 1700000000.0 + static_cast<double>(i) * 1e-4;
    r.busChannel = 1;
    r.id = 0x100 + static_cast<uint32_t>(i % 64);
    std::string data(8, static_cast<char>(i));
    if (i % 8 == 0) {
      r.kind = BUS_MSG_LIN_FRAME;
      r.id &= 0x3F;
      r.lin.receivedDataByteCount = 8;
    } else {
      r.kind = BUS_MSG_CAN_DATA_FRAME;
      r.can.dlc = i % 16 == 1 ? 13 : 8;
      data.resize(r.can.dlc == 13 ? 32 : 8);
    }
    strAssign(&r.dataBytes, data.data(), static_cast<int64_t>(data.size()));
    mdfWriterAddRecord(writer, &r);
  }
  const bool written = mdfWriterFinish(writer);
  mdfWriterDestroy(writer);
  fsFree(tmp);
  uint64_t size = 0;
  const uint8_t* bytes = memoryStreamData(stream, &size);
  std::vector<uint8_t> file;
  if (written) {
    file.assign(bytes, bytes + size);
  }
  streamClose(stream);
  return file;
}

// Reads every record of the file, which must convert with `records` records; the records that
// wait to be merged wait in scratch files in memory.
void readFile(benchmark::State& state, const std::vector<uint8_t>& file, int64_t records) {
  cStream_t* stream = memoryStreamNew();
  streamWrite(stream, file.data(), file.size());
  for (auto _ : state) {
    streamSeek(stream, 0, SEEK_SET);
    cMdfReader_t* reader = mdfReaderOpen(stream);
    cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
    int64_t count = 0;
    while (busMsgIteratorNext(it) != nullptr) {
      ++count;
    }
    if (it == nullptr || busMsgIteratorFailed(it) || count != records) {
      state.SkipWithError("reading failed");
    }
    benchmark::DoNotOptimize(count);
    busMsgIteratorFree(it);
    mdfReaderClose(reader);
  }
  streamClose(stream);
  state.SetItemsProcessed(state.iterations() * records);
}

void BM_InputReaderFrames(benchmark::State& state) {
  readFile(state, loggerFile(), kFrames);
}
BENCHMARK(BM_InputReaderFrames)->Unit(benchmark::kMillisecond);

// CAN and LIN frames in the channel groups of one data group: interleaved by time (0), or every
// CAN frame before every LIN frame (1), so that half the records wait to be merged.
void BM_InputReaderOneDataGroup(benchmark::State& state) {
  readFile(state, tavrion_test::CanAndLinFile(uint64_t(kFrames), state.range(0) != 0), kFrames);
}
BENCHMARK(BM_InputReaderOneDataGroup)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Classic CAN frames in the logger's layout whose records lie in one DT block (0) or one deflated
// DZ block (1): taken in place out of the read cache's window, read from the file or inflated.
void BM_InputReaderOneBlock(benchmark::State& state) {
  const auto storage =
      state.range(0) != 0 ? tavrion_test::RecordBlock::Deflated : tavrion_test::RecordBlock::Plain;
  readFile(state, tavrion_test::PaddedCanFrameFile(uint64_t(kFrames), 0, storage), kFrames);
}
BENCHMARK(BM_InputReaderOneBlock)->ArgName("dz")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
