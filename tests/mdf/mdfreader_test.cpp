/*
 * Tests the MDF reader against identification blocks built in memory, a fixture file, CAN frame
 * files written by test helpers, a file with a corrupted record count, and embedded and referenced
 * attachments. Several tests install LogLines, which routes the library's log through a callback
 * so a test can compare the exact error text. A reader is built either from a path, which it opens
 * and closes itself, or from a shared MemoryStreamBuf that the caller keeps open. The tests read
 * the file information first, then create observers for a data group, and only then call ReadData
 * so the read has observers to fill.
 */
#include "mdf/mdfreader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "canframefile.h"
#include "groupdoubles.h"
#include "mdf/channelobserverfactory.h"
#include "mdf/iattachment.h"
#include "mdf/ichannel.h"
#include "mdf/ichannelgroup.h"
#include "mdf/idatagroup.h"
#include "mdf/iheader.h"
#include "mdf/isamplereduction.h"
#include "mdf/mdfhelper.h"
#include "mdf/mdflogstream.h"
#include "mdf4blockbytes.h"
#include "mdf4file.h"
#include "memorystreambuf.h"

namespace {

using mdf::MdfReader;
using test_support::MemoryStreamBuf;

// The fixture path is joined at compile time by string-literal concatenation with the build's
// source-folder macro.
constexpr const char* kFixture = TAVRION_SOURCE_DIR "/tests/data/mdf4_roundtrip.mf4";

/// The reader's log lines: the reporting function and the text.
class LogLines {
 public:
  // Installs the callback for this object's lifetime; every reported line must be an error raised
  // from the reader's source file, and it is kept as "function: text" so tests can match the
  // reporting function.
  LogLines() {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          EXPECT_EQ(severity, mdf::MdfLogSeverity::Error);
          EXPECT_NE(location.file.find("mdfreader"), std::string::npos) << location.file;
          lines_.push_back(location.function + ": " + text);
        });
  }
  // Clearing the callback keeps later tests from calling into a destroyed object through the
  // captured pointer.
  ~LogLines() { mdf::MdfLogStream::SetLogFunction1(nullptr); }
  // Copies are deleted because the lambda captures this; a copy would still feed the original's
  // vector.
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  // Hands over the lines gathered so far; tests call it between steps so that each check sees only
  // the lines of its own step.
  std::vector<std::string> Take() { return std::move(lines_); }

 private:
  std::vector<std::string> lines_;
};

/// A file of just an identification block.
std::vector<uint8_t> IdBlockBytes(const std::string& file_id, uint16_t version) {
  // Builds 64 zero bytes: the file id at 0 (cut to 8 bytes), the version as text at 8, the program
  // id "KQ" at 16 and the version number little-endian at 28. For 410 the text is "4.10" and bytes
  // 28 and 29 are 0x9A and 0x01; for 400 the text is "4.0", because 400 % 100 prints as "0".
  std::vector<uint8_t> bytes(64, 0);
  std::memcpy(bytes.data(), file_id.data(), std::min<size_t>(file_id.size(), 8));
  const std::string format = std::to_string(version / 100) + "." + std::to_string(version % 100);
  std::memcpy(bytes.data() + 8, format.data(), format.size());
  std::memcpy(bytes.data() + 16, "KQ", 2);
  bytes[28] = static_cast<uint8_t>(version & 0xFF);
  bytes[29] = static_cast<uint8_t>(version >> 8);
  return bytes;
}

// The process id in the name keeps concurrent test runs from sharing files.
std::string TempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("mdfreader_" + std::to_string(getpid()) + "_" + name))
      .string();
}

