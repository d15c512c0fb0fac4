/*
 * Tests the MD5 file checksum functions against the RFC 1321 digests, file sizes around the
 * 64-byte block and its padding limit, and failure on a missing or unreadable file. The fixture
 * writes each test's files into a temporary folder. It also replaces the library log function, so
 * every log line must be an error reported from CreateMd5FileChecksum, even when
 * CreateMd5FileString is the function called. The captured texts let tests count and check the
 * messages.
 */
#include "mdf/cryptoutil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mdf/mdflogstream.h"

namespace {

class Md5FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the folder name keeps concurrent test processes from sharing or deleting
    // each other's files.
    folder_ =
        std::filesystem::temp_directory_path() / ("cryptoutil_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    mdf::MdfLogStream::SetLogFunction1(
        [this](const MdfLocation& location, mdf::MdfLogSeverity severity, const std::string& text) {
          EXPECT_EQ(severity, mdf::MdfLogSeverity::Error);
          EXPECT_EQ(location.function, "CreateMd5FileChecksum");
          log_.push_back(text);
        });
  }
  void TearDown() override {
    // Clearing the callback stops later logging from writing into the log_ of a fixture that no
    // longer exists.
    mdf::MdfLogStream::SetLogFunction1({});
    std::filesystem::remove_all(folder_);
  }

  std::string MakeFile(const std::string& content) {
    // The counter gives each file a unique name within a test, such as file1 and then file2.
    const auto path = folder_ / ("file" + std::to_string(++count_));
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is hashed.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  std::filesystem::path folder_;
  std::vector<std::string> log_;
  int count_ = 0;
};

TEST_F(Md5FileTest, Rfc1321TestSuite) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::CreateMd5FileString(MakeFile(c.message)), c.digest) << c.message;
  }
  // No valid file may produce a log line.
  EXPECT_TRUE(log_.empty());
}

TEST_F(Md5FileTest, PaddingAndChunkBorders) {
  // Byte i of each file is (7i + 3) mod 256; the digests were computed apart.
  const struct {
    size_t size;
    const char* digest;
  } cases[] = {
      {55, "52C0E574E1198DE5FE3F8F11440DCB1B"},    {56, "46C9907FC908EE68B1E7B8E71286A518"},
      {63, "A62F6D59E837867693F042F5B8F5A236"},    {64, "7160B8FB5E9E4023D549C3971FBAEEAD"},
      {65, "70BD662E7AEFBDA85A0F7244167B7897"},    {10000, "941546D1C333E2F0D9EFD902E5CB94B7"},
      {10001, "91ACB5DDAE3095AC14A034A93519A7F3"}, {20000, "6633BA8338D338DC3F3B642B440364AC"},
      {20063, "6FFA4517C28CD2248F6AEB4902E8228C"}, {20064, "83DCFF64E98CA4789C7FDCDF4B23E6A0"},
  };
  for (const auto& c : cases) {
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) {
      content[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    }
    const std::string file = MakeFile(content);
    EXPECT_EQ(mdf::CreateMd5FileString(file), c.digest) << c.size;

    std::vector<uint8_t> digest;
    ASSERT_TRUE(mdf::CreateMd5FileChecksum(file, digest));
    ASSERT_EQ(digest.size(), 16U);
    // Ties the binary form to the string form: for example, "52..." must give 0x52 as the first
    // digest byte.
    EXPECT_EQ(digest[0], std::stoi(std::string(c.digest, 2), nullptr, 16)) << c.size;
  }
}

TEST_F(Md5FileTest, MissingFileLogsOnceAndKeepsTheCallersBytes) {
  const std::string missing = (folder_ / "missing.bin").string();
  std::vector<uint8_t> digest(20, 0xFF);
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(missing, digest));
  // On failure the digest is resized to 16 bytes but its contents are not overwritten: 20 bytes of
  // 0xFF become 16 bytes of 0xFF.
  EXPECT_EQ(digest, std::vector<uint8_t>(16, 0xFF));
  ASSERT_EQ(log_.size(), 1U);
  EXPECT_EQ(log_[0], "Failed to create MD5 file checksum. File: " + missing +
                         ". Error: The file doesn't exist");

  std::vector<uint8_t> empty;
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(missing, empty));
  // An empty vector grows to 16 zero bytes.
  EXPECT_EQ(empty, std::vector<uint8_t>(16, 0));

  log_.clear();
  EXPECT_EQ(mdf::CreateMd5FileString(missing), "");
  EXPECT_EQ(log_.size(), 1U);
}

TEST_F(Md5FileTest, UnreadableFileIsAFailureNotTheEmptyDigest) {
  // A folder opens but cannot be read: its digest must not pass for the empty message's.
  std::vector<uint8_t> digest(16, 0xFF);
  EXPECT_FALSE(mdf::CreateMd5FileChecksum(folder_.string(), digest));
  EXPECT_EQ(digest, std::vector<uint8_t>(16, 0xFF));
  ASSERT_EQ(log_.size(), 1U);
  // Only the separator is checked, because the error text after it comes from the system.
  EXPECT_NE(log_[0].find(". Error: "), std::string::npos);
}

}  // namespace
