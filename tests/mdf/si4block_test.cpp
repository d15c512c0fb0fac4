/*
 * Tests the SI source-information block by writing it into a memory stream, reading it back, and
 * checking the rows it lists through GetBlockProperty. At and IdAt read little-endian fields and
 * four-character block ids straight out of the written bytes, so the tests check the file layout
 * itself and not just the getters. FindRow picks a property row by its label. The later tests
 * build raw SI bytes by hand to cover type values outside the named tables and a block cut short.
 */
#include "si4block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "memorystreambuf.h"

namespace {

using mdf::BusType;
using mdf::SourceType;
using mdf::detail::Si4Block;
using test_support::MemoryStreamBuf;

// Copies sizeof(T) bytes from the offset with no bounds check, so the caller must keep offset +
// sizeof(T) within the vector.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
  T value{};
  std::memcpy(&value, bytes.data() + offset, sizeof(T));  // little-endian host
  return value;
}

// Returns the four id characters that open a block, such as "##SI", or "##TX" at a text link.
std::string IdAt(const std::vector<uint8_t>& bytes, int64_t offset) {
  const auto start = bytes.begin() + offset;
  return {start, start + 4};
}

// Returns the first row whose label matches, or nullptr. Callers dereference the result directly,
// so a missing label crashes the test rather than failing it.
const mdf::BlockProperty* FindRow(const mdf::BlockPropertyList& rows, const std::string& label) {
  for (const auto& row : rows) {
    if (row.Label() == label) return &row;
  }
  return nullptr;
}

// The 64 zero bytes stand for the part of the file already written. The texts go first, with the
// name TX at 64 and the comment MD after it, and the SI block follows last at an 8-aligned
// position.
TEST(Si4Block, WriteLayoutWithTextsBeforeTheBlock) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Si4Block source;
  source.Name("CAN1");
  source.Type(SourceType::Bus);
  source.Bus(BusType::Lin);
  source.Flags(static_cast<uint8_t>(mdf::SourceFlag::Simulated));
  source.Description("Logger LIN input");

  EXPECT_EQ(source.Write(buffer), 56U);
  const auto& bytes = buffer.Bytes();
  const int64_t si = source.Index();
  ASSERT_GT(si, 64);
  EXPECT_EQ(si % 8, 0);
  ASSERT_EQ(bytes.size(), static_cast<size_t>(si) + 56U);  // the SI block comes last

  EXPECT_EQ(IdAt(bytes, si), "##SI");
  // The reserved word is 0, the length is 56 and there are 3 links. The 56 bytes are a 24-byte
  // header, 3 links of 8 bytes and 8 data bytes.
  EXPECT_EQ(At<uint32_t>(bytes, si + 4), 0U);
  EXPECT_EQ(At<uint64_t>(bytes, si + 8), 56U);
  EXPECT_EQ(At<uint64_t>(bytes, si + 16), 3U);
  const auto name_link = At<int64_t>(bytes, si + 24);
  const auto path_link = At<int64_t>(bytes, si + 32);
  const auto comment_link = At<int64_t>(bytes, si + 40);
  EXPECT_EQ(name_link, 64);
  EXPECT_EQ(path_link, 0);  // empty path: no text block
  EXPECT_GT(comment_link, name_link);
  EXPECT_LT(comment_link, si);
  EXPECT_EQ(IdAt(bytes, name_link), "##TX");
  EXPECT_EQ(IdAt(bytes, comment_link), "##MD");
  // Data bytes 48 to 50 hold the source type, bus type and flags as single bytes, and the five
  // bytes after them must be zero.
  EXPECT_EQ(bytes[si + 48], 2);  // Bus
  EXPECT_EQ(bytes[si + 49], 3);  // LIN
  EXPECT_EQ(bytes[si + 50], 1);  // simulated
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + si + 51, bytes.end()), std::vector<uint8_t>(5, 0));

  // Written once: a second call leaves the file alone.
  buffer.ResetWriteCount();
  // The block keeps its index once it has been written. Changing the name and writing again
  // returns the length but puts no bytes into the stream.
  source.Name("changed");
  EXPECT_EQ(source.Write(buffer), 56U);
  EXPECT_EQ(buffer.WriteCount(), 0U);
  EXPECT_EQ(source.Index(), si);
}

TEST(Si4Block, RoundTripThroughBytes) {
  MemoryStreamBuf buffer(std::vector<uint8_t>(64, 0));
  Si4Block out;
  out.Name("CAN_DataFrame source");
  out.Path("Logger/CAN1");
  out.Type(SourceType::Tool);
  out.Bus(BusType::Can);
  out.Description("Bus channel 1");
  out.Write(buffer);

  // Read starts at the SI block and follows its links to the text and comment blocks, which is how
  // the name, path and description come back.
  mdf::detail::SetFilePosition(buffer, out.Index());
  Si4Block in;
  EXPECT_EQ(in.Read(buffer), 56U);
  EXPECT_EQ(in.Index(), out.Index());
  EXPECT_EQ(in.BlockType(), "SI");
  const mdf::ISourceInformation& info = in;
  EXPECT_EQ(info.Name(), "CAN_DataFrame source");
  EXPECT_EQ(info.Path(), "Logger/CAN1");
  EXPECT_EQ(info.Type(), SourceType::Tool);
  EXPECT_EQ(info.Bus(), BusType::Can);
  EXPECT_EQ(info.Flags(), 0);
  EXPECT_EQ(info.Description(), "Bus channel 1");
  ASSERT_NE(info.MetaData(), nullptr);
  // rfind with position 0 is a prefix test: the description is stored as XML that begins with an
  // SIcomment element.
  EXPECT_EQ(info.MetaData()->XmlText().rfind("<SIcomment", 0), 0U) << info.MetaData()->XmlText();

  mdf::BlockPropertyList rows;
  in.GetBlockProperty(rows);
  // The Name TX row carries the text in its description, while the link rows carry the same
  // addresses as Link(1) and Link(2). Flags of 0 list as an empty value.
  EXPECT_EQ(FindRow(rows, "Name TX")->Description(), "CAN_DataFrame source");
  EXPECT_EQ(FindRow(rows, "Path TX")->Link(), in.Link(1));
  EXPECT_EQ(FindRow(rows, "Comment MD")->Link(), in.Link(2));
  EXPECT_EQ(FindRow(rows, "Source Type")->Value(), "Tool");
  EXPECT_EQ(FindRow(rows, "Bus Type")->Value(), "CAN");
  EXPECT_EQ(FindRow(rows, "Flags")->Value(), "");
}