TEST(MdfReader, RecognisesFilesByTheirIdentificationBlock) {
  struct Case {
    const char* file_id;
    uint16_t version;
    bool mdf4;
  };
  // Lower-case "mdf" and "UnFinMF" are accepted as well; versions below 400 still yield a file
  // object, only not an MDF 4 one.
  const Case cases[] = {
      {"MDF     ", 400, true},  {"MDF     ", 410, true},  {"MDF     ", 411, true},
      {"MDF     ", 420, true},  {"mdf     ", 420, true},  {"UnFinMF ", 410, true},
      {"MDF     ", 330, false}, {"MDF     ", 399, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file_id) + std::to_string(c.version));
    LogLines log;
    auto bytes = std::make_shared<MemoryStreamBuf>(IdBlockBytes(c.file_id, c.version));
    EXPECT_TRUE(mdf::IsMdfFile(*bytes));
    const MdfReader reader(bytes);
    ASSERT_NE(reader.File(), nullptr);
    EXPECT_EQ(reader.File()->IsMdf4(), c.mdf4);
    EXPECT_EQ(reader.File()->ProgramId(), "KQ");
    EXPECT_TRUE(log.Take().empty());
  }
}

TEST(MdfReader, RefusesWhatIsNoMdfFile) {
  LogLines log;
  auto bytes = std::make_shared<MemoryStreamBuf>(IdBlockBytes("MDX     ", 410));
  EXPECT_FALSE(mdf::IsMdfFile(*bytes));
  // The constructor logs the refusal once; File, Header and DataGroup then return null without
  // logging, and each later read logs the reason again.
  MdfReader reader(bytes);
  EXPECT_EQ(reader.File(), nullptr);
  EXPECT_EQ(reader.Header(), nullptr);
  EXPECT_EQ(reader.DataGroup(0), nullptr);
  EXPECT_FALSE(reader.IsFinalized());
  EXPECT_FALSE(reader.ReadHeader());
  EXPECT_FALSE(reader.ReadEverythingButData());
  // What of the identification block is wrong, in every read.
  const std::string why =
      "the identification block has the file id \"MDX\", where an MDF file has \"MDF\" or "
      "\"UnFinMF\"";
  // Reads append ". File: " and the file name, which is empty for a stream; LastError keeps the
  // last message without that suffix.
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "VerifyMdfFile: This is not an MDF file: " + why,
                            "ReadHeader: No instance created: " + why + ". File: ",
                            "ReadEverythingButData: No instance created: " + why + ". File: ",
                        }));
  EXPECT_EQ(reader.LastError(), "No instance created: " + why);
  // The expected text shows that the control byte, the quote and the backslash in the id are
  // written as \x escapes with two hex digits.
  MdfReader unprintable(std::make_shared<MemoryStreamBuf>(IdBlockBytes("M\x01\"\\    ", 410)));
  EXPECT_FALSE(unprintable.ReadHeader());
  EXPECT_EQ(unprintable.LastError(),
            "No instance created: the identification block has the file id \"M\\x01\\x22\\x5C\", "
            "where an MDF file has \"MDF\" or \"UnFinMF\"");
  // Discards the lines of the unprintable reader, which this test does not compare.
  log.Take();

  // Too short for an identification block: the stream constructor throws.
  auto short_bytes = std::make_shared<MemoryStreamBuf>(std::vector<uint8_t>(63, 'M'));
  EXPECT_FALSE(mdf::IsMdfFile(*short_bytes));
  // For 63 bytes IsMdfFile only answers false, while the constructor throws; the braces make a
  // temporary so that the throw comes from construction.
  EXPECT_ANY_THROW(MdfReader{short_bytes});
}

