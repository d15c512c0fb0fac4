// The whole program on generated logger files: every record kind, CAN FD, containers, split
// files of one session, ISO-TP carriers through a "muxtp-can" option, deletion of converted
// inputs and bad inputs. Outputs are read back with the converter's own MDF reader, which reads
// them like any logger file (they keep the input's program, history and header comment).
#include "program.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "canframes_builder.h"
#include "capturehandler.h"
#include "container_test_builder.h"
#include "damagedinputs.h"
#include "driver.h"
#include "logbridge.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "markedlinks.h"
#include "mdfinput.h"
#include "stream.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::AddCanFrame;
using tavrion_test::AddLinFrame;
using tavrion_test::BuildLoggerFile;
using tavrion_test::GroupOfFields;
using tavrion_test::LeBytes;
using tavrion_test::LoggerFile;
using tavrion_test::LoggerGroup;

struct Record {
  uint32_t kind;
  double time;
  uint32_t channel;
  uint32_t id;
  std::string bytes;
  std::vector<uint32_t> flags;  // the kind's flag fields
  bool operator==(const Record& o) const {
    return kind == o.kind && std::fabs(time - o.time) < 2e-6 && channel == o.channel &&
           id == o.id && bytes == o.bytes && flags == o.flags;
  }
};

std::ostream& operator<<(std::ostream& os, const Record& r) {
  os << "{kind " << r.kind << " t " << r.time << " ch " << r.channel << " id " << std::hex << r.id
     << std::dec << " bytes " << r.bytes.size() << " flags";
  for (uint32_t f : r.flags) os << " " << f;
  return os << "}";
}

Record ToRecord(const cBusMsgHelper_t& m) {
  Record r{m.kind, m.timestamp, m.busChannel, m.id, recordBytes(m), {}};
  if (m.kind == BUS_MSG_CAN_DATA_FRAME || m.kind == BUS_MSG_CAN_REMOTE_FRAME) {
    r.flags = {m.can.ide, m.can.dir, m.can.edl, m.can.esi, m.can.brs, m.can.rtr, m.can.dlc};
  } else if (m.kind == BUS_MSG_LIN_FRAME || m.kind == BUS_MSG_LIN_CHECKSUM_ERROR) {
    r.flags = {m.lin.dir, m.lin.receivedDataByteCount, m.lin.checksum, m.lin.checksumModel};
  } else if (m.kind == BUS_MSG_CAN_ERROR_FRAME) {
    r.flags = {m.errorType};
  }
  return r;
}

// The records of a logger file as the converter's reader sees them; empty with a failure when
// the file cannot be read.
std::vector<Record> ReadRecords(const fs::path& path) {
  std::vector<Record> out;
  cStream_t* stream = fileStreamOpen(path.c_str(), 0);
  if (stream == nullptr) {
    ADD_FAILURE() << "cannot open " << path;
    return out;
  }
  cMdfReader_t* reader = mdfReaderOpen(stream);
  EXPECT_NE(reader, nullptr) << path;
  cBusMsgIterator_t* it = mdfReaderGetIterator(reader);
  for (cBusMsgHelper_t* m = busMsgIteratorNext(it); m != nullptr; m = busMsgIteratorNext(it)) {
    if (m->kind != BUS_MSG_NONE) out.push_back(ToRecord(*m));
  }
  busMsgIteratorFree(it);
  mdfReaderClose(reader);
  streamClose(stream);
  return out;
}