TEST(Si4Block, NewSourceHasDefaultsAndNoComment) {
  Si4Block source;
  EXPECT_EQ(source.BlockType(), "SI");
  EXPECT_EQ(source.Type(), SourceType::Other);
  EXPECT_EQ(source.Bus(), BusType::None);
  EXPECT_EQ(source.Description(), "");
  EXPECT_EQ(source.MetaData(), nullptr);

  mdf::BlockPropertyList rows;
  source.GetBlockProperty(rows);
  // There are 17 rows in three sections, each closed by an empty label. Index 7 is the unlinked
  // Name TX row, shown as "0x0", and index 11 is the Information heading.
  const char* labels[] = {"Header", "Address", "Type",        "Length",     "Links", "",
                          "Links",  "Name TX", "Path TX",     "Comment MD", "",      "Information",
                          "Name",   "Path",    "Source Type", "Bus Type",   "Flags"};
  ASSERT_EQ(rows.size(), std::size(labels));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].Label(), labels[i]) << i;
  }
  EXPECT_EQ(rows[7].Value(), "0x0");
  EXPECT_EQ(rows[7].Type(), mdf::BlockItemType::LinkItem);
  EXPECT_EQ(rows[11].Type(), mdf::BlockItemType::HeaderItem);
}

TEST(Si4Block, ListingTexts) {
  struct Case {
    uint8_t value;
    const char* source_text;
    const char* bus_text;
  };
  // Source types 0 to 5 have names and anything higher lists as Unknown. For bus types, 0 lists as
  // empty, 1 to 8 have names, and 9 and 255 list as Unknown.
  const Case cases[] = {
      {0, "Other", ""},          {1, "ECU", "Other"},         {2, "Bus", "CAN"},
      {3, "I/O", "LIN"},         {4, "Tool", "MOST"},         {5, "User", "FlexRay"},
      {6, "Unknown", "K-Line"},  {7, "Unknown", "Ethernet"},  {8, "Unknown", "USB"},
      {9, "Unknown", "Unknown"}, {255, "Unknown", "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mdf::SourceTypeToString(static_cast<SourceType>(c.value)), c.source_text)
        << int{c.value};
    EXPECT_EQ(mdf::BusTypeToString(static_cast<BusType>(c.value)), c.bus_text) << int{c.value};
  }

  // A value read from a file outside the tables is kept and listed as unknown.
  std::vector<uint8_t> bytes{'#', '#', 'S', 'I', 0, 0, 0, 0};
  // Builds the header by hand as the id, 4 reserved zeros, the length 56 and the link count 3,
  // followed by three zero links, each value written as 8 little-endian bytes.
  for (const uint64_t value : {uint64_t{56}, uint64_t{3}, uint64_t{0}, uint64_t{0}, uint64_t{0}}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  bytes.insert(bytes.end(), {9, 0, 0x03, 0, 0, 0, 0, 0});
  MemoryStreamBuf buffer(bytes);
  Si4Block source;
  // All three links are zero, so nothing else is read: the name stays empty and there is no
  // metadata.
  source.Read(buffer);
  EXPECT_EQ(static_cast<int>(source.Type()), 9);
  EXPECT_EQ(source.Flags(), 3);
  mdf::BlockPropertyList rows;
  source.GetBlockProperty(rows);
  EXPECT_EQ(FindRow(rows, "Source Type")->Value(), "Unknown");
  EXPECT_EQ(FindRow(rows, "Bus Type")->Value(), "");
  EXPECT_EQ(FindRow(rows, "Flags")->Value(), "Simulated");
  EXPECT_EQ(source.Name(), "");
  EXPECT_EQ(source.MetaData(), nullptr);
}

// The header claims 56 bytes but only 3 of the 8 data bytes follow, so the read must throw
// std::ios_base::failure.
TEST(Si4Block, CutBlockIsAnError) {
  std::vector<uint8_t> bytes{'#', '#', 'S', 'I', 0, 0, 0, 0};
  for (const uint64_t value : {uint64_t{56}, uint64_t{3}, uint64_t{0}, uint64_t{0}, uint64_t{0}}) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  }
  bytes.insert(bytes.end(), {2, 2, 0});  // the reserved bytes are missing
  MemoryStreamBuf buffer(bytes);
  Si4Block source;
  EXPECT_THROW(source.Read(buffer), std::ios_base::failure);
}

}  // namespace
