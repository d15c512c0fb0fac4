#include "driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "capturehandler.h"
#include "container_test_builder.h"
#include "fillingfs.h"
#include "logbridge.h"
#include "logcollector.h"
#include "logger.h"
#include "loggerfile_builder.h"
#include "nothreads.h"
#include "passwords.h"
#include "sink.h"
#include "unknowngroups.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::CompressedContainer;
using tavrion_test::ContainerHeaderFields;
using tavrion_test::EncryptedContainer;

using Logs = tavrion_test::LogCollector;
using tavrion_test::LogLine;

// Converts the inputs through a driver; a conversion that succeeds must not have logged a library
// error that no result reported.
uint32_t ConvertWith(cConverter_t* converter, const std::vector<std::string>& inputs) {
  cStringVec_t list = vecInit<cString_t>();
  for (const std::string& input : inputs) {
    cString_t s;
    strInitFrom(&s, input.data(), static_cast<int64_t>(input.size()));
    vecPush(&list, s);
  }
  const uint64_t libraryErrors = mdfLogBridgeErrorCount();
  const uint32_t result = convertInputs(converter, &list);
  vecFree(&list);
  if (result == 0) {
    EXPECT_EQ(mdfLogBridgeErrorCount(), libraryErrors)
        << "the library logged an error that no result reported";
  }
  return result;
}

// A scratch folder as the common root of inputs and outputs, with a driver over it whose first
// handler records what reaches it.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tavrion-driver-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    const std::string rootSlash = root_.string() + "/";
    fs_ = fsNewPosix(rootSlash.c_str(), static_cast<int64_t>(rootSlash.size()));
    ASSERT_NE(fs_, nullptr);
    options_.bufferSize = -1;
  }
  void TearDown() override {
    converterFree(converter_);
    passwordsFree(&options_.passwords);
    fsFree(fs_);
    fs::remove_all(root_);
  }

  cConverter_t* Driver() {
    if (converter_ == nullptr)
      converter_ = converterCreate(fs_, fs_, 1, &options_, capture_.handler());
    return converter_;
  }

  void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  void Write(const std::string& relative, const std::string& text) {
    Write(relative, std::vector<uint8_t>(text.begin(), text.end()));
  }

  uint32_t Convert(const std::vector<std::string>& inputs) { return ConvertWith(Driver(), inputs); }

  fs::path root_;
  cFileSystem_t* fs_ = nullptr;
  cConverterOptions_t options_{};
  CaptureHandler capture_;
  cConverter_t* converter_ = nullptr;
};

// Bytes that are no MDF file: every input made of them fails after it was opened.
const std::vector<uint8_t> kNotMdf(200, 0x5A);

TEST(DriverNames, LoggerExtensionsInAnyCaseOnly) {
  struct Case {
    const char* path;
    bool taken;
  } cases[] = {
      {"a.mf4", true},  {"A.MF4", true}, {"logs/2024/x.MfC", true},
      {"b.mfe", true},  {"c.mfm", true}, {"a.mf4.bak", false},
      {"a.dat", false}, {"mf4", false},  {"logs.mf4/readme", false},
      {"a.", false},    {"a.mf", false}, {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(converterIsInputName(c.path, static_cast<int64_t>(std::strlen(c.path))), c.taken)
        << c.path;
  }
}

TEST(DriverContinuity, SerialSessionAndSplitDecideTheFlag) {
  struct Case {
    const char* previousSerial;
    uint32_t previousSession, previousSplit;
    const char* serial;
    uint32_t session, split;
    uint8_t flag;
    bool repeated;
  } cases[] = {
      {"", 0, 0, "0012ABCD", 7, 3, 0, false},                    // first file
      {"0012ABCD", 7, 3, "0012ABCD", 7, 4, 1, false},            // next split
      {"0012ABCD", 7, 3, "0012ABCD", 7, 5, 0, false},            // a split missing
      {"0012ABCD", 7, 3, "0012ABCD", 7, 2, 0, false},            // going back
      {"0012ABCD", 7, 3, "0012ABCD", 7, 3, 1, true},             // the same file again
      {"0012ABCD", 7, 256, "0012ABCD", 8, 257, 1, false},        // session rolled over
      {"0012ABCD", 7, 3, "0012ABCD", 8, 4, 0, false},            // new session
      {"0012ABCD", 7, 0x1100, "0012ABCD", 8, 0x1101, 1, false},  // only the low byte counts
      {"0012ABCD", 7, 256, "0012ABCD", 9, 257, 0, false},        // session skipped
      {"0012ABCD", 7, 3, "0012ABCE", 7, 4, 0, false},            // another device
  };
  for (const Case& c : cases) {
    bool repeated = !c.repeated;
    EXPECT_EQ(converterContinuity(strViewOf(c.previousSerial), c.previousSession, c.previousSplit,
                                  strViewOf(c.serial), c.session, c.split, &repeated),
              c.flag)
        << c.previousSerial << " " << c.previousSession << "/" << c.previousSplit << " -> "
        << c.serial << " " << c.session << "/" << c.split;
    EXPECT_EQ(repeated, c.repeated);
  }
}

TEST_F(DriverTest, CreateRefusesMissingPartsAndInstallsTheLogBridge) {
  mdf::MdfLogStream::SetLogFunction1(nullptr);
  EXPECT_EQ(converterCreate(nullptr, fs_, 1, &options_, capture_.handler()), nullptr);
  EXPECT_EQ(converterCreate(fs_, nullptr, 1, &options_, capture_.handler()), nullptr);
  EXPECT_EQ(converterCreate(fs_, fs_, 1, nullptr, capture_.handler()), nullptr);
  EXPECT_EQ(converterCreate(fs_, fs_, 1, &options_, nullptr), nullptr);
  EXPECT_TRUE(static_cast<bool>(mdf::MdfLogStream::LogFunction1));
  converterFree(nullptr);
}

TEST_F(DriverTest, FolderIsWalkedInNameOrderDepthFirstWithOutputFoldersMirrored) {
  Write("logs/b.MF4", kNotMdf);
  Write("logs/a.mf4", kNotMdf);
  Write("logs/sub/c.mfc", kNotMdf);
  Write("logs/a.mf4.bak", kNotMdf);
  Write("logs/mf4", kNotMdf);
  Write("logs/notes.dat", kNotMdf);
  Write("logs/z.mfm", kNotMdf);
  Logs logs;
  EXPECT_EQ(Convert({"logs"}), 8u);
  std::vector<std::string> failed;
  for (const std::string& text : logs.Texts()) {
    const std::string tail = ": Error during conversion";
    if (text.size() > tail.size() &&
        text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
      failed.push_back(text.substr(0, text.size() - tail.size()));
    }
  }
  EXPECT_EQ(failed,
            (std::vector<std::string>{"logs/a.mf4", "logs/b.MF4", "logs/sub/c.mfc", "logs/z.mfm"}));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "logs/a.mf4: Could not open MDF"));
  // Nothing reached the chain, and the output folders made for the inputs went again.
  EXPECT_FALSE(fs::exists(root_ / "logs_out"));
  EXPECT_EQ(capture_.newFileFlags.size(), 0u);
  EXPECT_EQ(capture_.endFiles, 0);
  // Failed inputs all stay.
  EXPECT_TRUE(fs::exists(root_ / "logs/a.mf4"));
}

