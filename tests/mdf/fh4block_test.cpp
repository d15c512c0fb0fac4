/*
 * Checks the file history block: its defaults, its byte layout when written behind 64 zero bytes,
 * a round trip with a comment through a MemoryStreamBuf, reading a block built by hand, and
 * reading a block cut short. The At helper reads fixed-width fields straight from the written
 * bytes. The comment block lands right after the history block, and a history that has been
 * written is not written again.
 */
#include "fh4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mdf/mdfhelper.h"
#include "memorystreambuf.h"

namespace {

using mdf::detail::Fh4Block;
using test_support::MemoryStreamBuf;

constexpr uint64_t kInstant = 1734603333'000000250ULL;  // 2024-12-19 10:15:33 UTC + 250 ns

template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));  // little-endian host
  return value;
}

// The constructor stamps the current time, so that time must fall between the two clock readings
// around it.
TEST(Fh4Block, NewEntryHoldsTheCurrentUtcTime) {
  const uint64_t before = mdf::NowNs();
  const Fh4Block entry;
  const uint64_t after = mdf::NowNs();
  EXPECT_GE(entry.Time(), before);
  EXPECT_LE(entry.Time(), after);
  EXPECT_EQ(entry.BlockType(), "FH");
  EXPECT_EQ(entry.Timestamp()->TimeType(), 0);
  EXPECT_EQ(entry.MetaData(), nullptr);

  mdf::BlockPropertyList rows;
  entry.GetBlockProperty(rows);
  // The listing holds the header rows, a blank separator, the link rows and the information rows;
  // rows 7 and 14 are the next-history link and the time flags.
  ASSERT_EQ(rows.size(), 15U);
  const char* labels[] = {
      "Header",          "Address",          "Type",       "Length", "Links",   "",
      "Links",           "Next FH",          "Comment MD", "",       "FH Info", "ISO Time",
      "TZ Offset [min]", "DST Offset [min]", "Time Flags"};
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Label(), labels[i]) << i;
  }
  EXPECT_EQ(rows[7].Type(), mdf::BlockItemType::LinkItem);
  EXPECT_EQ(rows[7].Value(), "0x0");
  EXPECT_EQ(rows[14].Value(), "UTC,No Offset");
}

TEST(Fh4Block, WriteLayoutWithCommentAfterTheBlock) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Fh4Block entry;
  entry.Time(mdf::TimezoneTimestamp(kInstant, 60, 0));
  mdf::IMetaData* md = entry.CreateMetaData();
  ASSERT_NE(md, nullptr);
  md->StringProperty("tool_id", "KQ");

  // 24 header bytes, two 8-byte links and 16 data bytes give 56.
  EXPECT_EQ(entry.Write(buffer), 56U);
  ASSERT_EQ(entry.Index(), 64);
  const auto& bytes = buffer.Bytes();
  ASSERT_GE(bytes.size(), 120U + 24U);
  EXPECT_EQ(std::string(bytes.begin() + 64, bytes.begin() + 68), "##FH");
  EXPECT_EQ(At<uint32_t>(bytes, 68), 0U);
  EXPECT_EQ(At<uint64_t>(bytes, 72), 56U);
  EXPECT_EQ(At<uint64_t>(bytes, 80), 2U);
  EXPECT_EQ(At<int64_t>(bytes, 88), 0);    // next FH
  EXPECT_EQ(At<int64_t>(bytes, 96), 120);  // comment, at the next multiple of 8
  EXPECT_EQ(At<uint64_t>(bytes, 104), kInstant);
  // The offsets are stored as given, 60 for the time zone and 0 for daylight saving; byte 116
  // holds the time flags, and bytes 117 to 119 stay zero.
  EXPECT_EQ(At<int16_t>(bytes, 112), 60);
  EXPECT_EQ(At<int16_t>(bytes, 114), 0);
  EXPECT_EQ(bytes[116], 0x02);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 117, bytes.begin() + 120),
            std::vector<uint8_t>(3, 0));
  EXPECT_EQ(std::string(bytes.begin() + 120, bytes.begin() + 124), "##MD");

  // Written once: a second call leaves the file alone.
  buffer.ResetWriteCount();
  // Changing the time after the first write has no effect on the file: Write returns the size and
  // writes no bytes.
  entry.Time(kInstant + 1);
  EXPECT_EQ(entry.Write(buffer), 56U);
  EXPECT_EQ(buffer.WriteCount(), 0U);
}

