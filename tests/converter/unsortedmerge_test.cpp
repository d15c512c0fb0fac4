// Unsorted data groups whose channel groups come in long runs, one group's records all behind
// another's, as the format allows: the merge gives the records of the same groups kept in data
// groups of their own, the records that wait for their turn go to scratch files rather than
// memory, and a disk too full for them fails the input with its reason.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bytehelpers.h"
#include "driver.h"
#include "fillingfs.h"
#include "logcollector.h"
#include "loggerfile_builder.h"
#include "mdf/cryptoutil.h"
#include "mdfinput.h"
#include "program.h"
#include "sink.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::LeBytes;
using tavrion_test::LoggerFile;
using tavrion_test::LoggerGroup;
using VlsdPlace = tavrion_test::LoggerFile::VlsdPlace;

// Classic frames 1 ms apart: far more bytes than a queue keeps in memory.
LoggerGroup ClassicFrames(int count) {
  LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < count; ++i) {
    const std::vector<uint8_t> data = tavrion_test::run(uint8_t(i * 7), size_t(i % 9));
    const bool extended = i % 5 == 0;
    tavrion_test::AddCanFrame(
        &can, 0.001 * i, uint8_t(1 + i % 2),
        extended ? 0x18DA0000u + uint32_t(i % 256) : 0x100u + uint32_t(i % 50), extended, data,
        uint8_t(data.size()));
  }
  return can;
}

// CAN FD frames whose payloads (12 to 64 bytes, cut or padded by their DLC) lie in a 64-byte
// field, or in a VLSD group of the data group; every fourth at a classic frame's time.
LoggerGroup FdFrames(int count, bool vlsd) {
  LoggerGroup fd = tavrion_test::CanDataFrameGroup(64);
  fd.fields.back().vlsd = vlsd;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> payload(size_t(12 + (i % 5) * 13));
    for (size_t b = 0; b < payload.size(); ++b) payload[b] = uint8_t(i % 11 + int(b));
    const uint8_t dlc = uint8_t(9 + i % 7);
    tavrion_test::AddCanFrame(&fd, i % 4 == 0 ? 0.004 * i : 0.0041 * i, 1, 0x2A0u + uint32_t(i % 3),
                              false, payload, dlc, true, i % 2 == 0);
    if (vlsd) fd.rows.back().values.back() = payload;  // the value as logged, not padded
  }
  return fd;
}

LoggerGroup LinFrames(int count) {
  LoggerGroup lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> data;
    for (int b = 0; b < 1 + i % 8; ++b) data.push_back(uint8_t(i + b * 3));
    tavrion_test::AddLinFrame(&lin, 0.0025 * i + 0.0001, uint8_t(1 + i % 2), uint8_t(i % 60), data);
  }
  return lin;
}

LoggerGroup ErrorFrames(int count) {
  LoggerGroup error =
      tavrion_test::GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  for (int i = 0; i < count; ++i) {
    error.rows.push_back(
        {0.007 * i, {LeBytes(uint64_t(1 + i % 2), 1), LeBytes(uint64_t(i % 6), 1)}});
  }
  return error;
}

// The groups of every layout below, the CAN FD payloads in a VLSD group or not.
LoggerFile Groups(bool vlsd) {
  LoggerFile log;
  log.serial = "0BADCAFE";
  log.session = 9;
  log.split = 1;
  log.groups = {ClassicFrames(20000), LinFrames(12000), FdFrames(2500, vlsd), ErrorFrames(3000)};
  return log;
}

// Scratch streams in memory, counted.
struct CountingScratch {
  int opened = 0;
  static cStream_t* Open(void* owner) {
    ++static_cast<CountingScratch*>(owner)->opened;
    return kContainerScratchInMemory.open(kContainerScratchInMemory.owner);
  }
  cContainerScratch_t Maker() { return {Open, this}; }
};

// Every record of the file as the driver takes them, and whether the read ended cleanly.
struct Read {
  std::vector<cBusMsgHelper_t> records;
  bool failed = true;
  int scratchFiles = 0;
};