TEST_F(DriverTest, WithoutAppendedRootOutputsLandBesideTheInputs) {
  options_.noAppendRoot = 1;
  Write("logs/2024/a.mf4", kNotMdf);
  EXPECT_EQ(Convert({"logs/"}), 8u);
  EXPECT_FALSE(fs::exists(root_ / "logs_out"));
  EXPECT_TRUE(fs::exists(root_ / "logs/2024/a.mf4"));
}

TEST_F(DriverTest, ExitBitsOfEveryInputAreOred) {
  Write("bad.mf4", kNotMdf);
  Write("skipped.txt", kNotMdf);
  EXPECT_EQ(Convert({"missing.mf4"}), 1u);
  EXPECT_EQ(Convert({"missing.mf4", "bad.mf4", "skipped.txt"}), 9u);
  // A file named on the command line that the converter does not take was asked for and not
  // converted; in a folder it is passed over in silence.
  EXPECT_EQ(Convert({"skipped.txt"}), 8u);
  Write("empty/.keep", "");
  Write("empty/skipped.txt", kNotMdf);
  EXPECT_EQ(Convert({"empty"}), 0u);
}

TEST_F(DriverTest, PathThatIsNeitherFileNorFolderGives129) {
  ASSERT_EQ(mkfifo((root_ / "pipe.mf4").c_str(), 0600), 0);
  fs::create_symlink(root_ / "elsewhere.mf4", root_ / "link.mf4");
  EXPECT_EQ(Convert({"pipe.mf4"}), 129u);
  EXPECT_EQ(Convert({"link.mf4"}), 129u);
  Write("bad.mf4", kNotMdf);
  EXPECT_EQ(Convert({"pipe.mf4", "bad.mf4"}), 137u);
}

// A small logger file with two CAN frames.
std::vector<uint8_t> LoggerBytes() {
  tavrion_test::LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  tavrion_test::AddCanFrame(&can, 0.001, 1, 0x123, false, {1, 2, 3}, 3);
  tavrion_test::AddCanFrame(&can, 0.002, 1, 0x124, false, {4, 5}, 2);
  log.groups = {can};
  return tavrion_test::BuildLoggerFile(log);
}

// The position of the MD block that holds the header's comment, in hexadecimal as the log
// shows it.
std::string HeaderCommentOffset(const std::vector<uint8_t>& file) {
  const std::string comment = "<HDcomment";
  const std::string block = "##MD";
  const auto at = std::search(file.begin(), file.end(), comment.begin(), comment.end());
  const auto md = std::find_end(file.begin(), at, block.begin(), block.end());
  char text[32];
  std::snprintf(text, sizeof text, "%zX", size_t(md - file.begin()));
  return text;
}

// Where the chain fails in a row of the table below.
enum class Fail { Nothing, NewFile, Record, EndFile };

// Each failure of an input: its exit bit, the driver's lines (the reason first, then the line
// the program has always written), each once, and how far the chain got.
TEST_F(DriverTest, EachFailureSetsItsBitAndSaysWhy) {
  ContainerHeaderFields device;
  device.serial = 0x0012ABCD;
  std::vector<uint8_t> corrupt = CompressedContainer(kNotMdf, 256, 4, true);
  corrupt.back() ^= 0xFF;  // CRC footer no longer matches
  std::vector<uint8_t> unknown = CompressedContainer(kNotMdf, 256, 4, false);
  unknown[14] = 0x33;
  Write("enc.mfe", EncryptedContainer(kNotMdf, "right", 10, device));
  Write("in/corrupt.mfc", corrupt);
  Write("unknown.mf4", unknown);
  Write("bad.mf4", kNotMdf);
  Write("good.mf4", LoggerBytes());
  // Session 0 and no split: the header names no file of a session.
  tavrion_test::LoggerFile noSession;
  noSession.session = 0;
  std::vector<uint8_t> header = tavrion_test::BuildLoggerFile(noSession);
  const std::string split = "<e name=\"split\">1</e>";
  const auto at = std::search(header.begin(), header.end(), split.begin(), split.end());
  ASSERT_NE(at, header.end());
  std::fill(at + 9, at + 13, uint8_t('x'));  // <e name="xxxxt">: another property
  Write("header.mf4", header);
  const std::string headerComment = HeaderCommentOffset(header);

  struct Case {
    const char* name;
    const char* passwords;
    Fail fail;
    std::vector<std::string> inputs;
    uint32_t bits;
    std::vector<LogLine> lines;  // in this order, other lines between them allowed
    int endFiles;
  };
  const std::string crcLine = "in/corrupt.mfc: Could not validate checksum, expected ";
  const Case cases[] = {
      {"missing input",
       nullptr,
       Fail::Nothing,
       {"missing.mf4"},
       1,
       {{LOG_ERROR, "missing.mf4: Could not find input file/folder: No such file or directory"}},
       0},
      {"no password",
       nullptr,
       Fail::Nothing,
       {"enc.mfe"},
       2,
       {{LOG_INFO, "enc.mfe: Found encrypted file"},
        {LOG_ERROR, "enc.mfe: No password found for device 0012ABCD"},
        {LOG_ERROR, "enc.mfe: Error during conversion"}},
       0},
      {"wrong password",
       "\"default\": \"wrong\"",
       Fail::Nothing,
       {"enc.mfe"},
       2,
       {{LOG_INFO, "enc.mfe: Found encrypted file"},
        {LOG_ERROR, "enc.mfe: Authentication tag does not match: wrong password or damaged file"},
        {LOG_ERROR, "enc.mfe: Could not decrypt file"},
        {LOG_ERROR, "enc.mfe: Error during conversion"}},
       0},
      {"checksum",
       nullptr,
       Fail::Nothing,
       {"in"},
       4,
       {{LOG_INFO, "in/corrupt.mfc: Found compressed file"},
        {LOG_ERROR, crcLine},
        {LOG_ERROR, "in/corrupt.mfc: Could not decompress file"},
        {LOG_ERROR, "in/corrupt.mfc: Error during conversion"}},
       0},
      {"unknown container kind",
       nullptr,
       Fail::Nothing,
       {"unknown.mf4"},
       8,
       {{LOG_ERROR,
         "unknown.mf4: Unknown container kind 33: neither compressed (22) nor encrypted (11)"},
        {LOG_ERROR, "unknown.mf4: Error during conversion"}},
       0},
      {"not an MDF file",
       nullptr,
       Fail::Nothing,
       {"bad.mf4"},
       8,
       {{LOG_ERROR, "bad.mf4: Unable to read file: no MDF identification block"},
        {LOG_ERROR, "bad.mf4: Could not open MDF"},
        {LOG_ERROR, "bad.mf4: Error during conversion"}},
       0},
      {"damaged header",
       nullptr,
       Fail::Nothing,
       {"header.mf4"},
       8,
       {{LOG_ERROR, "header.mf4: Could not parse file header at 0x" + headerComment +
                        ": the header's comment there has session \"0\", not a number from 1 to "
                        "4294967295; no split"},
        {LOG_ERROR, "header.mf4: Error during conversion"}},
       0},
      {"newFile fails",
       nullptr,
       Fail::NewFile,
       {"good.mf4"},
       8,
       {{LOG_ERROR, "good.mf4: Error on new file"},
        {LOG_ERROR, "good.mf4: Error during conversion"}},
       1},
      {"a record fails",
       nullptr,
       Fail::Record,
       {"good.mf4"},
       8,
       {{LOG_ERROR, "good.mf4: Error during handle record callback"},
        {LOG_ERROR, "good.mf4: Error during conversion"}},
       1},
      {"endFile fails",
       nullptr,
       Fail::EndFile,
       {"good.mf4"},
       8,
       {{LOG_ERROR, "good.mf4: Error during end file callback"},
        {LOG_ERROR, "good.mf4: Error during conversion"}},
       1},
      {"converted", nullptr, Fail::Nothing, {"good.mf4"}, 0, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    converterFree(converter_);
    converter_ = nullptr;
    passwordsFree(&options_.passwords);
    if (c.passwords != nullptr) {
      ASSERT_TRUE(passwordsScan(&options_.passwords, c.passwords));
    }
    capture_.newFileResult = c.fail != Fail::NewFile;
    capture_.recordResult = c.fail != Fail::Record;
    capture_.endFileResult = c.fail != Fail::EndFile;
    capture_.records.clear();
    capture_.endFiles = 0;
    Logs logs;
    EXPECT_EQ(Convert(c.inputs), c.bits);
    size_t at = 0;
    for (const LogLine& line : c.lines) {
      while (at < logs.lines.size() &&
             !(logs.lines[at].level == line.level &&
               logs.lines[at].text.compare(0, line.text.size(), line.text) == 0)) {
        ++at;
      }
      EXPECT_LT(at, logs.lines.size()) << "missing in order: " << line.text;
      EXPECT_EQ(std::count_if(logs.lines.begin(), logs.lines.end(),
                              [&](const LogLine& l) { return l.text.rfind(line.text, 0) == 0; }),
                1)
          << line.text;
    }
    // Among many inputs a line that names none tells nothing: every error line names the input.
    const std::string failed = c.lines.empty() ? std::string() : c.lines.back().text;
    const std::string tail = ": Error during conversion";
    if (failed.size() > tail.size() &&
        failed.compare(failed.size() - tail.size(), tail.size(), tail) == 0) {
      const std::string input = failed.substr(0, failed.size() - tail.size());
      for (const LogLine& line : logs.lines) {
        if (line.level >= LOG_ERROR) {
          EXPECT_NE(line.text.find(input), std::string::npos) << line.text;
        }
      }
    }
    if (c.bits == 0) {
      EXPECT_FALSE(logs.Mentions("Error")) << logs.Texts().front();
      EXPECT_EQ(capture_.records.size(), 2u);
    }
    EXPECT_EQ(capture_.endFiles, c.endFiles);
    if (c.fail == Fail::Record) {
      EXPECT_EQ(capture_.records.size(), 1u);  // the first failure ends the records
    }
  }
}

// An encrypted container inside a compressed one is unwrapped in two passes, with or without a
// read-ahead buffer, until the MDF reader gets the plain bytes.
TEST_F(DriverTest, NestedContainersAreUnwrappedPassByPass) {
  ASSERT_TRUE(passwordsScan(&options_.passwords, "\"0012ABCD\": \"right\""));
  const std::vector<uint8_t> inner = EncryptedContainer(kNotMdf, "right", 10);
  Write("nested.mfm", CompressedContainer(inner, 1024, 4, true));
  for (int64_t buffer : {-1, 0, 7}) {
    options_.bufferSize = buffer;
    Logs logs;
    EXPECT_EQ(Convert({"nested.mfm"}), 8u) << buffer;
    // The driver's own lines in this order (the library may add lines of its own).
    std::vector<std::string> seen;
    for (const std::string& text : logs.Texts()) {
      if (text.rfind("nested.mfm: ", 0) == 0 || text.rfind("Error during", 0) == 0) {
        seen.push_back(text);
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "nested.mfm: Found compressed file", "nested.mfm: Found encrypted file",
                        "nested.mfm: Unable to read file: no MDF identification block",
                        "nested.mfm: Could not open MDF", "nested.mfm: Error during conversion"}))
        << buffer;
  }
}