TEST(MdfReader, NamedFilesThatCannotBeRead) {
  LogLines log;
  const std::string missing = TempPath("missing.mf4");
  // For a missing path no file object is made and the reader reports itself closed.
  const MdfReader absent(missing);
  EXPECT_EQ(absent.File(), nullptr);
  EXPECT_FALSE(absent.IsOpen());
  EXPECT_FALSE(mdf::IsMdfFile(missing));

  const std::string stub = TempPath("short.mf4");
  {
    std::ofstream out(stub, std::ios::binary);
    // Twelve bytes that start like an identification block but fall short of its 64 bytes, so the
    // failure is an I/O error rather than a wrong id.
    out << "MDF     4.11";
  }
  MdfReader short_file(stub);
  EXPECT_EQ(short_file.File(), nullptr);
  test_support::FakeDataGroup group;
  // ReadData on a reader without a file object fails and logs why, naming the file.
  EXPECT_FALSE(short_file.ReadData(group));
  std::filesystem::remove(stub);

  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0], "MdfReader: The file doesn't exist. Filename: " + missing);
  // The system's error text differs between platforms, so only the prefix is compared and the line
  // must be longer than that prefix.
  EXPECT_EQ(lines[1].rfind("MdfReader: File I/O error. Filename: " + stub + ", Error: ", 0), 0U)
      << lines[1];
  EXPECT_GT(lines[1].size(), ("MdfReader: File I/O error. Filename: " + stub + ", Error: ").size());
  EXPECT_EQ(lines[2].rfind("ReadData: No instance created: File I/O error: ", 0), 0U) << lines[2];
  // ". File: " is 8 characters, so the last stub.size() + 8 characters must be that suffix
  // followed by the path.
  EXPECT_EQ(lines[2].substr(lines[2].size() - stub.size() - 8), ". File: " + stub);
}

/// The values of the library's fixture file, as its writer made them.
uint64_t SpeedRaw(uint64_t sample) {
  // The test expects Speed's engineering value to be 0.1 times this: sample 3 gives 307 and 30.7.
  return 100 * sample + 7;
}
std::vector<uint8_t> Payload(uint64_t sample) {
  // The length cycles through 1 to 5 by sample % 5 + 1, and the second argument is 16 * sample cut
  // to 8 bits; sample 17 gives length 3 and 272 becomes 16.
  return test_support::CountingBytes(sample % 5 + 1, static_cast<uint8_t>(16 * sample));
}

// Returns the first observer whose name matches exactly; if none does, it records a non-fatal
// failure and returns null, so callers assert on the result before using it.
const mdf::IChannelObserver* Find(const mdf::ChannelObserverList& list, const std::string& name) {
  for (const auto& observer : list) {
    if (observer && observer->Name() == name) {
      return observer.get();
    }
  }
  ADD_FAILURE() << "no observer of " << name;
  return nullptr;
}

