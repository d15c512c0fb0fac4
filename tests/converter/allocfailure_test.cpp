// Memory that runs out while the program runs: allocations of a run over two inputs (a plain one
// with CAN, CAN FD and LIN frames and a multiplex carrier, and a compressed one) are failed, once
// or from then on, spread over the whole run: its set-up, the reading, the handlers, the writer's
// thread and the closing steps. The run ends with 0, 8 or 129 and never by a signal or an
// exception; an input that fails says so with its reason, leaves no output and is kept with
// "delete-converted"; after a single failure the other inputs convert as they do without one,
// to the byte; a failure before the first input ends the run with 129 and touches none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "capturehandler.h"
#include "container_test_builder.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "muxhandler.h"
#include "program.h"
#include "programunderfaults.h"
#include "tphandler.h"

namespace {

namespace fs = std::filesystem;
using test_support::AllocCalls;
using test_support::AllocFailure;
using test_support::AllocFaults;
using test_support::AllocThreads;
using test_support::Faults;
using namespace tavrion_test;

std::vector<uint8_t> ReadFileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A logger file of one device and session with classic CAN, CAN FD and LIN frames, and a
// multiplex carrier: ISO-TP frames on channel 2 gathering three embedded CAN frames.
std::vector<uint8_t> LoggerInput(uint32_t session) {
  LoggerFile log;
  log.session = session;
  LoggerGroup can = CanDataFrameGroup(8);
  AddCanFrame(&can, 0.001, 1, 0x123, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8);
  AddCanFrame(&can, 0.003, 2, 0x18FEF100, true, {9, 8, 7}, 3);
  std::vector<uint8_t> carried;
  for (uint8_t sub = 0; sub < 3; ++sub) {
    const std::vector<uint8_t> frame = {
        static_cast<uint8_t>(sub << 5 | 0x04), 0x01, 0x23, sub, 1, 2, 3, 4, 5, 6, 7};
    carried.insert(carried.end(), frame.begin(), frame.end());
  }
  std::vector<uint8_t> first = {0x10, static_cast<uint8_t>(carried.size())};
  first.insert(first.end(), carried.begin(), carried.begin() + 6);
  AddCanFrame(&can, 0.004, 2, 0x010, false, first, 8);
  for (size_t pos = 6, seq = 1; pos < carried.size(); pos += 7, ++seq) {
    std::vector<uint8_t> next(8, 0);
    next[0] = static_cast<uint8_t>(0x20 | seq);
    std::copy(carried.begin() + long(pos),
              carried.begin() + long(std::min(pos + 7, carried.size())), next.begin() + 1);
    AddCanFrame(&can, 0.004 + 0.001 * double(seq), 2, 0x010, false, next, 8);
  }
  LoggerGroup fd = CanDataFrameGroup(64);
  AddCanFrame(&fd, 0.002, 1, 0x2A0, false, std::vector<uint8_t>(20, 0x5A), 11, true, true);
  LoggerGroup lin = LinFrameGroup();
  AddLinFrame(&lin, 0.0015, 1, 0x21, {0x11, 0x22, 0x33});
  log.groups = {can, fd, lin};
  return BuildLoggerFile(log);
}

// The allocations that a sweep fails, of the count it watches: with a stride, every stride-th from
// the first; else `runs` of them spread evenly, the first and the last among them (every one when
// they are no more).
std::vector<uint64_t> SweptAllocations(uint64_t count, uint64_t runs, uint64_t stride) {
  std::vector<uint64_t> nths;
  if (stride > 0 || runs >= count) {
    for (uint64_t nth = 1; nth <= count; nth += stride > 0 ? stride : 1) nths.push_back(nth);
  } else if (runs == 1) {
    nths.push_back(1);
  } else {
    for (uint64_t k = 0; k < runs; ++k) nths.push_back(1 + k * (count - 1) / (runs - 1));
  }
  return nths;
}

class ProgramAllocFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/dev/shm/tavrion-allocfailure-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    inputs_ = {{"a.MF4", LoggerInput(1)},
               {"b.MFC", CompressedContainer(LoggerInput(2), 4096, 4, true)}};
    savedSink_ = logGlobalSink;
  }
  void TearDown() override { fs::remove_all(work_); }

  struct Run : test_support::FaultedRun {
    std::map<std::string, std::vector<uint8_t>> outputs;  // by input name
    std::map<std::string, bool> kept;                     // input still there
  };

  // The program over the inputs with "delete-converted" under the faults, with a leak check.
  Run Convert(const Faults& faults) {
    fs::remove_all(work_ / "in");
    fs::remove_all(work_ / "out");
    fs::create_directories(work_ / "in");
    fs::create_directories(work_ / "out");
    for (const auto& [name, bytes] : inputs_) {
      std::ofstream(work_ / "in" / name, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<std::string> args = {"tavrion", "--verbosity=4",
                                     "-d",      "--muxtp-can2=010#3:4:5:6",
                                     "-O",      (work_ / "out").string()};
    for (const auto& input : inputs_) args.push_back((work_ / "in" / input.first).string());
    Run run;
    static_cast<test_support::FaultedRun&>(run) = test_support::RunProgramUnderFaults(
        args, faults, (work_ / "stderr").string(), savedSink_, true);
    for (const auto& input : inputs_) {
      const std::string stem = input.first.substr(0, input.first.find('.'));
      const fs::path output = work_ / "out" / (stem + "_out.MF4");
      if (fs::exists(output)) run.outputs[input.first] = ReadFileBytes(output);
      run.kept[input.first] = fs::exists(work_ / "in" / input.first);
    }
    return run;
  }

  fs::path work_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> inputs_;
  cLogSink_t savedSink_{};
};

// A run of the program is a process of its own, with a leak check under the sanitizers: the
// sweeps share out a fixed number of runs, the tree's (tests/CMakeLists.txt), whatever the
// number of allocations. Each sweep watches one class of allocations, so that a small class
// gets its runs beside the thousands of the library's reading and writing: the converter core's
// (the C library's calls, a hundred or so from the set-up to the closing steps), the C++ code's on
// the main thread (the MDF library, the standard containers) and the writer thread's each fail
// once; and from allocations spread over the run on, every one fails, so that the failure paths
// meet no memory either. TAVRION_ALLOC_STRIDE=<n> fails every nth allocation of the whole run
// once instead of the first three sweeps (1: every one, some 5,300 runs of the program).
constexpr uint64_t kSweepRuns = TAVRION_ALLOC_SWEEP_RUNS;

TEST_F(ProgramAllocFailure, EveryFailedAllocationFailsOneInputWithItsReasonOrTheSetUp) {
  struct Sweep {
    const char* what;
    AllocThreads threads;
    AllocCalls calls;
    AllocFailure failure;
    uint64_t runs;
  };
  const char* strideText = std::getenv("TAVRION_ALLOC_STRIDE");
  const uint64_t stride = strideText != nullptr ? std::strtoull(strideText, nullptr, 10) : 0;
  std::vector<Sweep> sweeps;
  if (stride > 0) {
    sweeps.push_back(
        {"every allocation", AllocThreads::All, AllocCalls::All, AllocFailure::Once, 0});
  } else {
    sweeps.push_back({"the C library's allocations", AllocThreads::All, AllocCalls::CLibrary,
                      AllocFailure::Once, kSweepRuns * 3 / 8});
    sweeps.push_back({"operator new on the main thread", AllocThreads::Mine,
                      AllocCalls::OperatorNew, AllocFailure::Once, kSweepRuns * 3 / 8});
    sweeps.push_back({"the writer thread's allocations", AllocThreads::Others, AllocCalls::All,
                      AllocFailure::Once, kSweepRuns / 8});
  }
  sweeps.push_back({"from then on", AllocThreads::All, AllocCalls::All, AllocFailure::FromThenOn,
                    kSweepRuns / 8});

  const Run clean = Convert({});
  ASSERT_EQ(clean.exit, 0) << clean.lines;
  ASSERT_FALSE(clean.leaked);
  ASSERT_EQ(clean.outputs.size(), inputs_.size());
  for (const Sweep& sweep : sweeps) {
    // The allocations the sweep watches, in a run without faults.
    const bool all = sweep.threads == AllocThreads::All && sweep.calls == AllocCalls::All;
    const Run counted = all ? clean : Convert({0, sweep.threads, sweep.calls});
    ASSERT_EQ(counted.exit, 0) << sweep.what << "\n" << counted.lines;
    ASSERT_GT(counted.calls, 0U) << sweep.what;
    const uint64_t sweepStride = sweep.failure == AllocFailure::Once ? stride : 0;
    for (const uint64_t nth : SweptAllocations(counted.calls, sweep.runs, sweepStride)) {
      const std::string where = std::string(sweep.what) + ", allocation " + std::to_string(nth);
      const Run run = Convert({nth, sweep.threads, sweep.calls, sweep.failure});
      ASSERT_EQ(run.signal, 0) << where << "\n" << run.lines;
      EXPECT_FALSE(run.leaked) << where << "\n" << run.lines;
      if (!run.failed) {
        EXPECT_EQ(run.exit, 0) << where;
        continue;
      }
      ASSERT_TRUE(run.exit == 0 || run.exit == 8 || run.exit == 129)
          << where << ": exit " << run.exit << "\n"
          << run.lines;
      size_t failedInputs = 0;
      for (const auto& [name, bytes] : inputs_) {
        const auto output = run.outputs.find(name);
        if (output != run.outputs.end()) {
          EXPECT_EQ(output->second, clean.outputs.at(name)) << where << ": " << name;
        }
        if (!run.kept.at(name)) {
          EXPECT_NE(output, run.outputs.end()) << where << ": " << name << " is gone";
          continue;
        }
        // Kept: not reached at all (the set-up failed), or failed with its reason. An output
        // stands beside it where only the last steps failed: its name could not be made durable,
        // which fails the input, or the input could not be removed, which is said and leaves
        // the run's result as it is.
        if (run.exit == 129) {
          continue;
        }
        if (output != run.outputs.end()) {
          const bool durable =
              run.lines.find(name + ": Could not write the folder entry") != std::string::npos;
          EXPECT_TRUE(durable ||
                      run.lines.find(name + ": Could not remove input file") != std::string::npos)
              << where << ": " << name << "\n"
              << run.lines;
          failedInputs += durable ? 1 : 0;
          continue;
        }
        ++failedInputs;
        EXPECT_NE(run.lines.find(name + ": "), std::string::npos) << where << ": " << name << "\n"
                                                                  << run.lines;
      }
      if (run.exit == 129) {
        EXPECT_TRUE(run.outputs.empty()) << where;
      }
      if (run.exit == 8) {
        EXPECT_GE(failedInputs, 1U) << where;
        // The reason is said, in the program's or the system's words.
        EXPECT_TRUE(run.lines.find("memory") != std::string::npos ||
                    run.lines.find("allocate") != std::string::npos)
            << where << "\n"
            << run.lines;
      }
      if (sweep.failure == AllocFailure::Once && run.exit == 8) {
        EXPECT_EQ(failedInputs, 1U) << where << "\n" << run.lines;
      }
    }
  }
}

// The transport-protocol and multiplex handlers as the program chains them, in this process: every
// allocation of the C library that gathering a file's messages makes fails once in turn (the
// handlers are the converter core's, so these are all of theirs). The messages then arrive whole
// as without the failure, or a record is refused with the file's reason set to memory: a message
// left out must never pass for a whole file.
TEST(HandlerAllocFailure, AMessageThatCannotBeGatheredFailsTheFileWithThatReason) {
  // What reaches the end of the chain; kept without counting, so that only the handlers' own
  // allocations fail.
  struct Delivered {
    cRecordHandler_t base;
    std::vector<std::string> messages;
  };
  static const cRecordHandlerOps_t kDeliveredOps = {
      [](cRecordHandler_t* h, cBusMsgHelper_t* r) {
        const AllocFaults::Paused paused;
        reinterpret_cast<Delivered*>(h)->messages.push_back(
            std::to_string(r->busChannel) + "/" + std::to_string(r->id) + ":" + recordBytes(*r));
        return true;
      },
      [](cRecordHandler_t*, const cFileInfo_t*, uint8_t) { return true; },
      [](cRecordHandler_t*, const cFileInfo_t*) { return true; },
  };
  auto bytes = [](uint8_t first, size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(first + i);
    return b;
  };
  auto with = [](std::vector<uint8_t> head, const std::vector<uint8_t>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // A carrier (ISO-TP on channel 2, 0x010) embedding a CAN FD frame of 24 bytes for channel 3 and
  // an ISO-TP single frame of 0x7E8 for channel 5; an ISO-TP message of 30 bytes on channel 1; a
  // J1939 broadcast of 30 bytes on channel 4 and a fast-packet message of 30 bytes on channel 7.
  // Messages of more than 23 bytes leave a string's inline room, so that every step allocates.
  const std::vector<uint8_t> carried = with(with({0x0E, 0x01, 0x23}, bytes(0x40, 24)),
                                            {0x44, 0x07, 0xE8, 0x03, 'a', 'b', 'c', 0, 0, 0, 0});
  std::vector<cBusMsgHelper_t> frames;
  auto isoTp = [&](uint8_t channel, uint32_t id, const std::vector<uint8_t>& message) {
    frames.push_back(
        makeCanFrame(channel, id, 0,
                     with({0x10, static_cast<uint8_t>(message.size())},
                          std::vector<uint8_t>(message.begin(), message.begin() + 6))));
    for (size_t pos = 6, seq = 1; pos < message.size(); pos += 7, ++seq) {
      const size_t n = std::min<size_t>(7, message.size() - pos);
      frames.push_back(makeCanFrame(channel, id, 0,
                                    with({static_cast<uint8_t>(0x20 | (seq & 0x0F))},
                                         std::vector<uint8_t>(message.begin() + long(pos),
                                                              message.begin() + long(pos + n)))));
    }
  };
  isoTp(2, 0x010, carried);
  isoTp(1, 0x7E8, bytes(0, 30));
  frames.push_back(makeCanFrame(4, 0x1CECFF00, 1, {0x20, 30, 0, 5, 0xFF, 0xCA, 0xFE, 0x00}));
  for (uint8_t seq = 1; seq <= 5; ++seq) {
    frames.push_back(makeCanFrame(4, 0x1CEBFF00, 1, with({seq}, bytes(seq * 7, 7))));
  }
  frames.push_back(makeCanFrame(7, 0x09F80102, 1, with({0x40, 30}, bytes(0x80, 6))));
  for (uint8_t n = 1; n <= 4; ++n) {
    frames.push_back(makeCanFrame(7, 0x09F80102, 1,
                                  with({static_cast<uint8_t>(0x40 | n)}, bytes(0x80 + 6 * n, 7))));
  }

  struct Outcome {
    std::vector<std::string> messages;
    bool refused = false;
    cReason_t reason = cReason_None;
    bool failed = false;
    uint64_t calls = 0;
  };
  auto gather = [&](uint64_t nth) {
    Delivered sink{{&kDeliveredOps}, {}};
    cMuxHandler_t* mux = muxHandlerCreate(&sink.base, nullptr);
    cTpHandler_t* tp = tpHandlerCreate(&mux->base);
    EXPECT_TRUE(muxLinkTp(mux, &tp->base));
    const uint8_t outputs[MUX_SUB_CHANNELS] = {3, 2, 5, 6};
    EXPECT_TRUE(tpConfigure(tp, TP_BUS_CAN, 2, canIdKey(0x010, 0), TP_PROTOCOL_ISOTP));
    EXPECT_TRUE(muxConfigure(mux, TP_BUS_CAN, 2, canIdKey(0x010, 0), outputs));
    EXPECT_TRUE(tpConfigure(tp, TP_BUS_CAN, 5, canIdKey(0x7E8, 0), TP_PROTOCOL_ISOTP));
    EXPECT_TRUE(tpConfigure(tp, TP_BUS_CAN, 1, canIdKey(0x7E8, 0), TP_PROTOCOL_ISOTP));
    EXPECT_TRUE(tpConfigure(tp, TP_BUS_CAN_J1939, 4, j1939PgnKey(0xEC0000, 1), TP_PROTOCOL_J1939));
    EXPECT_TRUE(
        tpConfigure(tp, TP_BUS_CAN, 7, canIdKey(0x09F80102, 1), TP_PROTOCOL_NMEA2000_FAST_PACKET));
    std::vector<cBusMsgHelper_t> fed = frames;
    cFailure_t failure{};
    cFileInfo_t info{};
    info.failure = &failure;
    Outcome outcome;
    EXPECT_TRUE(tpNewFile(&tp->base, &info, 0));
    {
      const AllocFaults armed(nth, AllocThreads::Mine, AllocFailure::Once, AllocCalls::CLibrary);
      for (cBusMsgHelper_t& frame : fed) {
        // As the program does: the first refused record ends the file's records.
        if (!tpHandleRecord(&tp->base, &frame)) {
          outcome.refused = true;
          break;
        }
      }
      outcome.failed = armed.Failed();
      outcome.calls = armed.Calls();
    }
    EXPECT_TRUE(tpEndFile(&tp->base, &info));
    tpHandlerFree(tp);
    muxHandlerFree(mux);
    outcome.messages = sink.messages;
    outcome.reason = failure.reason;
    return outcome;
  };

  const Outcome clean = gather(0);
  ASSERT_FALSE(clean.refused);
  ASSERT_EQ(clean.messages.size(), 5u);  // 24 FD bytes, "abc", ISO-TP, J1939, fast packet
  ASSERT_GT(clean.calls, 0u);
  for (uint64_t nth = 1; nth <= clean.calls; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const Outcome run = gather(nth);
    ASSERT_TRUE(run.failed);
    if (!run.refused) {
      EXPECT_EQ(run.messages, clean.messages);
      EXPECT_EQ(run.reason, cReason_None);
      continue;
    }
    EXPECT_EQ(run.reason, cReason_OutOfMemory);
    ASSERT_LE(run.messages.size(), clean.messages.size());
    EXPECT_TRUE(std::equal(run.messages.begin(), run.messages.end(), clean.messages.begin()));
  }
}

}  // namespace