// The default read-ahead takes a file larger than its cap a piece at a time: the records are
// those of a reading without read-ahead and of one through a buffer of the whole file.
TEST_F(DriverTest, InputsLargerThanTheReadAheadCapGiveEveryRecord) {
  tavrion_test::LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 40000; ++i) {  // 28 bytes each: 1.1 MiB of records
    tavrion_test::AddCanFrame(&can, 0.001 * i, 1, 0x100u + uint32_t(i % 100), false,
                              {uint8_t(i), uint8_t(i >> 8), uint8_t(i >> 16)}, 3);
  }
  log.groups = {can};
  const std::vector<uint8_t> input = tavrion_test::BuildLoggerFile(log);
  ASSERT_GT(input.size(), size_t{1} << 20);
  Write("large.mf4", input);
  for (const int64_t buffer : {int64_t{-1}, int64_t{0}, int64_t(input.size())}) {
    SCOPED_TRACE(buffer);
    options_.bufferSize = buffer;
    capture_.records.clear();
    ASSERT_EQ(Convert({"large.mf4"}), 0u);
    ASSERT_EQ(capture_.records.size(), 40000u);
    for (const size_t i : {size_t{0}, size_t{37449}, size_t{39999}}) {
      const cBusMsgHelper_t& r = capture_.records[i];
      EXPECT_EQ(r.id, 0x100u + i % 100);
      ASSERT_EQ(strSize(&r.dataBytes), 3);
      EXPECT_EQ(uint8_t(strData(&r.dataBytes)[1]), uint8_t(i >> 8));
    }
  }
}

TEST_F(DriverTest, OutputNamesNeverTakeAnInputOrAnEarlierOutput) {
  options_.noAppendRoot = 1;
  Write("logs/x.mf4", kNotMdf);
  Logs logs;
  EXPECT_EQ(Convert({"logs"}), 8u);
  // An input's name is never an output's: one that an output would take is refused.
  const cStringView_t input = strViewOf("logs/w.mf4");
  EXPECT_FALSE(converterClaimOutput(Driver(), input, "logs/x.mf4", 10));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "logs/w.mf4: Output file " + root_.string() +
                                      "/logs/x.mf4 would overwrite an input file of this "
                                      "run, refused"));
  EXPECT_TRUE(converterClaimOutput(Driver(), input, "logs/y_out.MF4", 14));
  EXPECT_FALSE(converterClaimOutput(Driver(), input, "logs/y_out.MF4", 14));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "logs/w.mf4: Output file " + root_.string() +
                                      "/logs/y_out.MF4 would overwrite an earlier output of this "
                                      "run, refused"));
  EXPECT_TRUE(converterClaimOutput(nullptr, input, "anything", 8));
}

// Passes every call on to the handler behind it (the sink); fails the record numbered
// failRecord, and runs afterEndFile once the sink has ended the file.
struct Forwarder {
  cRecordHandler_t base;
  cRecordHandler_t* next = nullptr;
  int failRecord = -1;
  int seen = 0;
  int newFiles = 0;
  std::function<void()> afterEndFile;

  Forwarder() {
    static const cRecordHandlerOps_t ops = {
        [](cRecordHandler_t* h, cBusMsgHelper_t* r) {
          auto* self = reinterpret_cast<Forwarder*>(h);
          return self->seen++ != self->failRecord && recordHandlerRecord(self->next, r);
        },
        [](cRecordHandler_t* h, const cFileInfo_t* info, uint8_t flags) {
          auto* self = reinterpret_cast<Forwarder*>(h);
          ++self->newFiles;
          return recordHandlerNewFile(self->next, info, flags);
        },
        [](cRecordHandler_t* h, const cFileInfo_t* info) {
          auto* self = reinterpret_cast<Forwarder*>(h);
          const bool ok = recordHandlerEndFile(self->next, info);
          if (self->afterEndFile) self->afterEndFile();
          return ok;
        },
    };
    base.ops = &ops;
  }
};