// One file with records of all eight kinds, CAN FD frames among them.
LoggerFile EveryKind() {
  LoggerFile log;
  log.session = 3;
  log.split = 1;
  log.startNs = 1718000000123456000ull;
  auto can = tavrion_test::CanDataFrameGroup(8);
  AddCanFrame(&can, 0.001, 1, 0x123, false, {1, 2, 3, 4, 5, 6, 7, 8}, 8);
  AddCanFrame(&can, 0.004, 2, 0x18FEF100, true, {9, 8, 7}, 3);
  auto fd = tavrion_test::CanDataFrameGroup(64);
  std::vector<uint8_t> payload(64);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 3);
  AddCanFrame(&fd, 0.002, 1, 0x2A0, false, payload, 15, true, true);
  AddCanFrame(&fd, 0.006, 1, 0x2A1, false, {0xAB, 0xCD}, 9, true, false);  // padded to 12
  auto remote = GroupOfFields(
      "CAN_RemoteFrame", 2,
      {{"BusChannel", 1}, {"ID", 4}, {"IDE", 1}, {"Dir", 1}, {"DLC", 1}, {"DataLength", 1}});
  remote.rows.push_back({0.003,
                         {LeBytes(1, 1), LeBytes(0x7DF, 4), LeBytes(0, 1), LeBytes(1, 1),
                          LeBytes(4, 1), LeBytes(4, 1)}});
  auto error = GroupOfFields("CAN_ErrorFrame", 2, {{"BusChannel", 1}, {"ErrorType", 1}});
  error.rows.push_back({0.005, {LeBytes(2, 1), LeBytes(3, 1)}});
  auto lin = tavrion_test::LinFrameGroup();
  AddLinFrame(&lin, 0.0015, 1, 0x21, {0x11, 0x22, 0x33});
  auto checksum = tavrion_test::LinChecksumErrorGroup();
  checksum.rows.push_back({0.0025,
                           {LeBytes(1, 1),
                            LeBytes(0x22, 1),
                            LeBytes(1, 1),
                            LeBytes(2, 1),
                            LeBytes(2, 1),
                            LeBytes(0x5A, 1),
                            LeBytes(1, 1),
                            {0xDE, 0xAD, 0, 0, 0, 0, 0, 0}}});
  auto receive = GroupOfFields("LIN_ReceiveError", 3, {{"BusChannel", 1}, {"ID", 1}});
  receive.rows.push_back({0.0035, {LeBytes(1, 1), LeBytes(0x23, 1)}});
  auto transmission = GroupOfFields("LIN_TransmissionError", 3, {{"BusChannel", 1}, {"ID", 1}});
  transmission.rows.push_back({0.0045, {LeBytes(1, 1), LeBytes(0x24, 1)}});
  auto sync = GroupOfFields("LIN_SyncError", 3, {{"BusChannel", 1}});
  sync.rows.push_back({0.0055, {LeBytes(1, 1)}});
  log.groups = {can, fd, remote, error, lin, checksum, receive, transmission, sync};
  return log;
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-program-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    work_ = pattern;
    fs::create_directories(work_ / "out");
    savedThreshold_ = logThreshold;
    savedSink_ = logGlobalSink;
    logSetSink(LOG_MASK_MESSAGE, this, [](const cLogLine_t* line, void* arg) {
      // The writer's thread says why its file failed while the main thread says so of the input.
      ProgramTest* test = static_cast<ProgramTest*>(arg);
      const std::lock_guard<std::mutex> lock(test->linesLock_);
      test->lines_.emplace_back(line->messageBegin, line->p);
    });
  }
  void TearDown() override {
    logGlobalSink = savedSink_;
    logSetThreshold(savedThreshold_);
    fs::remove_all(work_);
  }

  // The frames that the finished twin of an input converts to.
  std::vector<Record> TwinFrames(const std::vector<uint8_t>& finished) {
    fs::remove_all(work_ / "twin");
    fs::remove_all(work_ / "out/twin_out");
    Write("twin/a.mf4", finished);
    EXPECT_EQ(Run({"twin"}), 0);
    return ReadRecords(work_ / "out/twin_out/a_out.MF4");
  }

  // The input, converted alone with -d, converts to the frames given and is taken.
  void ConvertsAsItsTwin(const std::vector<uint8_t>& input, const std::vector<Record>& frames) {
    fs::remove_all(work_ / "out/in_out");
    Write("in/a.mf4", input);
    EXPECT_EQ(Run({"-d", "in"}), 0);
    EXPECT_FALSE(fs::exists(work_ / "in/a.mf4"));
    EXPECT_EQ(ReadRecords(work_ / "out/in_out/a_out.MF4"), frames);
  }

  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    const fs::path path = work_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // Runs the program with the options, "-O out" and the inputs (relative to the work folder).
  int Run(std::vector<std::string> args, bool withOutput = true) {
    std::vector<std::string> all = {"tavrion"};
    if (withOutput) all = {"tavrion", "--verbosity=4", "-O", (work_ / "out").string()};
    for (std::string& a : args) {
      all.push_back(a.rfind('-', 0) == 0 ? a : (work_ / a).string());
    }
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    lines_.clear();
    const uint64_t libraryErrors = mdfLogBridgeErrorCount();
    const int result = programMain(int(all.size()), argv.data());
    if (result == 0) {
      EXPECT_EQ(mdfLogBridgeErrorCount(), libraryErrors) << "a library error no result reported";
    }
    return result;
  }

  bool Logged(const std::string& text) const {
    for (const std::string& l : lines_) {
      if (l == text) return true;
    }
    return false;
  }
  bool LoggedStart(const std::string& text) const {
    for (const std::string& l : lines_) {
      if (l.rfind(text, 0) == 0) return true;
    }
    return false;
  }

  fs::path work_;
  std::mutex linesLock_;
  std::vector<std::string> lines_;
  uint32_t savedThreshold_ = 0;
  cLogSink_t savedSink_{};
};