TEST(MdfReader, ReadsTheLibraryFixtureByName) {
  LogLines log;
  // Built from a path, the reader opens the file at once, as IsOpen confirms.
  MdfReader reader(kFixture);
  ASSERT_NE(reader.File(), nullptr);
  EXPECT_TRUE(reader.IsOpen());
  EXPECT_EQ(reader.ShortName(), "mdf4_roundtrip");
  EXPECT_EQ(reader.File()->Version(), "4.11");
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_TRUE(reader.IsFinalized());
  ASSERT_NE(reader.Header(), nullptr);
  EXPECT_EQ(reader.Header()->StartTime(), 1734603333'000000000ULL);
  EXPECT_EQ(reader.Header()->Author(), "Ada");
  mdf::IDataGroup* engine_dg = reader.DataGroup(0);
  mdf::IDataGroup* brake_dg = reader.DataGroup(1);
  ASSERT_TRUE(engine_dg != nullptr && brake_dg != nullptr);
  // Index 2 lies past the two data groups and yields null.
  EXPECT_EQ(reader.DataGroup(2), nullptr);

  {
    mdf::ChannelObserverList observers;
    // Observers are created before ReadData so that the read fills them.
    mdf::CreateChannelObserversForDataGroup(*engine_dg, observers);
    ASSERT_TRUE(reader.ReadData(*engine_dg));
    const auto* speed = Find(observers, "Speed");
    const auto* mode = Find(observers, "Mode");
    const auto* payload = Find(observers, "Payload");
    ASSERT_TRUE(speed && mode && payload);
    ASSERT_EQ(speed->NofSamples(), 12U);
    const char* modes[] = {"Idle", "Run", "Other"};
    for (uint64_t sample = 0; sample < 12; ++sample) {
      SCOPED_TRACE(sample);
      double kmh = 0;
      EXPECT_TRUE(speed->GetEngValue(sample, kmh));
      EXPECT_NEAR(kmh, 0.1 * static_cast<double>(SpeedRaw(sample)), 1e-9);
      EXPECT_EQ(speed->EngValueToString(sample),
                mdf::FormatDouble(0.1 * static_cast<double>(SpeedRaw(sample)), 6));
      std::string text;
      EXPECT_TRUE(mode->GetEngValue(sample, text));
      // Mode's engineering values cycle through the three texts by sample % 3.
      EXPECT_EQ(text, modes[sample % 3]);
      std::vector<uint8_t> bytes;
      EXPECT_TRUE(payload->GetChannelValue(sample, bytes));
      EXPECT_EQ(bytes, Payload(sample));
    }
  }

  // Closed, each read opens the file for itself and closes it again.
  reader.Close();
  EXPECT_FALSE(reader.IsOpen());
  {
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*brake_dg, observers);
    ASSERT_TRUE(reader.ReadData(*brake_dg));
    // After Close, ReadData opens the named file for this one read and closes it again, so IsOpen
    // stays false.
    EXPECT_FALSE(reader.IsOpen());
    const auto* pressure = Find(observers, "Pressure");
    const auto* note = Find(observers, "Note");
    ASSERT_TRUE(pressure && note);
    for (uint64_t sample = 0; sample < 5; ++sample) {
      double bar = 0;
      EXPECT_TRUE(pressure->GetChannelValue(sample, bar));
      // Exact equality: samples 0 to 4 must read back as -2.0, -0.5, 1.0, 2.5 and 4.0.
      EXPECT_EQ(bar, 1.5 * static_cast<double>(sample) - 2.0);
      std::string text;
      EXPECT_TRUE(note->GetChannelValue(sample, text));
      EXPECT_EQ(text, "note " + std::to_string(sample % 4));
    }
  }
  // None of the reads above may log an error.
  EXPECT_TRUE(log.Take().empty());
}

/// Checks every value of every CAN frame.
void CheckFrames(const mdf::ChannelObserverList& observers, uint64_t frames) {
  const auto* time = Find(observers, "Timestamp");
  const auto* id = Find(observers, "CAN_DataFrame.ID");
  const auto* dlc = Find(observers, "CAN_DataFrame.DLC");
  const auto* data = Find(observers, "CAN_DataFrame.DataBytes");
  ASSERT_TRUE(time && id && dlc && data);
  // The timestamp channel must be the group's master channel.
  EXPECT_TRUE(time->IsMaster());
  ASSERT_EQ(id->NofSamples(), frames);
  for (uint64_t frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE(frame);
    double seconds = -1;
    EXPECT_TRUE(time->GetEngValue(frame, seconds));
    // Compared with EXPECT_EQ, so the read must return the written double exactly.
    EXPECT_EQ(seconds, test_support::CanFrameTime(frame));
    uint32_t can_id = 0;
    EXPECT_TRUE(id->GetChannelValue(frame, can_id));
    EXPECT_EQ(can_id, test_support::CanFrameId(frame));
    uint8_t length = 0;
    EXPECT_TRUE(dlc->GetChannelValue(frame, length));
    EXPECT_EQ(length, test_support::CanFrameDlc(frame));
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(data->GetChannelValue(frame, bytes));
    EXPECT_EQ(bytes, test_support::CanFrameData(frame));
  }
}