Read ReadAll(const std::vector<uint8_t>& bytes) {
  Read read;
  cStream_t* stream = memoryStreamNew();
  streamWrite(stream, bytes.data(), bytes.size());
  streamSeek(stream, 0, SEEK_SET);
  cMdfReader_t* reader = mdfReaderOpen(stream);
  EXPECT_NE(reader, nullptr);
  CountingScratch scratch;
  const cContainerScratch_t maker = scratch.Maker();
  cBusMsgIterator_t* it = mdfReaderGetIterator(reader, &maker);
  EXPECT_NE(it, nullptr);
  while (const cBusMsgHelper_t* r = busMsgIteratorNext(it)) read.records.push_back(*r);
  read.failed = busMsgIteratorFailed(it);
  read.scratchFiles = scratch.opened;
  busMsgIteratorFree(it);
  mdfReaderClose(reader);
  streamClose(stream);
  return read;
}

std::string Describe(const cBusMsgHelper_t& r) {
  std::string text = std::to_string(r.timestamp) + " k" + std::to_string(r.kind) + " c" +
                     std::to_string(r.busChannel) + " id" + std::to_string(r.id) + " [";
  const auto* flags = reinterpret_cast<const uint8_t*>(&r.can);
  for (size_t i = 0; i < sizeof r.can; ++i) text += std::to_string(flags[i]) + ",";
  text += "] ";
  const auto* data = reinterpret_cast<const uint8_t*>(strData(&r.dataBytes));
  for (int64_t i = 0; i < strSize(&r.dataBytes); ++i) text += std::to_string(data[i]) + " ";
  return text;
}

bool Same(const cBusMsgHelper_t& a, const cBusMsgHelper_t& b) {
  return a.timestamp == b.timestamp && a.kind == b.kind && a.busChannel == b.busChannel &&
         a.id == b.id && std::memcmp(&a.can, &b.can, sizeof a.can) == 0 &&
         strSize(&a.dataBytes) == strSize(&b.dataBytes) &&
         std::memcmp(strData(&a.dataBytes), strData(&b.dataBytes), size_t(strSize(&a.dataBytes))) ==
             0;
}

// The records of the groups in runs, in one data group, are those of the same groups each in a
// data group of its own (a sorted file), in the same order: whichever group's run comes first,
// wherever the CAN FD payloads' VLSD values lie (each before its record, all before every
// record, all behind), and with the records that wait in scratch files.
TEST(UnsortedMerge, GroupsInRunsGiveTheRecordsOfTheSortedFile) {
  const Read sorted = ReadAll(tavrion_test::BuildLoggerFile(Groups(false)));
  ASSERT_FALSE(sorted.failed);
  ASSERT_EQ(sorted.records.size(), 37500u);
  EXPECT_EQ(sorted.scratchFiles, 0);

  const struct {
    const char* name;
    bool runs;
    std::vector<size_t> runOrder;
    VlsdPlace vlsdPlace;
    bool waitsOnDisk;
  } cases[] = {
      {"interleaved by time", false, {}, VlsdPlace::BeforeRecord, false},
      {"runs in group order", true, {}, VlsdPlace::BeforeRecord, true},
      {"runs, the last group's first", true, {3, 2, 1, 0}, VlsdPlace::BeforeRecord, true},
      {"runs, VLSD values first", true, {1, 0, 3, 2}, VlsdPlace::AllFirst, true},
      {"runs, VLSD values last", true, {2, 0, 1, 3}, VlsdPlace::AllLast, true},
      {"interleaved, VLSD values last", false, {}, VlsdPlace::AllLast, true},
  };
  LoggerFile log = Groups(true);
  log.oneDataGroup = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.groupRuns = c.runs;
    log.runOrder = c.runOrder;
    log.vlsdPlace = c.vlsdPlace;
    const Read read = ReadAll(tavrion_test::BuildLoggerFile(log));
    EXPECT_FALSE(read.failed);
    EXPECT_EQ(read.scratchFiles > 0, c.waitsOnDisk);
    ASSERT_EQ(read.records.size(), sorted.records.size());
    for (size_t i = 0; i < read.records.size(); ++i) {
      if (!Same(read.records[i], sorted.records[i])) {
        ASSERT_EQ(Describe(read.records[i]), Describe(sorted.records[i])) << i;
      }
    }
  }
}