TEST_F(ProgramTest, EveryRecordKindComesBackFromTheOutput) {
  Write("in/log.MF4", BuildLoggerFile(EveryKind()));
  ASSERT_EQ(Run({"in"}), 0);
  const std::vector<Record> input = ReadRecords(work_ / "in/log.MF4");
  ASSERT_EQ(input.size(), 11u);
  const std::vector<Record> output = ReadRecords(work_ / "out/in_out/log_out.MF4");
  EXPECT_EQ(output, input);
  // Spot checks against the values written: CAN FD length, padding, remote and error frames.
  for (const Record& r : output) {
    if (r.kind == BUS_MSG_CAN_DATA_FRAME && r.id == 0x2A1) {
      EXPECT_EQ(r.bytes.size(), 12u);
    }
    if (r.kind == BUS_MSG_CAN_DATA_FRAME && r.id == 0x2A0) {
      EXPECT_EQ(r.bytes.size(), 64u);
    }
    if (r.kind == BUS_MSG_CAN_REMOTE_FRAME) {
      EXPECT_EQ(r.bytes, std::string(4, '\0'));
    }
    if (r.kind == BUS_MSG_CAN_ERROR_FRAME) {
      EXPECT_EQ(r.flags, std::vector<uint32_t>{3});
    }
    if (r.kind == BUS_MSG_CAN_DATA_FRAME && r.channel == 2) {
      EXPECT_EQ(r.id, 0x18FEF100u | BUS_MSG_EXTENDED_ID);
    }
  }
}

TEST_F(ProgramTest, ContainersOfEveryKindGiveThePlainFilesOutput) {
  const std::vector<uint8_t> plain = BuildLoggerFile(EveryKind());
  tavrion_test::ContainerHeaderFields device;
  device.serial = 0x0012ABCD;
  Write("in/a.mf4", plain);
  Write("in/b.mfc", tavrion_test::CompressedContainer(plain, 4096, 4, true, 0, device));
  Write("in/c.mfe", tavrion_test::EncryptedContainer(plain, "pw", 100, device));
  Write("in/d.mfm",
        tavrion_test::CompressedContainer(
            tavrion_test::EncryptedContainer(plain, "pw", 100, device), 1024, 5, false, 0, device));
  Write("pw.json",
        {'{', '"', 'd', 'e', 'f', 'a', 'u', 'l', 't', '"', ':', '"', 'p', 'w', '"', '}', '\n'});
  ASSERT_EQ(Run({"-p", (work_ / "pw.json").string(), "in"}), 0);
  const std::vector<Record> expected = ReadRecords(work_ / "out/in_out/a_out.MF4");
  ASSERT_EQ(expected.size(), 11u);
  for (const char* name : {"b_out.MF4", "c_out.MF4", "d_out.MF4"}) {
    EXPECT_EQ(ReadRecords(work_ / "out/in_out" / name), expected) << name;
  }
}