TEST(MdfReader, ReadsCanFramesFromANamedFile) {
  const std::string path = TempPath("can.mf4");
  {
    std::filebuf out;
    // The file buffer is opened for reading and writing with truncation, and it must open before
    // the writer runs.
    ASSERT_NE(out.open(path, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary),
              nullptr);
    ASSERT_TRUE(test_support::WriteCanFrameFile(out, 500));
  }
  EXPECT_TRUE(mdf::IsMdfFile(path));
  {
    // The reader lives in its own scope so it is destroyed before the file is removed below.
    MdfReader reader(path);
    ASSERT_TRUE(reader.ReadEverythingButData());
    mdf::IDataGroup* dg = reader.DataGroup(0);
    ASSERT_NE(dg, nullptr);
    EXPECT_EQ(reader.File()->ProgramId(), "KQ");
    mdf::ChannelObserverList observers;
    mdf::CreateChannelObserversForDataGroup(*dg, observers);
    EXPECT_EQ(observers.size(), 4U);  // the variable-length group has no channels
    ASSERT_TRUE(reader.ReadData(*dg));
    CheckFrames(observers, 500);
  }
  std::filesystem::remove(path);
}

TEST(MdfReader, ReadsACallersStreamWithoutClosingIt) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  ASSERT_TRUE(test_support::WriteCanFrameFile(*buffer, 40));
  MdfReader reader(buffer);
  EXPECT_TRUE(reader.IsOpen());
  // A stream has no file name, so ShortName is empty.
  EXPECT_EQ(reader.ShortName(), "");
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::IDataGroup* dg = reader.DataGroup(0);
  ASSERT_NE(dg, nullptr);

  {
    // Sample 5 only: the bounds are 1-based and a smaller maximum is raised.
    auto id = mdf::CreateChannelObserver(*dg, "can_dataframe.id");
    // The lower-case name still finds CAN_DataFrame.ID, so this lookup does not depend on case.
    ASSERT_NE(id, nullptr);
    ASSERT_TRUE(reader.ReadPartialData(*dg, 5, 2));
    const std::vector<bool>& valid = id->ValidList();
    // The valid list spans all 40 samples of the group, and only index 4 is marked valid.
    ASSERT_EQ(valid.size(), 40U);
    for (uint64_t sample = 0; sample < 40; ++sample) {
      EXPECT_EQ(valid[sample], sample == 4) << sample;
    }
    uint64_t value = 0;
    EXPECT_TRUE(id->GetSampleUnsigned(4, value, 0));
    EXPECT_EQ(value, test_support::CanFrameId(4));
  }

  reader.Close();
  EXPECT_TRUE(reader.IsOpen());  // never closed by the reader
  mdf::ChannelObserverList observers;
  mdf::CreateChannelObserversForDataGroup(*dg, observers);
  // A full read afterwards still works on the same stream and fills newly created observers.
  ASSERT_TRUE(reader.ReadData(*dg));
  CheckFrames(observers, 40);
}

TEST(MdfReader, CorruptSampleCountFailsTheReadNotTheAllocator) {
  auto buffer = std::make_shared<MemoryStreamBuf>();
  ASSERT_TRUE(test_support::WriteCanFrameFile(*buffer, 10));
  int64_t cg_position = 0;
  {
    MdfReader reader(buffer);
    ASSERT_TRUE(reader.ReadEverythingButData());
    // The channel group's Index is used as its byte position in the stream for the patch below.
    cg_position = reader.DataGroup(0)->ChannelGroups()[0]->Index();
  }
  // The cycle count of the frame group (offset 80 of its block).
  std::vector<uint8_t> bytes = buffer->Bytes();
  // 2^58 records cannot fit in a file of ten frames, and would need far more memory than exists if
  // taken at face value.
  const uint64_t huge = uint64_t{1} << 58;
  std::memcpy(bytes.data() + cg_position + 80, &huge, sizeof(huge));
  // Replaces the buffer's contents with the patched copy, so the next reader sees the corrupted
  // count.
  buffer->Bytes(bytes);

  // The count, which the data cannot hold, takes that data group alone: the file opens, the
  // observers take no memory for it, and the read fails naming the blocks.
  MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData()) << reader.LastError();
  mdf::IDataGroup* dg = reader.DataGroup(0);
  // The count is still read exactly as stored.
  ASSERT_EQ(dg->ChannelGroups()[0]->NofSamples(), huge);
  mdf::ChannelObserverList observers;
  mdf::CreateChannelObserversForDataGroup(*dg, observers);
  ASSERT_FALSE(observers.empty());
  for (const auto& observer : observers) {
    // Each observer holds no more samples than the file has bytes, and its valid list matches that
    // size, so creating the observers cannot exhaust memory.
    EXPECT_LE(observer->NofSamples(), buffer->Bytes().size()) << observer->Name();
    EXPECT_EQ(observer->ValidList().size(), observer->NofSamples()) << observer->Name();
  }
  EXPECT_FALSE(reader.ReadData(*dg));
  // The error begins with the DG block's position in hex and, further on, names the CG block with
  // the stored count.
  EXPECT_EQ(reader.LastError().rfind("the DG block at " + mdf::ToHexString(dg->Index()) +
                                         " counts records of at least ",
                                     0),
            0U)
      << reader.LastError();
  EXPECT_NE(reader.LastError().find("(the CG block at " + mdf::ToHexString(cg_position) + ": " +
                                    std::to_string(huge) + " records of "),
            std::string::npos)
      << reader.LastError();
}

