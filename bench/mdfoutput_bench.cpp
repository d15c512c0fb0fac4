// Frames per second through the converter's output writer: one million records to a finished
// MDF 4.11 file in memory, records of the later groups waiting in scratch files; and the whole
// program over a logger file of several groups (classic CAN on two channels, CAN FD, LIN frames
// and CAN error frames), TAVRION_BENCH_FRAMES frames of it (one million by default). With
// TAVRION_BENCH_DIR set, that input is kept there as groups/frames.mf4, for measuring the
// program's memory on it (/usr/bin/time -v build/bench/tavrion -O <out> <dir>/groups).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/support/loggerfile_builder.h"
#include "filesystem.h"
#include "mdfoutput.h"
#include "programrun.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFrames = 1000000;

cToolMetadata_t* benchMetadata() {
  auto* m = new cToolMetadata_t;
  m->headerXml = "<HDcomment><TX>bench</TX></HDcomment>";
  m->canSourceXml = "<SIcomment><TX>can</TX></SIcomment>";
  m->linSourceXml = "<SIcomment><TX>lin</TX></SIcomment>";
  m->historyXml = "<FHcomment><TX>bench</TX><tool_id>KQ</tool_id><tool_vendor/></FHcomment>";
  return m;
}

// A temporary folder, removed with everything in it.
struct TempFolder {
  fs::path path;
  TempFolder() {
    char pattern[] = "/tmp/tavrion-bench-XXXXXX";
    path = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
  }
  ~TempFolder() {
    if (path != "/tmp") fs::remove_all(path);
  }
};

// Classic frames with a CAN FD frame every 16th, and with lin a LIN frame every 8th, as a mixed
// bus gives them.
std::vector<cBusMsgHelper_t> benchFrames(bool lin) {
  std::vector<cBusMsgHelper_t> frames(kFrames);
  for (int64_t i = 0; i < kFrames; ++i) {
    cBusMsgHelper_t& r = frames[static_cast<size_t>(i)];
    r.kind = lin && i % 8 == 3 ? BUS_MSG_LIN_FRAME : BUS_MSG_CAN_DATA_FRAME;
    r.timestamp = 1700000000.0 + static_cast<double>(i) * 1e-4;
    r.id = 0x100 + static_cast<uint32_t>(i % 64);
    r.busChannel = 1;
    const bool fd = r.kind == BUS_MSG_CAN_DATA_FRAME && i % 16 == 0;
    r.can.dlc = fd ? 13 : 8;
    r.lin.receivedDataByteCount = 8;
    const std::string data(fd ? 32 : 8, static_cast<char>(i));
    strAssign(&r.dataBytes, data.data(), static_cast<int64_t>(data.size()));
  }
  return frames;
}