// Converts the inputs as main does, through the forwarder and a sink that writes to the disk;
// the exit bits (0xFFFF when the chain cannot be made).
uint32_t ConvertThroughSink(cFileSystem_t* inputRoot, FillingFs& disk,
                            const cConverterOptions_t& options, Forwarder& forwarder,
                            const std::vector<std::string>& inputs) {
  cRecordSink_t* sink = sinkCreate(disk.Fs());
  forwarder.next = sink != nullptr ? &sink->base : nullptr;
  cConverter_t* converter =
      sink != nullptr ? converterCreate(inputRoot, disk.Fs(), 1, &options, &forwarder.base)
                      : nullptr;
  uint32_t bits = 0xFFFF;
  if (converter != nullptr) {
    sinkSetConverter(sink, converter);
    bits = ConvertWith(converter, inputs);
  }
  sinkDestroy(sink);
  converterFree(converter);
  return bits;
}

// Every input that is not converted says why: at the error level where it was named or where the
// walk would have taken it, at the warning level for an earlier output beside its input. Files
// in a folder without the logger's extensions stay silent.
TEST_F(DriverTest, EveryInputPassedOverSaysWhy) {
  Write("dir/good.mf4", LoggerBytes());
  Write("dir/notes.txt", kNotMdf);
  Write("dir/x_out.MF4", LoggerBytes());
  Write("notes.txt", kNotMdf);
  Write("x_out.MF4", LoggerBytes());
  fs::create_directories(root_ / "elsewhere");
  fs::create_symlink(root_ / "dir/good.mf4", root_ / "dir/link.mf4");
  fs::create_symlink(root_ / "dir/good.mf4", root_ / "dir/link.txt");
  fs::create_symlink(root_ / "elsewhere", root_ / "dir/more");
  fs::create_symlink(root_ / "dir/good.mf4", root_ / "link.mf4");
  for (const char* pipe : {"dir/pipe.mf4", "dir/pipe.txt", "pipe.mf4"}) {
    ASSERT_EQ(mkfifo((root_ / pipe).c_str(), 0600), 0);
  }
  const std::string link = "a symbolic link, which the converter does not follow";
  struct Case {
    std::vector<std::string> inputs;
    uint32_t bits;
    std::vector<LogLine> lines;  // every line that passes an input over, in this order
    size_t records;
  };
  const Case cases[] = {
      {{"dir"},
       0,
       {{LOG_ERROR, "dir/link.mf4: Not converted: " + link},
        {LOG_ERROR,
         "dir/more: Not converted: a symbolic link to a folder, which the converter does not "
         "follow"},
        {LOG_ERROR, "dir/pipe.mf4: Not converted: a named pipe, not a regular file"},
        {LOG_WARNING, "dir/x_out.MF4: Passed over: an output of this program"}},
       2},
      {{"notes.txt"},
       8,
       {{LOG_ERROR,
         "notes.txt: Not converted: not a file the converter takes (extension mf4, mfc, mfe or "
         "mfm)"}},
       0},
      {{"x_out.MF4"}, 8, {{LOG_ERROR, "x_out.MF4: Not converted: an output of this program"}}, 0},
      {{"link.mf4"}, 129, {{LOG_ERROR, "link.mf4: Not converted: " + link}}, 0},
      {{"pipe.mf4"},
       129,
       {{LOG_ERROR, "pipe.mf4: Not converted: a named pipe, not a regular file"}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inputs[0]);
    capture_.records.clear();
    Logs logs;
    EXPECT_EQ(Convert(c.inputs), c.bits);
    std::vector<std::string> seen;
    std::vector<std::string> expected;
    for (const LogLine& l : logs.lines) {
      if (l.text.find(": Not converted: ") != std::string::npos ||
          l.text.find(": Passed over: ") != std::string::npos) {
        seen.push_back(std::to_string(l.level) + " " + l.text);
      }
    }
    for (const LogLine& l : c.lines) expected.push_back(std::to_string(l.level) + " " + l.text);
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(capture_.records.size(), c.records);
  }
}

// The output tree inside the input tree is no input, whether an earlier run left it or this run
// makes it: only the input's own records reach the chain, and no output of an output is made.
TEST_F(DriverTest, AnOutputTreeInsideTheInputTreeIsPassedOver) {
  for (const bool earlier : {true, false}) {
    SCOPED_TRACE(earlier ? "left by an earlier run" : "made by this run");
    fs::remove_all(root_ / "in");
    Write("in/a.mf4", LoggerBytes());
    fs::create_directories(root_ / "in/zz");
    Forwarder forwarder;
    const auto plant = [&] { Write("in/zz/in_out/planted.mf4", LoggerBytes()); };
    if (earlier) {
      plant();
    } else {
      forwarder.afterEndFile = plant;
    }
    FillingFs disk(root_.string() + "/in/zz/", uint64_t{1} << 30);
    Logs logs;
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"in"}), 0u);
    EXPECT_EQ(forwarder.newFiles, 1);
    EXPECT_TRUE(logs.Has(LOG_WARNING, "in/zz/in_out: Passed over: the output folder of this run"));
    EXPECT_TRUE(fs::exists(root_ / "in/zz/in_out/a_out.MF4"));
    EXPECT_FALSE(fs::exists(root_ / "in/zz/in_out/zz"));
  }
}