TEST(MdfReader, ReadFailuresAreLoggedAndLeaveTheFileAsItWas) {
  LogLines log;
  auto buffer = std::make_shared<MemoryStreamBuf>();
  ASSERT_TRUE(test_support::WriteCanFrameFile(*buffer, 3));
  MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());

  test_support::FakeDataGroup foreign;  // not a group of this file's format
  // Both reads refuse the foreign group, and each logs the same failure under its own function
  // name.
  EXPECT_FALSE(reader.ReadData(foreign));
  EXPECT_FALSE(reader.ReadPartialData(foreign, 1, 2));
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0].rfind("ReadData: Failed to read the file information blocks. Error: ", 0), 0U);
  EXPECT_EQ(
      lines[1].rfind("ReadPartialData: Failed to read the file information blocks. Error: ", 0),
      0U);
  // A failed read leaves the caller's stream open.
  EXPECT_TRUE(reader.IsOpen());

  // A reduction that only returns neutral values and belongs to no file of this format, so
  // ReadSrData must refuse it as well.
  class ForeignReduction : public mdf::ISampleReduction {
   public:
    [[nodiscard]] int64_t Index() const override { return 0; }
    [[nodiscard]] std::string BlockType() const override { return "SR"; }
    void NofSamples(uint64_t) override {}
    [[nodiscard]] uint64_t NofSamples() const override { return 0; }
    void Interval(double) override {}
    [[nodiscard]] double Interval() const override { return 0; }
    [[nodiscard]] const mdf::IChannelGroup* ChannelGroup() const override { return nullptr; }
    void ClearData() override {}
    void GetChannelValue(const mdf::IChannel&, uint64_t, uint64_t,
                         mdf::ReducedValue<uint64_t>&) const override {}
    void GetChannelValue(const mdf::IChannel&, uint64_t, uint64_t,
                         mdf::ReducedValue<int64_t>&) const override {}
    void GetChannelValue(const mdf::IChannel&, uint64_t, uint64_t,
                         mdf::ReducedValue<double>&) const override {}
  } reduction;
  EXPECT_FALSE(reader.ReadSrData(reduction));
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_EQ(lines[0].rfind("ReadSrData: Failed to read the file information blocks. Error: ", 0),
            0U);

  // The channel is checked before anything else, even without a file object.
  mdf::IDataGroup* dg = reader.DataGroup(0);
  // Channel 3 of the frame group is the data-bytes channel, as the name check asserts.
  mdf::IChannel* data = dg->ChannelGroups()[0]->Channels()[3];
  ASSERT_EQ(data->Name(), "CAN_DataFrame.DataBytes");
  auto refused = std::make_shared<MemoryStreamBuf>(IdBlockBytes("MDX     ", 410));
  // no_file has no file object; the line logged by its construction is discarded next.
  MdfReader no_file(refused);
  log.Take();
  // Each call changes one property, so the three log lines show the order of the checks: data
  // type, then channel type, then the file object.
  EXPECT_FALSE(no_file.ReadVlsdData(*dg, *data, {}, nullptr));
  // These setters change the channel in the reader's own data group, so the successful read below
  // treats it as a VLSD channel of MIME samples.
  data->DataType(static_cast<uint8_t>(mdf::ChannelDataType::MimeSample));
  data->Type(static_cast<uint8_t>(mdf::ChannelType::Fixed));
  EXPECT_FALSE(no_file.ReadVlsdData(*dg, *data, {}, nullptr));
  data->Type(static_cast<uint8_t>(mdf::ChannelType::Vlsd));
  EXPECT_FALSE(no_file.ReadVlsdData(*dg, *data, {}, nullptr));
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "ReadVlsdData: The channels data type is not a mime sample.",
                            "ReadVlsdData: The channels type is not variable length type.",
                            "ReadVlsdData: No instance created: the identification block has "
                            "the file id \"MDX\", where an MDF file has \"MDF\" or \"UnFinMF\". "
                            "File: ",
                        }));

  // A MIME-sample channel's values by offset: the second and third payload.
  std::map<uint64_t, std::vector<uint8_t>> values;
  // Offsets 4 and 9 are sums of 4-byte lengths and payload sizes (0, then 1); the callback stores
  // each delivered payload under its offset.
  ASSERT_TRUE(reader.ReadVlsdData(
      *dg, *data, {4 + 0, 4 + 0 + 4 + 1},
      [&values](uint64_t offset, const std::vector<uint8_t>& bytes) { values[offset] = bytes; }));
  ASSERT_EQ(values.size(), 2U);
  EXPECT_EQ(values[4], test_support::CanFrameData(1));
  EXPECT_EQ(values[9], test_support::CanFrameData(2));
}