TEST_F(ProgramTest, SplitFilesOfOneSessionContinueEachOther) {
  for (uint32_t split = 1; split <= 3; ++split) {
    LoggerFile log;
    log.session = 9;
    log.split = split == 3 ? 5 : split;  // the third one leaves a gap
    auto can = tavrion_test::CanDataFrameGroup(8);
    AddCanFrame(&can, 0.1, 1, 0x100 + split, false, {uint8_t(split)}, 1);
    log.groups = {can};
    Write("in/" + std::to_string(split) + ".mf4", BuildLoggerFile(log));
  }
  Write("in/4.mf4", BuildLoggerFile(LoggerFile{"0012ABCD", 9, 5, 1, "KQ", {}}));  // repeated
  cFileSystem_t* fs =
      fsNewPosix((work_.string() + "/").c_str(), int64_t(work_.string().size() + 1));
  cConverterOptions_t options{};
  options.bufferSize = -1;
  CaptureHandler capture;
  cConverter_t* driver = converterCreate(fs, fs, 1, &options, capture.handler());
  cStringVec_t inputs = vecInit<cString_t>();
  cString_t in;
  strInitFrom(&in, "in", 2);
  vecPush(&inputs, in);
  EXPECT_EQ(convertInputs(driver, &inputs), 0u);
  EXPECT_EQ(capture.newFileFlags, (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(capture.endFiles, 4);
  ASSERT_EQ(capture.records.size(), 3u);
  EXPECT_EQ(capture.records[2].id, 0x103u);
  vecFree(&inputs);
  converterFree(driver);
  fsFree(fs);
}

// ISO-TP messages of a carrier id hold packed frames that come out on their own channels.
TEST_F(ProgramTest, MuxOptionUnpacksIsoTpCarriers) {
  LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  // Single frame: one embedded 11-bit frame on sub-channel 2 (id 0x123, one byte 0x55).
  AddCanFrame(&can, 0.01, 2, 0x010, false, {0x04, 0x40, 0x81, 0x23, 0x55, 0xCC, 0xCC, 0xCC}, 8);
  // First and consecutive frame: one embedded 29-bit frame on sub-channel 0 with 8 bytes.
  AddCanFrame(&can, 0.02, 2, 0x010, false, {0x10, 0x0D, 0x14, 0x58, 0xDA, 0x00, 0xF1, 1}, 8);
  AddCanFrame(&can, 0.03, 2, 0x010, false, {0x21, 2, 3, 4, 5, 6, 7, 8}, 8);
  AddCanFrame(&can, 0.04, 1, 0x010, false, {0x01, 0x99}, 2);  // other channel: passes
  log.groups = {can};
  Write("in/mux.mf4", BuildLoggerFile(log));
  ASSERT_EQ(Run({"--muxtp-can2=010#3:4:5:6", "in"}), 0);
  const std::vector<Record> out = ReadRecords(work_ / "out/in_out/mux_out.MF4");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].channel, 5u);
  EXPECT_EQ(out[0].id, 0x123u);
  EXPECT_EQ(out[0].bytes, "\x55");
  // The message of two frames is complete with its consecutive frame, before the last record.
  EXPECT_EQ(out[1].channel, 3u);
  EXPECT_EQ(out[1].id, 0x18DA00F1u | BUS_MSG_EXTENDED_ID);
  EXPECT_EQ(out[1].bytes, std::string("\x01\x02\x03\x04\x05\x06\x07\x08"));
  EXPECT_EQ(out[2].channel, 1u);
  EXPECT_EQ(out[2].id, 0x010u);
  EXPECT_EQ(out[2].bytes, "\x01\x99");
}

TEST_F(ProgramTest, DeleteConvertedRemovesOnlyInputsWhoseOutputIsComplete) {
  Write("in/good.mf4", BuildLoggerFile(EveryKind()));
  LoggerFile noSession = EveryKind();
  noSession.session = 0;
  Write("in/nosession.mf4", BuildLoggerFile(noSession));
  std::vector<uint8_t> truncated = BuildLoggerFile(EveryKind());
  truncated.resize(300);
  Write("in/truncated.mf4", truncated);
  // The last data block ends inside its last record: the group counts records its data do not
  // hold, and is not converted.
  LoggerFile many;
  auto frames = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 10; ++i) AddCanFrame(&frames, 0.01 * i, 1, 0x321, false, {uint8_t(i)}, 1);
  many.groups = {frames};
  std::vector<uint8_t> cut = BuildLoggerFile(many);
  cut.resize(cut.size() - 20);
  Write("in/cut.mf4", cut);
  LoggerFile other = EveryKind();
  other.programId = "XY";
  Write("in/other.mf4", BuildLoggerFile(other));
  EXPECT_EQ(Run({"-d", "in"}), 8);
  EXPECT_FALSE(fs::exists(work_ / "in/good.mf4"));
  EXPECT_GT(fs::file_size(work_ / "out/in_out/good_out.MF4"), 0u);
  for (const char* kept : {"in/nosession.mf4", "in/truncated.mf4", "in/other.mf4", "in/cut.mf4"}) {
    EXPECT_TRUE(fs::exists(work_ / kept)) << kept;
  }
  EXPECT_TRUE(LoggedStart("in/nosession.mf4: Could not parse file header at 0x"));
  EXPECT_TRUE(Logged("in/other.mf4: Could not open MDF"));
  EXPECT_TRUE(Logged("in/truncated.mf4: Error during conversion"));
  // Its output lacks the group: the input is its only copy.
  EXPECT_TRUE(Logged("in/cut.mf4: Kept, not deleted: its output lacks the 10 records of the "
                     "channel groups that were not converted"));
}