// A folder for the output that cannot be made, a channel group that counts records its data
// does not hold: each says so, naming the file. That group is not converted, the rest of its
// file is, and the file fails.
TEST_F(DriverTest, FailuresNameTheirFileAndTheirReason) {
  Write("run/a.mf4", LoggerBytes());
  Write("out/run_out", "a file where the output's folder belongs");
  const std::string outRoot = root_.string() + "/out/";
  FillingFs disk(outRoot, uint64_t{1} << 30);
  Forwarder forwarder;
  {
    Logs logs;
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"run"}), 8u);
    EXPECT_TRUE(logs.Has(LOG_ERROR, "run/a.mf4: Could not create output folder " + outRoot +
                                        "run_out: " + std::strerror(ENOTDIR)));
    EXPECT_EQ(forwarder.newFiles, 0);
  }
  // Twice as many records counted as there are.
  tavrion_test::LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 100; ++i) {
    tavrion_test::AddCanFrame(&can, 0.001 * i, 1, 0x123, false, {uint8_t(i)}, 1);
  }
  can.recordCount = 200;
  log.groups = {can};
  Write("short.mf4", tavrion_test::BuildLoggerFile(log));
  Logs logs;
  EXPECT_EQ(Convert({"short.mf4"}), 8u);
  EXPECT_TRUE(logs.Mentions(
      "short.mf4: Channel group \"CAN_DataFrame\" (the CG block at 0x2F0): 200 records not "
      "converted: the DG block at 0x2B0 counts records of at least "));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "short.mf4: Error during conversion: its output lacks the 200 "
                                  "records of the channel groups that were not converted"));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> FolderNames(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Outputs are written without their final name and take it only once the whole input went
// through: every failure leaves an earlier output of that name as it was and no file behind,
// and a converted input is deleted only after its output stands. With -d an output that is
// there already is never replaced, whether it stood before the run or another run gave the name
// while this one wrote: the input stays.
TEST_F(DriverTest, OutputsTakeTheirNameOnlyWhenTheWholeInputConverted) {
  const std::vector<uint8_t> unreadable = tavrion_test::UnreadableRecordsLoggerFile();
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const std::string output = root_.string() + "/run_out/a_out.MF4";
  const std::string isThere =
      "run/a.mf4: Output file " + output +
      " is there already and is not replaced: with -d it may be all that is left of an input that "
      "an earlier run deleted, or this input's own output from a run stopped before deleting it; "
      "this input is kept: compare the two and remove one, or run without -d to replace the "
      "output";

  // What takes the final name once the sink has written the output, before the driver keeps it.
  enum class Taker { None, Folder, OtherRun };
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    int failRecord;
    bool earlierOutput;  // run_out/a_out.MF4 holds "earlier" before the run
    Taker taker;
    bool deleteConverted;
    uint32_t bits;
    std::string line;  // an error line the run must log, or empty
  };
  const Case cases[] = {
      {"a record fails", LoggerBytes(), 1, true, Taker::None, false, 8, ""},
      {"the records cannot be read", unreadable, -1, true, Taker::None, false, 8, ""},
      {"the output cannot take its name", LoggerBytes(), -1, true, Taker::Folder, false, 8,
       "run/a.mf4: Could not move output file into place: " + output + ": " +
           std::strerror(EISDIR)},
      {"converted over the earlier output", LoggerBytes(), -1, true, Taker::None, false, 0, ""},
      {"converted and deleted", LoggerBytes(), -1, false, Taker::None, true, 0, ""},
      {"-d and an earlier output", LoggerBytes(), -1, true, Taker::None, true, 8, isThere},
      {"-d and another run's output meanwhile", LoggerBytes(), -1, false, Taker::OtherRun, true, 8,
       isThere},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "run");
    fs::remove_all(root_ / "run_out");
    Write("run/a.mf4", c.input);
    if (c.earlierOutput) Write("run_out/a_out.MF4", earlier);
    options_.deleteConverted = c.deleteConverted ? 1 : 0;
    cRecordSink_t* sink = sinkCreate(fs_);
    ASSERT_NE(sink, nullptr);
    Forwarder forwarder;
    forwarder.next = &sink->base;
    forwarder.failRecord = c.failRecord;
    if (c.taker == Taker::Folder) {
      forwarder.afterEndFile = [&] {
        fs::remove(root_ / "run_out/a_out.MF4");
        fs::create_directories(root_ / "run_out/a_out.MF4/keep");
      };
    } else if (c.taker == Taker::OtherRun) {
      forwarder.afterEndFile = [&] { Write("run_out/a_out.MF4", earlier); };
    }
    cConverter_t* converter = converterCreate(fs_, fs_, 1, &options_, &forwarder.base);
    ASSERT_NE(converter, nullptr);
    sinkSetConverter(sink, converter);
    Logs logs;
    // Closing the sink and the driver must not log an error either.
    const uint64_t libraryErrors = mdfLogBridgeErrorCount();
    EXPECT_EQ(ConvertWith(converter, {"run"}), c.bits);
    sinkDestroy(sink);
    converterFree(converter);

    const bool converted = c.bits == 0;
    if (converted) {
      EXPECT_EQ(mdfLogBridgeErrorCount(), libraryErrors);
    }
    if (!c.line.empty()) {
      EXPECT_TRUE(logs.Has(LOG_ERROR, c.line)) << c.line;
    }
    EXPECT_EQ(fs::exists(root_ / "run/a.mf4"), !converted || !c.deleteConverted);
    EXPECT_EQ(FolderNames(root_ / "run_out"), std::vector<std::string>{"a_out.MF4"});
    if (c.taker == Taker::Folder) {
      EXPECT_TRUE(fs::is_directory(root_ / "run_out/a_out.MF4"));
      continue;
    }
    const std::vector<uint8_t> bytes = ReadFile(root_ / "run_out/a_out.MF4");
    if (!converted) {
      EXPECT_EQ(bytes, earlier);
      continue;
    }
    ASSERT_GT(bytes.size(), 64u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "MDF");
    // The mode fopen gives a new file: 0666 less the umask.
    const mode_t mask = umask(0);
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat((root_ / "run_out/a_out.MF4").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
  }
}

// Unwrapped layers wait in files without a name in the output's folder. A layer that fails its
// check, or that cannot be written because the disk under the output fills, never reaches the
// MDF reader or the chain; the input fails with the bit that names the fault (a full disk is no
// fault of the input: bit 8), and the output's folder stays as it was, an earlier output of the
// same name unchanged and nothing else beside it.
TEST_F(DriverTest, UnwrapFailuresLeaveTheOutputFolderAsItWas) {
  ASSERT_TRUE(passwordsScan(&options_.passwords, "\"0012ABCD\": \"right\""));
  tavrion_test::LoggerFile many;
  auto frames = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 20000; ++i) {
    tavrion_test::AddCanFrame(&frames, 0.001 * i, 1, 0x100 + i % 64, false,
                              {uint8_t(i), uint8_t(i >> 8), 3, 4, 5, 6, 7, 8}, 8);
  }
  many.groups = {frames};
  const std::vector<uint8_t> logger = tavrion_test::BuildLoggerFile(many);
  ASSERT_GT(logger.size(), 512000u);  // layers of more than one write
  const std::vector<uint8_t> encrypted = EncryptedContainer(logger, "right", 10);
  const std::vector<uint8_t> compressed = CompressedContainer(logger, 4096, 4, true);
  const std::vector<uint8_t> nested = CompressedContainer(encrypted, 4096, 4, true);
  std::vector<uint8_t> badTag = encrypted;
  badTag[badTag.size() - 3] ^= 0x04;
  std::vector<uint8_t> badCrc = compressed;
  badCrc[badCrc.size() / 2] ^= 0x04;
  const std::vector<uint8_t> cut(encrypted.begin(), encrypted.end() - 1000);
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};
  const uint64_t ample = uint64_t(1) << 30;

  struct Case {
    const char* name;
    const std::vector<uint8_t>* input;
    uint64_t room;  // bytes the disk under the output takes
    uint32_t bits;
    std::vector<std::string> lines;  // in this order
  };
  // A full disk is the reason, in the system's words, and no line blames the container.
  const std::string diskFull =
      "run/a.mfc: Could not write the unwrapped data to a temporary file in " + root_.string() +
      "/run_out/ after ";
  const std::string noSpace = " bytes: " + std::string(std::strerror(ENOSPC));
  const std::string tag = "run/a.mfc: Authentication tag does not match";
  const Case cases[] = {
      {"encrypted", &encrypted, ample, 0, {}},
      {"compressed", &compressed, ample, 0, {}},
      {"nested", &nested, ample, 0, {}},
      {"tag does not match", &badTag, ample, 2, {tag, "run/a.mfc: Could not decrypt file"}},
      {"cut off", &cut, ample, 2, {tag, "run/a.mfc: Could not decrypt file"}},
      {"checksum does not match",
       &badCrc,
       ample,
       4,
       {"run/a.mfc: Could not validate checksum", "run/a.mfc: Could not decompress file"}},
      {"disk full while decrypting",
       &encrypted,
       logger.size() / 2,
       8,
       {diskFull + std::to_string(logger.size() / 2) + noSpace}},
      {"disk full while decompressing", &compressed, 100000, 8, {diskFull + "100000" + noSpace}},
      // The outer layer fits, the inner one fills the disk.
      {"disk full on the second layer",
       &nested,
       encrypted.size() + 1000,
       8,
       {"run/a.mfc: Found encrypted file", diskFull + "1000" + noSpace}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "run");
    fs::remove_all(root_ / "run_out");
    Write("run/a.mfc", *c.input);
    Write("run_out/a_out.MF4", earlier);
    FillingFs disk(root_.string() + "/", c.room);
    Forwarder forwarder;
    Logs logs;
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"run"}), c.bits);

    EXPECT_EQ(FolderNames(root_ / "run_out"), std::vector<std::string>{"a_out.MF4"});
    std::vector<std::string> driverLines;
    for (const std::string& text : logs.Texts()) {
      for (const std::string& line : c.lines) {
        if (text.rfind(line, 0) == 0) driverLines.push_back(line);
      }
    }
    EXPECT_EQ(driverLines, c.lines);
    if (c.bits == 8) {
      EXPECT_FALSE(logs.Mentions("Could not decrypt")) << "a line that blames the container";
      EXPECT_FALSE(logs.Mentions("Could not decompress")) << "a line that blames the container";
    }
    if (c.bits == 0) {
      EXPECT_EQ(forwarder.seen, 20000);
      EXPECT_NE(ReadFile(root_ / "run_out/a_out.MF4"), earlier);
      continue;
    }
    // Nothing of the layer reached the MDF reader: no file began in the chain.
    EXPECT_EQ(forwarder.newFiles, 0);
    EXPECT_EQ(ReadFile(root_ / "run_out/a_out.MF4"), earlier);
  }
}

