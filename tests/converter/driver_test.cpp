#include "driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capturehandler.h"
#include "container_test_builder.h"
#include "logbridge.h"
#include "logcollector.h"
#include "logger.h"
#include "passwords.h"
#include "sink.h"

namespace {

namespace fs = std::filesystem;
using tavrion_test::CompressedContainer;
using tavrion_test::ContainerHeaderFields;
using tavrion_test::EncryptedContainer;

using Logs = tavrion_test::LogCollector;
using tavrion_test::LogLine;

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

  uint32_t Convert(const std::vector<std::string>& inputs) {
    cStringVec_t list = vecInit<cString_t>();
    for (const std::string& input : inputs) {
      cString_t s;
      strInitFrom(&s, input.data(), static_cast<int64_t>(input.size()));
      vecPush(&list, s);
    }
    const uint32_t result = convertInputs(Driver(), &list);
    vecFree(&list);
    return result;
  }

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
    if (text.rfind("Error during conversion of ", 0) == 0) failed.push_back(text.substr(27));
  }
  EXPECT_EQ(failed,
            (std::vector<std::string>{"logs/a.mf4", "logs/b.MF4", "logs/sub/c.mfc", "logs/z.mfm"}));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "Could not open MDF"));
  // Output folders exist before the inputs are read; nothing reached the chain.
  EXPECT_TRUE(fs::is_directory(root_ / "logs_out/sub"));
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
  Logs logs;
  EXPECT_EQ(Convert({"missing.mf4"}), 1u);
  EXPECT_TRUE(logs.Has(LOG_WARNING, "Could not find input file/folder missing.mf4"));
  EXPECT_EQ(Convert({"missing.mf4", "bad.mf4", "skipped.txt"}), 9u);
  EXPECT_EQ(Convert({"skipped.txt"}), 0u);
  Write("empty/.keep", "");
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

TEST_F(DriverTest, ContainerFailuresSetTheirBits) {
  ContainerHeaderFields device;
  device.serial = 0x0012ABCD;
  const std::vector<uint8_t> encrypted = EncryptedContainer(kNotMdf, "right", 10, device);
  std::vector<uint8_t> corrupt = CompressedContainer(kNotMdf, 256, 4, true);
  corrupt.back() ^= 0xFF;  // CRC footer no longer matches
  std::vector<uint8_t> unknown = CompressedContainer(kNotMdf, 256, 4, false);
  unknown[14] = 0x33;
  Write("enc.mfe", encrypted);
  Write("in/corrupt.mfc", corrupt);
  Write("unknown.mf4", unknown);

  {
    Logs logs;
    EXPECT_EQ(Convert({"enc.mfe"}), 2u);
    EXPECT_TRUE(logs.Has(LOG_INFO, "Found encrypted file"));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "No password found for device 0012ABCD"));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "Error during conversion of enc.mfe"));
  }
  {
    Logs logs;
    EXPECT_EQ(Convert({"in"}), 4u);
    EXPECT_TRUE(logs.Has(LOG_INFO, "Found compressed file"));
    EXPECT_TRUE(logs.Has(LOG_ERROR, "Could not decompress file"));
  }
  EXPECT_EQ(Convert({"enc.mfe", "in"}), 6u);
  {
    Logs logs;
    EXPECT_EQ(Convert({"unknown.mf4"}), 8u);
    EXPECT_FALSE(logs.Has(LOG_INFO, "Found compressed file"));
  }
  ASSERT_TRUE(passwordsScan(&options_.passwords, "\"default\": \"wrong\""));
  {
    Logs logs;
    EXPECT_EQ(Convert({"enc.mfe"}), 2u);
    EXPECT_TRUE(logs.Has(LOG_ERROR, "Could not decrypt file"));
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
      if (text.rfind("Found", 0) == 0 || text.rfind("Could not", 0) == 0 ||
          text.rfind("Error during", 0) == 0) {
        seen.push_back(text);
      }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"Found compressed file", "Found encrypted file",
                                              "Could not open MDF",
                                              "Error during conversion of nested.mfm"}))
        << buffer;
  }
}

TEST_F(DriverTest, OutputNamesNeverTakeAnInputOrAnEarlierOutput) {
  options_.noAppendRoot = 1;
  Write("logs/x.mf4", kNotMdf);
  Write("logs/x_out.MF4", kNotMdf);  // an input of this run
  Logs logs;
  EXPECT_EQ(Convert({"logs"}), 8u);
  EXPECT_FALSE(converterClaimOutput(Driver(), "logs/x_out.MF4", 14));
  EXPECT_TRUE(logs.Has(LOG_ERROR, "Output file " + root_.string() +
                                      "/logs/x_out.MF4 would overwrite an input file of this "
                                      "run, refused"));
  EXPECT_TRUE(converterClaimOutput(Driver(), "logs/y_out.MF4", 14));
  EXPECT_FALSE(converterClaimOutput(Driver(), "logs/y_out.MF4", 14));
  EXPECT_TRUE(converterClaimOutput(nullptr, "anything", 8));
}

// The sink opens its output as newFile asks, refuses names the driver refuses, and an endFile
// after a failed newFile touches no earlier output.
TEST_F(DriverTest, SinkNewFileFailuresLeaveEarlierOutputsAlone) {
  cRecordSink_t* sink = sinkCreate(fs_);
  ASSERT_NE(sink, nullptr);
  sinkSetConverter(sink, Driver());
  cFileInfo_t info{};
  strAssign(&info.inputPath, "a.mf4", 5);
  strAssign(&info.outputPath, "a", 1);
  cRecordHandler_t* h = &sink->base;

  ASSERT_TRUE(h->ops->newFile(h, &info, 0));
  EXPECT_TRUE(fs::exists(root_ / "a_out.MF4"));
  cBusMsgHelper_t record = makeCanFrame(1, 0x123, 0, {1, 2, 3});
  EXPECT_TRUE(h->ops->handleRecord(h, &record));
  cBusMsgHelper_t unknown;
  unknown.kind = 99;
  EXPECT_TRUE(h->ops->handleRecord(h, &unknown));
  h->ops->endFile(h, &info);
  EXPECT_EQ(sink->output, nullptr);  // closed whatever the writer answered
  Write("a_out.MF4", "earlier output");

  // The same name again in this run, then a folder that does not exist.
  EXPECT_FALSE(h->ops->newFile(h, &info, 0));
  EXPECT_FALSE(h->ops->endFile(h, &info));
  strAssign(&info.outputPath, "no/such/folder/b", 16);
  EXPECT_FALSE(h->ops->newFile(h, &info, 0));
  EXPECT_FALSE(h->ops->endFile(h, &info));
  std::ifstream in(root_ / "a_out.MF4");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "earlier output");

  strFree(&info.inputPath);
  strFree(&info.outputPath);
  sinkSetConverter(nullptr, nullptr);
  sinkDestroy(sink);
  sinkDestroy(nullptr);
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
               {S::Error, LOG_ERROR},
               {S::Critical, LOG_ERROR},
               {S::Alert, LOG_ERROR},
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