TEST(MdfReader, ReadsInStages) {
  MdfReader reader(kFixture);
  // ReadHeader loads the header but no data groups yet.
  ASSERT_TRUE(reader.ReadHeader());
  ASSERT_NE(reader.Header(), nullptr);
  EXPECT_EQ(reader.Header()->Project(), "Brakes");
  EXPECT_EQ(reader.DataGroup(0), nullptr);
  // ReadMeasurementInfo adds data groups and channel groups, but not their channels.
  ASSERT_TRUE(reader.ReadMeasurementInfo());
  ASSERT_NE(reader.DataGroup(1), nullptr);
  ASSERT_EQ(reader.DataGroup(0)->ChannelGroups().size(), 3U);
  EXPECT_EQ(reader.DataGroup(0)->ChannelGroups()[0]->Name(), "Engine");
  EXPECT_TRUE(reader.DataGroup(0)->ChannelGroups()[0]->Channels().empty());
  // ReadEverythingButData then adds the channels to the groups already read.
  ASSERT_TRUE(reader.ReadEverythingButData());
  EXPECT_EQ(reader.DataGroup(0)->ChannelGroups()[0]->Channels().size(), 3U);
}

TEST(MdfReader, ExportsEmbeddedAttachments) {
  const std::string source = TempPath("attached.txt");
  std::string content;
  // Builds roughly 5 KB of distinct lines, so the round trip compares a text of many lines.
  for (int line = 0; line < 200; ++line) {
    content += "line " + std::to_string(line) + " of the attached file\n";
  }
  {
    std::ofstream out(source, std::ios::binary);
    out << content;
  }
  auto buffer = std::make_shared<MemoryStreamBuf>();
  {
    // A file object of the library writes the attachment, embedded and compressed, into the memory
    // buffer.
    mdf::detail::Mdf4File file;
    mdf::IAttachment* attachment = file.CreateAttachment();
    ASSERT_NE(attachment, nullptr);
    attachment->FileName(source);
    attachment->IsEmbedded(true);
    attachment->IsCompressed(true);
    ASSERT_TRUE(file.Write(*buffer));
  }
  // The source is removed before reading, so any exported content can only come from the embedded
  // data.
  std::filesystem::remove(source);

  MdfReader reader(buffer);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::AttachmentList attachments;
  reader.File()->Attachments(attachments);
  ASSERT_EQ(attachments.size(), 1U);
  ASSERT_TRUE(attachments[0]->IsCompressed());

  MemoryStreamBuf copy;
  // Export to a stream and export to a path must both give back the original text, which the flag
  // checked above shows was stored compressed.
  ASSERT_TRUE(reader.ExportAttachmentData(*attachments[0], copy));
  EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), content);

  const std::string target = TempPath("exported.txt");
  ASSERT_TRUE(reader.ExportAttachmentData(*attachments[0], target));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  std::filesystem::remove(target);
}