fs::path TempFolder(const char* name) {
  std::string pattern = std::string("/tmp/tavrion-") + name + "-XXXXXX";
  EXPECT_NE(mkdtemp(pattern.data()), nullptr);
  return pattern;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The whole program writes the same output for the groups in runs as for them interleaved by
// time, the output that the converter wrote when it held every waiting record in memory (but for
// 71 of its times, which it then stored a microsecond early: 1000999 for 1001000, and for the
// payloads of CAN FD frames, each in an entry of its own where it then shared one).
TEST(UnsortedMerge, ProgramWritesTheOutputOfTheInterleavedFile) {
  const fs::path work = TempFolder("unsorted");
  LoggerFile log = Groups(true);
  log.oneDataGroup = true;
  WriteFile(work / "in/interleaved.mf4", tavrion_test::BuildLoggerFile(log));
  log.groupRuns = true;
  log.vlsdPlace = VlsdPlace::AllFirst;
  WriteFile(work / "in/runs.mf4", tavrion_test::BuildLoggerFile(log));
  fs::create_directories(work / "out");
  std::vector<std::string> args = {"tavrion", "--verbosity=5", "-O", (work / "out").string(),
                                   (work / "in").string()};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const uint32_t threshold = logThreshold;
  ASSERT_EQ(programMain(int(args.size()), argv.data()), 0);
  logSetThreshold(threshold);

  const fs::path out = work / "out" / "in_out";
  const std::string runs = mdf::CreateMd5FileString((out / "runs_out.MF4").string());
  EXPECT_EQ(runs, mdf::CreateMd5FileString((out / "interleaved_out.MF4").string()));
  EXPECT_EQ(runs, "2828354B58E47FF683469BDAE9B868F6");
  fs::remove_all(work);
}

// A disk too full for the records that wait fails the input with the reason, and leaves no
// output; with room for them the same input converts.
TEST(UnsortedMerge, AFullDiskWhileRecordsWaitFailsTheInput) {
  const fs::path work = TempFolder("unsorted-disk");
  LoggerFile log = Groups(false);
  log.oneDataGroup = true;
  log.groupRuns = true;
  WriteFile(work / "run/a.mf4", tavrion_test::BuildLoggerFile(log));
  const std::string root = work.string() + "/";
  cFileSystem_t* inputs = fsNewPosix(root.data(), int64_t(root.size()));
  ASSERT_NE(inputs, nullptr);
  cConverterOptions_t options{};
  options.bufferSize = -1;

  const auto convert = [&](uint64_t room) {
    fs::remove_all(work / "run_out");
    FillingFs disk(root, room);
    cRecordSink_t* sink = sinkCreate(disk.Fs());
    cConverter_t* converter =
        sink != nullptr ? converterCreate(inputs, disk.Fs(), 1, &options, &sink->base) : nullptr;
    uint32_t bits = 0xFFFF;
    if (converter != nullptr) {
      sinkSetConverter(sink, converter);
      cStringVec_t list = vecInit<cString_t>();
      cString_t input;
      strInitFrom(&input, "run", 3);
      vecPush(&list, input);
      bits = convertInputs(converter, &list);
      vecFree(&list);
    }
    sinkDestroy(sink);
    converterFree(converter);
    return bits;
  };
  const std::string diskFull =
      "run/a.mf4: Could not write records that wait to be merged to a temporary "
      "file in " +
      root + "run_out/ after ";
  const std::string noSpace = std::string(" bytes: ") + std::strerror(ENOSPC);
  const struct {
    uint64_t room;
    std::string line;
  } cases[] = {
      {0, diskFull + "0" + noSpace},
      {uint64_t{300} << 10, diskFull + "262144" + noSpace},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.room);
    tavrion_test::LogCollector logs;
    EXPECT_EQ(convert(c.room), 8u);
    EXPECT_TRUE(logs.Has(LOG_ERROR, c.line));
    EXPECT_TRUE(logs.Mentions("run/a.mf4: Error during conversion"));
    EXPECT_FALSE(fs::exists(work / "run_out/a_out.MF4"));
    EXPECT_TRUE(fs::exists(work / "run/a.mf4"));
  }
  EXPECT_EQ(convert(uint64_t{1} << 30), 0u);
  EXPECT_TRUE(fs::exists(work / "run_out/a_out.MF4"));
  fsFree(inputs);
  fs::remove_all(work);
}

}  // namespace