// A full disk, wherever it comes (while later groups' records wait in their scratch file, or
// while the output is written), fails the input: no output, no temporary file, and an earlier
// output of the same name as it was. The same input converts once the disk holds what it needs.
TEST_F(DriverTest, AFullDiskFailsTheInputAndKeepsTheEarlierOutput) {
  tavrion_test::LoggerFile log;
  auto can = tavrion_test::CanDataFrameGroup(8);
  for (int i = 0; i < 2000; ++i) {
    tavrion_test::AddCanFrame(&can, 0.001 * i, 1, 0x100u + uint32_t(i % 7), false,
                              {uint8_t(i), uint8_t(i >> 8)}, 2);
  }
  // Far more LIN records than a group's buffer holds: they wait on disk.
  auto lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < 20000; ++i) {
    tavrion_test::AddLinFrame(&lin, 0.0001 * i, 2, uint8_t(i % 60), {uint8_t(i), 1, 2, 3});
  }
  log.groups = {can, lin};
  Write("run/a.mf4", tavrion_test::BuildLoggerFile(log));
  const std::vector<uint8_t> earlier = {'e', 'a', 'r', 'l', 'i', 'e', 'r'};

  const std::string outputRoot = root_.string() + "/";
  // The bytes a conversion writes, output and scratch files together, on a disk with room.
  const auto convert = [&](uint64_t room, uint64_t* written) {
    fs::remove_all(root_ / "run_out");
    Write("run_out/a_out.MF4", earlier);
    FillingFs disk(outputRoot, room);
    Forwarder forwarder;
    const uint32_t bits = ConvertThroughSink(fs_, disk, options_, forwarder, {"run"});
    if (written != nullptr) *written = room - disk.Room();
    return bits;
  };
  uint64_t needed = 0;
  ASSERT_EQ(convert(uint64_t{1} << 30, &needed), 0u);
  const uint64_t outputSize = fs::file_size(root_ / "run_out/a_out.MF4");
  // The scratch file took its share: more than a group's buffer waited on disk.
  ASSERT_GT(needed, outputSize + (uint64_t{256} << 10));

  for (const uint64_t room : {uint64_t{0}, uint64_t{100} << 10, outputSize, needed - 1}) {
    SCOPED_TRACE(room);
    Logs logs;
    EXPECT_EQ(convert(room, nullptr), 8u);
    EXPECT_EQ(FolderNames(root_ / "run_out"), std::vector<std::string>{"a_out.MF4"});
    EXPECT_EQ(ReadFile(root_ / "run_out/a_out.MF4"), earlier);
    EXPECT_TRUE(fs::exists(root_ / "run/a.mf4"));
  }
  EXPECT_EQ(convert(needed, nullptr), 0u);
  EXPECT_EQ(fs::file_size(root_ / "run_out/a_out.MF4"), outputSize);
}

// A disk that fills while records of later groups wait in their scratch file, or while the
// signal data of CAN FD frames is made, fails the input with the reason said once, followed by
// the driver's line for the step that failed. A failed record ends the reading: the records after
// it never leave the input reader.
TEST_F(DriverTest, AFullDiskSaysWhyOnceAndEndsTheReading) {
  tavrion_test::LoggerFile linOnly;
  auto lin = tavrion_test::LinFrameGroup();
  for (int i = 0; i < 20000; ++i) {
    tavrion_test::AddLinFrame(&lin, 0.0001 * i, 2, uint8_t(i % 60), {uint8_t(i), 1, 2, 3});
  }
  linOnly.groups = {lin};
  // Distinct payloads: the signal data is as large as the frames' data bytes, 170 kB, while the
  // records (93 bytes each) stay in their store's buffer.
  tavrion_test::LoggerFile canFd;
  auto fd = tavrion_test::CanDataFrameGroup(64);
  for (int i = 0; i < 2500; ++i) {
    std::vector<uint8_t> data(64, uint8_t(i));
    data[0] = uint8_t(i >> 8);
    tavrion_test::AddCanFrame(&fd, 0.001 * i, 1, 0x200, false, data, 15, true);
  }
  canFd.groups = {fd};
  // A LIN record waits packed in 29 bytes and its 4 data bytes: the record that finds the
  // store's buffer full is the first one that needs the disk.
  const int firstOnDisk = int(cRecordStore_t::kBufferSize / 33) + 1;

  struct Case {
    const char* name;
    const tavrion_test::LoggerFile* input;
    uint64_t room;
    int seen;                        // records that left the reader; -1: all of them
    std::vector<std::string> lines;  // each once, in this order
  };
  tavrion_test::LoggerFile canOnly;
  auto can = tavrion_test::CanDataFrameGroup(8);
  // Few enough that the writer's queue holds them all until the file ends.
  for (int i = 0; i < 500; ++i) {
    tavrion_test::AddCanFrame(&can, 0.0001 * i, 1, 0x100u + uint32_t(i % 7), false,
                              {uint8_t(i), uint8_t(i >> 8)}, 2);
  }
  canOnly.groups = {can};
  const std::string conversion = "run/a.mf4: Error during conversion";
  const Case cases[] = {
      // The output itself: the library's lines on it are details, below the error level.
      {"the output",
       &canOnly,
       1000,
       -1,
       {"run/a.mf4: Could not write output file " + root_.string() +
            "/run_out/a_out.MF4: " + std::strerror(ENOSPC),
        "run/a.mf4: Error during end file callback", conversion}},
      {"records waiting for their group",
       &linOnly,
       1000,
       firstOnDisk,
       {"run/a.mf4: Could not write the records of the output to a temporary file in " +
            root_.string() + "/run_out/ after 1000 bytes: " + std::strerror(ENOSPC),
        "run/a.mf4: Error during handle record callback", conversion}},
      // The output's blocks come first, a few kilobytes; the signal data fills the rest.
      {"CAN FD signal data",
       &canFd,
       100000,
       -1,
       {"run/a.mf4: Could not write the CAN FD signal data to a temporary file in " +
            root_.string() + "/run_out/ after ",
        "run/a.mf4: Error during end file callback", conversion}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "run");
    fs::remove_all(root_ / "run_out");
    const std::vector<uint8_t> input = tavrion_test::BuildLoggerFile(*c.input);
    Write("run/a.mf4", input);
    FillingFs disk(root_.string() + "/", c.room);
    Forwarder forwarder;
    Logs logs;
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"run"}), 8u);

    EXPECT_EQ(forwarder.seen, c.seen >= 0 ? c.seen : int(c.input->groups[0].rows.size()));
    EXPECT_EQ(disk.Room(), 0u);
    size_t at = 0;
    for (const std::string& line : c.lines) {
      EXPECT_EQ(std::count_if(logs.lines.begin(), logs.lines.end(),
                              [&](const LogLine& l) {
                                return l.level == LOG_ERROR && l.text.rfind(line, 0) == 0;
                              }),
                1)
          << line;
      while (at < logs.lines.size() && logs.lines[at].text.rfind(line, 0) != 0) ++at;
      EXPECT_LT(at, logs.lines.size()) << "missing in order: " << line;
    }
    // The reason is the first thing the user reads.
    const auto firstError = std::find_if(logs.lines.begin(), logs.lines.end(),
                                         [](const LogLine& l) { return l.level >= LOG_ERROR; });
    ASSERT_NE(firstError, logs.lines.end());
    EXPECT_EQ(firstError->text.rfind(c.lines[0], 0), 0u) << firstError->text;
    // The failure was said by its reason: no other line of the driver's repeats it.
    for (const char* other : {"Error during end file callback", "Error during handle record"}) {
      if (c.lines[1].find(other) == std::string::npos) {
        EXPECT_FALSE(logs.Mentions(other)) << other;
      }
    }
    // Nothing is left of the output, nor of the folder made for it.
    EXPECT_FALSE(fs::exists(root_ / "run_out"));
  }
}

