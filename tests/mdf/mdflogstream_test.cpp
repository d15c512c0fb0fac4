/*
 * Tests the log stream and the small platform wrappers declared with it. The fixture installs both
 * log functions, recording each line and which function saw it first, and clears both in TearDown
 * so later tests run with none installed. The tests cover the delivered text, severity and source
 * location, replacing and clearing functions, a function that throws, and the wrappers for
 * case-insensitive compare, file open and error text.
 */
#include "mdf/mdflogstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Line1 {
  MdfLocation location;
  mdf::MdfLogSeverity severity;
  std::string text;
};
struct Line2 {
  mdf::MdfLogSeverity severity;
  std::string origin;
  std::string text;
};

class LogStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          // order_ records which function runs first, so the delivery order can be checked.
          order_.push_back(1);
          lines1_.push_back({location, severity, text});
        });
    mdf::MdfLogStream::SetLogFunction2(
        [this](mdf::MdfLogSeverity severity, const std::string& origin, const std::string& text) {
          order_.push_back(2);
          lines2_.push_back({severity, origin, text});
        });
  }
  void TearDown() override {
    mdf::MdfLogStream::SetLogFunction1({});
    mdf::MdfLogStream::SetLogFunction2({});
  }
  std::vector<Line1> lines1_;
  std::vector<Line2> lines2_;
  std::vector<int> order_;
};

void ReportFailure() {
  MDF_ERROR() << "Failed. Error: " << 42;
}

TEST_F(LogStreamTest, BothFunctionsReceiveTheLineInOrder) {
  ReportFailure();
  ASSERT_EQ(lines1_.size(), 1U);
  ASSERT_EQ(lines2_.size(), 1U);
  // Function 1 receives a line before function 2.
  EXPECT_EQ(order_, (std::vector<int>{1, 2}));
  const auto& l1 = lines1_[0];
  EXPECT_EQ(l1.text, "Failed. Error: 42");
  EXPECT_EQ(l1.severity, mdf::MdfLogSeverity::Error);
  // The location is filled from the calling function: its name, a non-zero line, column 0 and this
  // source file.
  EXPECT_EQ(l1.location.function, "ReportFailure");
  EXPECT_EQ(l1.location.column, 0U);
  EXPECT_GT(l1.location.line, 0U);
  EXPECT_NE(l1.location.file.find("mdflogstream_test"), std::string::npos);
  // Function 2's origin is the file and function joined by a colon.
  EXPECT_EQ(lines2_[0].origin, l1.location.file + ":ReportFailure");
  EXPECT_EQ(lines2_[0].text, l1.text);
  EXPECT_EQ(lines2_[0].severity, mdf::MdfLogSeverity::Error);
}

TEST_F(LogStreamTest, EmptyLineIsDeliveredUnchanged) {
  { mdf::MdfLogStream line({7, 0, "file.cpp", "Init"}, mdf::MdfLogSeverity::Trace); }
  ASSERT_EQ(lines1_.size(), 1U);
  EXPECT_EQ(lines1_[0].text, "");
  EXPECT_EQ(lines1_[0].location.line, 7U);
  EXPECT_EQ(lines2_[0].origin, "file.cpp:Init");
}

TEST_F(LogStreamTest, ReplacingAndClearingFunctions) {
  int second = 0;
  mdf::MdfLogStream::SetLogFunction1(
      [&second](const MdfLocation&, mdf::MdfLogSeverity, const std::string&) { ++second; });
  // Function 1 is replaced and function 2 cleared, so the fixture's recorders get nothing.
  mdf::MdfLogStream::SetLogFunction2({});
  MDF_DEBUG() << "x";
  EXPECT_EQ(second, 1);
  EXPECT_TRUE(lines1_.empty());
  EXPECT_TRUE(lines2_.empty());
}

TEST_F(LogStreamTest, ThrowingLogFunctionDoesNotEscape) {
  // Any exception from a log function is kept inside the stream and does not reach the caller.
  mdf::MdfLogStream::SetLogFunction1([](const MdfLocation&, mdf::MdfLogSeverity,
                                        const std::string&) { throw std::runtime_error("boom"); });
  EXPECT_NO_THROW({ MDF_ERROR() << "text"; });
}

TEST(LogStreamNoTarget, LineWithoutFunctionsIsDropped) {
  EXPECT_NO_THROW({ MDF_INFO() << "nobody listens"; });
}

TEST(PlatformWrappers, CompareAndOpen) {
  EXPECT_EQ(mdf::CompareNoCase("HDcomment", "hdCOMMENT"), 0);
  EXPECT_LT(mdf::CompareNoCase("abc", "abd"), 0);
  // The N form compares only the first 3 characters, so the trailing spaces don't count.
  EXPECT_EQ(mdf::CompareNoCaseN("MDF     ", "mdf", 3), 0);
  EXPECT_NE(mdf::CompareNoCaseN("MDX", "mdf", 3), 0);

  // Preset to a non-null value so the test can see that a failed open resets it to nullptr.
  std::FILE* file = reinterpret_cast<std::FILE*>(1);
  // The error number is returned; ENOENT for a missing directory.
  EXPECT_EQ(mdf::FileOpen(file, "/nonexistent/dir/file.mf4", "rb"), ENOENT);
  EXPECT_EQ(file, nullptr);

  char buffer[128];
  ASSERT_NE(mdf::ErrorText(ENOENT, buffer, sizeof(buffer)), nullptr);
  EXPECT_GT(std::string(buffer).size(), 0U);
}

}  // namespace