void OutputWriterFrames(benchmark::State& state, bool lin) {
  const std::vector<cBusMsgHelper_t> frames = benchFrames(lin);
  const TempFolder scratch;
  const std::string root = scratch.path.string() + "/";
  cFileSystem_t* folder = fsNewPosix(root.data(), static_cast<int64_t>(root.size()));
  cFileInfo_t info{};
  info.startTime = 1700000000.0;
  for (auto _ : state) {
    state.PauseTiming();
    cMdfWriter_t* writer = mdfWriterCreate();
    cStream_t* stream = memoryStreamNew();
    mdfWriterOpen(writer, stream, &info, benchMetadata());
    mdfWriterSetScratchFolder(writer, folder, "", 0);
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
  fsFree(folder);
  state.SetItemsProcessed(state.iterations() * kFrames);
}

// Classic and FD frames: the FD frames wait for their group's turn and their signal data.
void BM_OutputWriterFrames(benchmark::State& state) {
  OutputWriterFrames(state, false);
}
// LIN frames among them: a third group that waits.
void BM_OutputWriterGroups(benchmark::State& state) {
  OutputWriterFrames(state, true);
}
BENCHMARK(BM_OutputWriterFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputWriterGroups)->Unit(benchmark::kMillisecond);

uint64_t Frames() {
  const char* text = std::getenv("TAVRION_BENCH_FRAMES");
  const uint64_t frames = text != nullptr ? std::strtoull(text, nullptr, 10) : 0;
  return frames != 0 ? frames : 1000000;
}

void Put(std::vector<uint8_t>& records, const void* bytes, size_t size) {
  const auto* from = static_cast<const uint8_t*>(bytes);
  records.insert(records.end(), from, from + size);
}

// Out of every 20 frames 100 us apart: 12 classic CAN frames on two channels, 4 CAN FD frames of
// 12 to 64 bytes (a new payload in every second one), 3 LIN frames and one CAN error frame.
std::vector<uint8_t> SeveralGroups(uint64_t frames) {
  tavrion_test::LoggerFile log;
  tavrion_test::LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  tavrion_test::LoggerGroup fd = tavrion_test::CanDataFrameGroup(64);
  tavrion_test::LoggerGroup lin = tavrion_test::LinFrameGroup();
  tavrion_test::LoggerGroup error =
      tavrion_test::GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  can.records.reserve(frames / 20 * 12 * 28 + 28 * 20);
  fd.records.reserve(frames / 20 * 4 * 84 + 84 * 20);
  for (uint64_t i = 0; i < frames; ++i) {
    const double time = double(i) * 1e-4;
    const uint64_t slot = i % 20;
    uint8_t head[12] = {};  // bus channel, id, IDE, Dir, EDL, BRS, ESI, DLC, data length
    head[0] = uint8_t(1 + (i & 1));
    const uint32_t id = 0x100 + uint32_t(i % 64);
    std::memcpy(head + 1, &id, 4);
    if (slot < 12) {
      head[10] = 8;
      head[11] = 8;
      Put(can.records, &time, 8);
      Put(can.records, head, 12);
      for (int b = 0; b < 8; ++b) can.records.push_back(uint8_t(i >> (b % 4 * 8)));
      ++can.recordCount;
    } else if (slot < 16) {
      static const uint8_t kFdLength[] = {12, 16, 20, 24, 32, 48, 64};
      const uint8_t dlc = uint8_t(9 + i % 7);
      head[7] = 1;  // EDL
      head[10] = dlc;
      head[11] = kFdLength[dlc - 9];
      const uint64_t payload = i % 40 < 20 ? i : i % 997;  // half new, half from a few
      Put(fd.records, &time, 8);
      Put(fd.records, head, 12);
      for (int b = 0; b < 64; ++b)
        fd.records.push_back(uint8_t(payload >> (b % 8 * 8)) + uint8_t(b));
      ++fd.recordCount;
    } else if (slot < 19) {
      const uint8_t linHead[5] = {uint8_t(1 + (i & 1)), uint8_t(i % 60), 0, 8, 8};
      Put(lin.records, &time, 8);
      Put(lin.records, linHead, 5);
      for (int b = 0; b < 8; ++b) lin.records.push_back(uint8_t(i >> b));
      ++lin.recordCount;
    } else {
      const uint8_t errorFields[2] = {uint8_t(1 + (i & 1)), uint8_t(1 + i % 5)};
      Put(error.records, &time, 8);
      Put(error.records, errorFields, 2);
      ++error.recordCount;
    }
  }
  log.groups = {std::move(can), std::move(fd), std::move(lin), std::move(error)};
  return tavrion_test::BuildLoggerFile(log);
}

void BM_ConvertSeveralGroups(benchmark::State& state) {
  const uint64_t frames = Frames();
  const TempFolder temporary;
  const char* keep = std::getenv("TAVRION_BENCH_DIR");
  const fs::path dir = keep != nullptr && keep[0] != '\0' ? fs::path(keep) : temporary.path;
  fs::create_directories(dir / "groups");
  {
    const std::vector<uint8_t> input = SeveralGroups(frames);
    std::ofstream out(dir / "groups/frames.mf4", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(input.data()), std::streamsize(input.size()));
  }
  const fs::path out = temporary.path / "out";
  fs::create_directories(out);
  std::vector<std::string> args = {"tavrion", "--verbosity=2", "-O", out.string(),
                                   (dir / "groups").string()};
  tavrion_bench::runProgram(state, std::move(args), frames);
}
BENCHMARK(BM_ConvertSeveralGroups)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