// A logger file left unfinished whose last data block's written length falls 1 to 5 bytes short
// of its last record (which ends with zeros, a short payload), padding behind it up to the end of
// the file: the record is converted and the padding is none, as in the finished file, and -d
// takes the input. Records behind such a length (one not kept up to date) are converted too.
TEST_F(ProgramTest, AWrittenLengthShortOfTheLastRecordConvertsAsTheFinishedFile) {
  constexpr uint64_t kFrames = 34;
  const std::vector<uint8_t> finished = tavrion_test::ManyCanFrames(kFrames);
  const std::vector<Record> twin = TwinFrames(finished);
  ASSERT_EQ(twin.size(), kFrames);
  // Marked 0x05 as a power loss leaves it: the group counting none, the data block the file's last.
  const std::vector<size_t> data = tavrion_test::BlocksOfKind(finished, "##DT");
  ASSERT_EQ(data.size(), 1u);
  ASSERT_EQ(finished.size(), data[0] + 24 + kFrames * tavrion_test::kCanFrameBytes);
  const auto unfinished = [&](uint64_t length, const std::vector<uint8_t>& behind) {
    return tavrion_test::LeftByPowerLoss(finished, length - 24, behind);
  };
  const uint64_t whole = 24 + kFrames * tavrion_test::kCanFrameBytes;
  const size_t toPage = (4096 - finished.size() % 4096) % 4096;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (uint64_t shortBy = 1; shortBy <= 5; ++shortBy) {
    const std::string name = std::to_string(shortBy) + " bytes short, ";
    cases.push_back(
        {name + "64 zero bytes", unfinished(whole - shortBy, std::vector<uint8_t>(64))});
    cases.push_back(
        {name + "zeros up to 4 KiB", unfinished(whole - shortBy, std::vector<uint8_t>(toPage, 0))});
    cases.push_back(
        {name + "64 bytes of 0xFF", unfinished(whole - shortBy, std::vector<uint8_t>(64, 0xFF))});
  }
  cases.push_back({"2 bytes into the 31st frame, 3 more behind it",
                   unfinished(whole - 4 * tavrion_test::kCanFrameBytes + 2, {})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertsAsItsTwin(c.bytes, twin);
  }
}

// A logger file left unfinished by a power loss after the file system had grown it: the records
// behind a length not kept up to date (the header's alone, 8 records short of the end, or cutting
// the record in front of those), then 64 or 4096 bytes of 0x00 or 0xFF up to the end of the file,
// which the logger's bytes never reached. Wherever it begins, that padding is no frame: the frames
// are the finished file's, and -d takes the input. The last frame's tail of zeros is its own, and
// fewer than a record's bytes of padding are no frame either.
TEST_F(ProgramTest, PaddingBehindTheRecordsOfAStaleLengthIsNoFrame) {
  constexpr uint64_t kFrames = 34;
  constexpr uint64_t kRecord = tavrion_test::kCanFrameBytes;
  const std::vector<uint8_t> finished = tavrion_test::ManyCanFrames(kFrames);
  // The last frame's fields behind its identifier all zero: a frame of no data bytes.
  std::vector<uint8_t> zeroTail = finished;
  std::fill(zeroTail.end() - 15, zeroTail.end(), 0);
  const std::vector<Record> finishedFrames = TwinFrames(finished);
  const std::vector<Record> zeroTailFrames = TwinFrames(zeroTail);
  ASSERT_EQ(finishedFrames.size(), kFrames);
  ASSERT_EQ(zeroTailFrames.size(), kFrames);
  using tavrion_test::LeftByPowerLoss;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    const std::vector<Record>& frames;
  };
  std::vector<Case> cases;
  const std::pair<std::string, uint64_t> lengths[] = {{"header only", 0},
                                                      {"stale", (kFrames - 8) * kRecord},
                                                      {"cut", (kFrames - 9) * kRecord + 11}};
  for (const auto& [name, written] : lengths) {
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}}) {
      for (const size_t size : {size_t{64}, size_t{4096}}) {
        cases.push_back({name + ", " + std::to_string(size) + " bytes of " + std::to_string(value),
                         LeftByPowerLoss(finished, written, std::vector<uint8_t>(size, value)),
                         finishedFrames});
      }
    }
  }
  cases.push_back({"header only, 7 zero bytes",
                   LeftByPowerLoss(finished, 0, std::vector<uint8_t>(7, 0)), finishedFrames});
  cases.push_back({"header only, a frame's tail of zeros, 64 zero bytes",
                   LeftByPowerLoss(zeroTail, 0, std::vector<uint8_t>(64, 0)), zeroTailFrames});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertsAsItsTwin(c.bytes, c.frames);
  }
}