TEST(Fh4Block, RoundTripThroughBytes) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Fh4Block out;
  out.Time(kInstant);
  auto* md = out.CreateMetaData();
  md->StringProperty("TX", "Converted");
  md->StringProperty("tool_id", "KQ");
  md->StringProperty("tool_vendor", "");
  md->StringProperty("tool_version", "1.2.3");
  out.Write(buffer);

  mdf::detail::SetFilePosition(buffer, out.Index());
  Fh4Block in;
  // Read counts only the 13 data bytes it takes (the time, two offsets and the flags) and not the
  // 3 zero bytes after them, so it returns 24 + 16 + 13 = 53 against the 56 written.
  EXPECT_EQ(in.Read(buffer), 24U + 16U + 13U);
  EXPECT_EQ(in.Time(), kInstant);
  EXPECT_EQ(in.Index(), 64);
  const mdf::IFileHistory& history = in;
  ASSERT_NE(history.MetaData(), nullptr);
  EXPECT_EQ(history.MetaData()->StringProperty("TX"), "Converted");
  EXPECT_EQ(history.MetaData()->StringProperty("tool_id"), "KQ");
  EXPECT_EQ(history.MetaData()->StringProperty("tool_version"), "1.2.3");
  std::string written = md->XmlText();
  mdf::Trim(written);  // texts are trimmed when read
  EXPECT_EQ(history.MetaData()->XmlText(), written);

  mdf::BlockPropertyList rows;
  in.GetBlockProperty(rows);
  ASSERT_GT(rows.size(), 15U);  // the comment's own rows follow
  // Row 8 is the comment link, described by the comment's TX text; row 11 is the time as text.
  EXPECT_EQ(rows[8].Description(), "Converted");
  EXPECT_EQ(rows[11].Value(), "2024-12-19 10:15:33 + 250 ns");
}

TEST(Fh4Block, ReadWithoutCommentAndWithLocalTime) {
  // An entry as another tool wrote it: no comment, local time flag.
  std::vector<uint8_t> bytes(64, 0);
  // Built by hand as the id, 4 zero bytes, length 56, link count 2, both links 0 and the time,
  // followed by zero offsets, flag byte 0x01 and three zero bytes.
  const char id[] = "##FH";
  bytes.insert(bytes.end(), id, id + 4);
  bytes.resize(bytes.size() + 4, 0);
  for (const uint64_t value : {uint64_t{56}, uint64_t{2}, uint64_t{0}, uint64_t{0}, kInstant}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0x01, 0, 0, 0});
  MemoryStreamBuf buffer(bytes);
  mdf::detail::SetFilePosition(buffer, 64);

  Fh4Block entry;
  entry.Read(buffer);
  EXPECT_EQ(entry.Time(), kInstant);
  EXPECT_EQ(entry.Timestamp()->TimeType(), 1);
  EXPECT_EQ(entry.MetaData(), nullptr);

  // An entry read without a comment can still create one, and the new comment's XML starts with
  // the FHcomment element.
  mdf::IMetaData* md = entry.CreateMetaData();
  ASSERT_NE(md, nullptr);
  EXPECT_EQ(md->XmlText().rfind("<FHcomment", 0), 0U) << md->XmlText();

  // Setting a plain time clears the flags.
  entry.Time(kInstant);
  EXPECT_EQ(entry.Timestamp()->TimeType(), 0);
}

TEST(Fh4Block, CutBlockIsAnError) {
  std::vector<uint8_t> bytes(64, 0);
  const char id[] = "##FH";
  bytes.insert(bytes.end(), id, id + 4);
  bytes.resize(bytes.size() + 4, 0);
  for (const uint64_t value : {uint64_t{56}, uint64_t{2}, uint64_t{0}, uint64_t{0}}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  // One byte is present where eight are needed; the short read surfaces as an exception rather
  // than as a partly filled entry.
  bytes.push_back(1);  // the time stamp is cut short
  MemoryStreamBuf buffer(bytes);
  mdf::detail::SetFilePosition(buffer, 64);
  Fh4Block entry;
  EXPECT_THROW(entry.Read(buffer), std::ios_base::failure);
}

}  // namespace