// A channel group that holds records and is not recognised, or lacks a channel its frames are
// made of, is passed over, but never in silence: a line names the group and the records it loses,
// and with -d its input stays beside its output, with exit bit 8 and without "Error during
// conversion". A group of no records is passed over without a word, and its input goes; so does
// the input of a group with a channel the converter does not know beside those it needs, which
// only draws a warning.
TEST_F(DriverTest, GroupsNotConvertedAreSaidAndKeepTheirInput) {
  tavrion_test::LoggerFile quiet;
  auto lin = tavrion_test::LinFrameGroup();
  lin.fields[0].name = "LIM_Frame.BusChannel";
  auto can = tavrion_test::CanDataFrameGroup(8);
  for (uint8_t i = 0; i < 20; ++i) {
    tavrion_test::AddCanFrame(&can, 0.0005 * i, 1, 0x100U + i, false, {i}, 1);
  }
  quiet.groups = {lin, can};
  tavrion_test::LoggerFile errorIds;
  auto errors = tavrion_test::GroupOfFields("CAN_ErrorFrame", 2,
                                            {{"BusChannel", 1}, {"ID", 4}, {"ErrorType", 1}});
  errors.rows.push_back(
      {0.001, {tavrion_test::LeBytes(1, 1), tavrion_test::LeBytes(0x123, 4), {2}}});
  errorIds.groups = {errors, can};
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool deleteConverted;
    uint32_t bits;
    std::vector<std::string> lines;  // every line at the error level, in order
    std::string warning = {};        // a line at the warning level, or empty
  };
  const std::vector<tavrion_test::UnknownGroupCase> unknown = tavrion_test::UnknownGroupCases();
  std::vector<Case> cases;
  for (const tavrion_test::UnknownGroupCase& u : unknown) {
    cases.push_back({u.name + " with -d",
                     u.bytes,
                     true,
                     8,
                     {"run/a.mf4: " + tavrion_test::UnknownGroupLine(u),
                      "run/a.mf4: " + tavrion_test::UnknownGroupKeptLine(u)}});
  }
  cases.push_back({"renamed without -d",
                   unknown[0].bytes,
                   false,
                   0,
                   {"run/a.mf4: " + tavrion_test::UnknownGroupLine(unknown[0])}});
  cases.push_back({"a group of no records", tavrion_test::BuildLoggerFile(quiet), true, 0, {}});
  cases.push_back({"an error frame's identifier",
                   tavrion_test::BuildLoggerFile(errorIds),
                   true,
                   0,
                   {},
                   "Unmapped key: CAN_ErrorFrame.ID"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(root_ / "run");
    fs::remove_all(root_ / "run_out");
    Write("run/a.mf4", c.bytes);
    options_.deleteConverted = c.deleteConverted ? 1 : 0;
    FillingFs disk(root_.string() + "/", uint64_t{1} << 30);
    Forwarder forwarder;
    Logs logs;
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"run"}), c.bits);
    std::vector<std::string> errors;
    for (const LogLine& l : logs.lines) {
      if (l.level >= LOG_ERROR) errors.push_back(l.text);
    }
    EXPECT_EQ(errors, c.lines);
    if (!c.warning.empty()) {
      EXPECT_TRUE(logs.Has(LOG_WARNING, c.warning + "\n")) << c.warning;
    }
    EXPECT_TRUE(fs::exists(root_ / "run_out/a_out.MF4"));
    EXPECT_EQ(fs::exists(root_ / "run/a.mf4"), !c.deleteConverted || c.bits != 0);
  }
}

// A writer whose thread cannot start (no room for its stack, too many threads) fails its input
// with that cause in the system's words, not as a write of its output file: no output stands, and
// -d keeps the input.
TEST_F(DriverTest, AWriterThreadThatCannotStartFailsTheInputAsTheThreads) {
  Write("run/a.mf4", LoggerBytes());
  options_.deleteConverted = 1;
  FillingFs disk(root_.string() + "/", uint64_t{1} << 30);
  Forwarder forwarder;
  Logs logs;
  {
    const test_support::NoThreadStarts noThreads;
    ASSERT_TRUE(noThreads.Active());
    EXPECT_EQ(ConvertThroughSink(fs_, disk, options_, forwarder, {"run"}), 8u);
  }
  EXPECT_TRUE(logs.Has(LOG_ERROR, "run/a.mf4: Could not start the writer's thread: " +
                                      std::string(std::strerror(EAGAIN))));
  EXPECT_FALSE(logs.Mentions("Could not write output file"));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "run/a.mf4: Error during conversion"));
  EXPECT_FALSE(fs::exists(root_ / "run_out/a_out.MF4"));
  EXPECT_TRUE(fs::exists(root_ / "run/a.mf4"));
}