std::vector<uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A rerun whose input fails after its output was begun leaves the earlier output of the same
// name as it was, and nothing else behind.
TEST_F(ProgramTest, FailedRerunKeepsTheEarlierOutput) {
  LoggerFile many;
  auto frames = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 10; ++i) AddCanFrame(&frames, 0.01 * i, 1, 0x321, false, {uint8_t(i)}, 1);
  many.groups = {frames};
  const std::vector<uint8_t> good = BuildLoggerFile(many);
  const std::vector<uint8_t> unreadable = tavrion_test::UnreadableRecordsLoggerFile();
  for (const auto& [option, folder] :
       {std::pair<std::string, std::string>{"-d", "out/in_out"}, {"-X", "out/in"}}) {
    SCOPED_TRACE(option);
    fs::remove_all(work_ / "out");
    fs::create_directories(work_ / "out");
    Write("in/log.mf4", good);
    ASSERT_EQ(Run({option, "in"}), 0);
    const std::vector<uint8_t> first = ReadBytes(work_ / folder / "log_out.MF4");
    ASSERT_GT(first.size(), 64u);
    Write("in/log.mf4", unreadable);
    EXPECT_EQ(Run({option, "in"}), 8);
    EXPECT_EQ(ReadBytes(work_ / folder / "log_out.MF4"), first);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_ / folder)) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"log_out.MF4"});
    EXPECT_TRUE(fs::exists(work_ / "in/log.mf4"));
  }
}

// A group of an input that its conversion leaves out, in TwoGroupLog (4 LIN frames in the first
// data group, 20 CAN frames in the second) unless said otherwise.
struct LeftOutGroup {
  std::string name;
  std::vector<uint8_t> bytes;
  bool readFails;      // its records are there but cannot be read
  uint64_t frames;     // the output's
  std::string lacks;   // what the output lacks, as the input's last line says it
};

