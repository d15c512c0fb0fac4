/*
 * Tests the base MDF file class through a stub that fills every pure virtual with a no-op and
 * returns a version text chosen by the test. Version parsing and the name taken from a file path
 * run in the base class, and the stub only feeds them. The fixture sends each log line to lines_
 * as "function: text" and expects it to be an error, so each test can check both the result and
 * the exact error logged.
 */
#include "mdf/mdffile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace {

/// A file object whose version text the test chooses.
class StubFile : public mdf::MdfFile {
 public:
  using MdfFile::MinorVersion;
  // The using declaration keeps the base getter MinorVersion() callable, since overriding the
  // setter MinorVersion(int) would otherwise hide every base overload of that name.
  explicit StubFile(std::string version) : version_(std::move(version)) {}
  void Attachments(mdf::AttachmentList&) const override {}
  void DataGroups(mdf::DataGroupList&) const override {}
  std::string Version() const override { return version_; }
  void MinorVersion(int) override {}
  void ProgramId(const std::string&) override {}
  std::string ProgramId() const override { return {}; }
  mdf::IHeader* Header() const override { return nullptr; }
  mdf::IDataGroup* CreateDataGroup() override { return nullptr; }
  bool IsMdf4() const override { return true; }
  void ReadHeader(std::streambuf&) override {}
  void ReadMeasurementInfo(std::streambuf&) override {}
  void ReadEverythingButData(std::streambuf&) override {}
  bool Write(std::streambuf&) override { return true; }
  void SetFinalized(bool, std::streambuf&, uint16_t, uint16_t) override {}
  bool IsFinalized(uint16_t&, uint16_t&) const override { return true; }
  const mdf::IDataGroup* FindParentDataGroup(const mdf::IChannel&) const override {
    return nullptr;
  }

 private:
  // The only state the stub holds: the text Version() returns, which MainVersion and MinorVersion
  // parse.
  std::string version_;
};

// Log function 1 is installed for each test and cleared in TearDown, so lines_ holds only the
// lines logged during that test.
class MdfFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          EXPECT_EQ(severity, mdf::MdfLogSeverity::Error);
          lines_.push_back(location.function + ": " + text);
        });
  }
  void TearDown() override { mdf::MdfLogStream::SetLogFunction1({}); }
  std::vector<std::string> lines_;
};

TEST_F(MdfFileTest, Versions) {
  struct Case {
    const char* version;
    int main;
    int minor;
  };
  // "4.1" gives minor 1, so the part after the point is read as a whole number and not as
  // hundredths.
  for (const auto& c :
       {Case{"4.20", 4, 20}, Case{"4.11", 4, 11}, Case{"3.30", 3, 30}, Case{"4.1", 4, 1}}) {
    const StubFile file(c.version);
    EXPECT_EQ(file.MainVersion(), c.main) << c.version;
    EXPECT_EQ(file.MinorVersion(), c.minor) << c.version;
  }
  EXPECT_TRUE(lines_.empty());

  // rfind(prefix, 0) == 0 is a starts-with check: the logged text ends with an error detail that
  // the test leaves open.
  EXPECT_EQ(StubFile("").MainVersion(), 0);
  ASSERT_EQ(lines_.size(), 1U);
  EXPECT_EQ(lines_[0].rfind("MainVersion: Failure to finding MDF main version. Error: ", 0), 0U)
      << lines_[0];
  EXPECT_EQ(StubFile("4").MinorVersion(), 0);
  ASSERT_EQ(lines_.size(), 2U);
  EXPECT_EQ(lines_[1].rfind("MinorVersion: Failure to finding MDF minor version. Error: ", 0), 0U)
      << lines_[1];
  // Both malformed texts also give 0; their logged lines are not counted, only checked for error
  // severity by the fixture.
  EXPECT_EQ(StubFile("X.yy").MainVersion(), 0);
  EXPECT_EQ(StubFile("4.").MinorVersion(), 0);
}

TEST_F(MdfFileTest, NamesAndDefaults) {
  StubFile file("4.20");
  EXPECT_EQ(file.Name(), "");
  // Name() keeps the file stem, with no directory or extension, and only the first FileName sets
  // it, as the second call below shows.
  file.FileName("/data/run_0001.MF4");
  EXPECT_EQ(file.Name(), "run_0001");
  EXPECT_EQ(file.FileName(), "/data/run_0001.MF4");
  file.FileName("/other/second.mf4");
  EXPECT_EQ(file.Name(), "run_0001");
  EXPECT_EQ(file.FileName(), "/other/second.mf4");

  // The base defaults: no attachment is made and the file reports itself as not finalized, with
  // nothing logged.
  EXPECT_EQ(file.CreateAttachment(), nullptr);
  EXPECT_FALSE(file.IsFinalizedDone());
  EXPECT_TRUE(lines_.empty());
}

}  // namespace