// The sink on its own: newFile refuses names the driver refuses and names taken by something
// other than a file, an endFile after a failed newFile touches no earlier output, and without a
// driver the sink keeps each output at endFile.
TEST_F(DriverTest, SinkNewFileFailuresLeaveEarlierOutputsAlone) {
  // Outputs under a temporary name, as where files cannot be made without one: the folder shows
  // which output the sink holds.
  const std::string rootSlash = root_.string() + "/";
  cFileSystem_t* named = fsNewPosixNamedOnly(rootSlash.c_str(), int64_t(rootSlash.size()));
  cRecordSink_t* sink = sinkCreate(named);
  ASSERT_NE(sink, nullptr);
  cFileInfo_t info{};
  strAssign(&info.inputPath, "a.mf4", 5);
  strAssign(&info.outputPath, "a", 1);
  cRecordHandler_t* h = &sink->base;

  ASSERT_TRUE(h->ops->newFile(h, &info, 0));
  const std::vector<std::string> temporary = FolderNames(root_);
  ASSERT_EQ(temporary.size(), 1u);  // only the temporary file so far
  EXPECT_EQ(temporary[0].rfind("a_out.MF4.tmp", 0), 0u) << temporary[0];
  cBusMsgHelper_t record = makeCanFrame(1, 0x123, 0, {1, 2, 3});
  EXPECT_TRUE(h->ops->handleRecord(h, &record));
  cBusMsgHelper_t unknown;
  unknown.kind = 99;
  EXPECT_TRUE(h->ops->handleRecord(h, &unknown));
  // Without an input reader there is no metadata to write: the output fails and goes.
  EXPECT_FALSE(h->ops->endFile(h, &info));
  EXPECT_EQ(sink->output, nullptr);
  EXPECT_TRUE(FolderNames(root_).empty());

  // With a driver: the same name again in this run, a folder that does not exist, a name
  // taken by a link, a folder or a named pipe. Each line starts with the input.
  sinkSetConverter(sink, Driver());
  ASSERT_TRUE(converterClaimOutput(Driver(), strViewOf("z.mf4"), "a_out.MF4", 9));
  Write("a_out.MF4", "earlier output");
  {
    Logs logs;
    EXPECT_FALSE(h->ops->newFile(h, &info, 0));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "a.mf4: Output file " + root_.string() +
                                        "/a_out.MF4 would overwrite an earlier output of this "
                                        "run, refused"));
  }
  EXPECT_FALSE(h->ops->endFile(h, &info));
  strAssign(&info.outputPath, "no/such/folder/b", 16);
  {
    Logs logs;
    EXPECT_FALSE(h->ops->newFile(h, &info, 0));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "a.mf4: Could not open output file " + root_.string() +
                                        "/no/such/folder/b_out.MF4: " + std::strerror(ENOENT)));
  }
  EXPECT_FALSE(h->ops->endFile(h, &info));
  fs::create_symlink(root_ / "elsewhere", root_ / "c_out.MF4");
  fs::create_directories(root_ / "f_out.MF4");
  ASSERT_EQ(mkfifo((root_ / "p_out.MF4").c_str(), 0600), 0);
  const std::pair<const char*, const char*> taken[] = {
      {"c", "a symbolic link"}, {"f", "a folder"}, {"p", "a named pipe"}};
  for (const auto& [stem, what] : taken) {
    strAssign(&info.outputPath, stem, 1);
    Logs logs;
    EXPECT_FALSE(h->ops->newFile(h, &info, 0));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "a.mf4: Could not open output file " + root_.string() + "/" +
                                        stem + "_out.MF4: the name is taken by " + what +
                                        ", not a file"))
        << what;
  }
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  EXPECT_EQ(
      ReadFile(root_ / "a_out.MF4"),
      std::vector<uint8_t>({'e', 'a', 'r', 'l', 'i', 'e', 'r', ' ', 'o', 'u', 't', 'p', 'u', 't'}));

  // An output that the driver never decided on goes with the next newFile or the sink.
  strAssign(&info.outputPath, "d", 1);
  ASSERT_TRUE(h->ops->newFile(h, &info, 0));
  // a_out.MF4, the three names taken, the temporary file
  EXPECT_EQ(FolderNames(root_).size(), 5u);
  strAssign(&info.outputPath, "e", 1);
  ASSERT_TRUE(h->ops->newFile(h, &info, 0));
  EXPECT_EQ(FolderNames(root_).size(), 5u);
  sinkDestroy(sink);
  EXPECT_EQ(FolderNames(root_),
            (std::vector<std::string>{"a_out.MF4", "c_out.MF4", "f_out.MF4", "p_out.MF4"}));
  EXPECT_FALSE(sinkKeepOutput(nullptr, cOutputKeep_Replace, nullptr));
  sinkDropOutput(nullptr);

  strFree(&info.inputPath);
  strFree(&info.outputPath);
  sinkSetConverter(nullptr, nullptr);
  sinkDestroy(nullptr);
  fsFree(named);
}

TEST_F(DriverTest, FailedInputsAreNeverDeleted) {
  options_.deleteConverted = 1;
  Write("bad.mf4", kNotMdf);
  Write("enc.mfe", EncryptedContainer(kNotMdf, "right", 10));
  EXPECT_EQ(Convert({"bad.mf4", "enc.mfe"}), 10u);
  EXPECT_TRUE(fs::exists(root_ / "bad.mf4"));
  EXPECT_TRUE(fs::exists(root_ / "enc.mfe"));
}

TEST(LogBridge, SeveritiesMapToConverterLevels) {
  using S = mdf::MdfLogSeverity;
  struct Case {
    S severity;
    uint32_t level;
  } cases[] = {{S::Trace, 0},
               {S::Debug, 0},
               {S::Info, LOG_INFO},
               {S::Notice, LOG_INFO},
               {S::Warning, LOG_WARNING},
               // Details of a failure that the converter tells itself, with its reason.
               {S::Error, LOG_WARNING},
               {S::Critical, LOG_WARNING},
               {S::Alert, LOG_WARNING},
               {S::Fatal, LOG_FATAL},
               {static_cast<S>(9), 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(mdfLogBridgeLevel(c.severity), c.level) << static_cast<int>(c.severity);
  }
}

TEST(LogBridge, LibraryLinesReachTheLoggerWithTheirLocation) {
  mdfLogBridgeInstall();
  std::vector<std::string> lines;
  const cLogSink_t savedSink = logGlobalSink;
  const uint32_t savedThreshold = logThreshold;
  logSetSink(LOG_MASK_LOCATION | LOG_MASK_MESSAGE, &lines, [](const cLogLine_t* line, void* arg) {
    static_cast<std::vector<std::string>*>(arg)->emplace_back(line->buffer, line->p);
  });
  logSetThreshold(LOG_WARNING);
  const uint64_t errors = mdfLogBridgeErrorCount();
  MdfLocation where{42, 0, "reader.cpp", "ReadHeader"};
  mdf::MdfLogStream(where, mdf::MdfLogSeverity::Error) << "Invalid number of bytes read";
  mdf::MdfLogStream(where, mdf::MdfLogSeverity::Info) << "below the threshold";
  mdf::MdfLogStream(where, mdf::MdfLogSeverity::Debug) << "dropped";
  logSetThreshold(255);  // errors are counted even when nothing is written
  mdf::MdfLogStream(where, mdf::MdfLogSeverity::Fatal) << "counted";
  mdf::MdfLogStream(where, mdf::MdfLogSeverity::Warning) << "not counted";
  EXPECT_EQ(mdfLogBridgeErrorCount(), errors + 2);
  logGlobalSink = savedSink;
  logSetThreshold(savedThreshold);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ReadHeader@reader.cpp:42"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Invalid number of bytes read"), std::string::npos) << lines[0];
}

}  // namespace