std::vector<LeftOutGroup> LeftOutGroups() {
  using tavrion_test::BlocksOfKind;
  using tavrion_test::FieldsOf;
  using tavrion_test::SetField;
  const std::string notConverted = " records of the channel groups that were not converted";
  const std::vector<uint8_t> two = tavrion_test::TwoGroupLoggerFile();
  const size_t linGroup = BlocksOfKind(two, "##CG").at(0);
  const size_t canGroup = BlocksOfKind(two, "##CG").at(1);
  // The CAN frames count 21 records, their data (the last block of the file) hold 20.
  std::vector<uint8_t> counts = two;
  SetField(counts, FieldsOf(counts, canGroup) + 8, 21, 8);
  // The LIN records a byte longer: they would run into the CAN frames' blocks behind them.
  std::vector<uint8_t> longer = two;
  const size_t recordBytes = FieldsOf(longer, linGroup) + 24;
  SetField(longer, recordBytes, test_support::GetLe(longer, recordBytes, 4) + 1, 4);
  // The CAN identifier's channel far past its record.
  std::vector<uint8_t> past = two;
  SetField(past, FieldsOf(past, tavrion_test::ChannelNamed(past, "CAN_DataFrame.ID")) + 4,
           0xFFFFFFF0, 4);
  // The CAN frames' ESI flag a complex number, of which no value is read.
  LoggerFile complexFlag = tavrion_test::TwoGroupLog();
  complexFlag.groups[1].fields.at(6).dataType = 15;
  // The LIN frames' data group without its channel group: 84 bytes of records.
  std::vector<uint8_t> unframed = two;
  test_support::SetLink(unframed, int64_t(BlocksOfKind(two, "##DG").at(0)), 1, 0);
  // A file of 16 CAN frames whose only group counts 20.
  LoggerFile only;
  LoggerGroup can = tavrion_test::CanDataFrameGroup(8);
  for (uint8_t i = 0; i < 16; ++i) AddCanFrame(&can, 0.001 * i, 1, 0x100U + i, false, {i}, 1);
  only.groups = {can};
  std::vector<uint8_t> onlyGroup = BuildLoggerFile(only);
  SetField(onlyGroup, FieldsOf(onlyGroup, BlocksOfKind(onlyGroup, "##CG").at(0)) + 8, 20, 8);
  // Groups the converter does not convert: the LIN frames' bus channel renamed, so that their
  // channels name two groups; overload frames as the library's bus logger writes them.
  LoggerFile renamed = tavrion_test::TwoGroupLog();
  renamed.groups[0].fields.at(0).name = "LIM_Frame.BusChannel";
  LoggerFile overload = tavrion_test::TwoGroupLog();
  LoggerGroup overloads = GroupOfFields("CAN_OverloadFrame", 2, {{"BusChannel", 1}, {"Dir", 1}});
  for (uint8_t i = 0; i < 3; ++i) overloads.rows.push_back({0.002 * i, {LeBytes(1, 1), {0}}});
  overload.groups.push_back(overloads);
  return {
      {"counts past the data", counts, true, 4, "the 21" + notConverted},
      {"records into the next block", longer, true, 20, "the 4" + notConverted},
      {"a channel past its record", past, true, 4, "the 20" + notConverted},
      {"values that cannot be read", BuildLoggerFile(complexFlag), true, 4,
       "the 20" + notConverted},
      {"a data group without a channel group", unframed, true, 20,
       "the 84 bytes of records of the data groups without a channel group"},
      {"the only group", onlyGroup, true, 0, "the 20" + notConverted},
      {"a group not recognised", BuildLoggerFile(renamed), false, 20, "the 4" + notConverted},
      {"overload frames", BuildLoggerFile(overload), false, 24, "the 3" + notConverted},
  };
}

// A group whose records cannot be read fails its input (exit bit 8) with or without -d; the rest
// converts, and its output takes its name where none stands. An earlier output of that name
// stays as it was, as a failed input leaves it, and a line says why. A group the converter does
// not convert fails nothing without -d, and replaces an earlier output; -d keeps every input
// whose output lacks records, and never replaces an output.
TEST_F(ProgramTest, AGroupWhoseRecordsCannotBeReadFailsItsInput) {
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const fs::path output = work_ / "out/in_out/a_out.MF4";
  for (const LeftOutGroup& c : LeftOutGroups()) {
    for (const bool deleteConverted : {false, true}) {
      for (const bool outputStands : {false, true}) {
        SCOPED_TRACE(c.name + (deleteConverted ? ", -d" : "") +
                     (outputStands ? ", an earlier output" : ""));
        fs::remove_all(work_ / "in");
        fs::remove_all(work_ / "out");
        fs::create_directories(work_ / "out");
        Write("in/a.mf4", c.bytes);
        if (outputStands) Write("out/in_out/a_out.MF4", earlier);
        std::vector<std::string> args = {"in"};
        if (deleteConverted) args.insert(args.begin(), "-d");
        const bool fails = c.readFails || deleteConverted;
        EXPECT_EQ(Run(args), fails ? 8 : 0);
        EXPECT_TRUE(fs::exists(work_ / "in/a.mf4"));
        const bool kept = outputStands && fails;
        if (kept) {
          EXPECT_EQ(ReadBytes(output), earlier);
        } else {
          EXPECT_EQ(ReadRecords(output).size(), c.frames);
        }
        std::string last;
        if (kept) {
          last = "in/a.mf4: Error during conversion";
        } else if (deleteConverted) {
          last = "in/a.mf4: Kept, not deleted: its output lacks " + c.lacks;
        } else if (c.readFails) {
          last = "in/a.mf4: Error during conversion: its output lacks " + c.lacks;
        }
        ASSERT_FALSE(lines_.empty());
        if (last.empty()) {
          EXPECT_FALSE(LoggedStart("in/a.mf4: Error during conversion"));
        } else {
          EXPECT_EQ(lines_.back(), last);
        }
        if (kept && !deleteConverted) {
          EXPECT_TRUE(Logged("in/a.mf4: Output file " + output.string() +
                             " is there already and is not replaced: this input's output would "
                             "lack " +
                             c.lacks));
        }
      }
    }
  }
}