TEST(MdfReader, ReferencedAttachmentsAreReadBesideTheFileOnly) {
  // The names come from the file: a relative one is found beside the MDF file
  // (not in the working folder), an absolute one only when the file object
  // allows it.
  const std::filesystem::path folder = TempPath("referenced");
  std::filesystem::create_directories(folder);
  // A temporary stream writes the referenced file's content and closes it at the end of the
  // statement.
  std::ofstream(folder / "calib.txt", std::ios::binary) << "calibration";
  const std::string mdf_name = (folder / "data.mf4").string();
  {
    mdf::detail::Mdf4File file;
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::current_path(folder);  // the writer reads the named file from here
    file.CreateAttachment()->FileName("calib.txt");
    file.CreateAttachment()->FileName((folder / "calib.txt").string());
    std::filebuf out;
    out.open(mdf_name, std::ios::out | std::ios::binary | std::ios::trunc);
    const bool written = file.Write(out);
    out.close();
    // The working folder is restored before the assertion, so a failed write does not leave later
    // tests running in the temporary folder.
    std::filesystem::current_path(working);
    ASSERT_TRUE(written);
  }

  LogLines log;
  MdfReader reader(mdf_name);
  ASSERT_TRUE(reader.ReadEverythingButData());
  mdf::AttachmentList attachments;
  reader.File()->Attachments(attachments);
  ASSERT_EQ(attachments.size(), 2U);
  // The relative name is stored exactly as it was given to the writer.
  EXPECT_EQ(attachments[0]->FileName(), "calib.txt");

  MemoryStreamBuf relative;
  // The relative name is resolved beside the MDF file, because the working folder was restored
  // above.
  EXPECT_TRUE(reader.ExportAttachmentData(*attachments[0], relative));
  EXPECT_EQ(std::string(relative.Bytes().begin(), relative.Bytes().end()), "calibration");
  const std::string copy = (folder / "copy.txt").string();
  EXPECT_TRUE(reader.ExportAttachmentData(*attachments[0], copy));
  EXPECT_TRUE(log.Take().empty());

  MemoryStreamBuf absolute;
  // By default the absolute name is refused: one error is logged and nothing is written to the
  // stream.
  EXPECT_FALSE(reader.ExportAttachmentData(*attachments[1], absolute));
  EXPECT_TRUE(absolute.Bytes().empty());
  const auto lines = log.Take();
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_NE(lines[0].find("Attachment file name is absolute"), std::string::npos) << lines[0];

  // Once the file object allows attachments outside its folder, the same export succeeds.
  reader.File()->IsOutsideAttachmentAllowed(true);
  EXPECT_TRUE(reader.ExportAttachmentData(*attachments[1], absolute));
  EXPECT_EQ(std::string(absolute.Bytes().begin(), absolute.Bytes().end()), "calibration");
  // The reader is closed before its folder is removed.
  reader.Close();
  std::filesystem::remove_all(folder);
}

}  // namespace