TEST_F(ProgramTest, CollidingOutputNamesAreRefused) {
  const std::vector<uint8_t> file = BuildLoggerFile(EveryKind());
  Write("in/a.mf4", file);
  Write("in/a.MF4", file);  // the same output name as a.mf4
  EXPECT_EQ(Run({"in"}), 8);
  EXPECT_EQ(ReadRecords(work_ / "out/in_out/a_out.MF4").size(), 11u);

  // Beside its input, x_out.MF4 is an earlier output of x.mf4, never an input: it is passed over
  // and replaced by the new output, and no output of an output is made.
  Write("side/x.mf4", file);
  Write("side/x_out.MF4", file);
  std::vector<std::string> all = {"tavrion", "-X", (work_ / "side").string()};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  EXPECT_EQ(programMain(int(all.size()), argv.data()), 0);
  std::ifstream in(work_ / "side/x_out.MF4", std::ios::binary);
  EXPECT_NE(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), file);
  EXPECT_EQ(ReadRecords(work_ / "side/x_out.MF4").size(), 11u);
  EXPECT_FALSE(fs::exists(work_ / "side/x_out_out.MF4"));
}

std::atomic<int> fileSizeSignals{0};

// SIGXFSZ's action while the program runs past a file-size limit, and after it: ignored where
// it was the default, so that the write fails its input alone, and the default again afterwards;
// an ignored signal, and a handler of the caller's own, stay as they were throughout. (The
// default action during a run of the built program: commandline_test.cpp.)
TEST_F(ProgramTest, TheFileSizeSignalIsIgnoredOnlyWhereItsActionIsTheDefault) {
  Write("big/a.MF4", tavrion_test::ManyCanFrames(20000));  // its output grows past 64 KiB
  struct sigaction caller {};
  caller.sa_handler = [](int) { fileSizeSignals.fetch_add(1); };
  struct sigaction ignored {};
  ignored.sa_handler = SIG_IGN;
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  const struct {
    const char* name;
    const struct sigaction& before;
    bool handlerCalled;
  } cases[] = {
      {"default", byDefault, false}, {"ignored", ignored, false}, {"caller's", caller, true}};
  struct sigaction saved {};
  ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &saved), 0);
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit unlimited = limit;
  limit.rlim_cur = 64 << 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fileSizeSignals = 0;
    ASSERT_EQ(sigaction(SIGXFSZ, &c.before, nullptr), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int status = Run({"big/a.MF4"});
    setrlimit(RLIMIT_FSIZE, &unlimited);
    EXPECT_EQ(status, 8);
    EXPECT_TRUE(LoggedStart("a.MF4: Could not write output file "));
    EXPECT_EQ(fileSizeSignals > 0, c.handlerCalled) << fileSizeSignals;
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGXFSZ, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, c.before.sa_handler);
  }
  sigaction(SIGXFSZ, &saved, nullptr);
}

TEST_F(ProgramTest, ExitCodesOfTheCommandLine) {
  Write("in/good.mf4", BuildLoggerFile(EveryKind()));
  tavrion_test::ContainerHeaderFields device;
  device.serial = 0x00C0FFEE;
  Write("in/locked.mfe", tavrion_test::EncryptedContainer({1, 2, 3}, "pw", 10, device));
  EXPECT_EQ(Run({"in/good.mf4", "in/missing.mf4"}), 1);
  EXPECT_EQ(Run({"in/locked.mfe"}), 2);
  EXPECT_TRUE(Logged("locked.mfe: No password found for device 00C0FFEE"));
  EXPECT_EQ(Run({"--version", "--no-such-option"}), 0);
  EXPECT_EQ(Run({}, false), 129);  // usage and help
}

}  // namespace
